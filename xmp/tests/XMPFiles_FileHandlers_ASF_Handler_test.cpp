// The ASF handler end to end: Windows Media files made by ffmpeg take their XMP, exiftool and
// ffprobe read what was written and ffmpeg decodes the same frames; then the reconciliation by
// digest, the choice between an update in place and a rewrite, and malformed files.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "XMPFiles/FileHandlers/ASF_Handler.hpp"
#include "asf_test_support.hpp"
#include "memory_io.hpp"
#include "mpeg4_test_support.hpp"
#include "xmp_files_support.hpp"
#include "xmpcore/MD5.hpp"

namespace {

namespace fs = std::filesystem;
using namespace asf_test;
using mpeg4_test::Property;
using mpeg4_test::ReadFile;
using xmp_test::kNS;
using xmp_test::Outcome;
using xmp_test::ValueIn;

using xmp_test::kAddress;
using xmp_test::kDcTerms;

// Most tests build a file from object helpers, write it to the fixture's directory, update it
// through XMPFiles and then parse the bytes again, so that the object order, the sizes and the
// metadata are each checked apart from the handler.
class ASFHandlerTest : public xmp_test::ProvenanceFilesTest {
 protected:
  // Replaces a file of the same name, so cases that run in a loop start afresh and leave one file
  // in the directory.
  fs::path Write(const std::string& bytes, const char* name = "file.wmv") {
    return xmp_test::WriteFile(dir / name, bytes);
  }
};

// The marker keeps a missing title apart from one that is present but empty.
std::string Title(const TXMPMeta& xmp) {
  std::string value;
  return xmp.ReadLocalizedText(kXMP_NS_DC, "title", "", "x-default", nullptr, &value, nullptr)
             ? value
             : "(absent)";
}

void SetTitle(TXMPMeta& xmp, const std::string& title) {
  xmp.WriteLocalizedText(kXMP_NS_DC, "title", "", "x-default", title);
}

// The packets of the file's top-level XMP Objects, in file order.
std::vector<std::string> Packets(const std::string& file) {
  std::vector<std::string> packets;
  for (const Found& object : TopLevel(file)) {
    if (object.guid == kXMPGuid) packets.push_back(object.Content(file));
  }
  return packets;
}

// The File Properties Object's File Size field.
std::uint64_t FileSizeField(const std::string& file) {
  // The field comes after the object's GUID (16 bytes), its size (8) and the file ID (16), which
  // gives offset 40.
  for (const Found& child : HeaderChildren(file)) {
    if (child.guid == kFilePropertiesGuid) return ReadLE(file, child.offset + 40, 8);
  }
  // Also the value that FileProperties(0) puts in the field, so for the files built here 0 means
  // either that there is no such object or that the handler left the field alone.
  return 0;
}

// A packet as a tool that knows the legacy values would have left it: carrying the given title
// and the digest of the header's values.
std::string PacketWithDigest(const std::string& title, const std::string& digest) {
  TXMPMeta xmp;
  SetTitle(xmp, title);
  // An empty digest stands for a packet without one; the digest test uses this for its last case.
  xmp.WriteProperty(kXMP_NS_ASF, "NativeDigest", digest);
  std::string packet;
  xmp.SerializePacket(&packet, kXMP_UseCompactFormat, 0);
  return packet;
}

// ------------------------------------------------------------------------------------------------
// Real files

std::string Exiftool(const fs::path& path) {
  return xmp_test::Output("exiftool -s2 -XMP-dcterms:Provenance -XMP-xmp:Label -ASF:Title " +
                          xmp_test::Quoted(path.string()));
}

std::string FfprobeStreams(const fs::path& path) {
  return xmp_test::Output("ffprobe -v error -show_entries stream=codec_name -of default=nw=1 " +
                          xmp_test::Quoted(path.string()));
}

// The steps work on one file in turn, each starting from what the step before left. The raw
// objects, exiftool, ffprobe and the decoded frames are all checked after each step, so a file
// that only this library can read would fail.
TEST_F(ASFHandlerTest, FfmpegWindowsMediaFilesTakeTheirXMPAndStillPlay) {
  if (!mpeg4_test::FfmpegAvailable() || !xmp_test::ExiftoolAvailable()) {
    GTEST_SKIP() << "ffmpeg or exiftool missing";
  }
  const fs::path path = dir / "movie.wmv";
  mpeg4_test::MakeMovie(path,
                        "-c:v wmv2 -c:a wmav2 -metadata title='A title' -metadata "
                        "author='Ann; Bob, Jr.'");
  const std::string frames = mpeg4_test::FrameDigests(path);
  // Had ffmpeg failed, two empty outputs would compare equal further down; this makes sure there
  // are digests to compare.
  ASSERT_NE(frames.find("MD5"), std::string::npos);

  // The header's values come in as XMP, with the digest of them.
  const TXMPMeta first = mpeg4_test::Read(path);
  EXPECT_EQ(Title(first), "A title");
  // The author string splits at the semicolon but not at the comma: "Ann" and "Bob, Jr.".
  EXPECT_EQ(first.ArrayItemCount(kXMP_NS_DC, "creator"), 2);
  EXPECT_EQ(Property(first, kXMP_NS_XMP, "CreateDate"), "1970-01-01T00:00Z");
  EXPECT_NE(Property(first, kXMP_NS_ASF, "NativeDigest"), "(absent)");

  struct Step {
    const char* what;
    const char* label;
    const char* title;
    bool sameLength;
  };
  // "label" and "LABEL" have the same length and the title stays, so the second packet fits
  // exactly where the first one lies. The third step changes the title, which is stored in the
  // header too.
  const Step kSteps[] = {
      {"a first packet goes after the Data Object", "label", "A title", false},
      {"a packet of the same length is written in place", "LABEL", "A title", true},
      {"a new title rebuilds the header", "label", "Another title", false},
  };
  for (const Step& step : kSteps) {
    SCOPED_TRACE(step.what);
    const std::string before = ReadFile(path);
    mpeg4_test::Update(path, [&](TXMPMeta& meta) {
      meta.WriteProperty(kDcTerms, "provenance", kAddress);
      meta.WriteProperty(kXMP_NS_XMP, "Label", step.label);
      SetTitle(meta, step.title);
    });
    const std::string after = ReadFile(path);
    const std::vector<Found> objects = TopLevel(after);
    // Header, data, XMP and one more object, which has to stay last. The check is an assertion
    // because the lines below index into the list.
    ASSERT_EQ(Guids(objects).size(), 4u);
    EXPECT_EQ(objects[1].guid, kDataGuid);
    EXPECT_EQ(objects[2].guid, kXMPGuid);
    // The last object has to end where the file ends, so neither stray bytes nor a wrong object
    // size can go unnoticed.
    EXPECT_EQ(objects.back().offset + objects.back().size, after.size());
    EXPECT_EQ(FileSizeField(after), after.size());
    if (step.sameLength) {
      ASSERT_EQ(after.size(), before.size());
      // The 24 bytes are the XMP Object's GUID and size. Everything up to there must be untouched
      // by an update in place, and only the packet behind them may differ.
      EXPECT_EQ(after.substr(0, objects[2].offset + 24), before.substr(0, objects[2].offset + 24));
    }

    EXPECT_EQ(Exiftool(path), std::string("Provenance: ") + kAddress + "\nLabel: " + step.label +
                                  "\nTitle: " + step.title + "\n");
    EXPECT_EQ(FfprobeStreams(path), "codec_name=wmv2\ncodec_name=wmav2\n");
    EXPECT_EQ(mpeg4_test::FrameDigests(path), frames);
    const TXMPMeta back = mpeg4_test::Read(path);
    EXPECT_EQ(Property(back, kDcTerms, "provenance"), kAddress);
    EXPECT_EQ(Title(back), step.title);
  }
}

// ------------------------------------------------------------------------------------------------
// Format check and reading

TEST_F(ASFHandlerTest, TheFormatCheckLooksAtTheHeaderGUIDAlone) {
  struct Case {
    const char* what;
    std::string bytes;
    bool accepted;
  };
  const Case kCases[] = {
      {"15 bytes of the GUID", kHeaderGuid.substr(0, 15), false},
      {"the GUID and nothing else", kHeaderGuid, true},
      {"the GUID and junk", kHeaderGuid + "junk", true},
      {"a Data Object first", Data() + Header({}), false},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.what);
    xmp_test::MemoryIO file(c.bytes);
    EXPECT_EQ(ASF_CheckFormat(kXMP_WMAVFile, "", &file, nullptr), c.accepted);
  }
  // The registry picks the handler by content too.
  const fs::path path = Write(Header({FileProperties(0)}) + Data(), "clip.bin");
  XMPFiles files;
  ASSERT_TRUE(files.Open(nullptr, path.c_str(), kXMP_UnknownFile, kXMPFiles_OpenForRead));
  EXPECT_EQ(files.format, kXMP_WMAVFile);
  EXPECT_EQ(files.handler->handlerFlags, 0x247Bu);
}

// The digest kept in the packet records the header values at the time the packet was written. If
// it still matches, the header hasn't changed since and the XMP title stays; otherwise the
// header's title is imported over it.
TEST_F(ASFHandlerTest, TheDigestDecidesWhetherTheHeaderOverridesTheXMP) {
  // The digest of the header below: only its title is present.
  const std::string title = UTF16("Header title");
  // Only the title's bytes go into the digest here, since the other description values are empty.
  const std::string digest = "1;" + MD5HexDigest(title);
  const auto fileWith = [&](const std::string& headerTitle, const std::string& packet) {
    return Header({ContentDescription(headerTitle, "", "", "")}) + Data() + XMPObject(packet);
  };
  struct Case {
    const char* what;
    std::string file;
    std::string expected;
  };
  // "Header tixle" is as long as "Header title", so only the digest can reveal the change.
  const Case kCases[] = {
      {"a matching digest keeps the XMP", fileWith(title, PacketWithDigest("XMP title", digest)),
       "XMP title"},
      {"a title changed by a legacy tool wins",
       fileWith(UTF16("Header tixle"), PacketWithDigest("XMP title", digest)), "Header tixle"},
      {"no digest: the header wins", fileWith(title, PacketWithDigest("XMP title", "")),
       "Header title"},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(Title(mpeg4_test::Read(Write(c.file))), c.expected);
  }
}

TEST_F(ASFHandlerTest, AFileWithoutXMPGetsOneAfterItsDataObject) {
  // The object behind the data shows where the packet goes: directly after the Data Object and not
  // at the end of the file.
  const std::string bytes =
      Header({FileProperties(0), ContentDescription(UTF16("T"), "", "", "")}) + Data() + Other();
  const fs::path path = Write(bytes);
  XMPFiles files;
  ASSERT_TRUE(files.Open(nullptr, path.c_str(), kXMP_UnknownFile, OpenForUpdate));
  TXMPMeta meta;
  ASSERT_TRUE(files.GetXMP(&meta, nullptr, nullptr, nullptr));
  EXPECT_EQ(Title(meta), "T");
  // The digest is there before anything is written, because reading the header values adds it to
  // the metadata.
  EXPECT_NE(Property(meta, kXMP_NS_ASF, "NativeDigest"), "(absent)");
  meta.WriteProperty(kXMP_NS_XMP, "Label", "label");
  files.PutXMP(meta);
  // The file may be read back only after this call, which finishes the update begun by PutXMP.
  files.CloseFile();

  const std::string after = ReadFile(path);
  EXPECT_EQ(Guids(TopLevel(after)),
            (std::vector<std::string>{kHeaderGuid, kDataGuid, kXMPGuid, kOtherGuid}));
  // The header was only copied, so its File Size field is found by a walk of the new file.
  const size_t headerSize = ReadLE(bytes, 16, 8);
  std::string header = bytes.substr(0, headerSize);
  // The File Properties Object is the header's first child, so it starts after the 30 bytes of the
  // header's own fields, and its size field lies 40 bytes further in. No other byte of the header
  // may differ.
  header.replace(30 + 40, 8, LE(after.size(), 8));
  EXPECT_EQ(after.substr(0, headerSize), header);
  EXPECT_EQ(FileSizeField(after), after.size());
  EXPECT_EQ(Property(mpeg4_test::Read(path), kXMP_NS_XMP, "Label"), "label");
}

// ------------------------------------------------------------------------------------------------
// In place or rewritten

TEST_F(ASFHandlerTest, TheHeadersPaddingDecidesBetweenInPlaceAndRewrite) {
  struct Case {
    const char* what;
    // Only the bytes behind the 24 count as padding in the case names: 30 + 30 gives 60 in the
    // first.
    size_t extensionPadding;  // Padding Object sizes, each with 24 bytes of header
    size_t topPadding;
    // Five characters and a terminator at two bytes each make 12. "Title, longer" takes 28 bytes,
    // 16 more, and "T" takes 4, 8 fewer.
    std::string title;  // the old one, "Title", takes 12 bytes
    bool inPlace;
  };
  // Once the title has changed, the padding left over comes to 44, 60, 48 and 58 bytes. The cases
  // with 44 and 48 are rewritten, those with 60 and 58 stay in place, so even a shorter title can
  // force a rewrite.
  const Case kCases[] = {
      {"16 more bytes, 60 of padding", 24 + 30, 24 + 30, "Title, longer", false},
      {"16 more bytes, 76 of padding", 24 + 46, 24 + 30, "Title, longer", true},
      {"8 fewer bytes, 40 of padding", 24 + 10, 24 + 30, "T", false},
      {"8 fewer bytes, 50 of padding", 24 + 20, 24 + 30, "T", true},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.what);
    const std::string header =
        Header({FileProperties(0), ContentDescription(UTF16("Title"), "", "", ""),
                HeaderExtension({Padding(c.extensionPadding), Other()}), Padding(c.topPadding)});
    const std::string data = Data(500);
    // The packet has enough spare room for the new title and digest, so the header's padding alone
    // decides the outcome.
    const std::string before = header + data + XMPObject(xmp_test::PacketWith({{"a", "b"}}, 1000));
    const fs::path path = Write(before);
    ASSERT_EQ(xmp_test::UpdateXMPAt(path, [&](TXMPMeta& m) { SetTitle(m, c.title); }), "");
    const std::string after = ReadFile(path);
    // In place the header keeps its size and the data its place; a rewrite keeps every padding
    // object, so the header's size changes with the title.
    EXPECT_EQ(after.size() == before.size(), c.inPlace);
    // Looks for the data at its old offset, which it keeps only if the header has kept its size.
    EXPECT_EQ(after.substr(header.size(), data.size()) == data, c.inPlace);
    if (c.inPlace) {
      EXPECT_EQ(Guids(HeaderChildren(after)).back(), kPaddingGuid);
      // The extension has its 46 bytes of fixed fields and the other object left: its padding has
      // been taken out, and the header now ends in a Padding Object.
      EXPECT_EQ(HeaderChildren(after)[2].size, 46u + Other().size());
    }
    // The file's length doesn't change in place, so the field keeps the 0 it was built with; a
    // rewrite fills in the real size.
    EXPECT_EQ(FileSizeField(after), c.inPlace ? 0u : after.size());
    EXPECT_EQ(Packets(after).size(), 1u);
    const TXMPMeta back = mpeg4_test::Read(path);
    EXPECT_EQ(Title(back), c.title);
    EXPECT_EQ(ValueIn(back, "a"), "b");
  }
}

// The packet starts out before the data in an object too small for the new value. It isn't
// enlarged where it lies: the old object goes and a new one follows the Data Object, so exactly
// one remains in the list.
TEST_F(ASFHandlerTest, APacketThatOutgrowsItsObjectMovesBehindTheData) {
  const std::string bytes = Header({FileProperties(0)}) +
                            XMPObject(xmp_test::PacketWith({{"a", "b"}}, 100)) + Data() + Other();
  const fs::path path = Write(bytes);
  ASSERT_EQ(xmp_test::UpdateXMPAt(
                path, [](TXMPMeta& m) { m.WriteProperty(kNS, "a", std::string(500, 'x')); }),
            "");
  const std::string after = ReadFile(path);
  EXPECT_EQ(Guids(TopLevel(after)),
            (std::vector<std::string>{kHeaderGuid, kDataGuid, kXMPGuid, kOtherGuid}));
  EXPECT_EQ(ValueIn(mpeg4_test::Read(path), "a"), std::string(500, 'x'));
}

TEST_F(ASFHandlerTest, BytesAfterTheLastWholeObjectSurviveARewrite) {
  // Neither tail can be stepped over as an object: the first is shorter than the 24 bytes of a
  // GUID and size, and the second claims a size of 8, less than those 24.
  const std::string kTails[] = {
      std::string("too short"),
      kOtherGuid + LE(8, 8) + "an object of no size",
  };
  for (const std::string& tail : kTails) {
    SCOPED_TRACE(tail);
    const fs::path path = Write(Header({FileProperties(0)}) + Data() + tail);
    ASSERT_EQ(xmp_test::UpdateXMPAt(path, [](TXMPMeta& m) { m.WriteProperty(kNS, "a", "b"); }), "");
    const std::string after = ReadFile(path);
    // The new packet has to go in front of the tail, which stays at the very end and counts in the
    // File Size field.
    EXPECT_TRUE(after.ends_with(tail));
    EXPECT_EQ(Packets(after).size(), 1u);
    EXPECT_EQ(FileSizeField(after), after.size());
  }
}

// An update can fail on a missing place for the packet, on writing, on a value that can't be
// converted or on reading the objects. In each case the original bytes must remain and the
// temporary file must be gone.
TEST_F(ASFHandlerTest, AFailedUpdateLeavesTheFileAsItWas) {
  struct Case {
    const char* what;
    std::string file;
    int writeBudget;
    std::string failure;
  };
  const Case kCases[] = {
      // With no Data Object the packet would have no place; the file is left alone rather than
      // replaced without it.
      {"no Data Object", Header({FileProperties(0)}) + Other(), 1000,
       "9 Failure writing ASF XMP object"},
      {"a disk that fills up", Header({FileProperties(0)}) + Data() + Other(), 1,
       "9 Failure copyinh ASF object"},
      {"an unparsable date", Header({FileProperties(0)}) + Data(), 1000, "unparsable"},
      {"no object that can be stepped over", kHeaderGuid + LE(0, 8) + Data(), 1000,
       "108 Failure reading ASF objects"},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.what);
    // MemoryIO takes a pointer to the budget, so each case needs its own variable that can be
    // changed and that lives as long as the file.
    int budget = c.writeBudget;
    xmp_test::MemoryIO file(c.file, &budget);
    const std::string outcome = xmp_test::UpdateXMPIn(&file, kXMP_WMAVFile, [&](TXMPMeta& m) {
      m.WriteProperty(kXMP_NS_XMP, "Label", "label");
      if (c.failure == "unparsable") m.WriteProperty(kXMP_NS_XMP, "CreateDate", "someday");
    });
    if (c.failure == "unparsable") {
      EXPECT_NE(outcome, "");
    } else {
      EXPECT_EQ(outcome, c.failure);
    }
    EXPECT_EQ(file.bytes, c.file);
    // The copy that a rewrite was filling must be dropped as well, not just left unused.
    EXPECT_FALSE(file.HasTemp());
  }
}

// The new title needs 20 bytes more than "T", which the 200 of padding can take up, and the packet
// has room of its own, so both ways of closing can update in place.
TEST_F(ASFHandlerTest, TheFrameworksSafeUpdateWritesWhatAPlainCloseWrites) {
  const std::string bytes =
      Header({FileProperties(0), ContentDescription(UTF16("T"), "", "", ""), Padding(200)}) +
      Data() + XMPObject(xmp_test::PacketWith({{"a", "b"}}, 1000));
  const auto [plain, safe] = xmp_test::UpdatedByBothCloses(
      dir / "file.wmv", bytes, [](TXMPMeta& m) { SetTitle(m, "A new title"); });
  EXPECT_EQ(plain, safe);
  // Two updates that did nothing would also be equal, so the result is compared with the input
  // too.
  EXPECT_NE(plain, bytes);
  EXPECT_EQ(plain.size(), bytes.size());  // both in place
}

// ------------------------------------------------------------------------------------------------
// Malformed files

TEST_F(ASFHandlerTest, MalformedFilesAreReadAndUpdatedSafelyOrRefused) {
  const std::string fpo = FileProperties(0);
  struct Case {
    const char* what;
    std::string file;
  };
  // Each case makes one size or count disagree with the bytes that are there. The header cut at 80
  // bytes, for example, has only 50 left for a child after its own 30, and the count at offset 24
  // claims 1000 children where there is one.
  const Case kCases[] = {
      {"a header child of size zero",
       Header({fpo, kOtherGuid + LE(0, 8), ContentDescription(UTF16("T"), "", "", "")}) + Data()},
      {"an XMP Object larger than the file",
       Header({fpo}) + Data() + kXMPGuid + LE(1ULL << 62, 8) + "<x/>"},
      {"a Data Object larger than the file", Header({fpo}) + kDataGuid + LE(1 << 20, 8) + "data"},
      {"a header that ends inside a child", Header({fpo}).substr(0, 80)},
      {"a header child count beyond its children",
       Header({fpo}).replace(24, 4, LE(1000, 4)) + Data()},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.what);
    const fs::path path = Write(c.file);
    EXPECT_EQ(Outcome([&] { mpeg4_test::Read(path); }), "");
    const std::string outcome =
        xmp_test::UpdateXMPAt(path, [](TXMPMeta& m) { m.WriteProperty(kNS, "a", "b"); });
    const std::string after = ReadFile(path);
    // Success must leave one readable packet, with no second one from a misread object; failure
    // must leave the same bytes.
    if (outcome.empty()) {
      EXPECT_EQ(ValueIn(mpeg4_test::Read(path), "a"), "b");
      EXPECT_EQ(Packets(after).size(), 1u);
    } else {
      EXPECT_EQ(after, c.file);
    }
    // One file in the directory means that no temporary file was left behind, whichever way the
    // update ended.
    EXPECT_EQ(pryv_test::files_in(dir.path()).size(), 1u);
  }
}

}  // namespace
