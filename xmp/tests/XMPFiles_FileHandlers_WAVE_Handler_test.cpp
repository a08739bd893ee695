// The WAVE handler: which files it takes, the packet it reads, updates written in place or through
// a copy when the file grows or shrinks, legacy chunks kept in step with the XMP, RF64 files, and
// damaged files refused without a change. Files made by ffmpeg are read back by ffprobe and
// exiftool after every update.
#include <gtest/gtest.h>

#include <string>

#include "XMPFiles/FileHandlers/AIFF_Handler.hpp"
#include "XMPFiles/FileHandlers/WAVE_Handler.hpp"
#include "XMPFiles/FormatSupport/LegacyText.hpp"
#include "XMPFiles/XMPFiles.hpp"
#include "exiftool_support.hpp"
#include "iff_test_support.hpp"
#include "memory_io.hpp"
#include "support/temp_dir.hpp"
#include "xmp_files_support.hpp"
#include "xmpcore/TXMPUtility.hpp"

namespace {

using namespace xmp_test;

class WAVEHandlerTest : public FilesTest {
 protected:
  // A tenth of a second of a sine at 8000 Hz from ffmpeg; extra arguments before the path.
  std::filesystem::path MakeWave(const std::string& name, const std::string& extra = "") {
    const auto path = dir / name;
    const std::string command =
        "ffmpeg -v error -y -f lavfi -i sine=frequency=440:duration=0.1 "
        "-ar 8000 -ac 1 " +
        extra + " " + Quoted(path.string());
    // A failure is reported without ending the test, and the path is returned all the same. The -y
    // in the command lets a test make the same name twice, as the loop over the native chunk cases
    // does.
    EXPECT_EQ(std::system(command.c_str()), 0) << command;
    return path;
  }
};

// Every test that calls MakeWave asks this first and skips itself otherwise, so the tests built on
// byte strings still run on a machine without the tools.
bool ToolsAvailable() {
  return std::system("ffprobe -version > /dev/null 2>&1") == 0 && ExiftoolAvailable();
}

// What ffprobe makes of the audio: format, sample count and the samples' digest.
std::string AudioSeenByFfprobe(const std::filesystem::path& path) {
  // Error output is merged into the result, so a file the tools complain about yields a different
  // string instead of an empty one. Tests compare the string from before an update with the one
  // after it; the digest covers the decoded samples and so does not depend on where the chunks
  // lie.
  return Output("ffprobe -v error -show_entries stream=codec_name,duration_ts -of csv=p=0 " +
                Quoted(path.string()) + " 2>&1") +
         Output("ffmpeg -v error -i " + Quoted(path.string()) + " -f md5 - 2>&1");
}

std::string ReadBytes(const std::filesystem::path& path) { return pryv_test::read_text(path); }

// The XMP of the file as the handler reads it; "" when it has none.
std::string ValueRead(const std::filesystem::path& path, const char* ns, const char* name) {
  XMPFiles files;
  // A file that cannot be opened gives "?", which keeps it apart from a file without XMP where a
  // test expects an empty value.
  if (!files.Open(nullptr, path.c_str(), kXMP_UnknownFile, kXMPFiles_OpenForRead)) return "?";
  TXMPMeta meta;
  if (!files.GetXMP(&meta, nullptr, nullptr, nullptr)) return "";
  std::string value;
  XMP_OptionBits options = 0;
  meta.ReadProperty(ns, name, &value, &options);
  // A title or another localized text is an array of language items, so the value sits in an item
  // and not in the property itself. The x-default item is read for these, and simple properties
  // keep the value already found.
  if ((options & kXMP_PropCompositeBits) != 0) {
    meta.ReadLocalizedText(ns, name, "", "x-default", nullptr, &value, nullptr);
  }
  return value;
}

// The payload has an even length, so the chunk is 8 + 400 = 408 bytes without a pad byte. Tests
// look for the whole string afterwards to show that the audio survived.
const std::string kData = RiffChunk("data", std::string(400, '\x11'));

TEST_F(WAVEHandlerTest, OnlyRIFFAndRF64WAVEFilesAreTaken) {
  struct Case {
    const char* name;
    std::string bytes;
    bool wave;
    bool aiff;
  };
  // The check needs just the first 12 bytes: a bare RF64 header is taken although it has no
  // chunks, and eleven bytes are too few. Each input goes to the AIFF check as well, so no file is
  // claimed by both handlers.
  const Case kCases[] = {
      {"WAVE", Wave(WaveFmt()), true, false},
      {"RF64", "RF64" + Le32(0xFFFFFFFF) + "WAVE", true, false},
      {"AVI", RiffChunk("RIFF", "AVI "), false, false},
      {"eleven bytes", std::string("RIFF\0\0\0\0WAV", 11), false, false},
      {"AIFF", Aiff(""), false, true},
      {"AIFC", Aiff("", "AIFC"), false, true},
      {"another form", Aiff("", "8SVX"), false, false},
  };
  for (const Case& c : kCases) {
    MemoryIO file(c.bytes);
    EXPECT_EQ(WAVE_CheckFormat(kXMP_WAVFile, "", &file, nullptr), c.wave) << c.name;
    EXPECT_EQ(AIFF_CheckFormat(kXMP_AIFFFile, "", &file, nullptr), c.aiff) << c.name;
  }
  struct Routed {
    const char* name;
    std::string bytes;
    XMP_FileFormat format;
    XMP_OptionBits flags;
  };
  // The second name has an extension that says nothing about WAVE, and the file still reaches the
  // handler by its content. The two flag values differ in one bit, 0x40, which the WAVE handler
  // sets and the AIFF handler does not.
  const Routed kRouted[] = {
      {"a.wav", Wave(WaveFmt() + kData), kXMP_WAVFile, 0x225B},
      {"a.dat", Wave(WaveFmt() + kData), kXMP_WAVFile, 0x225B},
      {"a.aif", Aiff(IffChunk("COMM", std::string(18, '\0'))), kXMP_AIFFFile, 0x221B},
  };
  for (const Routed& r : kRouted) {
    XMPFiles files;
    ASSERT_TRUE(files.Open(nullptr, WriteFile(dir / r.name, r.bytes).c_str(), kXMP_UnknownFile,
                           kXMPFiles_OpenForRead));
    EXPECT_EQ(files.format, r.format) << r.name;
    EXPECT_EQ(files.handler->handlerFlags, r.flags) << r.name;
  }
}

TEST_F(WAVEHandlerTest, ThePacketIsTheLastPMXChunkAndHasNoFileOffset) {
  const std::string first = PacketWith({{"which", "first"}});
  const std::string second = PacketWith({{"which", "second"}});
  const auto path = WriteFile(dir / "two.wav", Wave(WaveFmt() + RiffChunk("_PMX", first) + kData +
                                                    RiffChunk("_PMX", second)));
  XMPFiles files;
  ASSERT_TRUE(files.Open(nullptr, path.c_str(), kXMP_UnknownFile, OpenForUpdate));
  TXMPMeta meta;
  PacketDescriptor info;
  ASSERT_TRUE(files.GetXMP(&meta, nullptr, nullptr, &info));
  EXPECT_EQ(ValueIn(meta, "which"), "second");
  // Callers get the packet's length but no position, so they cannot patch the packet in the file
  // themselves and have to go through PutXMP and CloseFile.
  EXPECT_EQ(info.offset, -1);
  EXPECT_EQ(info.length, static_cast<XMP_Int32>(second.size()));
  meta.WriteProperty(kNS, "which", "third");
  files.PutXMP(meta);
  files.CloseFile();
  const std::string written = ReadBytes(path);
  EXPECT_NE(written.find(first), std::string::npos);  // the first one stays untouched
  EXPECT_EQ(ValueRead(path, kNS, "which"), "third");

  // A file without any XMP or legacy value has none to give.
  const auto bare = WriteFile(dir / "bare.wav", Wave(WaveFmt() + kData));
  EXPECT_EQ(ValueRead(bare, kNS, "which"), "");
}

// Both cases start from the same kind of file and differ in the chunks before the audio. Without
// free space the file grows; with 6,000 bytes of JUNK behind the old packet there is room for the
// longer XMP and the title, and the length stays.
TEST_F(WAVEHandlerTest, UpdatesKeepTheAudioWhereverThePacketGoes) {
  if (!ToolsAvailable()) GTEST_SKIP() << "ffmpeg, ffprobe or exiftool missing";
  struct Case {
    const char* name;
    std::string extra;  // chunks put before the audio
    bool sameLength;    // the update fits the file as it is
  };
  const Case kCases[] = {
      {"a new packet at the end", "", false},
      {"a packet in free space before the audio",
       RiffChunk("_PMX", PacketWith({{"which", "old"}})) +
           RiffChunk("JUNK", std::string(6000, '\0')),
       true},
  };
  for (const Case& c : kCases) {
    const auto made = MakeWave(std::string("made-") + c.name + ".wav");
    std::string bytes = ReadBytes(made);
    // The made file is RIFF, fmt, LIST:INFO, data; the extra chunks go before the data.
    const size_t data = bytes.find("data");
    ASSERT_NE(data, std::string::npos);
    bytes.insert(data, c.extra);
    // The RIFF size counts everything after its own 8 bytes of tag and length. It has to follow
    // the insertion, or the last chunks would lie outside the RIFF chunk and the input would be
    // damaged before the handler sees it.
    bytes.replace(4, 4, Le32(static_cast<XMP_Uns32>(bytes.size() - 8)));
    const auto path = WriteFile(dir / (std::string(c.name) + ".wav"), bytes);
    // Taken after the insertion and before the update, so a difference later can come only from
    // the handler.
    const std::string audio = AudioSeenByFfprobe(path);
    ASSERT_EQ(UpdateXMPAt(path,
                          [](TXMPMeta& meta) {
                            meta.WriteProperty(kNS, "which", "new");
                            meta.WriteLocalizedText(kXMP_NS_DC, "title", nullptr, "x-default",
                                                    "A title");
                          }),
              "")
        << c.name;
    const std::string written = ReadBytes(path);
    EXPECT_EQ(written.size() == bytes.size(), c.sameLength) << c.name;
    // Free space in front of the audio is used without shifting it, and a packet that does not fit
    // goes behind it; in both cases the data chunk begins where it began before.
    EXPECT_EQ(written.find("data"), data + c.extra.size()) << c.name;  // the audio stays put
    EXPECT_EQ(AudioSeenByFfprobe(path), audio) << c.name;
    EXPECT_EQ(ValueRead(path, kNS, "which"), "new") << c.name;
    EXPECT_EQ(Output("exiftool -q -s3 -XMP-dc:Title " + Quoted(path.string())), "A title\n")
        << c.name;
  }
}

TEST_F(WAVEHandlerTest, LegacyChunksFollowTheXMP) {
  if (!ToolsAvailable()) GTEST_SKIP() << "ffmpeg, ffprobe or exiftool missing";
  const auto path = MakeWave("legacy.wav");
  // ffmpeg names itself in LIST:INFO; that alone gives the file XMP.
  EXPECT_EQ(ValueRead(path, kXMP_NS_XMP, "CreatorTool").substr(0, 4), "Lavf");
  ASSERT_EQ(UpdateXMPAt(
                path,
                [](TXMPMeta& meta) {
                  meta.WriteProperty(kXMP_NS_DM, "artist", "An artist");
                  meta.WriteLocalizedText(kXMP_NS_DC, "title", nullptr, "x-default", "A title");
                  meta.WriteLocalizedText(kXMP_NS_RIFFINFO, "name", nullptr, "x-default", "A name");
                  meta.AddArrayItem(kXMP_NS_DC, "subject", kXMP_PropValueIsArrayNode, "one");
                  meta.AddArrayItem(kXMP_NS_DC, "subject", kXMP_PropValueIsArrayNode, "two");
                }),
            "");
  // The two titles go to different places: the RIFF title comes from the name property, while
  // dc:title lands in the DISP chunk checked below. The two subjects are joined with "; " into one
  // keywords item, as LIST:INFO has a single text for them.
  EXPECT_EQ(
      Output("exiftool -q -s3 -RIFF:Artist -RIFF:Title -RIFF:Keywords " + Quoted(path.string())),
      "An artist\nA name\none; two\n");
  const std::string written = ReadBytes(path);
  // The chunk length is 4 bytes for the type, which is 1 for text, plus 8 for the text: seven
  // letters and one byte more. Matching tag, length and type together keeps the title inside the
  // packet from satisfying the search.
  EXPECT_NE(written.find("DISP" + Le32(4 + 8) + Le32(1) + "A title"), std::string::npos);
  EXPECT_EQ(written.find("riff/info"), std::string::npos);         // not kept in the packet
  EXPECT_EQ(ValueRead(path, kXMP_NS_RIFFINFO, "name"), "A name");  // but rebuilt from the chunk

  // Without the title the DISP chunk goes.
  ASSERT_EQ(UpdateXMPAt(path, [](TXMPMeta& meta) { meta.RemoveProperty(kXMP_NS_DC, "title"); }),
            "");
  EXPECT_EQ(ReadBytes(path).find("DISP"), std::string::npos);
  EXPECT_EQ(ValueRead(path, kXMP_NS_DC, "title"), "A name");  // the name item stands in
}

// Native chunks keep their bytes unless the caller changed their XMP: not at all with the
// packet-only flag, and not for values a reconciling update finds unchanged since it read them.
TEST_F(WAVEHandlerTest, UpdatesLeaveTheNativeChunksTheCallerDidNotChange) {
  if (!ToolsAvailable()) GTEST_SKIP() << "ffmpeg, ffprobe or exiftool missing";
  struct Case {
    const char* name;
    bool packetOnly;
  };
  const Case kCases[] = {{"packet only", true}, {"reconciling, only xmp:Label changed", false}};
  for (const Case& c : kCases) {
    // Odd and even texts, so that both ways of ending an item are seen.
    const auto path = MakeWave("tagged.wav",
                               "-metadata title=Hello -metadata artist=Someone -metadata "
                               "comment=Note -metadata copyright=\"(C) Me\" -metadata genre=Rock "
                               "-metadata date=2019 -write_bext 1 -metadata description=Desc");
    // The chunks are compared in two ways, as exiftool decodes them and as raw bytes. The second
    // also catches a chunk that was rewritten with the same values but other padding or order.
    const std::string tagsBefore = NativeTagsReadByExiftool(path.string());
    const std::string chunksBefore = NativeChunks(ReadBytes(path));
    const std::string audio = AudioSeenByFfprobe(path);
    if (c.packetOnly) {
      // This path adds a property to the packet without reconciling. The other case goes through
      // the usual update, where the handler has to notice for itself that no native value has
      // changed.
      ASSERT_EQ(AddProvenanceAt(path), "");
      EXPECT_EQ(ValueRead(path, kDcTerms, "provenance"), kAddress);
    } else {
      ASSERT_EQ(
          UpdateXMPAt(path, [](TXMPMeta& meta) { meta.WriteProperty(kXMP_NS_XMP, "Label", "x"); }),
          "");
      EXPECT_EQ(ValueRead(path, kXMP_NS_XMP, "Label"), "x");
    }
    EXPECT_EQ(NativeTagsReadByExiftool(path.string()), tagsBefore) << c.name;
    EXPECT_EQ(NativeChunks(ReadBytes(path)), chunksBefore) << c.name;
    EXPECT_EQ(AudioSeenByFfprobe(path), audio) << c.name;
    if (c.packetOnly) {
      // Nothing of the native chunks was copied into the packet either.
      EXPECT_EQ(Output("exiftool -q -s3 -XMP:Title -XMP:Artist " + Quoted(path.string())), "");
    }
  }
}

TEST_F(WAVEHandlerTest, ADISPOfTextIsChosenAndEmptiedBextIsRemoved) {
  // Two text chunks surround the choice: the later one, "second", gives the title and is the one
  // rewritten. The first text stays as it was, and so does the chunk of type 8, which is no text
  // although it has the same tag.
  const std::string disps = RiffChunk("DISP", Le32(1) + "first") +
                            RiffChunk("DISP", Le32(1) + "second") +
                            RiffChunk("DISP", Le32(8) + "bitmap");
  const auto path = WriteFile(dir / "disp.wav", Wave(WaveFmt() + disps + kData));
  EXPECT_EQ(ValueRead(path, kXMP_NS_DC, "title"), "second");
  ASSERT_EQ(UpdateXMPAt(path,
                        [](TXMPMeta& meta) {
                          meta.WriteLocalizedText(kXMP_NS_DC, "title", nullptr, "x-default",
                                                  "Changed");
                        }),
            "");
  const std::string written = ReadBytes(path);
  EXPECT_NE(written.find("first"), std::string::npos);
  EXPECT_NE(written.find("Changed"), std::string::npos);
  EXPECT_NE(written.find("bitmap"), std::string::npos);
  EXPECT_EQ(written.find("second"), std::string::npos);

  // This setting is global and outlives the test, so it has to be put back before anything can end
  // the test early. The update's result is therefore kept in a string and asserted only after the
  // reset.
  SkipLocalText = false;
  // 602 bytes is the length of the fixed part of a bext chunk, and the damaged files test shows
  // that 601 are refused. The description is its first field, and replacing 11 bytes with the 11
  // letters leaves the length as it is.
  std::string bext(602, '\0');
  bext.replace(0, 11, "Description");
  const auto withBext =
      WriteFile(dir / "bext.wav", Wave(WaveFmt() + RiffChunk("bext", bext) + kData));
  EXPECT_EQ(ValueRead(withBext, kXMP_NS_BWF, "description"), "Description");
  const std::string failure = UpdateXMPAt(withBext, [](TXMPMeta& meta) {
    // No property name is given, so the whole namespace is emptied. With nothing left to store,
    // the chunk is removed instead of being written back full of zeros.
    TXMPUtility::DropProperties(&meta, kXMP_NS_BWF, nullptr, kXMP_UtilAllProperties);
  });
  SkipLocalText = true;
  ASSERT_EQ(failure, "");
  const std::string emptied = ReadBytes(withBext);
  EXPECT_EQ(emptied.find("bext"), std::string::npos);
  EXPECT_NE(emptied.find(kData), std::string::npos);
}

// The close flag works, although the handler refuses the same request when its UpdateFile gets it
// directly. The copy is thus made around the handler, which has to be able to update that copy in
// place; its WriteTempFile throws even before looking at its argument.
TEST_F(WAVEHandlerTest, SafeUpdatesWorkOnACopy) {
  const auto path = WriteFile(dir / "safe.wav", Wave(WaveFmt() + kData));
  ASSERT_EQ(UpdateXMPAt(
                path, [](TXMPMeta& meta) { meta.WriteProperty(kNS, "which", "safe"); },
                kXMPFiles_SafeUpdate),
            "");
  EXPECT_EQ(ValueRead(path, kNS, "which"), "safe");

  XMPFiles files;
  ASSERT_TRUE(files.Open(nullptr, path.c_str(), kXMP_UnknownFile, OpenForUpdate));
  TXMPMeta meta;
  files.GetXMP(&meta, nullptr, nullptr, nullptr);
  files.PutXMP(meta);
  EXPECT_EQ(Outcome([&] { files.handler->UpdateFile(true); }),
            "2 WAVE_MetaHandler::UpdateFile: Safe update not supported");
  EXPECT_EQ(Outcome([&] { files.handler->WriteTempFile(nullptr); }),
            "8 WAVE_MetaHandler::WriteTempFile is not Implemented!");
}

TEST_F(WAVEHandlerTest, RF64FilesKeepTheirSizesInDs64) {
  if (!ToolsAvailable()) GTEST_SKIP() << "ffmpeg, ffprobe or exiftool missing";
  // The option forces RF64 for a file of 800 samples, far below the 4 GiB where the format becomes
  // necessary.
  const auto path = MakeWave("rf64.wav", "-rf64 always");
  // Without this check the test could pass on a plain RIFF file and show nothing about ds64.
  ASSERT_EQ(ReadBytes(path).substr(0, 4), "RF64");
  const std::string audio = AudioSeenByFfprobe(path);
  ASSERT_EQ(UpdateXMPAt(path, [](TXMPMeta& meta) { meta.WriteProperty(kNS, "which", "rf64"); }),
            "");
  const std::string written = ReadBytes(path);
  EXPECT_EQ(AudioSeenByFfprobe(path), audio);
  EXPECT_EQ(ValueRead(path, kNS, "which"), "rf64");
  // The RIFF size in 'ds64' follows the file.
  EXPECT_EQ(ReadLe32(written, 20), written.size() - 8);
  // The high half of the same size has to be zero for so small a file; anything else would
  // announce gigabytes.
  EXPECT_EQ(ReadLe32(written, 24), 0u);
}

TEST_F(WAVEHandlerTest, DamagedFilesAreRefusedUnchanged) {
  std::string shortBext = RiffChunk("bext", std::string(601, '\0'));
  struct Case {
    const char* name;
    std::string bytes;
    std::string error;
  };
  // Each case breaks one rule. The RIFF chunk claims 1000 bytes but has 4 + 408 = 412; 0xFFFFFFFF
  // in RF64 refers to a ds64 chunk that is absent; the bext chunk is one byte short; the INAM item
  // claims 50 bytes and has 2.
  const Case kCases[] = {
      {"an AVI file", RiffChunk("RIFF", "AVI " + kData),
       "108 kXMPErr_BadFileFormat \"File is not of type WAVE\": typeList.at(0) == kType_WAVE"},
      {"a RIFF chunk longer than the file", RiffChunkSized("RIFF", "WAVE" + kData, 1000),
       "108 Bad RIFF chunk size"},
      {"an RF64 file without ds64", "RF64" + Le32(0xFFFFFFFF) + "WAVE" + kData,
       "108 Unknown size value"},
      {"a short bext chunk", Wave(WaveFmt() + shortBext + kData), "108 Not a valid BEXT chunk"},
      {"a LIST:INFO item past its end",
       Wave(WaveFmt() + RiffChunk("LIST", "INFOINAM" + Le32(50) + "ab") + kData),
       "108 Not a valid LIST:INFO chunk"},
  };
  for (const Case& c : kCases) {
    MemoryIO file(c.bytes);
    // The format is given, so even the AVI file gets as far as the WAVE handler and fails there
    // with an error instead of being passed over.
    EXPECT_EQ(UpdateXMPIn(&file, kXMP_WAVFile,
                          [](TXMPMeta& meta) { meta.WriteProperty(kNS, "which", "x"); }),
              c.error)
        << c.name;
    // The file in memory has no limit on writes, so equal bytes show that the error came before
    // the handler had altered anything.
    EXPECT_EQ(file.bytes, c.bytes) << c.name;
  }
}

}  // namespace
