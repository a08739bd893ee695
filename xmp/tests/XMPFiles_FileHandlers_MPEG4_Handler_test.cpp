// The MPEG-4 handler end to end: movies made by ffmpeg get their XMP where their kind keeps it,
// exiftool reads what was written and ffmpeg decodes the same frames; then the format check,
// the structure check and repair, the placement of rewritten boxes and the reorder.
#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <string>

#include "XMPFiles/FileHandlers/MPEG4_Handler.hpp"
#include "mpeg4_test_support.hpp"
#include "support/bmff_boxes.hpp"
#include "xmp_files_support.hpp"
#include "xmpcore/XMPFiles_IO.hpp"

namespace {

namespace fs = std::filesystem;
using mpeg4_test::ContentAt;
using mpeg4_test::ReadFile;
using mpeg4_test::Text;
using mpeg4_test::TopLevelPackets;
using mpeg4_test::TopLevelTypes;
using pryv_test::box;
using pryv_test::Bytes;
using pryv_test::cat;
using pryv_test::full;
using pryv_test::unhex;
using xmp_test::Outcome;

constexpr char kDcTerms[] = "http://purl.org/dc/terms/";
constexpr char kAddress[] = "https://manifests.example.com/m/urn:uuid:1234";

// This SetUpTestSuite hides the static function of the same name in the base class, so the base
// setup has to be called by hand, before the prefix is registered. Registering 'dcterms' once for
// the suite lets the tests write properties under that URI.
class MPEG4HandlerTest : public xmp_test::FilesTest {
 protected:
  static void SetUpTestSuite() {
    FilesTest::SetUpTestSuite();
    TXMPMeta::DeclareNamespace(kDcTerms, "dcterms", nullptr);
  }
};

// What exiftool reads of the file's XMP, one "Tag: value" line per tag it finds.
std::string Exiftool(const fs::path& path) {
  // With -s2 exiftool prints plain "Tag: value" lines without column padding, in the order in
  // which the tags are asked for. The expected text in the movie test relies on this order:
  // Provenance, Title, Label, Description.
  return xmp_test::Output(
      "exiftool -s2 -XMP-dcterms:Provenance -XMP-dc:Title -XMP-xmp:Label -XMP-dc:Description " +
      xmp_test::Quoted(path));
}

TEST_F(MPEG4HandlerTest, FfmpegMoviesGetTheirXMPWhereTheirKindKeepsIt) {
  if (!mpeg4_test::FfmpegAvailable() || !xmp_test::ExiftoolAvailable()) {
    GTEST_SKIP() << "ffmpeg or exiftool missing";
  }
  // The flag quickTime decides which of the two places must hold the packet and which must be
  // empty: 'moov/udta/XMP_' when it is true, a single top-level XMP box when it is false.
  struct Case {
    const char* file;
    const char* ffmpeg;
    bool quickTime;
  };
  const Case kCases[] = {
      {"media-first.mp4", "", false},
      {"metadata-first.mp4", "-movflags +faststart", false},
      {"sound.m4a", "-vn", false},
      {"timecode.mov", "-timecode 00:59:59:00", true},
  };
  const std::string longText(6000, 'x');
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.file);
    const fs::path path = dir / c.file;
    mpeg4_test::MakeMovie(path, c.ffmpeg);
    const std::string frames = mpeg4_test::FrameDigests(path);
    // Guards the comparisons further down. If the digest run had produced nothing, two empty
    // results would compare equal and the frame check would prove nothing.
    ASSERT_NE(frames.find("MD5"), std::string::npos);

    struct Step {
      const char* what;
      const char* label;
      const char* description;
    };
    // The steps run in order on one file, each starting from what the step before it left behind.
    // "label" and "LABEL" have the same length, so the third packet differs in content but not in
    // size; the second and fourth switch between a short description and one of 6000 characters.
    const Step kSteps[] = {
        {"a first packet", "label", "short"},
        {"a packet that grows", "label", longText.c_str()},
        {"a packet of the same length", "LABEL", longText.c_str()},
        {"a packet that shrinks", "label", "short again"},
    };
    for (const Step& step : kSteps) {
      SCOPED_TRACE(step.what);
      // Taken before the update, because the step with an unchanged packet length must leave the
      // file size as it was.
      const size_t sizeBefore = fs::file_size(path);
      mpeg4_test::Update(path, [&](TXMPMeta& meta) {
        meta.WriteProperty(kDcTerms, "provenance", kAddress);
        meta.WriteLocalizedText(kXMP_NS_DC, "title", "", "x-default", "Title");
        meta.WriteProperty(kXMP_NS_XMP, "Label", step.label);
        meta.WriteLocalizedText(kXMP_NS_DC, "description", "", "x-default", step.description);
      });

      const std::string bytes = ReadFile(path);
      const std::vector<std::string> topLevel = TopLevelPackets(bytes);
      const std::optional<std::string> inMoov = ContentAt(bytes, "moov/udta/XMP_");
      // Both places are checked for both kinds, so a second copy in the wrong place fails too.
      // These are assertions rather than expectations because the next line dereferences inMoov or
      // takes the front of topLevel, which needs the value to exist.
      ASSERT_EQ(topLevel.size(), c.quickTime ? 0u : 1u) << TopLevelTypes(bytes);
      ASSERT_EQ(inMoov.has_value(), c.quickTime);
      const std::string packet = c.quickTime ? *inMoov : topLevel.front();
      TXMPMeta written(packet.data(), static_cast<XMP_StringLen>(packet.size()));
      EXPECT_EQ(mpeg4_test::Property(written, kDcTerms, "provenance"), kAddress);
      // A packet of equal length needs no new room, so the file may neither grow nor gain a free
      // box.
      if (std::string(step.what) == "a packet of the same length") {
        EXPECT_EQ(fs::file_size(path), sizeBefore);
      }

      // The movie's tables hold absolute file offsets of the media samples. If a rewrite moved the
      // media data without adjusting them, ffmpeg would decode other bytes and the digests would
      // differ.
      EXPECT_EQ(mpeg4_test::FrameDigests(path), frames);
      EXPECT_EQ(Exiftool(path), std::string("Provenance: ") + kAddress + "\nTitle: Title\nLabel: " +
                                    step.label + "\nDescription: " + step.description + "\n");

      // The raw packet was parsed directly above; this read goes through the library, so finding
      // the packet is covered as well as writing it.
      const TXMPMeta back = mpeg4_test::Read(path);
      EXPECT_EQ(mpeg4_test::Property(back, kXMP_NS_XMP, "Label"), step.label);
    }
    // Every read brings the movie header's times back; a QuickTime packet does not keep them.
    const TXMPMeta back = mpeg4_test::Read(path);
    EXPECT_TRUE(back.HasProperty(kXMP_NS_XMP, "CreateDate"));
    EXPECT_TRUE(back.HasProperty(kXMP_NS_DM, "duration"));
  }
}

// The XMP edit makes the close rewrite the movie, and the abort callback stops that rewrite in the
// middle. The test then checks the exception, the bytes of the file and the contents of the
// directory.
TEST_F(MPEG4HandlerTest, AFailedRewriteLeavesTheFileAsItWas) {
  const Bytes movie =
      cat({box("ftyp", unhex("71742020 00000000 71742020")),
           box("moov", box("mvhd", full(0, 0, Bytes(96, 0)))), box("mdat", Bytes(64, 7))});
  const fs::path path = dir / "movie.mov";
  pryv_test::write_bytes(path, Text(movie));
  XMPFiles files;
  ASSERT_TRUE(files.Open(nullptr, path.c_str(), kXMP_UnknownFile, OpenForUpdate));
  // Installed after Open, so that the open itself succeeds and the abort strikes while the close
  // is copying. Returning true asks for the operation to be cancelled.
  files.abortProc = [](void*) { return true; };
  EXPECT_EQ(Outcome([&] {
              xmp_test::EditAndClose(
                  files, [](TXMPMeta& meta) { meta.WriteProperty(kXMP_NS_XMP, "Label", "label"); },
                  0);
            }),
            "12 XIO::Copy, user abort");
  EXPECT_EQ(ReadFile(path), Text(movie));
  // The movie must be the one file left in the directory, so a temporary file from the aborted
  // rewrite has to be gone.
  EXPECT_EQ(pryv_test::files_in(dir.path()).size(), 1u);
}

// Each movie is written afresh and edited in the same way twice, once with close flags 0 and once
// with kXMPFiles_SafeUpdate. The two results must match byte for byte.
TEST_F(MPEG4HandlerTest, TheFrameworksSafeUpdateWritesWhatAPlainCloseWrites) {
  const Bytes mvhd = box("mvhd", full(0, 0, Bytes(96, 0)));
  // The two layouts differ on purpose. The first is a QuickTime movie with 'moov' last and an
  // existing rights notice: 15C7 packs the letters e, n, g as 5, 14, 7 in five bits each. The
  // second is an MPEG-4 file with 'moov' in front of a free box and the media data.
  const Bytes kMovies[] = {
      cat({box("ftyp", unhex("71742020 00000000 71742020")), box("mdat", Bytes(64, 7)),
           box("moov", cat({mvhd, box("udta", box("cprt", full(0, 0, unhex("15C7 41 00"))))}))}),
      cat({box("ftyp", unhex("69736F6D 00000000 69736F6D")), box("moov", mvhd),
           box("free", Bytes(40, 0)), box("mdat", Bytes(64, 7))}),
  };
  for (const Bytes& movie : kMovies) {
    std::string results[2];
    for (const XMP_OptionBits closeFlags :
         {XMP_OptionBits(0), XMP_OptionBits(kXMPFiles_SafeUpdate)}) {
      const fs::path path = dir / "movie.mov";
      pryv_test::write_bytes(path, Text(movie));
      XMPFiles files;
      ASSERT_TRUE(files.Open(nullptr, path.c_str(), kXMP_UnknownFile, OpenForUpdate));
      xmp_test::EditAndClose(
          files,
          [](TXMPMeta& meta) {
            // The rights text and the date have counterparts in the 'moov' box, so the edit can
            // touch more than the packet. The date is a constant, which gives both runs the same
            // input.
            meta.WriteLocalizedText(kXMP_NS_DC, "rights", nullptr, "en", "Rights");
            meta.WriteProperty(kXMP_NS_XMP, "ModifyDate", "2020-02-03T04:05:06Z");
          },
          closeFlags);
      // The close flag serves as the index, so this works as long as the values in the loop are 0
      // and 1.
      results[closeFlags] = ReadFile(path);
      EXPECT_EQ(pryv_test::files_in(dir.path()).size(), 1u);
    }
    EXPECT_EQ(results[0], results[1]);
    // Without this, two closes that both wrote nothing would pass as equal.
    EXPECT_NE(results[0], Text(movie));
  }
}

// ------------------------------------------------------------------------------------------------
// Format check

TEST_F(MPEG4HandlerTest, TheFormatCheckReadsBrandsAndClassicAtoms) {
  const Bytes moov = box("moov", box("mvhd", full(0, 0, Bytes(96, 0))));
  // Builds an 'ftyp' box with major brand 'mp42', a minor version of 0 and then the compatible
  // brands, run together at four characters each: "isomqt  " is two brands. The major brand is the
  // same in all cases, so differing outcomes come from the compatible brands or from the requested
  // format.
  const auto ftyp = [](const char* brands) {
    return box("ftyp", cat({Bytes{'m', 'p', '4', '2', 0, 0, 0, 0},
                            Bytes(brands, brands + std::strlen(brands))}));
  };
  struct Case {
    const char* what;
    Bytes file;
    XMP_FileFormat format;
    XMP_OptionBits flags;
    std::string expected;  // "MP4 0", "MOV 1", "MOV 2" or "refused"
  };
  // A major brand of 'mp42' is not enough: the first case has no compatible brand and is refused,
  // as is the one that lists image brands alone. Under kXMPFiles_StrictFormat the same 'mp41' file
  // is refused as a MOV file and accepted as an MPEG-4 file. The last file has 7 bytes, one less
  // than a box header.
  const Case kCases[] = {
      {"no compatible brands", cat({box("ftyp", unhex("6D703432 00000000")), moov}),
       kXMP_UnknownFile, 0, "refused"},
      {"an MPEG-4 brand", cat({ftyp("isom"), moov}), kXMP_UnknownFile, 0, "MP4  0"},
      {"'qt  ' decides wherever it stands", cat({ftyp("isomqt  "), moov}), kXMP_UnknownFile, 0,
       "MOV  1"},
      {"image brands only", cat({ftyp("heicmif1"), moov}), kXMP_UnknownFile, 0, "refused"},
      {"classic atoms before 'moov'", cat({box("wide", {}), box("mdat", Bytes(4, 0)), moov}),
       kXMP_UnknownFile, 0, "MOV  2"},
      {"a control byte in the first type", cat({box("mo\x01v", {}), moov}), kXMP_UnknownFile, 0,
       "refused"},
      {"strictly a movie, but MPEG-4", cat({ftyp("mp41"), moov}), kXMP_MOVFile,
       kXMPFiles_StrictFormat, "refused"},
      {"strictly MPEG-4 and MPEG-4", cat({ftyp("mp41"), moov}), kXMP_MPEG4File,
       kXMPFiles_StrictFormat, "MP4  0"},
      {"shorter than a header", Bytes(7, 0), kXMP_UnknownFile, 0, "refused"},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.what);
    pryv_test::write_bytes(dir / "file", Text(c.file));
    auto io = New_XMPFiles_IO((dir / "file").c_str(), true);
    XMPFiles parent;
    // The check takes the strict-format flag from its parent object and leaves its answer there
    // too, in format and tempUI32, so the parent is prepared before the call and read after it.
    parent.openFlags = c.flags;
    std::string outcome = "refused";
    if (MPEG4_CheckFormat(c.format, (dir / "file").c_str(), io.get(), &parent)) {
      outcome.assign(4, ' ');
      // Spells the format code as its four characters, highest byte first. The codes end in a
      // blank and a separating space follows, hence the two spaces in "MP4  0". The number is 0
      // for MPEG-4, 1 for a file with the 'qt  ' brand and 2 for one recognised by classic atoms.
      for (int i = 0; i < 4; ++i) outcome[i] = static_cast<char>(parent.format >> (24 - 8 * i));
      outcome += " " + std::to_string(parent.tempUI32);
    }
    EXPECT_EQ(outcome, c.expected);
  }
}

// ------------------------------------------------------------------------------------------------
// Where the packet is found

TEST_F(MPEG4HandlerTest, ThePacketIsFoundWhereTheKindKeepsIt) {
  // The label names the place where the packet is put, so the label read back tells which of
  // several packets was chosen.
  const auto packet = [](const char* label) {
    TXMPMeta meta;
    meta.WriteProperty(kXMP_NS_XMP, "Label", label);
    std::string text;
    meta.SerializePacket(&text, kXMP_UseCompactFormat, 0);
    return Bytes(text.begin(), text.end());
  };
  // The content of an XMP 'uuid' box is the 16-byte identifier followed directly by the packet.
  const auto xmpBox = [](const Bytes& content) {
    return box("uuid", cat({Bytes(mpeg4_test::kXMPUUID, mpeg4_test::kXMPUUID + 16), content}));
  };
  const Bytes mp4 = box("ftyp", unhex("69736F6D 00000000 69736F6D"));
  const Bytes mov = box("ftyp", unhex("71742020 00000000 71742020"));
  // With an empty argument the result is a 'moov' that holds the movie header and no 'udta'.
  const auto moov = [](const Bytes& udta) {
    return box("moov", cat({box("mvhd", full(0, 0, Bytes(96, 0))), udta}));
  };
  struct Case {
    const char* what;
    Bytes file;
    const char* label;  // null: no XMP
  };
  // The rule by kind: an MPEG-4 file takes the first top-level XMP box and falls back to
  // 'moov/udta/XMP_' if there is none, while a QuickTime file looks in 'moov/udta/XMP_' alone. The
  // third and sixth cases hold both places and expect opposite choices.
  const Case kCases[] = {
      {"MPEG-4: a box after the media data",
       cat({mp4, moov({}), box("mdat", {}), xmpBox(packet("after"))}), "after"},
      {"MPEG-4: the first of two boxes",
       cat({mp4, xmpBox(packet("first")), moov({}), xmpBox(packet("second"))}), "first"},
      {"MPEG-4: a top-level box wins over 'moov/udta/XMP_'",
       cat({mp4, moov(box("udta", box("XMP_", packet("moov")))), xmpBox(packet("top"))}), "top"},
      {"MPEG-4: 'moov/udta/XMP_' without a top-level box",
       cat({mp4, moov(box("udta", box("XMP_", packet("moov"))))}), "moov"},
      {"QuickTime: a top-level box is ignored", cat({mov, moov({}), xmpBox(packet("top"))}),
       nullptr},
      {"QuickTime: 'moov/udta/XMP_'",
       cat({mov, xmpBox(packet("top")), moov(box("udta", box("XMP_", packet("moov"))))}), "moov"},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.what);
    // The QuickTime cases carry this .mp4 name as well, so the expected results have to follow
    // from the brand in 'ftyp' and not from the extension.
    const fs::path path = dir / "file.mp4";
    pryv_test::write_bytes(path, Text(c.file));
    // The packet must be found in the same place whether the file is opened for reading or for
    // update.
    for (const XMP_OptionBits flags : {XMP_OptionBits(0), XMP_OptionBits(OpenForUpdate)}) {
      const TXMPMeta meta = mpeg4_test::Read(path, flags);
      EXPECT_EQ(mpeg4_test::Property(meta, kXMP_NS_XMP, "Label"),
                c.label != nullptr ? c.label : "(absent)");
    }
  }
}

TEST_F(MPEG4HandlerTest, AnXMPOnlyOpenRewritesTheXMPBoxAlone) {
  TXMPMeta small;
  small.WriteProperty(kXMP_NS_XMP, "Label", "small");
  std::string packet;
  small.SerializePacket(&packet, kXMP_UseCompactFormat, 10);
  const Bytes moov = box("moov", cat({box("mvhd", full(0, 0, Bytes(96, 0))),
                                      box("udta", box("cprt", full(0, 0, unhex("15C7 41 00"))))}));
  const Bytes movie = cat({box("ftyp", unhex("69736F6D 00000000 69736F6D")),
                           box("uuid", cat({Bytes(mpeg4_test::kXMPUUID, mpeg4_test::kXMPUUID + 16),
                                            Bytes(packet.begin(), packet.end())})),
                           moov, box("mdat", Bytes(64, 7))});
  const fs::path path = dir / "movie.mp4";
  pryv_test::write_bytes(path, Text(movie));
  // A label of 3000 characters cannot fit into the old box, and the box behind that one is 'moov',
  // not free space. So the new XMP box goes to the end of the file and the old place turns into a
  // free box.
  const std::string longLabel(3000, 'l');
  mpeg4_test::Update(
      path,
      [&](TXMPMeta& meta) {
        meta.WriteProperty(kXMP_NS_XMP, "Label", longLabel);
        // If the update also wrote the legacy metadata, this text would replace the 'cprt' notice
        // inside 'moov'. The comparison of the 'moov' content below shows that it does not.
        meta.WriteLocalizedText(kXMP_NS_DC, "rights", nullptr, "en", "Not exported");
      },
      OpenForUpdate | kXMPFiles_XMPOnly);
  const std::string bytes = ReadFile(path);
  EXPECT_EQ(TopLevelTypes(bytes), "ftyp free moov mdat uuid");
  // ContentAt gives the content without the box header, so the 8 header bytes of the expected box
  // are dropped too.
  EXPECT_EQ(*ContentAt(bytes, "moov"), Text(moov).substr(8));
  EXPECT_EQ(mpeg4_test::Property(mpeg4_test::Read(path), kXMP_NS_XMP, "Label"), longLabel);
}

// ------------------------------------------------------------------------------------------------
// Structure check and repair

TEST_F(MPEG4HandlerTest, DamageIsCutOffOnlyWhenTheCallerToleratesIt) {
  const Bytes ftyp = box("ftyp", unhex("71742020 00000000 71742020"));
  const Bytes mvhd = box("mvhd", full(0, 0, Bytes(96, 0)));
  const Bytes good = cat({ftyp, box("moov", cat({mvhd, box("udta", box("cprt", Bytes(8, 0)))})),
                          box("mdat", Bytes(16, 1))});
  // The start of an XMP box that claims 0x1000 = 4096 bytes. These are 24 bytes, and the case that
  // uses them adds 100 more, so the box runs far past the end of the file.
  const Bytes xmpHead =
      cat({unhex("00001000 75756964"), Bytes(mpeg4_test::kXMPUUID, mpeg4_test::kXMPUUID + 16)});
  constexpr XMP_OptionBits kUpdate = OpenForUpdate;
  constexpr XMP_OptionBits kTolerant = OpenForUpdate | kXMPFiles_TolerateDamage;
  struct Case {
    const char* what;
    Bytes file;
    XMP_OptionBits flags;
    std::string outcome;
    size_t keptLength;  // of the file afterwards
    const char* notes;
  };
  // Damage is cut when it follows the last sound top-level box and is either stray bytes, an
  // unknown box or a broken XMP box. Media data that runs past the end is not cut; the open fails
  // instead, and so it does for a size of 0 inside 'moov'. At top level a size of 0 is legal for
  // the last box and means that it reaches the end of the file.
  const Case kCases[] = {
      {"three stray bytes are kept when damage is not tolerated", cat({good, Bytes(3, 0)}), kUpdate,
       "", good.size() + 3, ""},
      {"three stray bytes are cut when damage is tolerated", cat({good, Bytes(3, 0)}), kTolerant,
       "", good.size(), "108 Truncate outer EOF Garbage|"},
      {"a read-only open checks nothing", cat({good, Bytes(3, 0)}), kXMPFiles_TolerateDamage, "",
       good.size() + 3, ""},
      {"stray bytes inside 'udta' are left",
       cat({ftyp,
            box("moov", cat({mvhd, box("udta", cat({box("cprt", Bytes(8, 0)), Bytes(5, 0)}))})),
            box("mdat", {})}),
       kTolerant, "", 0, ""},
      {"an unknown last box running past the end",
       cat({good, unhex("00100000 61626364"), Bytes(992, 0)}), kUpdate,
       "108 Ill-formed QuickTime file", good.size() + 1000, ""},
      {"an unknown last box running past the end, tolerated",
       cat({good, unhex("00100000 61626364"), Bytes(992, 0)}), kTolerant, "", good.size(),
       "108 Truncate outer EOF Garbage|"},
      {"a broken XMP box at the end, tolerated", cat({good, xmpHead, Bytes(100, ' ')}), kTolerant,
       "", good.size(), "108 Truncate outer EOF Garbage|"},
      {"media data running past the end, tolerated",
       cat({ftyp, box("moov", mvhd), unhex("00100000 6D646174"), Bytes(100, 0)}), kTolerant,
       "108 Missing box Data at EOF", 0, ""},
      {"a box of size 0 inside 'moov'",
       cat({ftyp, box("moov", cat({mvhd, unhex("00000000 66726565")})), box("mdat", {})}), kUpdate,
       "108 Ill-formed QuickTime file", 0, ""},
      {"a box of size 0 inside 'moov', tolerated",
       cat({ftyp, box("moov", cat({mvhd, unhex("00000000 66726565")})), box("mdat", {})}),
       kTolerant, "108 Can't repair QuickTime file", 0, ""},
      {"a last box of size 0 runs to the end",
       cat({ftyp, box("moov", mvhd), unhex("00000000 6D646174"), Bytes(100, 0)}), kUpdate, "", 0,
       ""},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.what);
    const fs::path path = dir / "movie.mov";
    pryv_test::write_bytes(path, Text(c.file));
    xmp_test::FileNotes notes;
    XMPFiles files;
    // Has to happen before Open, because the structure check and the truncation take place during
    // the open and report through these notes.
    notes.InstallOn(files);
    EXPECT_EQ(Outcome([&] { files.Open(nullptr, path.c_str(), kXMP_UnknownFile, c.flags); }),
              c.outcome);
    files.CloseFile(0);
    // A keptLength of 0 stands for the whole file, so cases that expect no cut need not repeat the
    // size.
    const size_t expectedLength = c.keptLength != 0 ? c.keptLength : c.file.size();
    EXPECT_EQ(ReadFile(path), Text(c.file).substr(0, expectedLength));
    std::string seen;
    for (const std::string& note : notes.seen) seen += note + "|";
    // The notes are compared after a successful open; a failed one is judged by its exception
    // text. As '|' follows each note, a repeated note would show up as well.
    if (c.outcome.empty()) {
      EXPECT_EQ(seen, c.notes);
    }
  }
}

// ------------------------------------------------------------------------------------------------
// Placement of a rewritten top-level box

TEST_F(MPEG4HandlerTest, RewrittenBoxesReuseTheirPlaceFreeSpaceOrTheEnd) {
  const Bytes ftyp = box("ftyp", unhex("69736F6D 00000000 69736F6D"));
  // The content is mere filler, as this test deals with the position and size of whole boxes. The
  // same-length case uses 'n' in its replacement so that a write that did nothing would be
  // noticed.
  const auto moov = [](size_t content) { return box("moov", Bytes(content, 'm')); };
  const auto free = [](size_t content) { return box("free", Bytes(content, 0)); };
  const Bytes mdat = box("mdat", Bytes(40, 'd'));
  struct Case {
    const char* what;
    Bytes file;
    size_t oldOffset;
    size_t oldLength;
    Bytes replacement;
    Bytes expected;
  };
  // Offsets and lengths include the 8-byte headers: 'ftyp' takes 20 bytes, so 'moov' starts at 20
  // and moov(50) is 58 long. Shrinking it to 38 leaves 20 bytes, a free box with 12 of content.
  // Shrinking it to 54 leaves 4, too few for a header, so the box moves. Growing it to 158 over
  // the 200-byte free box leaves 58 + 200 - 158 = 100, or 0x64. An old offset and length of 0 mean
  // that the box is new.
  const Case kCases[] = {
      {"the same length is written in place", cat({ftyp, moov(50), mdat}), 20, 58,
       box("moov", Bytes(50, 'n')), cat({ftyp, box("moov", Bytes(50, 'n')), mdat})},
      {"the last box takes its new length", cat({ftyp, mdat, moov(50)}), 68, 58, moov(70),
       cat({ftyp, mdat, moov(70)})},
      {"a box shorter by 8 or more leaves a free box", cat({ftyp, moov(50), mdat}), 20, 58,
       moov(30), cat({ftyp, moov(30), free(12), mdat})},
      {"a box shorter by 1 to 7 moves to the end", cat({ftyp, moov(50), mdat}), 20, 58, moov(46),
       cat({ftyp, free(50), mdat, moov(46)})},
      {"a grown box takes the free box after it", cat({ftyp, moov(50), free(192), mdat}), 20, 58,
       moov(150), cat({ftyp, moov(150), unhex("00000064 66726565"), Bytes(92, 0), mdat})},
      {"a grown box takes a free run elsewhere", cat({ftyp, moov(10), mdat, free(100)}), 20, 18,
       moov(60), cat({ftyp, free(10), mdat, moov(60), unhex("00000028 66726565"), Bytes(32, 0)})},
      {"a new box after media data of size 0 makes that size explicit",
       cat({ftyp, moov(10), unhex("00000000 6D646174"), Bytes(40, 'd')}), 0, 0, free(4),
       cat({ftyp, moov(10), mdat, free(4)})},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.what);
    const fs::path path = dir / "file.mp4";
    pryv_test::write_bytes(path, Text(c.file));
    auto io = New_XMPFiles_IO(path.c_str(), false);
    XMPFiles parent;
    // The handler reaches the file through its parent, so the parent has to carry the open file
    // before the write.
    parent.ioRef = io.get();
    MPEG4_MetaHandler handler(&parent);
    EXPECT_EQ(Outcome([&] {
                MPEG4_WriteTopLevelBox(&handler, c.oldOffset, static_cast<XMP_Uns32>(c.oldLength),
                                       c.replacement.data(),
                                       static_cast<XMP_Uns32>(c.replacement.size()));
              }),
              "");
    // The file object belongs to io. The parent's pointer is cleared before io is reset, so that
    // it does not dangle, and the reset comes before the file is read back.
    parent.ioRef = nullptr;
    io.reset();
    const std::string written = ReadFile(path);
    EXPECT_EQ(pryv_test::hex(Bytes(written.begin(), written.end())), pryv_test::hex(c.expected));
  }
}

// ------------------------------------------------------------------------------------------------
// Metadata first

TEST_F(MPEG4HandlerTest, MetadataMovesBeforeTheMediaData) {
  if (!mpeg4_test::FfmpegAvailable()) GTEST_SKIP() << "ffmpeg missing";
  const fs::path path = dir / "movie.mp4";
  mpeg4_test::MakeMovie(path, "-timecode 01:00:00:00");
  const std::string frames = mpeg4_test::FrameDigests(path);
  // Pins the layout the test starts from: if the media data did not come before 'moov', the
  // reorder below would have nothing to do.
  ASSERT_EQ(TopLevelTypes(ReadFile(path)), "ftyp free mdat moov");

  // Without new XMP the reorder runs alone.
  {
    XMPFiles files;
    ASSERT_TRUE(
        files.Open(nullptr, path.c_str(), kXMP_UnknownFile, OpenForUpdate | OptimizeFileLayout));
    files.CloseFile(0);
  }
  // The free box is dropped in the reorder, not carried along. The frame digests that follow show
  // that the chunk offsets were adjusted to the new position of the media data.
  EXPECT_EQ(TopLevelTypes(ReadFile(path)), "ftyp moov mdat");
  EXPECT_EQ(mpeg4_test::FrameDigests(path), frames);

  // New XMP appended at the end moves up behind 'moov'.
  mpeg4_test::Update(
      path, [](TXMPMeta& meta) { meta.WriteProperty(kXMP_NS_XMP, "Label", "first"); },
      OpenForUpdate | OptimizeFileLayout);
  EXPECT_EQ(TopLevelTypes(ReadFile(path)), "ftyp moov uuid mdat");
  EXPECT_EQ(mpeg4_test::FrameDigests(path), frames);
  EXPECT_EQ(mpeg4_test::Property(mpeg4_test::Read(path), kXMP_NS_XMP, "Label"), "first");
  // The timecode sample moved with the media data and is still found.
  EXPECT_EQ(mpeg4_test::Property(mpeg4_test::Read(path), kXMP_NS_DM, "altTimecode/xmpDM:timeValue"),
            "01:00:00:00");
}

// The file is 'ftyp' at 0 to 19, a free box at 20 to 35, 'mdat' at 36 to 59, then 'moov'. The
// reorder drops the free box, so a chunk offset of 20 has no new position to map to, and the close
// must fail and leave the file alone.
TEST_F(MPEG4HandlerTest, AChunkOffsetOutsideTheKeptBoxesStopsTheReorder) {
  const Bytes ftyp = box("ftyp", unhex("69736F6D 00000000 69736F6D"));
  // One track whose only chunk lies in the free box before the media data.
  const auto movie = [&](XMP_Uns32 chunkOffset) {
    const Bytes stco =
        box("stco", cat({unhex("00000000 00000001"),
                         Bytes{XMP_Uns8(chunkOffset >> 24), XMP_Uns8(chunkOffset >> 16),
                               XMP_Uns8(chunkOffset >> 8), XMP_Uns8(chunkOffset)}}));
    return cat({ftyp, box("free", Bytes(8, 0)), box("mdat", Bytes(16, 'd')),
                box("moov", cat({box("mvhd", full(0, 0, Bytes(96, 0))),
                                 box("trak", box("mdia", box("minf", box("stbl", stco))))}))});
  };
  const fs::path path = dir / "movie.mp4";
  pryv_test::write_bytes(path, Text(movie(20)));
  XMPFiles files;
  ASSERT_TRUE(
      files.Open(nullptr, path.c_str(), kXMP_UnknownFile, OpenForUpdate | OptimizeFileLayout));
  EXPECT_EQ(Outcome([&] { files.CloseFile(0); }),
            "108 Offset from 'stco' or 'co64' is not into kept box");
  EXPECT_EQ(ReadFile(path), Text(movie(20)));

  // Pointing into the media data, it follows the media data. Stray bytes at the end, which
  // an update that does not tolerate damage keeps, stay at the end.
  pryv_test::write_bytes(path, Text(movie(40)) + std::string(3, '\0'));
  XMPFiles again;
  ASSERT_TRUE(
      again.Open(nullptr, path.c_str(), kXMP_UnknownFile, OpenForUpdate | OptimizeFileLayout));
  again.CloseFile(0);
  const std::string bytes = ReadFile(path);
  EXPECT_EQ(TopLevelTypes(bytes), "ftyp moov mdat");
  const std::string stco = *ContentAt(bytes, "moov/trak/mdia/minf/stbl/stco");
  // The type follows the 4-byte size field, so the box starts 4 bytes before its name.
  const size_t mdatStart = bytes.find("mdat") - 4;
  // The entry lies 8 bytes into the 'stco' content, after version, flags and the entry count. The
  // old offset 40 was 4 bytes into the 'mdat' box at 36. That box now starts at 20 + 168 = 188,
  // behind 'ftyp' and 'moov', so the entry becomes 192.
  EXPECT_EQ(mpeg4_test::BE(stco, 8, 4), mdatStart + 4);
  // The result keeps the 3 stray bytes and loses the 16 bytes of the free box.
  EXPECT_EQ(bytes.size(), movie(40).size() + 3 - 16);
  // Counting back over the 3 stray bytes and the 24 bytes of 'mdat' must land on the size field of
  // that box, 0x18 = 24. This shows that nothing was placed between the media data and the stray
  // bytes.
  EXPECT_EQ(bytes.substr(bytes.size() - 3 - 24, 4), std::string("\0\0\0\x18", 4));
}

}  // namespace
