// The side-car and camera-document handling that the XDCAM disc layouts share, shown on a disc in
// file access mode: camera values imported on the first read, the stored digest deciding whether
// they come in again, edits written back into the camera document, both files replaced through a
// temporary file, the side-car size limit, writability, dates, SMIL references, and damaged or
// foreign files.
#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <vector>

#include "XMPFiles/FileHandlers/XDCAMFAM_Handler.hpp"
#include "XMPFiles/XMPFiles.hpp"
#include "memory_io.hpp"
#include "xdcam_test_support.hpp"
#include "xmp_files_support.hpp"
#include "xmpcore/Host_IO.hpp"
#include "xmpcore/MD5.hpp"
#include "xmpcore/TXMPUtility.hpp"

namespace {

using namespace xmp_test;
using namespace xdcam_test;

// Values that feed the digest but bring nothing into the XMP: a document with these alone and no
// side-car reads as having no XMP.
const std::string kAccess =
    "<Access><Creator>cam op</Creator><CreationDate>2020-01-01</CreationDate>"
    "<LastUpdateDate>2020-01-02</LastUpdateDate></Access>\n";
// The UMID becomes dc:identifier, the title and description their dc properties, and the duration
// of 250 gets the scale 1/25 from the frame rate 25p.
const std::string kCameraBody = kAccess +
                                "<TargetMaterial umidRef=\"UMID-C0001\"/>\n"
                                "<Title usAscii=\"Camera title\">Camera title</Title>\n"
                                "<Description>From the camera</Description>\n"
                                "<Duration value=\"250\"/>\n"
                                "<VideoFormat><VideoFrame formatFps=\"25p\"/></VideoFormat>\n";
// The digest covers the texts inside Access, joined without separators or tags: "cam op",
// "2020-01-01", "2020-01-02". Title and Description lie outside it, so writing an edit back into
// them does not change it.
const std::string kAccessDigest = MD5HexDigest("cam op2020-01-012020-01-02");

std::string StoredDigest(const TXMPMeta& meta) {
  // Keeps a missing field apart from a stored but empty digest, which is what a document without
  // Access leads to.
  std::string digest = "(none)";
  meta.ReadStructField(kXMP_NS_XMP, "NativeDigests", kXMP_NS_XMP, "XDCAM", &digest, nullptr);
  return digest;
}

// One clip, C0001, on a disc with an index, so that its side-car is Clip/C0001M01.XMP.
class XDCAMHandlerTest : public FilesTest {
 protected:
  // The test framework builds a new fixture for each test, so each starts with this disc and
  // without a side-car.
  XDCAMHandlerTest() {
    Put(dir / "DISCMETA.XML");
    Put(dir / "MEDIAPRO.XML", MediaProfile(""));
    Put(dir / "INDEX.XML");
    Put(dir / "Clip/C0001.MXF");
    Put(LegacyPath(), NonRealTimeMeta(kCameraBody));
  }

  // A logical path: nothing exists under this name, as the clip's files are in the Clip folder.
  fs::path ClipPath() const { return dir / "C0001"; }
  fs::path LegacyPath() const { return dir / "Clip/C0001M01.XML"; }
  fs::path SidecarPath() const { return dir / "Clip/C0001M01.XMP"; }

  // A side-car with the title, and with the digest when one is given.
  void PutSidecar(const char* title, const char* digest) {
    TXMPMeta meta;
    meta.WriteLocalizedText(kXMP_NS_DC, "title", "", "x-default", title);
    // A null digest leaves the field out altogether, which the handler treats differently from one
    // that does not match.
    if (digest != nullptr) {
      meta.WriteStructField(kXMP_NS_XMP, "NativeDigests", kXMP_NS_XMP, "XDCAM", digest);
    }
    std::string packet;
    // No packet wrapper and compact RDF, the form in which the handler writes its own side-cars.
    meta.SerializePacket(&packet, kXMP_OmitPacketWrapper | kXMP_UseCompactFormat, 0);
    Put(SidecarPath(), packet);
  }

  // Parses the file as it lies on the disc, past the handler, so that no camera value can be mixed
  // in.
  TXMPMeta SidecarXMP() const {
    const std::string packet = pryv_test::read_text(SidecarPath());
    return TXMPMeta(packet.c_str(), static_cast<XMP_StringLen>(packet.size()));
  }

  // The clip's handler, made as the registry makes it.
  std::unique_ptr<XMPFileHandler> MakeHandler(XMPFiles* files) const {
    // The maker takes the clip from filePath. Setting it here stands in for an open, for the tests
    // that call the handler's methods directly.
    files->filePath = ClipPath().string();
    return XDCAMFAM_MakeHandler(files);
  }
};

// Follows one clip through a first read, an update of three values and a second read, looking at
// both files on the disc in between.
TEST_F(XDCAMHandlerTest, CameraValuesComeInAndEditsGoBack) {
  TXMPMeta meta;
  XMP_FileFormat format = kXMP_UnknownFile;
  ASSERT_TRUE(ReadClipXMP(ClipPath(), &meta, &format));
  EXPECT_EQ(format, kXMP_XDCAM_FAMFile);
  EXPECT_EQ(XDefault(meta, "title"), "Camera title");
  EXPECT_EQ(Property(meta, kXMP_NS_DC, "identifier"), "UMID-C0001");
  EXPECT_EQ(Property(meta, kXMP_NS_DM, "duration/xmpDM:scale"), "1/25");
  // The import happens in memory; a read must not leave a side-car behind.
  EXPECT_FALSE(fs::exists(SidecarPath()));

  ASSERT_EQ(
      UpdateXMPAt(ClipPath(),
                  [](TXMPMeta& m) {
                    // The ampersand and the angle brackets have to be escaped in both XML files
                    // and come back unchanged from each.
                    m.WriteLocalizedText(kXMP_NS_DC, "title", "", "x-default", "Edited & <b>");
                    m.AddArrayItem(kXMP_NS_DC, "creator", kXMP_PropArrayOrdered, "Ann");
                    m.WriteLocalizedText(kXMP_NS_DC, "description", "", "x-default", "New words");
                  }),
      "");

  // The side-car: compact RDF without a packet wrapper, with the camera document's digest.
  const std::string sidecar = pryv_test::read_text(SidecarPath());
  EXPECT_EQ(sidecar.find("<?xpacket"), std::string::npos);
  const TXMPMeta stored = SidecarXMP();
  // Still the digest of the untouched Access values, although the title and description have
  // changed. The next read finds that it matches and takes the edited side-car as it is.
  EXPECT_EQ(StoredDigest(stored), kAccessDigest);
  EXPECT_EQ(XDefault(stored, "title"), "Edited & <b>");

  // The camera document: the three values changed, everything else as it was.
  const std::string legacy = pryv_test::read_text(LegacyPath());
  EXPECT_EQ(LegacyText(LegacyPath(), "Title"), "Edited & <b>");
  EXPECT_EQ(LegacyText(LegacyPath(), "Description"), "New words");
  // The edited creator is written as an element with a name attribute, unlike the Creator within
  // Access, which holds its name as text.
  EXPECT_NE(legacy.find("<Creator name=\"Ann\"/>"), std::string::npos);
  EXPECT_NE(legacy.find("<Duration value=\"250\"/>"), std::string::npos);
  // The Access values go into the digest. If the write-back changed this date, the stored digest
  // would no longer match and the camera document would be imported again on the next read.
  EXPECT_NE(legacy.find("<LastUpdateDate>2020-01-02</LastUpdateDate>"), std::string::npos);

  TXMPMeta again;
  ASSERT_TRUE(ReadClipXMP(ClipPath(), &again));
  EXPECT_EQ(XDefault(again, "title"), "Edited & <b>");
  EXPECT_EQ(XDefault(again, "description"), "New words");
}

// The duration is the tell-tale: PutSidecar does not write one, so a 250 in the result can only
// come from the camera document. The title shows which side wins when both have a value.
TEST_F(XDCAMHandlerTest, StoredDigestDecidesWhetherCameraValuesComeIn) {
  struct Case {
    const char* name;
    const char* sidecarTitle;  // null: no side-car
    const char* digest;        // null: none stored
    std::string legacy;
    // Whether the read reports any XMP at all; false just where there is neither a side-car nor a
    // value to import.
    bool containsXMP;
    const char* title;
    const char* duration;
  };
  // Traced for side-car title "Side" and camera title "Camera title": a matching digest gives Side
  // and no duration, since the import is skipped. The digest 0123, too short for an MD5 in hex,
  // gives Camera title and 250. Without a digest, Side stays and 250 is added. The damaged
  // document breaks off in its Title, after the duration, so the duration still comes in.
  const Case kCases[] = {
      {"no side-car", nullptr, nullptr, NonRealTimeMeta(kCameraBody), true, "Camera title", "250"},
      {"no side-car, nothing to import", nullptr, nullptr, NonRealTimeMeta(kAccess), false, "", ""},
      {"digest matches: the side-car stands", "Side", kAccessDigest.c_str(),
       NonRealTimeMeta(kCameraBody), true, "Side", ""},
      {"digest differs: camera values replace", "Side", "0123", NonRealTimeMeta(kCameraBody), true,
       "Camera title", "250"},
      {"no digest: camera values fill gaps", "Side", nullptr, NonRealTimeMeta(kCameraBody), true,
       "Side", "250"},
      {"no digest, nothing new", "Side", nullptr, NonRealTimeMeta(kAccess), true, "Side", ""},
      {"damaged camera document: what precedes the damage", "Side", nullptr,
       NonRealTimeMeta("<Duration value=\"250\"/><VideoFormat><VideoFrame formatFps=\"25p\"/>"
                       "</VideoFormat><Title"),
       true, "Side", "250"},
      {"camera document of another kind", "Side", nullptr,
       "<Other><Duration value=\"250\"/></Other>", true, "Side", ""},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    Put(LegacyPath(), c.legacy);
    // Clears the previous case's side-car, so that the rows with a null title really have none;
    // removing a file that does not exist is no error.
    fs::remove(SidecarPath());
    if (c.sidecarTitle != nullptr) PutSidecar(c.sidecarTitle, c.digest);

    TXMPMeta meta;
    EXPECT_EQ(ReadClipXMP(ClipPath(), &meta), c.containsXMP);
    EXPECT_EQ(XDefault(meta, "title"), c.title);
    EXPECT_EQ(Property(meta, kXMP_NS_DM, "duration/xmpDM:value"), c.duration);
  }
}

// A document without Access and one with an empty Access must stay distinct: the first stores an
// empty digest, the second the MD5 of no bytes, which is a full hex string.
TEST_F(XDCAMHandlerTest, StoredDigestDescribesTheCameraDocument) {
  struct Case {
    const char* name;
    std::string body;
    std::string digest;
  };
  const Case kCases[] = {
      {"no Access element", "<Title usAscii=\"t\"/>", ""},
      {"Access without values", "<Access/>", MD5HexDigest("")},
      {"Access values", kAccess, kAccessDigest},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    Put(LegacyPath(), NonRealTimeMeta(c.body));
    fs::remove(SidecarPath());
    // The handler writes the side-car when the XMP is changed, so a property that has nothing to
    // do with the camera is set to bring that about.
    ASSERT_EQ(UpdateXMPAt(ClipPath(), [](TXMPMeta& m) { m.WriteProperty(kNS, "which", "1"); }), "");
    // Read from the file: an empty field does not reach a client's copy of the XMP.
    EXPECT_EQ(StoredDigest(SidecarXMP()), c.digest);
  }
}

// Uses inode numbers to tell a replaced file from one left alone: a new file moved into place has
// another inode, even if its text is the same.
TEST_F(XDCAMHandlerTest, UpdatesReplaceFilesWholeAndLeaveUnchangedOnesAlone) {
  // Read-only, the camera document is let go once the XMP is made.
  {
    XMPFiles files;
    ASSERT_TRUE(files.Open(nullptr, ClipPath().c_str(), kXMP_UnknownFile, kXMPFiles_OpenForRead));
    TXMPMeta meta;
    // Asking for the XMP makes the handler process the clip, after which the parser and its tree
    // must be gone.
    files.GetXMP(&meta, nullptr, nullptr, nullptr);
    // The cast is unchecked and relies on the open above having chosen an XDCAM handler.
    const auto* handler = static_cast<const XDCAM_MetaHandler*>(files.handler.get());
    EXPECT_EQ(handler->expat, nullptr);
    EXPECT_EQ(handler->legacyRoot, nullptr);
  }

  // For update it is kept for the write-back; the XMP carries the camera's own values, so the
  // camera document is left as it is.
  const std::string legacyBefore = pryv_test::read_text(LegacyPath());
  // Taken before the update. With the text alone, a rewrite with identical content would go
  // unnoticed.
  const ino_t legacyInode = InodeOf(LegacyPath());
  {
    XMPFiles files;
    ASSERT_TRUE(files.Open(nullptr, ClipPath().c_str(), kXMP_UnknownFile, OpenForUpdate));
    TXMPMeta meta;
    files.GetXMP(&meta, nullptr, nullptr, nullptr);
    const auto* handler = static_cast<const XDCAM_MetaHandler*>(files.handler.get());
    // The write-back changes this tree, so in an update it has to outlive the making of the XMP.
    EXPECT_NE(handler->legacyRoot, nullptr);
    meta.WriteProperty(kNS, "which", "first");
    files.PutXMP(meta);
    // The files are written on closing, so this has to come before the comparisons below.
    files.CloseFile();
  }
  EXPECT_EQ(pryv_test::read_text(LegacyPath()), legacyBefore);
  EXPECT_EQ(InodeOf(LegacyPath()), legacyInode);

  // An existing side-car is replaced by a new file, and nothing else is left beside it.
  const ino_t sidecarInode = InodeOf(SidecarPath());
  ASSERT_EQ(UpdateXMPAt(ClipPath(), [](TXMPMeta& m) { m.WriteProperty(kNS, "which", "second"); }),
            "");
  EXPECT_NE(InodeOf(SidecarPath()), sidecarInode);
  // The complete folder, so a temporary file left behind would show up here.
  EXPECT_EQ(NamesIn(dir / "Clip"),
            (std::vector<std::string>{"C0001.MXF", "C0001M01.XML", "C0001M01.XMP"}));
  TXMPMeta meta;
  ASSERT_TRUE(ReadClipXMP(ClipPath(), &meta));
  EXPECT_EQ(ValueIn(meta, "which"), "second");

  // A changed camera document is replaced the same way.
  ASSERT_EQ(UpdateXMPAt(ClipPath(),
                        [](TXMPMeta& m) {
                          m.WriteLocalizedText(kXMP_NS_DC, "title", "", "x-default", "New");
                        }),
            "");
  // The counterpart of the check above: once the title differs, the camera document gets a new
  // inode as well.
  EXPECT_NE(InodeOf(LegacyPath()), legacyInode);
  EXPECT_EQ(LegacyText(LegacyPath(), "Title"), "New");
}

TEST_F(XDCAMHandlerTest, SidecarSizeIsBounded) {
  struct Case {
    const char* name;
    std::uintmax_t size;
    const char* outcome;
  };
  // The limit is 100 * 1024 * 1024 = 104857600 bytes and is itself still allowed; the first size
  // refused is 104857601.
  const Case kCases[] = {
      {"exactly the limit", 104857600, ""},
      {"one byte more", 104857601, "9 XDCAM XMP is outrageously large"},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    Put(SidecarPath(), "");
    // Grows the empty file to its size with zero bytes, without the test having to build 100 MB in
    // memory. The content is no XMP, which does not matter, as just the size is refused.
    fs::resize_file(SidecarPath(), c.size);
    EXPECT_EQ(Outcome([&] {
                XMPFiles files;
                // The size is checked during the open already; the XMP is not asked for here.
                files.Open(nullptr, ClipPath().c_str(), kXMP_UnknownFile, kXMPFiles_OpenForRead);
              }),
              c.outcome);
  }
}

TEST_F(XDCAMHandlerTest, DamagedOrMisplacedSidecars) {
  // The packet parser takes what it can of a damaged side-car; reading writes nothing.
  const std::string damaged = "<x:xmpmeta xmlns:x=\"adobe:ns:meta/\"><rdf:RDF";
  Put(SidecarPath(), damaged);
  const std::string legacyBefore = pryv_test::read_text(LegacyPath());
  TXMPMeta meta;
  ASSERT_TRUE(ReadClipXMP(ClipPath(), &meta));
  EXPECT_EQ(XDefault(meta, "title"), "Camera title");
  EXPECT_EQ(pryv_test::read_text(SidecarPath()), damaged);
  EXPECT_EQ(pryv_test::read_text(LegacyPath()), legacyBefore);

  // A folder in the side-car's place is refused before anything is read or written.
  fs::remove(SidecarPath());
  // The two ways in fail differently: a read gets as far as opening the side-car and reports the
  // path, while an update is stopped earlier by the writability check.
  fs::create_directory(SidecarPath());
  EXPECT_EQ(Outcome([&] {
              TXMPMeta unused;
              ReadClipXMP(ClipPath(), &unused);
            }),
            "117 New_XMPFiles_IO, path must be a file or not exist");
  EXPECT_EQ(UpdateXMPAt(ClipPath(), [](TXMPMeta& m) { m.WriteProperty(kNS, "which", "1"); }),
            "112 Open, file permission error");
  EXPECT_TRUE(fs::is_directory(SidecarPath()));
  EXPECT_EQ(pryv_test::read_text(LegacyPath()), legacyBefore);
}

// The side-car does not exist here, so whether it could be written is found out by creating it.
// The probe has to be removed again, or asking the question would leave an empty side-car on the
// disc.
TEST_F(XDCAMHandlerTest, WritableOnlyWhenBothFilesAre) {
  XMPFiles files;
  const auto handler = MakeHandler(&files);
  EXPECT_TRUE(handler->IsMetadataWritable());
  EXPECT_FALSE(fs::exists(SidecarPath()));  // the creation probe leaves nothing behind

  // Another program holding the camera document for update makes it unwritable here.
  const Host_IO::FileRef held = Host_IO::Open(LegacyPath().c_str(), false);
  ASSERT_NE(held, Host_IO::noFileRef);
  EXPECT_FALSE(handler->IsMetadataWritable());
  // Fails although the edit changes nothing: writability is tested when the clip is opened for
  // update, before the XMP is touched.
  EXPECT_EQ(UpdateXMPAt(ClipPath(), [](TXMPMeta&) {}), "112 Open, file permission error");
  Host_IO::Close(held);
  EXPECT_FALSE(fs::exists(SidecarPath()));
}

TEST_F(XDCAMHandlerTest, MetadataFilesAndTheirNewestDate) {
  PutSidecar("Side", nullptr);
  XMPFiles files;
  const auto handler = MakeHandler(&files);
  std::vector<std::string> metadataFiles;
  handler->FillMetadataFiles(&metadataFiles);
  // The order counts: the side-car comes first and the camera document second.
  EXPECT_EQ(metadataFiles,
            (std::vector<std::string>{Framework(SidecarPath()), Framework(LegacyPath())}));

  // The date also takes in MEDIAPRO.XML, which is not among the metadata files listed above. Each
  // of the three is the newest once, so a handler that overlooked one of them would fail in that
  // round.
  const fs::path kThree[] = {dir / "MEDIAPRO.XML", LegacyPath(), SidecarPath()};
  const auto base = fs::file_time_type::clock::now() - std::chrono::hours(24);
  for (const fs::path& newest : kThree) {
    SCOPED_TRACE(newest.string());
    for (const fs::path& path : kThree) {
      // Sets all three dates in each round, so that the file that was newest in the round before
      // falls back to the base.
      fs::last_write_time(path, path == newest ? base + std::chrono::hours(1) : base);
    }
    DateTimeRecord expected{};
    // The expected date comes from the host layer, in the same form as the handler's, which avoids
    // converting the file clock here.
    ASSERT_TRUE(Host_IO::ModifyDate(newest.c_str(), &expected));
    DateTimeRecord date{};
    ASSERT_TRUE(handler->GetFileModDate(&date));
    EXPECT_EQ(TXMPUtility::CompareDates(date, expected), 0);
  }
  // The date is optional: with a null pointer the call still tells whether there is one.
  EXPECT_TRUE(handler->GetFileModDate(nullptr));
}

TEST_F(XDCAMHandlerTest, SmilReferencesNameTheClipByUmid) {
  struct Case {
    const char* name;
    std::string smil;  // empty: no file
    bool refers;
  };
  // A source matches if it equals the UMID, or if the rest after its first 15 characters does.
  // "urn:smpte:umid:" is exactly 15 long, so "urn:smpte:umid:UMID-1" leaves UMID-1 and matches,
  // while one more character leaves xUMID-1 and does not. The UMID of the SMIL document itself is
  // no reference.
  const Case kCases[] = {
      {"the UMID itself", Smil("", {"other", "UMID-1"}), true},
      {"behind a 15-character scheme", Smil("", {"urn:smpte:umid:UMID-1"}), true},
      {"behind a longer prefix", Smil("", {"urn:smpte:umid:xUMID-1"}), false},
      {"a short source equal to the UMID only", Smil("", {"MID-1"}), false},
      {"no reference to it", Smil("UMID-1", {"UMID-2"}), false},
      {"not a SMIL document", "<other><body><par><ref src=\"UMID-1\"/></par></body></other>",
       false},
      {"no file", "", false},
  };
  const fs::path path = dir / "Edit/E0001E01.SMI";
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    // Each case starts without the file, so the last one really reads a path where nothing exists.
    fs::remove(path);
    if (!c.smil.empty()) Put(path, c.smil);
    EXPECT_EQ(XDCAM_MetaHandler::ReadSmilReferences("UMID-1", path.string()), c.refers);
  }
  // Three characters are fewer than the 15 that would be cut off, so this source can match just as
  // a whole.
  Put(path, Smil("", {"ABC"}));
  EXPECT_TRUE(XDCAM_MetaHandler::ReadSmilReferences("ABC", path.string()));
}

// The handler replaces the side-car and the camera document itself during an update, so the
// framework's call for a temporary file ends in an internal failure instead of writing anything.
TEST_F(XDCAMHandlerTest, TemporaryFilesAreNeverWrittenByTheFramework) {
  XMPFiles files;
  const auto handler = MakeHandler(&files);
  MemoryIO temp;
  EXPECT_EQ(Outcome([&] { handler->WriteTempFile(&temp); }),
            "9 XDCAM_MetaHandler::WriteTempFile should not be called");
}

}  // namespace
