// The AVI handler: which files it takes, stray bytes behind the last chunk, files with further
// 'AVIX' chunks, updates written in place when no media moves and through a new file otherwise;
// files made by ffmpeg are still read by exiftool and decode to the same frames after an update.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <string>
#include <vector>

#include "XMPFiles/FileHandlers/RIFF_Handler.hpp"
#include "XMPFiles/XMPFiles.hpp"
#include "exiftool_support.hpp"
#include "memory_io.hpp"
#include "riff_test_support.hpp"
#include "xmp_files_support.hpp"

namespace {

using namespace riff_test;
using namespace xmp_test;

// Builds small AVI files from chunks, lets the handler check, read or update them, and compares
// the bytes and the chunk layout that come out. The update tests write a file into the fixture's
// directory, change it through UpdateXMPAt, which gives an empty string on success and the error
// text otherwise, and then read it back. Refused updates are tried on a bare handler and on a
// MemoryIO, whose bytes can be compared directly. The last test needs ffmpeg and exiftool and
// skips itself when one of them is missing.
class RIFFHandlerTest : public FilesTest {};

std::string Packet(const char* label, XMP_StringLen padding) {
  TXMPMeta meta;
  meta.WriteProperty(kXMP_NS_XMP, "Label", label);
  std::string packet;
  meta.SerializePacket(&packet, kXMP_UseCompactFormat, padding);
  // RIFF pads chunks of odd length to an even one, so an even packet fills its chunk exactly and
  // no pad byte blurs the size and offset comparisons.
  if (packet.size() % 2 != 0) packet += ' ';
  return packet;
}

std::string Label(const TXMPMeta& meta) {
  std::string value;
  meta.ReadProperty(kXMP_NS_XMP, "Label", &value, nullptr);
  return value;
}

// The inner lambda keeps its own copy of the label, so it may be built from a temporary such as
// the 3000-letter string below.
const auto kSetLabel = [](const std::string& label) {
  return [label](TXMPMeta& meta) { meta.WriteProperty(kXMP_NS_XMP, "Label", label); };
};

// Tells a file written in place from one replaced by another file, which would have a different
// inode. If stat fails, the expectation reports it and the zeroed struct gives 0.
ino_t InodeOf(const std::filesystem::path& path) {
  struct stat info {};
  EXPECT_EQ(::stat(path.c_str(), &info), 0);
  return info.st_ino;
}

TEST_F(RIFFHandlerTest, TheCheckTakesAVIFilesOnly) {
  struct Case {
    const char* name;
    std::string bytes;
    XMP_FileFormat format;
    bool taken;
  };
  const std::string avi = Riff("AVI ", Header());
  // A RIFF file starts with a 4-byte id, a 4-byte size and a 4-byte form type, so 12 bytes are the
  // least that can show "AVI ". At 11 the blank that ends the type is missing. The format asked
  // for counts as well: the same AVI bytes are refused as WAVE.
  const Case kCases[] = {
      {"eleven bytes", avi.substr(0, 11), kXMP_AVIFile, false},
      {"twelve bytes", avi.substr(0, 12), kXMP_AVIFile, true},
      {"an AVI file", avi, kXMP_AVIFile, true},
      {"an AVI file asked for as WAVE", avi, kXMP_WAVFile, false},
      {"a WAVE file", Riff("WAVE", Chunk("fmt ", std::string(16, '\0'))), kXMP_AVIFile, false},
      {"an extension chunk alone", Riff("AVIX", ""), kXMP_AVIFile, false},
  };
  for (const Case& c : kCases) {
    MemoryIO file(c.bytes);
    EXPECT_EQ(RIFF_CheckFormat(c.format, "", &file, nullptr), c.taken) << c.name;
  }

  const auto path = WriteFile(dir / "found.avi", Riff("AVI ", Header() + Media()));
  // With kXMP_UnknownFile the handler has to be found from the content, so this also covers its
  // registration for AVI.
  XMPFiles files;
  ASSERT_TRUE(files.Open(nullptr, path.c_str(), kXMP_UnknownFile, kXMPFiles_OpenForRead));
  EXPECT_EQ(files.format, kXMP_AVIFile);
}

TEST_F(RIFFHandlerTest, AnUpdateThatFitsIsWrittenInPlaceAndMovesNothing) {
  // The 2048 bytes of padding leave room for the update, and "new" is as long as "old".
  const std::string packet = Packet("old", 2048);
  const std::string file =
      Riff("AVI ", Header() + Chunk("_PMX", packet) + List("INFO", Item("INAM", "Take")) + Media());
  const auto path = WriteFile(dir / "inplace.avi", file);
  const ino_t inode = InodeOf(path);

  ASSERT_EQ(UpdateXMPAt(path, kSetLabel("new")), "");
  const std::string written = pryv_test::read_text(path);
  // This has to hold before the comparisons below, which cut both strings at offsets taken from
  // the original file.
  ASSERT_EQ(written.size(), file.size());
  // Only the packet's bytes changed; the file was not replaced.
  const size_t at = file.find(packet);
  EXPECT_EQ(written.substr(0, at), file.substr(0, at));
  EXPECT_EQ(written.substr(at + packet.size()), file.substr(at + packet.size()));
  EXPECT_EQ(InodeOf(path), inode);
  MemoryIO io(written);
  EXPECT_EQ(Label(ReadXMPIn(&io)), "new");
}

TEST_F(RIFFHandlerTest, AnUpdateThatMovesChunksWritesANewFileWithTheMediaIntact) {
  struct Case {
    const char* name;
    std::string file;
    std::string layout;  // of the updated file, packet sizes left out
    size_t garbage = 0;  // stray bytes at the end
  };
  const std::string media = Media();
  const std::string small = Chunk("_PMX", Packet("old", 2));
  // In the first case the old packet's chunk turns into JUNK where it stands, so the media behind
  // it keeps its offset and the new packet goes behind idx1. Stray bytes stay at the very end,
  // behind the new packet. With extensions the new packet goes into the last AVIX chunk, while the
  // old one in the main chunk again becomes JUNK.
  const Case kCases[] = {
      {"a packet that outgrows its chunk", Riff("AVI ", Header() + small + media),
       "RIFF:AVI [LIST:hdrl(76)[avih(64)] JUNK LIST:movi(48) idx1(40) _PMX]"},
      {"a first packet", Riff("AVI ", Header() + media),
       "RIFF:AVI [LIST:hdrl(76)[avih(64)] LIST:movi(48) idx1(40) _PMX]"},
      {"100 stray bytes behind the last chunk",
       Riff("AVI ", Header() + media) + std::string(100, '\x7F'),
       "RIFF:AVI [LIST:hdrl(76)[avih(64)] LIST:movi(48) idx1(40) _PMX] +100", 100},
      {"a packet in the main chunk of a file with extensions",
       Riff("AVI ", Header() + small + media) + Riff("AVIX", List("movi", Chunk("00dc", "f"))) +
           Riff("AVIX", List("movi", Chunk("00dc", "g"))),
       "RIFF:AVI [LIST:hdrl(76)[avih(64)] JUNK LIST:movi(48) idx1(40)] "
       "RIFF:AVIX[LIST:movi(22)] RIFF:AVIX[LIST:movi(22) _PMX]"},
  };
  for (const Case& c : kCases) {
    const auto path = WriteFile(dir / "moved.avi", c.file);
    // A label of 3000 letters cannot fit into the old chunk, whose packet had 2 bytes of padding,
    // so chunks must move.
    ASSERT_EQ(UpdateXMPAt(path, kSetLabel(std::string(3000, 'L'))), "") << c.name;
    const std::string written = pryv_test::read_text(path);
    // Sizes that follow the packet's length are left out.
    std::string layout = LayoutOf(written);
    for (const char* sized : {"RIFF:AVI (", "RIFF:AVIX(", "_PMX(", "JUNK("}) {
      // Cuts the parenthesised size behind the name: "_PMX(3200)" becomes "_PMX". The search
      // resumes at the same place, where the name no longer matches because its parenthesis is
      // gone, so the loop ends.
      for (size_t at = layout.find(sized); at != std::string::npos; at = layout.find(sized, at)) {
        const size_t open = at + std::string(sized).size() - 1;
        layout.erase(open, layout.find(')', open) - open + 1);
      }
    }
    EXPECT_EQ(layout, c.layout) << c.name;
    // The media must keep its bytes and also its offset, since an AVI index refers to media chunks
    // by position.
    EXPECT_EQ(written.find(media), c.file.find(media)) << c.name;
    // Without stray bytes both sides are empty strings and the check passes trivially.
    EXPECT_EQ(written.substr(written.size() - c.garbage), c.file.substr(c.file.size() - c.garbage))
        << c.name;
  }
}

TEST_F(RIFFHandlerTest, UpdatesThatCannotBeMadeAreRefused) {
  // The handler has no parent file, so both calls must be refused before they need one.
  RIFF_MetaHandler handler(nullptr);
  MemoryIO temp;
  EXPECT_EQ(Outcome([&] { handler.WriteTempFile(&temp); }),
            "2 RIFF_MetaHandler::WriteTempFile: Not supported (must go through UpdateFile");
  EXPECT_EQ(Outcome([&] { handler.UpdateFile(false); }),
            "9 kXMPErr_InternalFailure \"nothing to update\": this->needsUpdate");

  MemoryIO io(Riff("AVI ", Header() + Media()));
  const std::string before = io.bytes;
  // The year 4000 is the first one past the accepted range. The refusal must come before anything
  // is written, which the comparison with the earlier bytes shows.
  EXPECT_EQ(UpdateXMPIn(&io, kXMP_AVIFile,
                        [](TXMPMeta& meta) {
                          meta.WriteProperty(kXMP_NS_EXIF, "DateTimeOriginal", "4000-01-01");
                        }),
            "9 For IDIT block, XMP currently supports years in between 1800 and 3999 (Both "
            "inclusive).");
  EXPECT_EQ(io.bytes, before);
}

TEST_F(RIFFHandlerTest, FilesMadeByFfmpegAreReadByExiftoolAndDecodeAlikeAfterAnUpdate) {
  if (std::system("ffmpeg -version > /dev/null 2>&1") != 0 || !ExiftoolAvailable()) {
    GTEST_SKIP() << "ffmpeg or exiftool missing";
  }
  const auto path = dir / "made.avi";
  const std::string make =
      "ffmpeg -v error -y -f lavfi -i testsrc=size=32x24:rate=10:duration=0.3 -f lavfi -i "
      "sine=duration=0.3 -c:v mjpeg -c:a pcm_s16le -shortest -metadata title=Hello " +
      Quoted(path.string());
  ASSERT_EQ(std::system(make.c_str()), 0) << make;
  // Prints a hash for each decoded frame. Error output is merged in, so a complaint by the decoder
  // about the updated file also makes the comparison fail.
  const std::string decode = "ffmpeg -v error -i " + Quoted(path.string()) + " -f framemd5 - 2>&1";
  const std::string frames = Output(decode);
  ASSERT_FALSE(frames.empty());

  MemoryIO original(pryv_test::read_text(path));
  EXPECT_EQ(Title(ReadXMPIn(&original)), "Hello");

  // The second round updates the file that the first one left, so a file already holding a packet
  // is covered too, now with a longer label.
  for (const char* label : {"first", "second, which is rather longer than the first one was"}) {
    ASSERT_EQ(
        UpdateXMPAt(path,
                    [&](TXMPMeta& meta) {
                      meta.WriteProperty(kXMP_NS_XMP, "Label", label);
                      meta.WriteLocalizedText(kXMP_NS_DC, "title", "", "x-default", "New title");
                      meta.WriteProperty(kXMP_NS_EXIF, "DateTimeOriginal", "2011-03-14T10:31:24");
                    }),
        "")
        << label;
    EXPECT_EQ(Output(decode), frames) << label;
    EXPECT_EQ(LabelsReadByExiftool({path.string()}), std::string(label) + "\n");
    // The title and date are read from the RIFF side, not from the packet, which shows that the
    // update also wrote them there. exiftool prints dates with colons, hence 2011:03:14.
    EXPECT_EQ(Output("exiftool -q -s3 -RIFF:Title -RIFF:DateTimeOriginal " + Quoted(path.string())),
              "New title\n2011:03:14 10:31:24\n")
        << label;
  }
}

}  // namespace
