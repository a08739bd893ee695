// The P2 clip model: what is read from a clip XML file, the joining of the spans of a recording,
// and the digest of a clip's legacy metadata.
#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "XMPFiles/FormatSupport/P2_Support.hpp"
#include "p2_test_support.hpp"
#include "xmp_test_support.hpp"
#include "xmpcore/Host_IO.hpp"

namespace {

namespace fs = std::filesystem;
using namespace xmp_test;
using pryv_test::TempDir;
using pryv_test::write_bytes;
using Names = std::vector<std::string>;

// Gives each test its own temporary card directory. The member dir is constructed before the
// constructor body runs, so MakeP2Card finds a valid path. Files written under the same clip name
// replace one another, which several tests use to vary one clip without changing its path.
class P2ClipTest : public CoreTest {
 protected:
  P2ClipTest() { MakeP2Card(dir.path()); }

  std::string ClipPath(const std::string& clip) {
    return P2File(dir.path(), "CLIP", clip + ".XML").string();
  }
  std::string Write(const std::string& clip, const P2ClipFields& fields) {
    WriteP2Clip(dir.path(), clip, fields);
    return ClipPath(clip);
  }
  // Stores the text exactly as given, for damaged files that the field-based writer could not
  // produce.
  std::string WriteText(const std::string& clip, const std::string& xml) {
    write_bytes(ClipPath(clip), xml);
    return ClipPath(clip);
  }

  // A span of the recording whose first span has the identifier TOP.
  P2ClipFields Span(const char* id, const char* offset, const char* duration, const char* previous,
                    const char* next) {
    P2ClipFields fields;
    fields.globalClipID = id;
    fields.duration = duration;
    fields.relation = P2Relation(offset, "TOP", previous, next);
    return fields;
  }

  TempDir dir;
};

// Accepts both kinds of path separator. Without one, find_last_of gives npos, and npos + 1 wraps
// to 0, so the whole path is returned.
std::string LeafOf(const std::string& path) { return path.substr(path.find_last_of("/\\") + 1); }

// Keeps a missing element (null) apart from an empty one in the comparisons, and avoids reading
// through a null pointer.
std::string TextOr(const std::string* text) { return text == nullptr ? "(none)" : *text; }

// The input is chosen to show the normalizing. The escaped ampersand is decoded and the line break
// kept, "00123" is read as decimal 123 and not as octal, the blank before 42 is skipped, and an
// empty previous link is reported as no link at all.
TEST_F(P2ClipTest, ReadsTheClipsValues) {
  P2ClipFields fields;
  fields.clipName = "Tom &amp; Jerry\nat sea";
  fields.duration = "00123";
  fields.relation = P2Relation(" 42", "TOP", "", "NEXT");
  P2_Clip clip(Write("0001AB", fields));
  EXPECT_EQ(clip.ClipName(), "Tom & Jerry\nat sea");
  EXPECT_EQ(TextOr(clip.GlobalClipID()), fields.globalClipID);
  EXPECT_EQ(clip.Duration(), 123u);
  EXPECT_EQ(clip.OffsetInShot(), 42);
  EXPECT_EQ(TextOr(clip.EditUnit()), "1001/30000");
  EXPECT_EQ(TextOr(clip.GlobalShotID()), "SHOT0001");
  EXPECT_EQ(TextOr(clip.TopGlobalClipID()), "TOP");
  EXPECT_EQ(TextOr(clip.NextGlobalClipID()), "NEXT");
  EXPECT_EQ(TextOr(clip.PreviousGlobalClipID()), "(none)");
  ASSERT_NE(clip.ClipMetadata(), nullptr);
  ASSERT_NE(clip.EssenceList(), nullptr);
  EXPECT_EQ(clip.ClipBaseName(), "0001AB");
  std::string sidecar;
  clip.GetSidecarPath(&sidecar);
  EXPECT_EQ(LeafOf(sidecar), "0001AB.XMP");
}

// Damage must not raise an error: the clip keeps what could be read before the break. A number
// ends at the first character that is not a digit, so "12ab" gives 12, and "-1" wraps to
// 0xFFFFFFFF in the unsigned field.
TEST_F(P2ClipTest, NumbersAndDamagedFiles) {
  struct Case {
    const char* name;
    std::string xml;
    XMP_Uns32 duration;
    bool hasContent;
  };
  // Left unclosed on purpose: a row either adds the closing tags or breaks off to imitate a
  // truncated file.
  const std::string open = "<P2Main xmlns='" + std::string(kP2NS) + "'><ClipContent>";
  const Case kCases[] = {
      {"digits then letters", open + "<Duration>12ab</Duration></ClipContent></P2Main>", 12, true},
      {"empty", open + "<Duration></Duration></ClipContent></P2Main>", 0, true},
      {"nested", open + "<Duration><b>5</b></Duration></ClipContent></P2Main>", 0, true},
      {"negative", open + "<Duration>-1</Duration></ClipContent></P2Main>", 0xFFFFFFFF, true},
      {"cut after the duration", open + "<Duration>77</Duration><ClipMeta", 77, true},
      {"cut before it", open + "<Dura", 0, true},
      {"last top-level element is not P2Main",
       "<Other><P2Main xmlns='" + std::string(kP2NS) +
           "'><ClipContent><Duration>9</Duration></ClipContent></P2Main></Other>",
       0, false},
      {"no namespace", "<P2Main><ClipContent><Duration>9</Duration></ClipContent></P2Main>", 9,
       true},
      {"not XML at all", "\x01\x02 binary", 0, false},
      {"empty file", "", 0, false},
  };
  for (const Case& c : kCases) {
    P2_SpannedClip clip(WriteText("0001AB", c.xml));
    EXPECT_EQ(clip.Duration(), c.duration) << c.name;
    EXPECT_EQ(clip.ClipContent() != nullptr, c.hasContent) << c.name;
    // None of the rows holds complete clip metadata, so the digest has to come back empty; the
    // preset text shows that it was really cleared.
    std::string digest = "unset";
    clip.CreateDigest(&digest);
    EXPECT_EQ(digest, "") << c.name;
  }
}

TEST_F(P2ClipTest, UnreadableClipFileRaises) {
  // No file of this name has been written. Outcome gives an empty string when nothing is raised,
  // so only the fact of an error is checked, not its kind.
  EXPECT_NE(Outcome([&] { P2_Clip clip(ClipPath("0009ZZ")); }), "");
  const std::string path = Write("0001AB", P2ClipFields());
  // The handle must stay open until the second attempt is over, since holding it is what makes the
  // read fail.
  const Host_IO::FileRef held = Host_IO::Open(path.c_str(), false);  // an update holds it
  EXPECT_NE(Outcome([&] { P2_Clip clip(path); }), "");
  Host_IO::Close(held);
}

TEST_F(P2ClipTest, SpansAreJoinedInOffsetOrder) {
  // Three spans of one recording, written out of order, one unrelated clip, and a span file with
  // a duplicate identifier.
  Write("0003AB", Span("C3", "600", "30", "C2", ""));
  Write("0001AB", Span("TOP", "0", "10", "", "C2"));
  Write("0002AB", Span("C2", "300", "20", "TOP", "C3"));
  P2ClipFields other = Span("X1", "0", "1000", "", "X2");
  // The relation names another top clip, so this clip must stay out although its offset of 0 would
  // fit the list.
  other.relation = P2Relation("0", "OTHER", "", "X2");
  Write("0004AB", other);
  // Repeats the identifier C3 at a later offset. If it were joined as well, the total would be 65
  // and not 10 + 20 + 30 = 60.
  Write("0003B1", Span("C3", "900", "5", "C2", ""));
  write_bytes(P2File(dir.path(), "CLIP", "0005AB.xml"), P2ClipXML(Span("C5", "900", "7", "", "")));

  // Opening the middle, first or last span must give the same list, the same total and the same
  // main clip. The sidecar path therefore always belongs to the first span, whichever file was
  // opened.
  for (const char* opened : {"0002AB", "0001AB", "0003AB"}) {
    P2_ClipSet set;
    set.BuildSpannedClip(ClipPath(opened));
    ASSERT_TRUE(set.HasClip());
    P2_SpannedClip* clip = set.SpannedClip();
    EXPECT_TRUE(clip->IsJoined()) << opened;
    Names names;
    clip->SpanNames(&names);
    EXPECT_EQ(names, (Names{"0001AB", "0002AB", "0003AB"})) << opened;
    EXPECT_EQ(clip->TotalDuration(), 60u) << opened;
    EXPECT_EQ(set.MainClip()->ClipBaseName(), "0001AB") << opened;
    std::string sidecar;
    clip->GetSidecarPath(&sidecar);
    EXPECT_EQ(LeafOf(sidecar), "0001AB.XMP") << opened;
  }
}

// The opened clip is in the list from the start, so it goes before the others of its offset.
TEST_F(P2ClipTest, SpansOfTheSameOffsetGoAfterThoseAlreadyJoined) {
  Write("0001AB", Span("TOP", "0", "10", "", "B"));
  Write("0003AB", Span("B", "5", "1", "TOP", ""));
  Write("0002AB", Span("A", "5", "1", "TOP", ""));
  struct Case {
    const char* opened;
    Names expected;
  };
  // Offset 0 puts 0001AB first in both rows. When it is the one opened, the two spans at offset 5
  // follow in name order although they were written in reverse. When 0003AB is opened, it is
  // already listed, so 0002AB is placed behind it.
  const Case kCases[] = {
      {"0001AB", {"0001AB", "0002AB", "0003AB"}},
      {"0003AB", {"0001AB", "0003AB", "0002AB"}},
  };
  for (const Case& c : kCases) {
    P2_ClipSet set;
    set.BuildSpannedClip(ClipPath(c.opened));
    Names names;
    set.SpannedClip()->SpanNames(&names);
    EXPECT_EQ(names, c.expected) << c.opened;
  }
}

TEST_F(P2ClipTest, ClipsWithoutLinksStandAlone) {
  struct Case {
    const char* name;
    std::string relation;
  };
  const Case kCases[] = {
      {"no Relation", ""},
      {"no Connection", "      <OffsetInShot>0</OffsetInShot>\n"},
      {"no neighbour", P2Relation("0", "TOP", "", "")},
  };
  for (const Case& c : kCases) {
    // This clip names TOP as its predecessor, so a link exists from its side. The clip that is
    // opened has none, and that decides: its total stays 10 and does not become 30.
    Write("0002AB", Span("C2", "300", "20", "TOP", ""));
    P2ClipFields alone = Span("TOP", "0", "10", "", "");
    // Replaces the relation that Span has just filled in, so that the rows differ in nothing else.
    alone.relation = c.relation;
    P2_ClipSet set;
    set.BuildSpannedClip(Write("0001AB", alone));
    EXPECT_FALSE(set.SpannedClip()->IsJoined()) << c.name;
    EXPECT_EQ(set.SpannedClip()->TotalDuration(), 10u) << c.name;
    // A clip that stands alone is its own main clip, which is why the two pointers must be equal.
    EXPECT_EQ(set.MainClip(), set.SpannedClip()) << c.name;
  }
}

TEST_F(P2ClipTest, AnUnreadableSpanLeavesTheClipUnjoined) {
  Write("0001AB", Span("TOP", "0", "10", "", "C2"));
  const std::string span = Write("0002AB", Span("C2", "300", "20", "TOP", ""));
  const Host_IO::FileRef held = Host_IO::Open(span.c_str(), false);
  P2_ClipSet set;
  // The error reaches the caller, but the set still holds the opened clip. It is left as a single
  // clip with its own duration of 10, without a half-made join.
  EXPECT_NE(Outcome([&] { set.BuildSpannedClip(ClipPath("0001AB")); }), "");
  Host_IO::Close(held);
  ASSERT_TRUE(set.HasClip());
  EXPECT_FALSE(set.SpannedClip()->IsJoined());
  EXPECT_EQ(set.SpannedClip()->TotalDuration(), 10u);
}

// Builds a new set on every call, so the directory is read again and changes to the span files
// show up in the digest.
std::string DigestOf(const std::string& path) {
  P2_ClipSet set;
  set.BuildSpannedClip(path);
  std::string digest;
  set.SpannedClip()->CreateDigest(&digest);
  return digest;
}

TEST_F(P2ClipTest, DigestCoversTheImportedValuesOnly) {
  const std::string base = DigestOf(Write("0001AB", P2ClipFields()));
  // Stops the test here if the digest is empty, because the rows below that expect a difference
  // would then pass too easily.
  ASSERT_EQ(base.size(), 32u);
  EXPECT_EQ(base.find_first_not_of("0123456789ABCDEF"), std::string::npos);

  struct Case {
    const char* name;
    P2ClipFields fields;
    bool changes;
  };
  // Starts from the default fields and applies one edit, so that a changed digest can be traced to
  // that edit alone.
  const auto with = [](auto edit) {
    P2ClipFields fields;
    edit(fields);
    return fields;
  };
  const Case kCases[] = {
      {"the same clip", P2ClipFields(), true},
      {"another name", with([](P2ClipFields& s) { s.clipName = "0001AC"; }), true},
      {"another user clip name", with([](P2ClipFields& s) { s.userClipName = "Other"; }), true},
      {"another duration", with([](P2ClipFields& s) { s.duration = "301"; }), true},
      {"another video format (not digested)",
       with([](P2ClipFields& s) { s.video.replace(s.video.find(">MXF<"), 5, ">AVI<"); }), false},
      {"another shooter", with([](P2ClipFields& s) {
         // The text must occur in the default metadata: if find gave npos, replace would throw
         // std::out_of_range.
         s.metadataRest.replace(s.metadataRest.find("Joe Doe"), 7, "Joe Roe");
       }),
       true},
  };
  for (const Case& c : kCases) {
    // Every row overwrites the same file, so the clip name and path cannot be the cause of a
    // different digest.
    const std::string digest = DigestOf(Write("0001AB", c.fields));
    if (std::string(c.name) == "the same clip") {
      EXPECT_EQ(digest, base);
    } else {
      EXPECT_EQ(digest != base, c.changes) << c.name;
    }
  }

  // Without the access part, or without any metadata, there is no partial digest: the result is
  // empty.
  P2ClipFields noAccess;
  noAccess.access = "";
  EXPECT_EQ(DigestOf(Write("0001AB", noAccess)), "");
  P2ClipFields noMetadata;
  noMetadata.hasMetadata = false;
  EXPECT_EQ(DigestOf(Write("0001AB", noMetadata)), "");
}

// With both spans present the durations are 10 and 20. Once the second file is gone, the first
// still names C2 as its successor but finds no such clip, so its digest must differ from the
// joined one.
TEST_F(P2ClipTest, JoinedDigestCoversEverySpansDuration) {
  Write("0001AB", Span("TOP", "0", "10", "", "C2"));
  const std::string two = Write("0002AB", Span("C2", "300", "20", "TOP", ""));
  const std::string joined = DigestOf(ClipPath("0001AB"));
  fs::remove(two);
  EXPECT_NE(DigestOf(ClipPath("0001AB")), joined);
}

TEST_F(P2ClipTest, SerializedTreeParsesToTheSameValues) {
  P2ClipFields fields;
  fields.clipName = "A &lt;B&gt; &amp; \"C\"";
  P2_Clip clip(Write("0001AB", fields));
  std::string xml;
  clip.SerializeXML(&xml);
  // Searching backwards from position 0 can match only at the start, so this checks the prefix
  // without scanning the rest.
  EXPECT_EQ(xml.rfind("<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<P2Main xmlns=\"", 0), 0u)
      << xml;
  // Reading the output back shows that the special characters were escaped again on writing; a
  // bare < or & in the name would break the second parse.
  P2_Clip again(WriteText("0002AB", xml));
  EXPECT_EQ(again.ClipName(), "A <B> & \"C\"");
  EXPECT_EQ(TextOr(again.GlobalClipID()), fields.globalClipID);
  ASSERT_NE(again.EssenceList(), nullptr);
}

}  // namespace
