// The AIFF handler: the packet in the 'APPL' chunk of AIFF and AIFC files, the four text chunks as
// masters of their properties, updates that add, change and remove chunks, and files made by
// ffmpeg read back by ffprobe and exiftool.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "XMPFiles/FileHandlers/AIFF_Handler.hpp"
#include "XMPFiles/XMPFiles.hpp"
#include "exiftool_support.hpp"
#include "iff_test_support.hpp"
#include "memory_io.hpp"
#include "support/temp_dir.hpp"
#include "xmp_files_support.hpp"

namespace {

using namespace xmp_test;

// The in-memory tests wrap chunk strings in a form with Aiff, pass it through the handler in a
// MemoryIO, and compare either the properties read back or the bytes left behind. The tests on
// real files work in the fixture's directory instead, and skip themselves when the command-line
// tools are missing.
class AIFFHandlerTest : public FilesTest {};

// With its 8-byte header this chunk takes 26 bytes, the number used below to build a form size by
// hand.
const std::string kComm = IffChunk("COMM", std::string(18, '\1'));
const std::string kSound = IffChunk("SSND", std::string(200, '\2'));

// The four bytes "XMP " in front of the packet tell this application chunk from others;
// WithoutPacket looks for the same mark right after the chunk header.
std::string XmpChunk(const std::string& packet) { return IffChunk("APPL", "XMP " + packet); }

// The file without its packet chunk (which must be there), the form's size set to match.
std::string WithoutPacket(std::string bytes) {
  // The first chunk starts after "FORM", the form size and the form type, four bytes each.
  size_t at = 12;
  while (bytes.compare(at, 4, "APPL") != 0 || bytes.compare(at + 8, 4, "XMP ") != 0) {
    // A chunk with an odd size is followed by a pad byte that its size doesn't count: a size of 5
    // moves on by 8 + 5 + 1 = 14 bytes.
    at += 8 + ReadBe32(bytes, at + 4) + (ReadBe32(bytes, at + 4) & 1);
    // The next round reads twelve bytes from here, so the walk must stop before they run past the
    // end. The text returned can't equal an expected file, so the comparison fails and shows the
    // reason.
    if (at + 12 > bytes.size()) return "no packet chunk";
  }
  const size_t size = ReadBe32(bytes, at + 4);
  bytes.erase(at, 8 + size + (size & 1));
  // The form size counts everything after its own field, hence the 8. It is computed afresh, so
  // comparisons made with this result cover the chunks and not the form size the handler wrote.
  bytes.replace(4, 4, Be32(static_cast<XMP_Uns32>(bytes.size() - 8)));
  return bytes;
}

// The file's XMP as the handler gives it, after an optional edit written back.
struct Opened {
  // Empty when nothing was thrown, otherwise the error's number and message, as in "108 Unknown
  // size value".
  std::string failure;
  TXMPMeta meta;
  bool hasXMP = false;
};

// Names the AIFF record directly instead of letting the content choose a handler. The XMPFiles
// object ends with the lambda, so the metadata is copied out first, while the MemoryIO stays with
// the caller.
Opened Open(MemoryIO& file) {
  Opened opened;
  opened.failure = Outcome([&] {
    XMPFiles files;
    // A refusal to open is turned into an exception, so that it reaches the caller by the same way
    // as an error thrown by the handler.
    if (!files.OpenWithHandler(HandlerTable::Get().LookupRecord(kXMP_AIFFFile), &file, nullptr,
                               kXMPFiles_OpenForRead)) {
      throw XMP_Error(kXMPErr_NoFile, "not opened");
    }
    // False with an empty failure means that the file opened but held no XMP, which is the outcome
    // expected for a form of another type.
    opened.hasXMP = files.GetXMP(&opened.meta, nullptr, nullptr, nullptr);
  });
  return opened;
}

// Leaves the choice of handler to XMPFiles, so it also shows that the updated file is still
// recognised. A file that doesn't open or has no XMP gives an empty string, which can't match the
// labels the tests expect.
std::string LabelOf(const std::filesystem::path& path) {
  XMPFiles files;
  TXMPMeta meta;
  std::string label;
  if (files.Open(nullptr, path.c_str(), kXMP_UnknownFile, kXMPFiles_OpenForRead) &&
      files.GetXMP(&meta, nullptr, nullptr, nullptr)) {
    meta.ReadProperty(kXMP_NS_XMP, "Label", &label, nullptr);
  }
  return label;
}

std::string Title(const TXMPMeta& meta) {
  std::string title;
  meta.ReadLocalizedText(kXMP_NS_DC, "title", "", "x-default", nullptr, &title, nullptr);
  return title;
}

// The packet's own title, "From XMP", is expected in no case: the NAME chunk replaces it, and a
// missing NAME chunk removes it.
TEST_F(AIFFHandlerTest, TextChunksAreTheMastersOfTheirProperties) {
  TXMPMeta withTitle;
  withTitle.WriteLocalizedText(kXMP_NS_DC, "title", nullptr, "x-default", "From XMP");
  withTitle.WriteProperty(kNS, "which", "packet");
  std::string packet;
  withTitle.SerializePacket(&packet, kXMP_UseCompactFormat, 0);
  struct Case {
    const char* name;
    std::string bytes;
    std::string title;
    std::string annotation;
  };
  // In the last case there is no packet and the third annotation is four zero bytes. It counts as
  // empty, so the one before it, "second", becomes the log comment.
  const Case kCases[] = {
      {"no NAME chunk removes the title", Aiff(kComm + XmpChunk(packet) + kSound), "", ""},
      {"a NAME chunk gives it", Aiff(kComm + IffChunk("NAME", "Named") + XmpChunk(packet) + kSound),
       "Named", ""},
      {"an AIFC file", Aiff(kComm + IffChunk("NAME", "Named") + XmpChunk(packet) + kSound, "AIFC"),
       "Named", ""},
      {"the last annotation with text",
       Aiff(kComm + IffChunk("ANNO", "first") + IffChunk("ANNO", "second") +
            IffChunk("ANNO", std::string(4, '\0')) + kSound),
       "", "second"},
  };
  for (const Case& c : kCases) {
    MemoryIO file(c.bytes);
    const Opened opened = Open(file);
    ASSERT_EQ(opened.failure, "") << c.name;
    EXPECT_EQ(Title(opened.meta), c.title) << c.name;
    std::string annotation;
    opened.meta.ReadProperty(kXMP_NS_DM, "logComment", &annotation, nullptr);
    EXPECT_EQ(annotation, c.annotation) << c.name;
  }
}

// Chunks are compared with their order and padding, so each case also fixes where a new chunk goes
// and what fills the place of a removed one.
TEST_F(AIFFHandlerTest, UpdatesWriteTheTextChunksAndThePacket) {
  struct Case {
    const char* name;
    std::string chunks;
    XMPEdit edit;
    std::string expected;  // the chunks afterwards, the packet chunk aside
  };
  // The zero-filled last chunk makes "second" the annotation that stands for the log comment, so
  // an edit has to find the middle one of three.
  const std::string anno = IffChunk("ANNO", "first") + IffChunk("ANNO", "second") +
                           IffChunk("ANNO", std::string(4, '\0'));
  // Removed chunks keep their space. "An author" is 9 bytes and a pad byte, which "FREE" and six
  // zeros fill exactly; "ab" has no room for the four-byte mark, so it becomes an annotation of
  // two zeros. "SECOND" is as long as "second" and replaces it where it stands.
  const Case kCases[] = {
      {"a short name is padded to four bytes", kComm + kSound,
       [](TXMPMeta& meta) {
         meta.WriteLocalizedText(kXMP_NS_DC, "title", nullptr, "x-default", "ab");
       },
       kComm + kSound + IffChunk("NAME", std::string("ab\0\0", 4))},
      {"a removed author leaves an application chunk",
       kComm + IffChunk("AUTH", "An author") + kSound,
       [](TXMPMeta& meta) { meta.RemoveProperty(kXMP_NS_DC, "creator"); },
       kComm + IffChunk("APPL", "FREE" + std::string(6, '\0')) + kSound},
      {"a small removed chunk leaves a short annotation", kComm + IffChunk("AUTH", "ab") + kSound,
       [](TXMPMeta& meta) { meta.RemoveProperty(kXMP_NS_DC, "creator"); },
       kComm + IffChunk("ANNO", std::string(2, '\0')) + kSound},
      {"the chosen annotation is rewritten", kComm + anno + kSound,
       [](TXMPMeta& meta) { meta.WriteProperty(kXMP_NS_DM, "logComment", "SECOND"); },
       kComm + IffChunk("ANNO", "first") + IffChunk("ANNO", "SECOND") +
           IffChunk("ANNO", std::string(4, '\0')) + kSound},
  };
  for (const Case& c : kCases) {
    MemoryIO file(Aiff(c.chunks));
    ASSERT_EQ(UpdateXMPIn(&file, kXMP_AIFFFile, c.edit), "") << c.name;
    // The packet chunk is taken out first because its text isn't what is tested here.
    EXPECT_EQ(WithoutPacket(file.bytes), Aiff(c.expected)) << c.name;
  }
}

TEST_F(AIFFHandlerTest, FilesMadeByFfmpegStayPlayable) {
  if (std::system("ffprobe -version > /dev/null 2>&1") != 0 || !ExiftoolAvailable()) {
    GTEST_SKIP() << "ffmpeg, ffprobe or exiftool missing";
  }
  const auto path = dir / "made.aif";
  const std::string command =
      "ffmpeg -v error -y -f lavfi -i sine=duration=0.1 -ar 8000 -ac 1 " + Quoted(path.string());
  ASSERT_EQ(std::system(command.c_str()), 0);
  // The digest is taken over the decoded sound, not the file, so it stays the same when chunks are
  // added around the samples.
  const std::string audio = Output("ffmpeg -v error -i " + Quoted(path.string()) + " -f md5 -");
  ASSERT_EQ(UpdateXMPAt(path,
                        [](TXMPMeta& meta) {
                          meta.WriteLocalizedText(kXMP_NS_DC, "title", nullptr, "x-default",
                                                  "Tone");
                          meta.WriteProperty(kXMP_NS_XMP, "Label", "blue");
                        }),
            "");
  EXPECT_EQ(Output("ffmpeg -v error -i " + Quoted(path.string()) + " -f md5 -"), audio);
  // exiftool reads the text chunks and sees the packet as the data of an application chunk.
  EXPECT_EQ(Output("exiftool -q -s3 -AIFF:Name -AIFF:ApplicationData " + Quoted(path.string()))
                .substr(0, 19),
            "Tone\nXMP <?xpacket ");
  // The packet is read back through XMPFiles as well, since exiftool was only asked for the raw
  // chunk.
  EXPECT_EQ(LabelOf(path), "blue");

  // A second update finds the packet and the name again and rewrites them.
  ASSERT_EQ(UpdateXMPAt(path,
                        [](TXMPMeta& meta) {
                          meta.WriteLocalizedText(kXMP_NS_DC, "title", nullptr, "x-default",
                                                  "Tone 2");
                        }),
            "");
  // The new name needs six bytes where the old one had four, so the chunk can't simply be
  // overwritten at its old size.
  EXPECT_EQ(Output("exiftool -q -s3 -AIFF:Name " + Quoted(path.string())), "Tone 2\n");
  // This edit didn't set the label, so it can only have come from the packet of the first update.
  EXPECT_EQ(LabelOf(path), "blue");
  EXPECT_EQ(Output("ffmpeg -v error -i " + Quoted(path.string()) + " -f md5 -"), audio);
}

// Text chunks keep their bytes unless the caller changed their XMP: not at all with the
// packet-only flag, and not for texts a reconciling update finds unchanged since it read them.
TEST_F(AIFFHandlerTest, UpdatesLeaveTheTextChunksTheCallerDidNotChange) {
  if (std::system("ffmpeg -version > /dev/null 2>&1") != 0 || !ExiftoolAvailable()) {
    GTEST_SKIP() << "ffmpeg or exiftool missing";
  }
  struct Case {
    const char* name;
    bool packetOnly;
  };
  const Case kCases[] = {{"packet only", true}, {"reconciling, only xmp:Label changed", false}};
  // exiftool shows the packet's chunk as application data.
  const std::vector<std::string> packetTags = {"ApplicationData"};
  for (const Case& c : kCases) {
    // Both cases use the same path; -y makes ffmpeg replace the file, so the second case doesn't
    // start with the packet of the first.
    const auto path = dir / "tagged.aif";
    const std::string command =
        "ffmpeg -v error -y -f lavfi -i sine=duration=0.1 -ar 8000 -ac 1 -metadata title=Hello "
        "-metadata author=Someone -metadata comment=Note -metadata copyright=\"(C) Me\" " +
        Quoted(path.string());
    ASSERT_EQ(std::system(command.c_str()), 0);
    const std::string tagsBefore = NativeTagsReadByExiftool(path.string(), packetTags);
    // The result has to be equal before and after a packet is added, so this comparison, like that
    // of the tags, must leave the packet's chunk out.
    const std::string chunksBefore = NativeChunks(pryv_test::read_text(path));
    const std::string decode = "ffmpeg -v error -i " + Quoted(path.string()) + " -f md5 -";
    const std::string audio = Output(decode);
    if (c.packetOnly) {
      ASSERT_EQ(AddProvenanceAt(path), "");
    } else {
      ASSERT_EQ(
          UpdateXMPAt(path, [](TXMPMeta& meta) { meta.WriteProperty(kXMP_NS_XMP, "Label", "x"); }),
          "");
      // Without this check an update that did nothing would also pass the comparisons below.
      EXPECT_EQ(LabelOf(path), "x");
    }
    EXPECT_EQ(NativeTagsReadByExiftool(path.string(), packetTags), tagsBefore) << c.name;
    EXPECT_EQ(NativeChunks(pryv_test::read_text(path)), chunksBefore) << c.name;
    EXPECT_EQ(Output(decode), audio) << c.name;
  }
}

TEST_F(AIFFHandlerTest, DamagedFilesAreRefused) {
  struct Case {
    const char* name;
    std::string bytes;
    std::string error;
  };
  // In the second case the form size is right, 4 for the type, 26 for COMM and 10 for the start of
  // NAME, so only the 100 bytes NAME claims are at fault.
  const Case kCases[] = {
      {"a size that IFF cannot hold", Aiff(kComm + "NAME" + Be32(0xFFFFFFFF) + "abcd"),
       "108 Unknown size value"},
      {"a chunk past the end",
       "FORM" + Be32(4 + 26 + 10) + "AIFF" + kComm + "NAME" + Be32(100) + "ab",
       "108 Bad RIFF chunk size"},
  };
  for (const Case& c : kCases) {
    MemoryIO file(c.bytes);
    // The edit is empty, so the error comes from the chunks and not from a changed property.
    EXPECT_EQ(UpdateXMPIn(&file, kXMP_AIFFFile, [](TXMPMeta&) {}), c.error) << c.name;
    EXPECT_EQ(file.bytes, c.bytes) << c.name;
  }
  // Another form is no AIFF: nothing is found in it.
  MemoryIO other(Aiff(kComm + IffChunk("NAME", "Named"), "8SVX"));
  const Opened opened = Open(other);
  EXPECT_EQ(opened.failure, "");
  EXPECT_FALSE(opened.hasXMP);
}

}  // namespace
