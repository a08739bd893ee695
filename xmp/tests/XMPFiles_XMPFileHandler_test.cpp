// The handler base: how packet bytes are described, the base file queries and who may use them,
// the base processing of a packet, the reading of a located packet, and the one rule every
// handler keeps for a packet that does not parse whole.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "XMPFiles/XMPFileHandler.hpp"
#include "XMPFiles/XMPFiles.hpp"
#include "exiftool_support.hpp"
#include "xmp_files_support.hpp"
#include "xmpcore/XMPFiles_IO.hpp"

namespace {

using xmp_test::kNS;
using xmp_test::Outcome;

// Checks the handler base in two ways. The first tests use a handler whose own methods do nothing,
// so results come from the base; they set its flags, packet and parent by hand. The last test goes
// through XMPFiles with real files: each gets a packet, has one end tag spoiled in place and is
// then read, updated and compared with its earlier bytes. A handler keeps a pointer to its parent,
// so the parent is declared first and outlives it.
class FakeHandler : public XMPFileHandler {
 public:
  FakeHandler(XMPFiles* parent, XMP_OptionBits flags) : XMPFileHandler(parent) {
    // Set in the body, as a field of the base class cannot stand in this initializer list. The
    // base decides by these flags which queries it answers.
    handlerFlags = flags;
  }
  void CacheFileData() override {}
  void UpdateFile(bool) override {}
  void WriteTempFile(XMP_IO*) override {}
};

class XMPFileHandlerTest : public xmp_test::FilesTest {};

// The text in 16-bit units of the byte order given.
std::string Utf16(const std::string& text, bool bigEndian) {
  // Puts a zero byte before or after each character, so '<' becomes 00 3C or 3C 00. This holds for
  // ASCII text only.
  std::string wide;
  for (const char c : text) {
    wide += bigEndian ? std::string(1, '\0') + c : std::string(1, c) + '\0';
  }
  return wide;
}

// Only the form, wrapper, writeable and padding fields are to be filled in. Offset and length are
// given arbitrary values beforehand, to show that they are left as they were.
TEST_F(XMPFileHandlerTest, DescribingAPacketFindsItsFormTrailerAndPadding) {
  const std::string padded = "<x:xmpmeta>...</x:xmpmeta>" + std::string(20, ' ');
  const std::string writeable = padded + "<?xpacket end=\"w\"?>";
  struct Case {
    const char* name;
    std::string bytes;
    XMP_Uns8 charForm;
    bool hasWrapper;
    bool writeable;
    // Counted in bytes, not characters: the same 20 spaces make 20 in an 8-bit packet and 40 in a
    // 16-bit one.
    XMP_Int32 padSize;
  };
  // Two ASCII bytes are enough to tell the 8-bit form, whereas four zero bytes fit none. Both
  // kinds of quotes are accepted in the trailer. A trailer without its closing "?>" counts as no
  // wrapper, and then the spaces before it are not counted as padding either.
  const Case kCases[] = {
      {"little-endian mark", "\xFF\xFE", kXMP_Char16BitLittle, false, false, 0},
      {"two ASCII bytes", "ab", kXMP_Char8Bit, false, false, 0},
      {"four zero bytes", std::string(4, '\0'), kXMP_CharUnknown, false, false, 0},
      {"writeable trailer", writeable, kXMP_Char8Bit, true, true, 20},
      {"read-only trailer", padded + "<?xpacket end='r'?>", kXMP_Char8Bit, true, false, 20},
      {"trailer cut short", padded + "<?xpacket end='w'", kXMP_Char8Bit, false, false, 0},
      {"UTF-16 big-endian", Utf16(writeable, true), kXMP_Char16BitBig, true, true, 40},
      {"UTF-16 little-endian", Utf16(writeable, false), kXMP_Char16BitLittle, true, true, 40},
  };
  for (const Case& c : kCases) {
    PacketDescriptor info;
    info.offset = 12;
    info.length = 34;
    DescribePacket(c.bytes, &info);
    EXPECT_EQ(info.charForm, c.charForm) << c.name;
    EXPECT_EQ(info.hasWrapper, c.hasWrapper) << c.name;
    EXPECT_EQ(info.writeable, c.writeable) << c.name;
    EXPECT_EQ(info.padSize, c.padSize) << c.name;
    EXPECT_EQ(info.offset, 12) << c.name;
    EXPECT_EQ(info.length, 34) << c.name;
  }
}

// A query is refused for one of two reasons: the flags mark a handler that does not simply embed
// its XMP, or the parent has no path. A handler with no flags at all counts as an embedding one.
TEST_F(XMPFileHandlerTest, BaseFileQueriesServeOnlyEmbeddingHandlersWithAPath) {
  const std::string path = xmp_test::WriteFile(dir / "a.dat", "bytes").string();
  DateTimeRecord date;
  std::vector<std::string> paths;
  using Query = std::function<void(XMPFileHandler&)>;
  // The four queries write into the locals above, so what they found can be checked after the
  // loop.
  const Query modDate = [&](XMPFileHandler& h) { h.GetFileModDate(&date); };
  const Query metadataFiles = [&](XMPFileHandler& h) { h.FillMetadataFiles(&paths); };
  const Query resources = [&](XMPFileHandler& h) { h.GetAssociatedResources(&paths); };
  const Query writable = [&](XMPFileHandler& h) { h.IsMetadataWritable(); };
  struct Case {
    const char* name;
    XMP_OptionBits flags;
    bool withPath;
    const Query& query;
    const char* outcome;
  };
  const Case kCases[] = {
      {"owning handler", kXMPFiles_HandlerOwnsFile, true, modDate,
       "9 Base implementation of GetFileModDate only for typical embedding handlers"},
      {"side-car handler", kXMPFiles_UsesSidecarXMP, true, metadataFiles,
       "9 Base implementation of FillMetadataFiles only for typical embedding handlers"},
      {"folder handler", kXMPFiles_FolderBasedFormat, true, resources,
       "9 GetAssociatedResources is not implemented for this file format"},
      {"folder handler", kXMPFiles_FolderBasedFormat, true, writable,
       "9 IsMetadataWritable is not implemented for this file format"},
      {"client I/O", kXMPFiles_CanInjectXMP, false, modDate,
       "9 GetFileModDate cannot be used with client-provided I/O"},
      {"client I/O", 0, false, writable,
       "9 IsMetadataWritable cannot be used with client-provided I/O"},
      {"embedding handler", kXMPFiles_CanInjectXMP, true, metadataFiles, ""},
  };
  for (const Case& c : kCases) {
    XMPFiles parent;
    // An empty path is what the base takes as the sign of client-provided I/O.
    if (c.withPath) parent.filePath = path;
    FakeHandler handler(&parent, c.flags);
    EXPECT_EQ(Outcome([&] { c.query(handler); }), c.outcome) << c.name;
  }
  // The embedding handler at the end of the table reports the file itself and nothing else.
  EXPECT_EQ(paths, std::vector<std::string>{path});

  XMPFiles parent;
  parent.filePath = path;
  FakeHandler handler(&parent, 0);
  EXPECT_TRUE(handler.GetFileModDate(&date));
  EXPECT_TRUE(date.hasDate);
  EXPECT_TRUE(handler.IsMetadataWritable());
  // The handler looks at its parent anew with each query, so the changed path reaches the handler
  // already made.
  parent.filePath = dir.path().string();  // a folder is not a file to write
  EXPECT_FALSE(handler.IsMetadataWritable());
}

TEST_F(XMPFileHandlerTest, BaseProcessingParsesThePacketOnce) {
  XMPFiles parent;
  FakeHandler plain(&parent, 0);
  plain.xmpPacket = xmp_test::PacketWith({{"p", "1"}});
  // The packet text is there, but containsXMP decides.
  plain.ProcessXMP();  // no packet was found: nothing to do
  EXPECT_FALSE(plain.processedXMP);

  plain.containsXMP = true;
  // Put in before the parsing, to show that the parsed packet replaces the object's content and is
  // not merged into it.
  plain.xmpObj.WriteProperty(kNS, "old", "x");
  plain.ProcessXMP();
  EXPECT_TRUE(plain.processedXMP);
  EXPECT_EQ(xmp_test::ValueIn(plain.xmpObj, "p"), "1");
  EXPECT_FALSE(plain.xmpObj.HasProperty(kNS, "old"));

  FakeHandler reconciling(&parent, kXMPFiles_CanReconcile);
  // Without this the call would return early, as above, and the error would not be reached.
  reconciling.containsXMP = true;
  EXPECT_EQ(Outcome([&] { reconciling.ProcessXMP(); }),
            "9 Reconciling file handlers must implement ProcessXMP");
}

TEST_F(XMPFileHandlerTest, ReadingALocatedPacketTakesExactlyItsBytes) {
  // The packet starts at offset 4 and is 8 bytes long, in a file of 4 + 8 + 3 = 15 bytes.
  const std::string path = xmp_test::WriteFile(dir / "a.dat", "0123<packet>789").string();
  XMPFiles parent;
  parent.filePath = path;
  std::unique_ptr<XMPFiles_IO> io = New_XMPFiles_IO(path.c_str(), true);
  // The parent only borrows the pointer; the unique_ptr keeps the ownership.
  parent.ioRef = io.get();
  FakeHandler handler(&parent, 0);

  handler.packetInfo.offset = 4;
  // A length of zero means that no packet was located, and is an error here rather than an empty
  // packet.
  handler.packetInfo.length = 0;
  EXPECT_EQ(Outcome([&] { ReadXMPPacket(&handler); }), "203 ReadXMPPacket - No XMP packet");
  handler.packetInfo.length = 8;
  ReadXMPPacket(&handler);
  EXPECT_EQ(handler.xmpPacket, "<packet>");
  // Eight bytes from offset 10 would end at 18, past the 15 there are. The read fails instead of
  // returning the 5 that are left.
  handler.packetInfo.offset = 10;
  EXPECT_EQ(Outcome([&] { ReadXMPPacket(&handler); }), "7 XMPFiles_IO::Read, not enough data");
  // io is declared after parent and so destroyed before it; the parent must not be left with a
  // pointer to a closed file.
  parent.ioRef = nullptr;
}

// ------------------------------------------------------------------------------------------------
// A packet damaged in place, in the files of every kind of handler: a read goes on with what
// parsed and tells the client of the fault; an update is refused and leaves the file as it was,
// unless the client lets the fault pass.

using std::filesystem::path;

// Goes through the shell, so paths have to be quoted by the caller. True means that the command
// ended with status 0.
bool RunCommand(const std::string& command) { return std::system(command.c_str()) == 0; }

bool ToolsAvailable() {
  return xmp_test::ExiftoolAvailable() && RunCommand("ffmpeg -version > /dev/null 2>&1") &&
         RunCommand("gs --version > /dev/null 2>&1");
}

// The media are generated by ffmpeg itself, so no sample files are needed. A failed ASSERT leaves
// only this helper; the caller goes on.
void Ffmpeg(const std::string& input, const std::string& extra, const path& out) {
  const std::string command = "ffmpeg -v error -y -f lavfi -i " + input + " " + extra + " " +
                              xmp_test::Quoted(out.string());
  ASSERT_TRUE(RunCommand(command)) << command;
}

// exiftool's packet: dc:title, then xmpMM:DocumentID and xmpMM:History, then xmpRights:Marked,
// each in an rdf:Description of its own. -o writes a new side-car file instead.
void ExiftoolWrites(const path& file, bool sidecar = false) {
  // -overwrite_original keeps exiftool from leaving a copy of the old file beside the new one.
  const std::string command =
      "exiftool -q " + std::string(sidecar ? "-o " : "-overwrite_original ") +
      xmp_test::Quoted(file.string()) +
      " -XMP-dc:Title=Kept -XMP-xmpMM:DocumentID=xmp.did:0001 -XMP-xmpMM:HistoryAction=created "
      "-XMP-xmpRights:Marked=True";
  ASSERT_TRUE(RunCommand(command)) << command;
}

// The engine's own compact packet: dc:title, then dc:creator and ns:lost as elements.
void EngineWrites(const path& file) {
  // The order matters: the title comes before the creator's </rdf:Seq>, which is later damaged,
  // and ns:lost after it. "lost" is not an ordered array, so that this end tag occurs just once in
  // the packet.
  ASSERT_EQ(xmp_test::UpdateXMPAt(
                file,
                [](TXMPMeta& meta) {
                  meta.WriteLocalizedText(kXMP_NS_DC, "title", "", "x-default", "Kept");
                  meta.AddArrayItem(kXMP_NS_DC, "creator", kXMP_PropArrayOrdered, "Author");
                  meta.AddArrayItem(kNS, "lost", kXMP_PropValueIsArrayNode, "lost");
                }),
            "")
      << file;
}

// Turns an end tag into one that no longer matches its start tag. With equal lengths the sizes and
// offsets stored in the surrounding file stay right, so the fault lies in the XML and not in the
// layout.
struct Damage {
  std::string from, to;  // of the same length
  XMP_StringPtr lostNS;
  const char* lost;  // a property after the damage
};
// The title's rdf:Description is complete before this tag and can be kept; Marked stands after it
// and is lost.
const Damage kInExiftoolPacket = {"</xmpMM:DocumentID>", "</xmpMM:DocumentIX>", kXMP_NS_XMP_Rights,
                                  "Marked"};
const Damage kInEnginePacket = {"</rdf:Seq>", "</rdf:SeX>", kNS, "lost"};

struct DamagedFileCase {
  const char* name;
  const char* file;                       // the file opened
  const char* packetFile;                 // the file that holds the packet, when another one
  std::function<void(const path&)> make;  // writes the packet into the file that holds it
  const Damage& damage;
  const char* exiftoolReads = "";  // its options to read the file's XMP; null: it cannot
};

class DamagedPacketTest : public xmp_test::FilesTest {
 protected:
  // The failures of reading, putting and closing are joined into one string, so "" means that none
  // of them failed.
  struct Opened {
    std::string failure;
    std::vector<std::string> heard;  // by the client, when there is one
    TXMPMeta meta;
  };

  // Opens the file, reads and, when updating, puts back what was read with xmp:Label set, then
  // closes. clientGoesOn: the client's answer; none for no client. getFirst: false puts without
  // reading, true reads and puts even after a failed read.
  Opened OpenAndUse(const path& file, XMP_OptionBits flags, std::optional<bool> clientGoesOn,
                    bool getFirst = true) {
    Opened result;
    XMPFiles files;
    xmp_test::FileNotes notes;
    if (clientGoesOn) {
      notes.goOn = *clientGoesOn;
      notes.InstallOn(files);
    }
    // Not an ASSERT, because gtest allows those only in functions that return nothing.
    EXPECT_TRUE(files.Open(nullptr, file.c_str(), kXMP_UnknownFile, flags));
    std::string failures;
    if (getFirst) {
      // The error is noted and the function goes on, because a put after a failed read has to be
      // refused by itself.
      failures += xmp_test::Outcome([&] { files.GetXMP(&result.meta, nullptr, nullptr, nullptr); });
    }
    // No flags means opened for reading, so nothing is put.
    if (flags != 0) {
      result.meta.WriteProperty(kXMP_NS_XMP, "Label", "written");
      failures += xmp_test::Outcome([&] { files.PutXMP(result.meta); });
    }
    // Closing counts as well, since an update may fail as late as this.
    failures += xmp_test::Outcome([&] { files.CloseFile(); });
    result.failure = failures;
    result.heard = notes.seen;
    return result;
  }
};

// Each kind of file passes the same steps: it is made and damaged, read with and without a client,
// updated in five ways that must be refused, and at last updated with the client's consent. That
// step comes last because it alone changes the file.
TEST_F(DamagedPacketTest, AReadGoesOnAndAnUpdateIsRefusedUnlessTheClientLetsItPass) {
  // The files are made by these tools, so without them the test is skipped and not failed.
  if (!ToolsAvailable()) GTEST_SKIP() << "exiftool, ffmpeg or gs missing";
  const auto image = [](const path& p) {
    Ffmpeg("testsrc=size=8x8", "-frames:v 1", p);
    ExiftoolWrites(p);
  };
  const auto movie = [](const path& p) {
    Ffmpeg("testsrc=size=16x16:duration=0.2", "-c:v mpeg4", p);
    ExiftoolWrites(p);
  };
  const auto sound = [](const path& p) {
    Ffmpeg("sine=duration=0.2", "-c:a aac", p);
    ExiftoolWrites(p);
  };
  const auto page = [](const path& p) {
    ASSERT_TRUE(RunCommand(
        "gs -q -dNOPAUSE -dBATCH -sDEVICE=eps2write -sOutputFile=" + xmp_test::Quoted(p.string()) +
        " -c 'newpath 0 0 moveto 9 9 lineto stroke'"));
    ExiftoolWrites(p);
  };
  const auto sidecar = [](const path& p) { ExiftoolWrites(p, true); };
  // The packet is made as an .xmp side-car, put between other bytes and written under a name
  // without a known format, so that scanning is the way to find it. The side-car is removed again
  // so that only the scanned file holds the packet.
  const auto scanned = [](const path& p) {
    const path made = p.parent_path() / "made.xmp";
    ExiftoolWrites(made, true);
    xmp_test::WriteFile(p, xmp_test::kHead + pryv_test::read_text(made) + xmp_test::kTail);
    std::filesystem::remove(made);
  };
  const auto media = [](const char* input, const char* extra) {
    // Captures by value, since the returned function is called long after the parameters are gone.
    return [=](const path& p) {
      Ffmpeg(input, extra, p);
      EngineWrites(p);
    };
  };
  const char* kTone = "sine=duration=0.2";
  const char* kPictures = "testsrc=size=16x16:duration=0.2";
  // The damage has to fit the writer of the packet: exiftool's has the DocumentID element, the
  // engine's the rdf:Seq. AIFF gives null for exiftool's options, so the last comparison is left
  // out for it.
  const DamagedFileCase kCases[] = {
      {"PNG written by exiftool", "a.png", nullptr, image, kInExiftoolPacket},
      {"QuickTime movie written by exiftool", "a.mov", nullptr, movie, kInExiftoolPacket},
      {"MPEG-4 audio written by exiftool", "a.m4a", nullptr, sound, kInExiftoolPacket},
      {"EPS written by exiftool", "a.eps", nullptr, page, kInExiftoolPacket},
      {"MPEG-2 side-car written by exiftool", "a.mpg", "a.xmp", sidecar, kInExiftoolPacket},
      {"unknown file scanned for its packet", "a.bin", nullptr, scanned, kInExiftoolPacket,
       "-scanForXMP"},
      {"WAVE", "a.wav", nullptr, media(kTone, ""), kInEnginePacket},
      {"AIFF", "a.aiff", nullptr, media(kTone, ""), kInEnginePacket, nullptr},
      {"MP3", "a.mp3", nullptr, media(kTone, ""), kInEnginePacket},
      {"Windows Media audio", "a.wma", nullptr, media(kTone, ""), kInEnginePacket},
      {"Windows Media video", "a.wmv", nullptr, media(kPictures, "-c:v wmv2"), kInEnginePacket},
      {"AVI", "a.avi", nullptr, media(kPictures, "-c:v mpeg4"), kInEnginePacket},
      {"FLV", "a.flv", nullptr, media(kPictures, ""), kInEnginePacket},
      {"SWF", "a.swf", nullptr, media(kPictures, ""), kInEnginePacket},
  };
  struct Update {
    const char* name;
    XMP_OptionBits flags;
    std::optional<bool> clientGoesOn;
    bool getFirst;
  };
  // Every one of them is refused.
  const Update kUpdates[] = {
      {"update without a client", OpenForUpdate, std::nullopt, true},
      {"update that puts without reading", OpenForUpdate, std::nullopt, false},
      {"update whose client stops", OpenForUpdate, false, true},
      {"update of the packet alone", OpenForUpdate | kXMPFiles_XMPOnly, std::nullopt, true},
      {"update of the packet alone whose client stops", OpenForUpdate | kXMPFiles_XMPOnly, false,
       true},
  };
  for (const DamagedFileCase& c : kCases) {
    SCOPED_TRACE(c.name);
    const path file = dir / c.file;
    const path packetFile = dir / (c.packetFile != nullptr ? c.packetFile : c.file);
    // The media file must exist to be opened, though the packet is taken from the side-car.
    if (c.packetFile != nullptr) xmp_test::WriteFile(file, "media the handler never reads");
    c.make(packetFile);
    std::string original = pryv_test::read_text(packetFile);
    const size_t at = original.find(c.damage.from);
    ASSERT_NE(at, std::string::npos);
    // The tag must occur just once; otherwise the damage might fall elsewhere than between the
    // kept title and the lost property.
    ASSERT_EQ(original.find(c.damage.from, at + 1), std::string::npos);
    // From here on "original" means the damaged bytes, which reads and refused updates must leave
    // as they are.
    original.replace(at, c.damage.from.size(), c.damage.to);
    xmp_test::WriteFile(packetFile, original);

    // A read keeps what came before the damage, and the client hears of it.
    for (const std::optional<bool> client : {std::optional<bool>(), std::optional<bool>(true)}) {
      // Opened without flags, so the fault is no failure, not even when there is no client to hear
      // of it.
      const Opened read = OpenAndUse(file, 0, client);
      EXPECT_EQ(read.failure, "");
      std::string title;
      EXPECT_TRUE(read.meta.ReadLocalizedText(kXMP_NS_DC, "title", "", "x-default", nullptr, &title,
                                              nullptr));
      EXPECT_EQ(title, "Kept");
      // The property behind the damage is gone, which shows that the title was saved from a parse
      // that broke off.
      EXPECT_FALSE(read.meta.HasProperty(c.damage.lostNS, c.damage.lost));
      if (client) {
        ASSERT_FALSE(read.heard.empty());
        EXPECT_EQ(read.heard.front(), "201 XML parsing failure");
      }
    }
    EXPECT_EQ(pryv_test::read_text(packetFile), original);

    for (const Update& use : kUpdates) {
      SCOPED_TRACE(use.name);
      const Opened update = OpenAndUse(file, use.flags, use.clientGoesOn, use.getFirst);
      // Compared by its beginning, because the joined text can hold the same error from the read
      // and again from the put.
      EXPECT_TRUE(update.failure.starts_with("201 XML parsing failure")) << update.failure;
      EXPECT_EQ(pryv_test::read_text(packetFile), original);
    }
    // A failed read does not let a later put through.
    {
      XMPFiles files;
      ASSERT_TRUE(files.Open(nullptr, file.c_str(), kXMP_UnknownFile, OpenForUpdate));
      TXMPMeta meta;
      // The same fault that a read-only open lets pass is an error once the file is opened for
      // update.
      EXPECT_EQ(xmp_test::Outcome([&] { files.GetXMP(&meta, nullptr, nullptr, nullptr); }),
                "201 XML parsing failure");
      meta.WriteProperty(kXMP_NS_XMP, "Label", "written");
      // The refusal does not depend on the caller having heeded the first error: the put meets the
      // fault by itself.
      EXPECT_EQ(xmp_test::Outcome([&] { files.PutXMP(meta); }), "201 XML parsing failure");
      // Closing after the refused put must not write anything, as the next line checks.
      files.CloseFile();
      EXPECT_EQ(pryv_test::read_text(packetFile), original);
    }

    // The client's choice to go on writes what was read, as exiftool then reads it.
    const Opened passed = OpenAndUse(file, OpenForUpdate, true);
    EXPECT_EQ(passed.failure, "");
    // Opened again for reading, so the label has to come from the file.
    EXPECT_EQ(OpenAndUse(file, 0, std::nullopt).meta.HasProperty(kXMP_NS_XMP, "Label"), true);
    if (c.exiftoolReads != nullptr) {
      // -s3 prints bare values, one to a line, in the order asked. The file that holds the packet
      // is read, which for the side-car case is the .xmp and not the media file.
      EXPECT_EQ(xmp_test::Output("exiftool -q -s3 " + std::string(c.exiftoolReads) +
                                 " -XMP-dc:Title -XMP-xmp:Label " +
                                 xmp_test::Quoted(packetFile.string())),
                "Kept\nwritten\n");
    }
  }
}

}  // namespace
