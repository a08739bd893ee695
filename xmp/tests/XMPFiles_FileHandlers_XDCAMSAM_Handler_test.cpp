// XDCAM discs in their PROAV layout: which layouts the check takes, how track files and logical
// paths become the clip, where the side-car goes, the clip's UMID, and the clip's files with the
// edit lists that refer to it.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "XMPFiles/FileHandlers/XDCAMSAM_Handler.hpp"
#include "XMPFiles/XMPFiles.hpp"
#include "xdcam_test_support.hpp"
#include "xmp_files_support.hpp"

namespace {

using namespace xmp_test;
using namespace xdcam_test;

// The base disc that the tests extend or cut down. It holds one clip, C0001, with its
// NonRealTimeMeta document but no track file, so a test that opens a track has to add it. The
// check refuses a disc that lacks DISCINFO.XML or the CLPR folder.
const std::vector<std::string> kDisc = {"PROAV/INDEX.XML", "PROAV/DISCMETA.XML",
                                        "PROAV/DISCINFO.XML", "PROAV/CLPR/C0001/C0001M01.XML"};

// The entries of kDisc with some more; kDisc itself is const, so one test's additions cannot show
// up in another's disc.
std::vector<std::string> DiscWith(const std::vector<std::string>& extra) {
  return Joined(kDisc, extra);
}

using XDCAMSAMHandlerTest = XDCAMTest<XDCAMSAM_MetaHandler, &XDCAMSAM_MakeHandler>;

// Calls the format check directly with the path already split, so a false here means the layout or
// name was refused, not that opening failed. Refused rows change one thing about an accepted row:
// an entry of the disc, the format asked for, or part of the name.
TEST_F(XDCAMSAMHandlerTest, CheckTakesThePROAVLayout) {
  struct Case {
    const char* name;
    std::vector<std::string> entries;
    // kXMP_UnknownFile leaves the choice open. A named format has to be this handler's own: with
    // the file-access format the same disc is refused.
    XMP_FileFormat format;
    const char* gp;  // "" for a logical path; else the names as the framework gives them
    const char* parent;
    // For a logical path this is the clip name. For a file it is the name without extension, where
    // the last three characters are read as a track letter and two digits: C0001V01 is clip C0001,
    // letter V, number 01. CLIPA does not end in digits, so it stands for the clip as a whole.
    const char* leaf;
    bool accepted;
  };
  const Case kCases[] = {
      {"logical path", kDisc, kXMP_UnknownFile, "", "", "C0001", true},
      {"its own format named", kDisc, kXMP_XDCAM_SAMFile, "", "", "C0001", true},
      {"another format named", kDisc, kXMP_XDCAM_FAMFile, "", "", "C0001", false},
      {"a MEDIAPRO.XML is the file-access layout", DiscWith({"PROAV/MEDIAPRO.XML"}),
       kXMP_UnknownFile, "", "", "C0001", false},
      {"no DISCINFO.XML",
       {"PROAV/INDEX.XML", "PROAV/DISCMETA.XML", "PROAV/CLPR/C0001/C0001M01.XML"},
       kXMP_UnknownFile,
       "",
       "",
       "C0001",
       false},
      {"no CLPR folder",
       {"PROAV/INDEX.XML", "PROAV/DISCMETA.XML", "PROAV/DISCINFO.XML"},
       kXMP_UnknownFile,
       "",
       "",
       "C0001",
       false},
      {"a clip without NonRealTimeMeta", kDisc, kXMP_UnknownFile, "", "", "C0002", false},
      {"video track", kDisc, kXMP_UnknownFile, "CLPR", "C0001", "C0001V01", true},
      {"audio track", kDisc, kXMP_UnknownFile, "CLPR", "C0001", "C0001A02", true},
      {"NonRealTimeMeta", kDisc, kXMP_UnknownFile, "CLPR", "C0001", "C0001M01", true},
      {"not a track letter", kDisc, kXMP_UnknownFile, "CLPR", "C0001", "C0001X01", false},
      {"a name without track number", DiscWith({"PROAV/CLPR/CLIPA/CLIPAM01.XML"}), kXMP_UnknownFile,
       "CLPR", "CLIPA", "CLIPA", true},
      // Its last two digits are read as a track number, whose letter '0' is none.
      {"a name ending in digits", kDisc, kXMP_UnknownFile, "CLPR", "C0001", "C0001", false},
      {"a name too short", kDisc, kXMP_UnknownFile, "CLPR", "C0001", "V1", false},
      {"an edit list", kDisc, kXMP_UnknownFile, "EDTR", "C0001", "C0001V01", false},
      {"a file of a file-access disc", DiscWith({"PROAV/MEDIAPRO.XML"}), kXMP_UnknownFile, "CLPR",
       "C0001", "C0001V01", false},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    // A fresh folder for each case; otherwise a MEDIAPRO.XML left by one case would turn the discs
    // of later cases into the other layout.
    const fs::path root = NewRoot();
    MakeTree(root, c.entries);
    // Looks at the first character, so an empty string marks a logical path. The root then is the
    // disc folder itself. For an existing file, three names have been split off the path, which
    // leaves PROAV as the root: PROAV/CLPR/C0001/C0001V01.MXF arrives as PROAV, CLPR, C0001 and
    // C0001V01.
    const bool logical = *c.gp == 0;
    XMPFiles files;
    EXPECT_EQ(XDCAMSAM_CheckFormat(c.format, (logical ? root : root / "PROAV").string(), c.gp,
                                   c.parent, c.leaf, &files),
              c.accepted);
  }
}

// Goes through a whole open instead of the check alone, to show that a track file and the logical
// path lead to the same root and clip name.
TEST_F(XDCAMSAMHandlerTest, TrackFilesAndLogicalPathsSelectTheClip) {
  const fs::path root = NewRoot();
  // C0001X01.MXF really exists on the disc, so its case turns on the letter X and not on a missing
  // file.
  MakeTree(root, DiscWith({"PROAV/CLPR/C0001/C0001V01.MXF", "PROAV/CLPR/C0001/C0001X01.MXF"}));
  struct Case {
    const char* name;
    const char* path;
    // False does not mean that opening fails: the outcome is still empty, but the file is opened
    // under some other format.
    bool selected;
  };
  const Case kCases[] = {
      {"logical path", "C0001", true},
      {"video track", "PROAV/CLPR/C0001/C0001V01.MXF", true},
      {"NonRealTimeMeta", "PROAV/CLPR/C0001/C0001M01.XML", true},
      {"not a clip file", "PROAV/CLPR/C0001/C0001X01.MXF", false},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    const OpenedClip opened = OpenClip(root / c.path);
    EXPECT_EQ(opened.outcome, "");
    EXPECT_EQ(opened.format == kXMP_XDCAM_SAMFile, c.selected);
    // The root path and clip name below are this handler's results, so they are checked just where
    // it was selected.
    if (!c.selected) continue;
    // The root is the disc folder for a track file too, although the check was given PROAV for it;
    // PROAV has to be dropped again or the two kinds of path would disagree.
    EXPECT_EQ(opened.rootPath, Framework(root));
    EXPECT_EQ(opened.clipName, "C0001");
  }
  // C0002 is neither an existing file nor a clip on the disc, so nothing takes the path and the
  // open throws.
  EXPECT_EQ(OpenClip(root / "C0002").outcome, "111 not opened");
}

// An update made through a track file has to reach both the side-car and the camera document, and
// be seen again through the logical path.
TEST_F(XDCAMSAMHandlerTest, SidecarBesideTheClipFiles) {
  struct Case {
    const char* name;
    std::vector<std::string> entries;
    // The name the side-car must have afterwards. A side-car that already exists with a lower-case
    // extension is used under that name; a new one gets the upper-case .XMP.
    const char* sidecar;
  };
  const Case kCases[] = {
      {"none yet", kDisc, "PROAV/CLPR/C0001/C0001M01.XMP"},
      {"a lower-case one", DiscWith({"PROAV/CLPR/C0001/C0001M01.xmp"}),
       "PROAV/CLPR/C0001/C0001M01.xmp"},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    const fs::path root = NewRoot();
    MakeTree(root, c.entries);
    const fs::path track = Put(root / "PROAV/CLPR/C0001/C0001V01.MXF");
    // Gives the clip a camera title that differs from the edit, so that the Title check below can
    // succeed only through the write-back.
    Put(root / "PROAV/CLPR/C0001/C0001M01.XML",
        NonRealTimeMeta("<Title usAscii=\"Camera\">Camera</Title>"));
    ASSERT_EQ(UpdateXMPAt(track,
                          [](TXMPMeta& m) {
                            m.WriteLocalizedText(kXMP_NS_DC, "title", "", "x-default", "Edited");
                          }),
              "");
    const std::string sidecar = pryv_test::read_text(root / c.sidecar);
    // The field that holds the camera document's digest, in attribute form. Its presence shows
    // that the handler wrote this very file. Just the name is searched for, because this document
    // has no Access element from which a digest could be made.
    EXPECT_NE(sidecar.find("xmp:XDCAM="), std::string::npos);
    EXPECT_EQ(LegacyText(root / "PROAV/CLPR/C0001/C0001M01.XML", "Title"), "Edited");
    TXMPMeta meta;
    ASSERT_TRUE(ReadClipXMP(root / "C0001", &meta));
    EXPECT_EQ(XDefault(meta, "title"), "Edited");
  }
}

// Calls the maker without the format check, and so sets filePath by hand. A clip folder with a
// track file but without C0001M01.XML must end in an exception, not in a handler without its
// camera document.
TEST_F(XDCAMSAMHandlerTest, MissingNonRealTimeMetaIsReported) {
  const fs::path root = NewRoot();
  MakeTree(root, {"PROAV/CLPR/C0001/C0001V01.MXF"});
  XMPFiles files;
  files.filePath = (root / "PROAV/CLPR/C0001/C0001V01.MXF").string();
  EXPECT_EQ(Outcome([&] { XDCAMSAM_MakeHandler(&files); }), "117 Clip NRT XML file must be exist");
}

TEST_F(XDCAMSAMHandlerTest, ClipUmidPrefersTheClipsSmilFile) {
  struct Case {
    const char* name;
    std::string smil;  // empty: none
    // True in all three rows: a missing or foreign SMIL file is no failure as long as the
    // NonRealTimeMeta names a UMID.
    bool found;
    const char* umid;
  };
  const Case kCases[] = {
      {"SMIL file", Smil("SMIL-UMID"), true, "SMIL-UMID"},
      {"no SMIL file", "", true, "NRT-UMID"},
      {"SMIL file of another kind", "<other umid=\"X\"/>", true, "NRT-UMID"},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    const fs::path root = NewRoot();
    MakeTree(root, kDisc);
    // The camera document offers its UMID in each case, so the value returned tells which of the
    // two sources was used. In the last case the umid attribute X must be ignored, since it stands
    // on a root element that is not a SMIL one.
    Put(root / "PROAV/CLPR/C0001/C0001M01.XML",
        NonRealTimeMeta("<TargetMaterial umidRef=\"NRT-UMID\"/>"));
    if (!c.smil.empty()) Put(root / "PROAV/CLPR/C0001/C0001C01.SMI", c.smil);
    XMPFiles files;
    std::string umid;
    EXPECT_EQ(MakeHandler(&files, root / "C0001")->GetClipUmid(&umid), c.found);
    EXPECT_EQ(umid, c.umid);
  }
}

// The list is compared as a whole, so a file too many, a missing one or a changed order fails the
// test.
TEST_F(XDCAMSAMHandlerTest, ResourcesWithTheEditListsThatReferToTheClip) {
  const fs::path root = NewRoot();
  const std::string clip = "PROAV/CLPR/C0001/";
  // Two entries must not show up in the result: C0001X01.MXF, whose letter belongs to no clip
  // file, and the empty edit folder e0001. DISCMETA.XML has no .BUP beside it, so none is expected
  // either.
  MakeTree(root, {"PROAV/INDEX.XML", "PROAV/INDEX.BUP", "PROAV/DISCINFO.XML", "PROAV/DISCINFO.BUP",
                  "PROAV/DISCMETA.XML", clip + "C0001M01.XML", clip + "C0001V01.MXF",
                  clip + "C0001A01.MXF", clip + "C0001A02.MXF", clip + "C0001R01.BIM",
                  clip + "C0001I01.PPN", clip + "C0001S01.MXF", clip + "C0001M01.XMP",
                  clip + "C0001X01.MXF", "PROAV/EDTR/E0001/E0001M01.XML", "PROAV/EDTR/e0001/"});
  // Gives the clip the UMID U1, which the edit lists below are compared with.
  Put(root / (clip + "C0001C01.SMI"), Smil("U1"));
  // Refers to the clip behind a URN prefix and has its NonRealTimeMeta E0001M01.XML, so both files
  // are expected.
  Put(root / "PROAV/EDTR/E0001/E0001E01.SMI", Smil("", {"urn:smpte:umid:U1"}));
  // Well named, but it refers to U2 and is left out.
  Put(root / "PROAV/EDTR/E0002/E0002E01.SMI", Smil("", {"U2"}));
  // This edit list and the next three all refer to U1, so the name alone decides. A name has to be
  // that of its folder, then E, two digits and .SMI: .SMIX, the three digits of E001E001 and the
  // lower-case .smi do not fit, while E0003E02.SMI does.
  Put(root / "PROAV/EDTR/E001/E001E01.SMIX", Smil("", {"U1"}));
  Put(root / "PROAV/EDTR/E001/E001E001.SMI", Smil("", {"U1"}));
  Put(root / "PROAV/EDTR/E0003/E0003E01.smi", Smil("", {"U1"}));
  Put(root / "PROAV/EDTR/E0003/E0003E02.SMI", Smil("", {"U1"}));

  XMPFiles files;
  std::vector<std::string> resources;
  MakeHandler(&files, root / "C0001")->GetAssociatedResources(&resources);
  // The empty first entry is the disc folder itself, relative to the root. The disc files follow,
  // then the clip's files by name, the side-car after them although M01.XMP would sort earlier,
  // and the edit lists last.
  EXPECT_EQ(Relative(resources, root), (std::vector<std::string>{
                                           "",
                                           "PROAV/INDEX.XML",
                                           "PROAV/INDEX.BUP",
                                           "PROAV/DISCINFO.XML",
                                           "PROAV/DISCINFO.BUP",
                                           "PROAV/DISCMETA.XML",
                                           clip + "C0001A01.MXF",
                                           clip + "C0001A02.MXF",
                                           clip + "C0001C01.SMI",
                                           clip + "C0001I01.PPN",
                                           clip + "C0001M01.XML",
                                           clip + "C0001R01.BIM",
                                           clip + "C0001S01.MXF",
                                           clip + "C0001V01.MXF",
                                           clip + "C0001M01.XMP",
                                           "PROAV/EDTR/E0001/E0001E01.SMI",
                                           "PROAV/EDTR/E0001/E0001M01.XML",
                                           // Its NonRealTimeMeta, E0003M02.XML, is missing.
                                           "PROAV/EDTR/E0003/E0003E02.SMI",
                                       }));
}

}  // namespace
