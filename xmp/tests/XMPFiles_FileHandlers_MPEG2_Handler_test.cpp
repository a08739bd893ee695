// The MPEG-2 side-car handler: which files reach it, the side-car named after the media file,
// reading it (missing, empty, malformed), writing or creating it through a temporary file while
// the media file stays untouched, and the queries about its files.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "XMPFiles/FileHandlers/MPEG2_Handler.hpp"
#include "XMPFiles/HandlerTable.hpp"
#include "XMPFiles/XMPFiles.hpp"
#include "exiftool_support.hpp"
#include "sidecar_test_support.hpp"
#include "xmp_files_support.hpp"
#include "xmpcore/Host_IO.hpp"

namespace {

namespace fs = std::filesystem;
using namespace xmp_test;
using pryv_test::read_text;
using pryv_test::write_bytes;

// Not an MPEG stream at all: the handler never looks inside the media file.
const std::string kMedia = std::string("\x00\x00\x01\xBA not really a stream", 24);

// Each test shares one scratch directory, dir, across its loop passes, so a side-car left by an
// earlier pass would be read by the next one unless the test removes or overwrites it.
class MPEG2HandlerTest : public FilesTest {
 protected:
  // Writes the same fixed bytes under the given name and returns the full path. Tests compare the
  // file with kMedia afterwards to show that the media was not altered.
  std::string Media(const char* name = "clip.mpg") {
    write_bytes(dir / name, kMedia);
    return (dir / name).string();
  }
};

TEST(MPEG2_SidecarPath, ReplacesOnlyTheFileNamesExtension) {
  struct Case {
    const char* media;
    const char* sidecar;
  };
  // A dot counts as an extension only after the last separator: in "/d.x/clip" it belongs to the
  // directory, so ".xmp" is appended. Backslash and the drive colon are separators too. Only the
  // last dot matters, so "a.b.mpg" gives "a.b.xmp", and a trailing dot is replaced rather than
  // doubled: "clip." gives "clip.xmp".
  const Case kCases[] = {
      {"/d/clip.mpg", "/d/clip.xmp"}, {"/d/a.b.mpg", "/d/a.b.xmp"},
      {"/d.x/clip", "/d.x/clip.xmp"}, {"C:\\d.x\\clip", "C:\\d.x\\clip.xmp"},
      {"C:clip", "C:clip.xmp"},       {"clip.", "clip.xmp"},
  };
  for (const Case& c : kCases) EXPECT_EQ(MPEG2_SidecarPath(c.media), c.sidecar) << c.media;
}

TEST_F(MPEG2HandlerTest, ReachedOnlyThroughItsExtensionsOrANamedFormat) {
  struct Case {
    const char* name;
    XMP_FileFormat hint;
    XMP_FileFormat chosen;  // the object's format after opening
  };
  // The first three rows pass no hint, so the extension alone decides, in either letter case. The
  // three "clip.bin" rows hold identical bytes and differ only in the hint, which shows that the
  // content plays no part in the choice.
  const Case kCases[] = {
      {"clip.mpg", kXMP_UnknownFile, kXMP_MPEGFile},
      {"CLIP.VOB", kXMP_UnknownFile, kXMP_MPEGFile},
      {"show.dvr-ms", kXMP_UnknownFile, kXMP_MPEGFile},
      {"clip.bin", kXMP_MPEGFile, kXMP_MPEGFile},
      {"clip.bin", kXMP_MPEG2File, kXMP_MPEG2File},
      {"clip.bin", kXMP_UnknownFile, kXMP_UnknownFile},  // packet scanning
  };
  for (const Case& c : kCases) {
    const std::string media = Media(c.name);
    XMPFiles files;
    OpenOrFail(files, media, kXMPFiles_OpenForRead, c.hint);
    EXPECT_EQ(files.format, c.chosen) << c.name;
    // Ties the two results together: the handler must be the MPEG-2 one exactly when a format was
    // chosen. The cast also gives null when the object has no handler at all.
    EXPECT_EQ(dynamic_cast<MPEG2_MetaHandler*>(files.handler.get()) != nullptr,
              c.chosen != kXMP_UnknownFile)
        << c.name;
  }
}

TEST_F(MPEG2HandlerTest, ReadsTheWholeSidecarAndClosesItAfterARead) {
  struct Case {
    const char* name;
    const char* sidecar;  // null: none
    std::string expected;
  };
  // Must outlive kCases, which stores only the pointer from c_str().
  const std::string packet = LabelPacket("beside");
  // The last row has a null side-car as well, but its file is written in the loop, selected by the
  // expected label "bare". "none" stands for GetXMP returning false, which is wanted for an empty
  // side-car just as for an absent one.
  const Case kCases[] = {
      {"no side-car", nullptr, "none"},
      {"an empty side-car", "", "none"},
      {"a packet", packet.c_str(), "beside"},
      {"bare RDF without a wrapper", nullptr, "bare"},
  };
  for (const Case& c : kCases) {
    const std::string media = Media();
    fs::remove(dir / "clip.xmp");
    if (c.sidecar != nullptr) write_bytes(dir / "clip.xmp", c.sidecar);
    if (c.expected == "bare") {
      write_bytes(dir / "clip.xmp", LabelPacket("bare", kXMP_OmitPacketWrapper));
    }
    XMPFiles files;
    OpenOrFail(files, media, kXMPFiles_OpenForRead);
    // A side-car still held would refuse this update open.
    if (fs::exists(dir / "clip.xmp")) {
      // Tried while files is still open, since closing it first would release the side-car anyway
      // and the check would prove nothing.
      const Host_IO::FileRef held = Host_IO::Open((dir / "clip.xmp").c_str(), false);
      EXPECT_NE(held, Host_IO::noFileRef) << c.name;
      Host_IO::Close(held);
    }
    TXMPMeta meta;
    const bool found = files.GetXMP(&meta, nullptr, nullptr, nullptr);
    EXPECT_EQ(found ? LabelOf(meta) : "none", c.expected) << c.name;
  }
}

TEST_F(MPEG2HandlerTest, UpdateCreatesOrReplacesTheSidecarAndLeavesTheMediaAlone) {
  for (const XMP_OptionBits closeFlags :
       {XMP_OptionBits(0), XMP_OptionBits(kXMPFiles_SafeUpdate)}) {
    for (const bool hadSidecar : {false, true}) {
      const std::string media = Media();
      fs::remove(dir / "clip.xmp");
      if (hadSidecar) write_bytes(dir / "clip.xmp", LabelPacket("old"));
      // Used only when a side-car existed. A different inode after the update shows that a new
      // file took the name, rather than the old one being rewritten in place.
      const ino_t before = InodeOf(dir / "clip.xmp");

      // An empty string from UpdateXMPAt means that the update succeeded.
      EXPECT_EQ(UpdateXMPAt(
                    media,
                    [](TXMPMeta& meta) {
                      meta.WriteProperty(kXMP_NS_XMP, "Label", "new");
                      meta.WriteProperty(kXMP_NS_DC, "format", "video/mpeg");
                    },
                    closeFlags),
                "");
      const std::string context =
          std::string(hadSidecar ? "replaced" : "created") + (closeFlags ? ", safe" : "");
      EXPECT_EQ(read_text(media), kMedia) << context;
      EXPECT_EQ(LabelIn(read_text(dir / "clip.xmp")), "new") << context;
      if (hadSidecar) {
        EXPECT_NE(InodeOf(dir / "clip.xmp"), before) << context;
      }
      // Two files are the media and its side-car; a third would be a leftover temporary.
      EXPECT_EQ(pryv_test::files_in(dir.path()).size(), 2u) << context << ": a temporary stayed";
      EXPECT_EQ(ReadLabelAt(media), "new") << context;
    }
  }
  if (ExiftoolAvailable()) {
    // Reads the side-car left by the last pass of the loops above, the safe update over an
    // existing one.
    EXPECT_EQ(LabelsReadByExiftool({(dir / "clip.xmp").string()}), "new\n");
  }
}

// The parser keeps what it could build of a damaged packet, which here is nothing; the side-car
// is not touched by a read, an update is refused, and replaces it whole only when the client lets
// the fault pass.
TEST_F(MPEG2HandlerTest, MalformedSidecarGivesNoPropertiesAndIsReplacedWholeOnlyWhenLetPass) {
  const std::string media = Media();
  // In turn: a packet cut off inside a tag, well-formed XML with a misplaced rdf:li, a UTF-16
  // fragment, and mismatched tags. The fragment needs its explicit length of 6, because it
  // contains zero bytes that would otherwise end the string early.
  const std::string kBroken[] = {
      "<x:xmpmeta xmlns:x='adobe:ns:meta/'><rdf:RDF",
      "<x:xmpmeta xmlns:x='adobe:ns:meta/'><rdf:RDF "
      "xmlns:rdf='http://www.w3.org/1999/02/22-rdf-syntax-ns#'><rdf:Description><rdf:li>1</rdf:li>"
      "</rdf:Description></rdf:RDF></x:xmpmeta>",
      std::string("\xFF\xFE<\x00x\x00", 6),
      "<a><b></a>",
  };
  for (const std::string& broken : kBroken) {
    write_bytes(dir / "clip.xmp", broken);
    EXPECT_EQ(ReadLabelAt(media), "") << broken;
    EXPECT_EQ(read_text(dir / "clip.xmp"), broken);

    // Shared by the refused update and the permitted one. Finding no Label before writing it
    // confirms that nothing was salvaged from the damaged packet.
    const auto mend = [](TXMPMeta& meta) {
      EXPECT_FALSE(meta.HasProperty(kXMP_NS_XMP, "Label"));
      meta.WriteProperty(kXMP_NS_XMP, "Label", "mended");
    };
    EXPECT_NE(UpdateXMPAt(media, mend), "") << broken;
    EXPECT_EQ(read_text(dir / "clip.xmp"), broken);

    XMPFiles files;
    FileNotes notes;
    // Installed before the open, so that a fault raised while the side-car is being read reaches
    // the notes as well.
    notes.InstallOn(files);
    OpenOrFail(files, media, OpenForUpdate);
    EditAndClose(files, mend, 0);
    EXPECT_FALSE(notes.seen.empty()) << broken;
    EXPECT_EQ(ReadLabelAt(media), "mended") << broken;
    EXPECT_EQ(read_text(media), kMedia);
  }
}

// A side-car is read whole; one past 100 MiB is refused before any of it is read.
TEST_F(MPEG2HandlerTest, ASidecarPast100MiBIsRefused) {
  const std::string media = Media();
  write_bytes(dir / "clip.xmp", "");
  // 100u << 20 is 104857600 bytes, so this size is a single byte past the limit. resize_file needs
  // an existing file, hence the empty write before it.
  fs::resize_file(dir / "clip.xmp", (100u << 20) + 1);  // sparse: nothing is written
  for (const XMP_OptionBits flags :
       {XMP_OptionBits(kXMPFiles_OpenForRead), XMP_OptionBits(OpenForUpdate)}) {
    XMPFiles files;
    EXPECT_EQ(Outcome([&] { files.Open(nullptr, media.c_str(), kXMP_UnknownFile, flags); }),
              "203 MPEG-2 XMP file is too large");
  }
}

// Opened with the handler given, the framework opens the media file first; the handler must not
// take it for the side-car.
TEST_F(MPEG2HandlerTest, OpenedWithItsHandlerTheMediaStaysUntouched) {
  const std::string media = Media();
  for (const bool hadSidecar : {false, true}) {
    fs::remove(dir / "clip.xmp");
    if (hadSidecar) write_bytes(dir / "clip.xmp", LabelPacket("old"));
    XMPFiles files;
    // Asserted rather than expected, because the edit that follows needs an open object.
    ASSERT_TRUE(files.OpenWithHandler(HandlerTable::Get().LookupRecord(kXMP_MPEGFile), nullptr,
                                      media.c_str(), OpenForUpdate));
    EditAndClose(
        files, [](TXMPMeta& meta) { meta.WriteProperty(kXMP_NS_XMP, "Label", "given"); }, 0);
    // Had the handler used the already opened media file as its side-car, the packet would have
    // landed here. The media is written once, before the loop, so this covers both passes.
    EXPECT_EQ(read_text(media), kMedia) << hadSidecar;
    EXPECT_EQ(LabelIn(read_text(dir / "clip.xmp")), "given") << hadSidecar;
  }
}

TEST_F(MPEG2HandlerTest, ClientManagedIOIsRefused) {
  EXPECT_EQ(ClientIOOutcome(kXMP_MPEGFile), "9 MPEG2 cannot be used with client-managed I/O");
}

TEST_F(MPEG2HandlerTest, QueriesNameTheMediaAndAnExistingSidecar) {
  const std::string media = Media();
  const HandlerRecord* record = HandlerTable::Get().LookupRecord(kXMP_MPEGFile);
  using Paths = std::vector<std::string>;

  Paths resources;
  EXPECT_TRUE(XMPFiles::GetAssociatedResources(record, media.c_str(), &resources));
  EXPECT_EQ(resources, Paths{media});
  XMPFiles files;
  OpenOrFail(files, media, kXMPFiles_OpenForRead);
  DateTimeRecord date;
  // With no side-car there is no date to report: the media file's own date is not used in its
  // place.
  EXPECT_FALSE(files.handler->GetFileModDate(&date));
  EXPECT_TRUE(files.handler->IsMetadataWritable());
  EXPECT_FALSE(fs::exists(dir / "clip.xmp")) << "the writability probe left its file";

  // Created after files was opened. The same handler must now report a date, so the query has to
  // look at the disk when called and not rely on what the open found.
  write_bytes(dir / "clip.xmp", LabelPacket("x"));
  resources.clear();
  EXPECT_TRUE(XMPFiles::GetAssociatedResources(record, media.c_str(), &resources));
  // The comparison is ordered: the media comes first, then the side-car.
  EXPECT_EQ(resources, (Paths{media, (dir / "clip.xmp").string()}));
  EXPECT_TRUE(files.handler->GetFileModDate(&date));
  EXPECT_GE(date.year, 2024);
}

}  // namespace
