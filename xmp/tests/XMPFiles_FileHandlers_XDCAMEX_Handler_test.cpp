// XDCAM EX memory cards: which layouts the check takes and the clip path it hands over, clip
// selection from files and logical paths, the material values taken from MEDIAPRO.XML and the
// takes, the digest that keeps them from coming in again, the side-car and write-back, and the
// files that belong to a clip.
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "XMPFiles/FileHandlers/XDCAMEX_Handler.hpp"
#include "XMPFiles/HandlerTable.hpp"
#include "XMPFiles/XMPFiles.hpp"
#include "memory_io.hpp"
#include "xdcam_test_support.hpp"
#include "xmp_files_support.hpp"
#include "xmpcore/MD5.hpp"

namespace {

using namespace xmp_test;
using namespace xdcam_test;

// Has to stay above kCard, which is built from it at start-up in the order the two are written.
const std::string kClipFolder = "BPAV/CLPR/776_0001_01/";
const std::vector<std::string> kCard = {"BPAV/MEDIAPRO.XML", "BPAV/TAKR/",
                                        kClipFolder + "776_0001_01.MP4",
                                        kClipFolder + "776_0001_01.SMI"};

// The values that later expectations rest on: "op" is the Access text the digest is made from,
// UMID-1 is looked up in MEDIAPRO.XML, and 250 at 25p gives the clip's own duration and the scale
// 1/25.
const std::string kClipBody =
    "<Access><Creator>op</Creator></Access><TargetMaterial umidRef=\"UMID-1\"/>"
    "<Duration value=\"250\"/><VideoFormat><VideoFrame formatFps=\"25p\"/></VideoFormat>";

// The wanted material comes second and its matching component is second too, so a lookup that
// stops at the first material or the first component does not arrive at MAT-1.
std::string MaterialOfTheClip(const std::string& uri) {
  return MediaProfile(
      "<Material umid=\"MAT-0\" uri=\"./TAKR/x/x.SMI\"><Component umid=\"OTHER\"/>"
      "</Material><Material umid=\"MAT-1\" uri=\"" +
      uri + "\"><Component umid=\"UMID-9\"/><Component umid=\"UMID-1\"/></Material>");
}

class XDCAMEXHandlerTest : public XDCAMTest<XDCAMEX_MetaHandler, &XDCAMEX_MakeHandler> {
 protected:
  // A card with clip 776_0001_01, its camera document, and a MEDIAPRO.XML naming its material.
  fs::path NewCard(const std::string& materialURI = "./TAKR/776_0001/776_0001.SMI") {
    const fs::path root = NewRoot();
    MakeTree(root, kCard);
    Put(root / (kClipFolder + "776_0001_01M01.XML"), NonRealTimeMeta(kClipBody));
    Put(root / "BPAV/MEDIAPRO.XML", MaterialOfTheClip(materialURI));
    // The take runs 500 against the clip's 250, so a duration read back tells which document it
    // came from.
    Put(root / "BPAV/TAKR/776_0001/776_0001M01.XML", NonRealTimeMeta("<Duration value=\"500\"/>"));
    return root;
  }
};

TEST_F(XDCAMEXHandlerTest, CheckTakesTheCardLayoutAndHandsOverTheClip) {
  struct Case {
    const char* name;
    std::vector<std::string> entries;
    const char* folder;  // under the root: the folder the framework gives as root
    const char* gp;
    const char* parent;
    const char* leaf;
    const char* handoff;  // under the root; null: refused
  };
  const std::vector<std::string> lowerCase = {"BPAV/MEDIAPRO.XML", "BPAV/TAKR/",
                                              "BPAV/CLPR/abc_0001_01/abc_0001_01.MP4",
                                              "BPAV/CLPR/abc_0001_01/abc_0001_01.SMI"};
  // A logical path gives the card as root, no folder names, and the clip name as leaf. A file
  // gives BPAV, CLPR, the clip folder and the file name without its extension: 776_0001_01M01 in
  // folder 776_0001_01 hands over 776_0001_01, while 776_0002_01M01 in the same folder is refused
  // because the names disagree.
  const Case kCases[] = {
      {"logical path", kCard, "", "", "", "776_0001_01", "776_0001_01"},
      {"no TAKR folder",
       {"BPAV/MEDIAPRO.XML", kClipFolder + "776_0001_01.MP4", kClipFolder + "776_0001_01.SMI"},
       "",
       "",
       "",
       "776_0001_01",
       nullptr},
      {"no MEDIAPRO.XML",
       {"BPAV/TAKR/", kClipFolder + "776_0001_01.MP4", kClipFolder + "776_0001_01.SMI"},
       "",
       "",
       "",
       "776_0001_01",
       nullptr},
      {"no SMIL file",
       {"BPAV/MEDIAPRO.XML", "BPAV/TAKR/", kClipFolder + "776_0001_01.MP4"},
       "",
       "",
       "",
       "776_0001_01",
       nullptr},
      {"no CLPR folder", {"BPAV/MEDIAPRO.XML", "BPAV/TAKR/"}, "", "", "", "776_0001_01", nullptr},
      {"a clip file", kCard, "BPAV", "CLPR", "776_0001_01", "776_0001_01M01", "776_0001_01"},
      {"a file of another clip's name", kCard, "BPAV", "CLPR", "776_0001_01", "776_0002_01M01",
       nullptr},
      {"lower-case clip folder and file", lowerCase, "BPAV", "CLPR", "ABC_0001_01",
       "abc_0001_01M01", "abc_0001_01"},
      {"a folder other than BPAV", kCard, "BPAV/CLPR", "CLPR", "776_0001_01", "776_0001_01M01",
       nullptr},
      {"a folder other than CLPR", kCard, "BPAV", "TAKR", "776_0001_01", "776_0001_01M01", nullptr},
      {"a grandparent without a parent", kCard, "BPAV", "CLPR", "", "776_0001_01M01", nullptr},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    const fs::path root = NewRoot();
    MakeTree(root, c.entries);
    XMPFiles files;
    // Appending an empty name would leave a separator at the end of the path, so the root is used
    // as it is.
    const fs::path folder = *c.folder != 0 ? root / c.folder : root;
    const bool accepted =
        XDCAMEX_CheckFormat(kXMP_UnknownFile, Framework(folder), c.gp, c.parent, c.leaf, &files);
    EXPECT_EQ(accepted, c.handoff != nullptr);
    const std::optional<std::string> handoff = FolderHandler::TakeHandoffPath(&files);
    EXPECT_EQ(handoff.has_value(), accepted);
    if (accepted && handoff) {
      EXPECT_EQ(*handoff, Framework(root / c.handoff));
    }
  }
}

TEST_F(XDCAMEXHandlerTest, ClipFilesAndLogicalPathsSelectTheClip) {
  const fs::path root = NewCard();
  for (const std::string& path : {std::string("776_0001_01"), kClipFolder + "776_0001_01M01.XML",
                                  kClipFolder + "776_0001_01.MP4"}) {
    SCOPED_TRACE(path);
    const OpenedClip opened = OpenClip(root / path);
    EXPECT_EQ(opened.outcome, "");
    EXPECT_EQ(opened.format, kXMP_XDCAM_EXFile);
    EXPECT_EQ(opened.rootPath, Framework(root));
    EXPECT_EQ(opened.clipName, "776_0001_01");
  }

  // Made without its check, the handler finds the clip from the file's own path.
  XMPFiles files;
  const auto handler = MakeHandler(&files, root / (kClipFolder + "776_0001_01.MP4"));
  EXPECT_EQ(handler->rootPath, Framework(root));
  EXPECT_EQ(handler->clipName, "776_0001_01");
  std::vector<std::string> metadataFiles;
  handler->FillMetadataFiles(&metadataFiles);
  // The side-car is listed although NewCard makes none, so a caller also learns of a file that
  // does not exist yet.
  EXPECT_EQ(Relative(metadataFiles, root),
            (std::vector<std::string>{kClipFolder + "776_0001_01M01.XMP",
                                      kClipFolder + "776_0001_01M01.XML", "BPAV/MEDIAPRO.XML"}));
}

TEST_F(XDCAMEXHandlerTest, ClientManagedFilesAreRefused) {
  MemoryIO clientIO;
  XMPFiles files;
  const HandlerRecord* record = HandlerTable::Get().LookupRecord(kXMP_XDCAM_EXFile);
  ASSERT_NE(record, nullptr);
  EXPECT_EQ(Outcome([&] { files.OpenWithHandler(record, &clientIO, nullptr, 0); }),
            "9 XDCAMEX cannot be used with client-managed I/O");
  EXPECT_EQ(Outcome([&] { XDCAMEX_MakeHandler(&files)->WriteTempFile(&clientIO); }),
            "9 XDCAMEX_MetaHandler::WriteTempFile should not be called");
}

// The material's uri leads to the take's document by putting M01.XML in place of the extension:
// 776_0001.SMI reads 776_0001M01.XML and gives 500, 776_0001U01.SMI reads 776_0001U01M01.XML and
// gives 700. The shot name is the SMIL file's name without the U01 part, so both give 776_0001.
TEST_F(XDCAMEXHandlerTest, MaterialValuesComeFromTheCard) {
  struct Case {
    const char* name;
    std::string materialURI;
    const char* duration;
    const char* shotName;
    const char* relation;
  };
  // A uri that climbs out of the card still gives a shot name, but its document is not read and
  // the clip's 250 stays. An .MP4 uri is the reverse: it reaches the take's 500 but gives no shot
  // name. With no matching material, the shot name and the relation are both missing.
  const Case kCases[] = {
      {"a take's SMIL file", "./TAKR/776_0001/776_0001.SMI", "500", "776_0001", "MAT-1"},
      {"a take's numbered SMIL file", "./TAKR/776_0001/776_0001U01.SMI", "700", "776_0001",
       "MAT-1"},
      {"a material outside the card", "./../outside/776_0009.SMI", "250", "776_0009", "MAT-1"},
      {"a material without a SMIL name", "./TAKR/776_0001/776_0001.MP4", "500", "", "MAT-1"},
      {"no material of the clip", "", "250", "", ""},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    const fs::path root = NewCard(c.materialURI);
    // Present in each case, so the first case also shows that the unnumbered SMIL file does not
    // pick up the numbered document.
    Put(root / "BPAV/TAKR/776_0001/776_0001U01M01.XML",
        NonRealTimeMeta("<Duration value=\"700\"/>"));
    // The uri ./../outside, counted from BPAV, arrives at this very file; a duration of 999 would
    // mean that the handler had left the card.
    Put(root / "outside/776_0009M01.XML", NonRealTimeMeta("<Duration value=\"999\"/>"));
    // NewCard has written a material with an empty uri here; the last case needs a profile without
    // any material, so the file is replaced.
    if (c.materialURI.empty()) Put(root / "BPAV/MEDIAPRO.XML", MediaProfile(""));

    TXMPMeta meta;
    ASSERT_TRUE(ReadClipXMP(root / "776_0001_01", &meta));
    EXPECT_EQ(Property(meta, kXMP_NS_DM, "duration/xmpDM:value"), c.duration);
    // The clip's own time scale stays.
    EXPECT_EQ(Property(meta, kXMP_NS_DM, "duration/xmpDM:scale"), "1/25");
    EXPECT_EQ(Property(meta, kXMP_NS_DM, "shotName"), c.shotName);
    EXPECT_EQ(Property(meta, kXMP_NS_DC, "relation[1]"), c.relation);
    EXPECT_LE(meta.ArrayItemCount(kXMP_NS_DC, "relation"), 1);
  }
}

TEST_F(XDCAMEXHandlerTest, DigestKeepsTheSidecarsValues) {
  const fs::path root = NewCard();
  const fs::path clip = root / "776_0001_01";
  const fs::path legacy = root / (kClipFolder + "776_0001_01M01.XML");
  ASSERT_EQ(UpdateXMPAt(clip,
                        [](TXMPMeta& m) {
                          m.WriteProperty(kXMP_NS_DM, "shotName", "Mine", kXMP_ReplaceExisting);
                          m.WriteLocalizedText(kXMP_NS_DC, "title", "", "x-default", "Kept");
                        }),
            "");
  const std::string sidecar = pryv_test::read_text(root / (kClipFolder + "776_0001_01M01.XMP"));
  // The digest is made from the text inside Access, here the creator "op". The title written to
  // the camera document lies outside it, so the write-back does not make the side-car look stale.
  EXPECT_NE(sidecar.find("xmp:XDCAMEX=\"" + MD5HexDigest("op") + "\""), std::string::npos);
  EXPECT_EQ(LegacyText(legacy, "Title"), "Kept");

  // The card changes where the digest does not look: the side-car's values stand.
  Put(root / "BPAV/TAKR/776_0001/776_0001M01.XML", NonRealTimeMeta("<Duration value=\"800\"/>"));
  TXMPMeta meta;
  ASSERT_TRUE(ReadClipXMP(clip, &meta));
  EXPECT_EQ(Property(meta, kXMP_NS_DM, "duration/xmpDM:value"), "500");
  EXPECT_EQ(Property(meta, kXMP_NS_DM, "shotName"), "Mine");

  // The camera's Access values change: the camera's and the card's values come in again.
  std::string text = pryv_test::read_text(legacy);
  // 21 is the length of the element being replaced: 9 for the opening tag, 2 for op, 10 for the
  // closing tag. If the write-back had spelled the element otherwise, find would give npos and
  // replace would throw.
  text.replace(text.find("<Creator>op</Creator>"), 21, "<Creator>op2</Creator>");
  Put(legacy, text);
  ASSERT_TRUE(ReadClipXMP(clip, &meta));
  EXPECT_EQ(Property(meta, kXMP_NS_DM, "duration/xmpDM:value"), "800");
  // The new import overwrites the user's shot name too: Mine is gone once the digest of op2
  // differs from the stored digest of op.
  EXPECT_EQ(Property(meta, kXMP_NS_DM, "shotName"), "776_0001");
  EXPECT_EQ(XDefault(meta, "title"), "Kept");  // the camera document holds the written title
}

// Clips that share the take number 776_0001 are listed together: asking for clip 01 brings in the
// files of clip 02 as well.
TEST_F(XDCAMEXHandlerTest, ResourcesOfTheClipsOfOneTake) {
  struct Case {
    const char* name;
    bool takeFiles;
    std::vector<std::string> take;
  };
  const Case kCases[] = {
      {"with take files",
       true,
       {"BPAV/TAKR/776_0001/776_0001.SMI", "BPAV/TAKR/776_0001/776_0001M01.XML",
        "BPAV/TAKR/776_0001/776_0001U01.SMI"}},
      {"without take files", false, {"BPAV/TAKR/"}},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    const fs::path root = NewCard();
    fs::remove_all(root / "BPAV/TAKR/776_0001");
    // Entries that must stay out are mixed in: an extension that merely begins with mp4, a folder
    // whose last part is no number, and a clip of take 776_0002.
    MakeTree(
        root,
        {"BPAV/CUEUP.XML", kClipFolder + "776_0001_01I01.PPN", kClipFolder + "776_0001_01R01.BIM",
         kClipFolder + "776_0001_01.mp4x", "BPAV/CLPR/776_0001_02/776_0001_02.MP4",
         "BPAV/CLPR/776_0001_02/776_0001_02.SMI", "BPAV/CLPR/776_0001_02/776_0001_02M01.XMP",
         "BPAV/CLPR/776_0001_ab/", "BPAV/CLPR/776_0002_01/776_0002_01.MP4"});
    if (c.takeFiles) {
      // 776_0002.SMI lies in the right folder but carries another take's name, and is not expected
      // in the list.
      MakeTree(root, {"BPAV/TAKR/776_0001/776_0001.SMI", "BPAV/TAKR/776_0001/776_0001M01.XML",
                      "BPAV/TAKR/776_0001/776_0001U01.SMI", "BPAV/TAKR/776_0001/776_0002.SMI"});
    }

    XMPFiles files;
    std::vector<std::string> resources;
    MakeHandler(&files, root / "776_0001_01")->GetAssociatedResources(&resources);
    // The comparison depends on order: the root as an empty string, the card's files, clip 01,
    // clip 02, then the take. Clip 02 has a side-car on disk and it is listed; clip 01 has none,
    // and no entry stands in for it.
    std::vector<std::string> expected = {
        "",
        "BPAV/MEDIAPRO.XML",
        "BPAV/CUEUP.XML",
        kClipFolder + "776_0001_01.MP4",
        kClipFolder + "776_0001_01.SMI",
        kClipFolder + "776_0001_01I01.PPN",
        kClipFolder + "776_0001_01M01.XML",
        kClipFolder + "776_0001_01R01.BIM",
        "BPAV/CLPR/776_0001_02/776_0001_02.MP4",
        "BPAV/CLPR/776_0001_02/776_0001_02.SMI",
        "BPAV/CLPR/776_0001_02/776_0001_02M01.XMP",
    };
    expected.insert(expected.end(), c.take.begin(), c.take.end());
    EXPECT_EQ(Relative(resources, root), expected);
  }
}

}  // namespace
