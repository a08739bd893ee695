// XDCAM discs in file access mode: which layouts the check takes, how clip paths and logical paths
// become the clip, the side-car naming rules, the clip's UMID, the disc title from MEDIAPRO.XML and
// the list of files that belong to a clip.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "XMPFiles/FileHandlers/XDCAMFAM_Handler.hpp"
#include "XMPFiles/XMPFiles.hpp"
#include "xdcam_test_support.hpp"
#include "xmp_files_support.hpp"

namespace {

using namespace xmp_test;
using namespace xdcam_test;

// A disc without INDEX.XML that the check accepts; taking away the essence, the M01.XML or
// MEDIAPRO.XML makes it refuse. Cases that need an index add it with DiscWith.
const std::vector<std::string> kDisc = {"DISCMETA.XML", "MEDIAPRO.XML", "Clip/C0001.MXF",
                                        "Clip/C0001M01.XML"};

std::vector<std::string> DiscWith(const std::vector<std::string>& extra) {
  return Joined(kDisc, extra);
}

using XDCAMFAMHandlerTest = XDCAMTest<XDCAMFAM_MetaHandler, &XDCAMFAM_MakeHandler>;

TEST_F(XDCAMFAMHandlerTest, CheckTakesTheFileAccessLayout) {
  struct Case {
    const char* name;
    std::vector<std::string> entries;
    XMP_FileFormat format;
    const char* parent;  // "" for a logical path; else the folder name as the framework gives it
    const char* leaf;
    bool accepted;
  };
  // The layout cases turn on combinations: Take with INDEX.XML is refused while Take alone passes,
  // and CUEUP.XML is refused when neither Take nor Local is there. In the folder cases the leaf is
  // turned into a clip name first: C0001S01 in SUB loses its last three characters and becomes
  // C0001, C0001X01 lacks the S, and 01 is shorter than the suffix. C0001M01 in CLIP stays whole,
  // and no essence of that name exists.
  const Case kCases[] = {
      {"logical path", kDisc, kXMP_UnknownFile, "", "C0001", true},
      {"its own format named", kDisc, kXMP_XDCAM_FAMFile, "", "C0001", true},
      {"another format named", kDisc, kXMP_XDCAM_SAMFile, "", "C0001", false},
      {"a PROAV folder is the other disc layout", DiscWith({"PROAV/"}), kXMP_UnknownFile, "",
       "C0001", false},
      {"takes with an index", DiscWith({"Take/", "INDEX.XML"}), kXMP_UnknownFile, "", "C0001",
       false},
      {"local files with an alias list", DiscWith({"Local/", "ALIAS.XML"}), kXMP_UnknownFile, "",
       "C0001", false},
      {"takes without an index", DiscWith({"Take/"}), kXMP_UnknownFile, "", "C0001", true},
      {"a cue-up list without takes or local files", DiscWith({"CUEUP.XML"}), kXMP_UnknownFile, "",
       "C0001", false},
      {"lower-case essence",
       {"DISCMETA.XML", "MEDIAPRO.XML", "Clip/C0001.mxf", "Clip/C0001M01.XML"},
       kXMP_UnknownFile,
       "",
       "C0001",
       true},
      {"no essence",
       {"DISCMETA.XML", "MEDIAPRO.XML", "Clip/C0001M01.XML"},
       kXMP_UnknownFile,
       "",
       "C0001",
       false},
      {"no NonRealTimeMeta",
       {"DISCMETA.XML", "MEDIAPRO.XML", "Clip/C0001.MXF"},
       kXMP_UnknownFile,
       "",
       "C0001",
       false},
      {"no MEDIAPRO.XML",
       {"DISCMETA.XML", "Clip/C0001.MXF", "Clip/C0001M01.XML"},
       kXMP_UnknownFile,
       "",
       "C0001",
       false},
      {"a clip file", kDisc, kXMP_XDCAM_FAMFile, "CLIP", "C0001M01", false},
      {"the essence", kDisc, kXMP_XDCAM_FAMFile, "CLIP", "C0001", true},
      {"a proxy", kDisc, kXMP_XDCAM_FAMFile, "SUB", "C0001S01", true},
      {"a proxy of another letter", kDisc, kXMP_XDCAM_FAMFile, "SUB", "C0001X01", false},
      {"a proxy name too short", kDisc, kXMP_XDCAM_FAMFile, "SUB", "01", false},
      {"a local file", kDisc, kXMP_XDCAM_FAMFile, "LOCAL", "C0001", true},
      {"an edit list", kDisc, kXMP_XDCAM_FAMFile, "EDIT", "C0001", false},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    const fs::path disc = NewRoot() / "Disc";
    MakeTree(disc, c.entries);
    // A logical path gives the disc itself as root and no folder names; a file gives the folder
    // above the disc as root, Disc as grandparent, and its own folder in capitals as parent.
    const bool logical = *c.parent == 0;
    XMPFiles files;
    const bool accepted =
        XDCAMFAM_CheckFormat(c.format, logical ? disc.string() : disc.parent_path().string(),
                             logical ? "" : "Disc", c.parent, c.leaf, &files);
    EXPECT_EQ(accepted, c.accepted);
  }

  // The framework gives both folder names or neither.
  const fs::path disc = NewRoot() / "Disc";
  MakeTree(disc, kDisc);
  XMPFiles files;
  // The same disc and leaf pass in the first case above with both names empty, so the refusal
  // comes from the lone grandparent name.
  EXPECT_FALSE(XDCAMFAM_CheckFormat(kXMP_UnknownFile, disc.string(), "Disc", "", "C0001", &files));
}

TEST_F(XDCAMFAMHandlerTest, ClipPathsAndLogicalPathsSelectTheClip) {
  const fs::path disc = NewRoot() / "Disc";
  MakeTree(disc, DiscWith({"Sub/C0001S01.MXF", "SUB/C0001S01.MXF", "Local/C0001I01.PPN"}));
  struct Case {
    const char* name;
    const char* path;
    const char* outcome;
    const char* clipName;
  };
  // The two failures differ in kind: for C0002 the file is simply not opened, while the proxy in
  // SUB gets as far as making the handler, which raises the error about the essence.
  const Case kCases[] = {
      {"logical path", "C0001", "", "C0001"},
      {"essence", "Clip/C0001.MXF", "", "C0001"},
      {"proxy in Sub", "Sub/C0001S01.MXF", "", "C0001"},
      // Only a folder spelled Sub has the proxy suffix cut: the clip C0001S01 has no essence.
      {"proxy in SUB", "SUB/C0001S01.MXF", "117 Clip MXF file must be exist", ""},
      {"a clip that is not on the disc", "C0002", "111 not opened", ""},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    const OpenedClip opened = OpenClip(disc / c.path);
    EXPECT_EQ(opened.outcome, c.outcome);
    if (*c.outcome != 0) continue;
    EXPECT_EQ(opened.format, kXMP_XDCAM_FAMFile);
    EXPECT_EQ(opened.rootPath, Framework(disc));
    EXPECT_EQ(opened.clipName, c.clipName);
  }
}

TEST_F(XDCAMFAMHandlerTest, SidecarNamesFollowTheDisc) {
  struct Case {
    const char* name;
    std::vector<std::string> entries;
    const char* sidecar;
  };
  // Without an index, an existing C0001.xmp or C0001.XMP stays in use; otherwise the essence's
  // full name as spelled on disk gets .xmp, so C0001.mxf gives C0001.mxf.xmp. With an index the
  // name is C0001M01.XMP, unless C0001M01.xmp is already there. A UserData folder beside the index
  // brings back naming after the essence.
  const Case kCases[] = {
      {"no index: named after the essence", kDisc, "Clip/C0001.MXF.xmp"},
      {"no index, lower-case essence",
       {"DISCMETA.XML", "MEDIAPRO.XML", "Clip/C0001.mxf", "Clip/C0001M01.XML"},
       "Clip/C0001.mxf.xmp"},
      {"no index, an existing .xmp", DiscWith({"Clip/C0001.xmp"}), "Clip/C0001.xmp"},
      {"no index, an existing .XMP", DiscWith({"Clip/C0001.XMP"}), "Clip/C0001.XMP"},
      {"index", DiscWith({"INDEX.XML"}), "Clip/C0001M01.XMP"},
      {"index, an existing M01.xmp", DiscWith({"INDEX.XML", "Clip/C0001M01.xmp"}),
       "Clip/C0001M01.xmp"},
      {"index and user data", DiscWith({"INDEX.XML", "UserData/"}), "Clip/C0001.MXF.xmp"},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    const fs::path disc = NewRoot() / "Disc";
    MakeTree(disc, c.entries);
    Put(disc / "Clip/C0001M01.XML", NonRealTimeMeta("<Title usAscii=\"t\"/>"));
    XMPFiles files;
    // The path is settled when the handler is made, whether or not the side-car exists yet.
    EXPECT_EQ(MakeHandler(&files, disc / "C0001")->sidecarPath, Framework(disc / c.sidecar));

    // The first update makes the side-car there, and the next read finds it.
    ASSERT_EQ(UpdateXMPAt(disc / "C0001", [](TXMPMeta& m) { m.WriteProperty(kNS, "which", "1"); }),
              "");
    EXPECT_NE(pryv_test::read_text(disc / c.sidecar).find("which"), std::string::npos);
    TXMPMeta meta;
    ASSERT_TRUE(ReadClipXMP(disc / "C0001", &meta));
    EXPECT_EQ(ValueIn(meta, "which"), "1");
  }
}

TEST_F(XDCAMFAMHandlerTest, MissingClipFilesAreReported) {
  struct Case {
    const char* name;
    std::vector<std::string> entries;
    const char* outcome;
  };
  // Both discs also lack DISCMETA.XML and MEDIAPRO.XML, and still the report names the clip's
  // file: making the handler does not stop at those two.
  const Case kCases[] = {
      {"no essence", {"Clip/C0001M01.XML"}, "117 Clip MXF file must be exist"},
      {"no NonRealTimeMeta", {"Clip/C0001.MXF"}, "117 Clip NRT XML file must be exist"},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    const fs::path disc = NewRoot() / "Disc";
    MakeTree(disc, c.entries);
    // The handler is made past the check, as for a client that names its handler.
    FileNotes notes;
    XMPFiles files;
    notes.InstallOn(files);
    files.filePath = (disc / "C0001").string();
    EXPECT_EQ(Outcome([&] { XDCAMFAM_MakeHandler(&files); }), c.outcome);
    // The client hears of it before it is raised.
    EXPECT_EQ(notes.seen, std::vector<std::string>{c.outcome});
  }
}

TEST_F(XDCAMFAMHandlerTest, ClipUmidPrefersTheLocalSmilFile) {
  struct Case {
    const char* name;
    std::string smil;  // empty: none
    std::string legacyBody;
    bool found;
    const char* umid;
  };
  // The SMIL file comes first and the camera document is used when that yields nothing, so an
  // empty umid falls through to NRT-UMID. A TargetMaterial counts when it is an empty element; a
  // single space inside it already rules it out. Two damaged documents give false, and no
  // exception gets out.
  const Case kCases[] = {
      {"local SMIL", Smil("SMIL-UMID"), "<TargetMaterial umidRef=\"NRT-UMID\"/>", true,
       "SMIL-UMID"},
      {"no local SMIL", "", "<TargetMaterial umidRef=\"NRT-UMID\"/>", true, "NRT-UMID"},
      {"SMIL without a umid", Smil(""), "<TargetMaterial umidRef=\"NRT-UMID\"/>", true, "NRT-UMID"},
      {"a target material with content", "",
       "<TargetMaterial umidRef=\"NRT-UMID\"> </TargetMaterial>", false, ""},
      {"damaged SMIL and NonRealTimeMeta", "<smil umid=", "<TargetMaterial", false, ""},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    const fs::path disc = NewRoot() / "Disc";
    MakeTree(disc, kDisc);
    Put(disc / "Clip/C0001M01.XML", NonRealTimeMeta(c.legacyBody));
    if (!c.smil.empty()) Put(disc / "Local/C0001S01.SMI", c.smil);
    XMPFiles files;
    std::string umid;
    EXPECT_EQ(MakeHandler(&files, disc / "C0001")->GetClipUmid(&umid), c.found);
    EXPECT_EQ(umid, c.umid);
  }
}

TEST_F(XDCAMFAMHandlerTest, DiscTitleFillsAMissingTitle) {
  struct Case {
    const char* name;
    std::string legacyBody;
    const char* title;
  };
  // MEDIAPRO.XML lists material U1. A clip whose target is U1 takes that title when the camera
  // gave none; with U2 nothing matches and the title stays empty, so one clip does not get the
  // title of another's material.
  const Case kCases[] = {
      {"no camera title", "<TargetMaterial umidRef=\"U1\"/>", "Disc title"},
      {"a camera title", "<TargetMaterial umidRef=\"U1\"/><Title usAscii=\"Camera\"/>", "Camera"},
      {"another clip's material", "<TargetMaterial umidRef=\"U2\"/>", ""},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    const fs::path disc = NewRoot() / "Disc";
    MakeTree(disc, kDisc);
    Put(disc / "MEDIAPRO.XML", MediaProfile("<Material umid=\"U1\" title=\"Disc title\"/>"));
    Put(disc / "Clip/C0001M01.XML", NonRealTimeMeta(c.legacyBody));
    TXMPMeta meta;
    ReadClipXMP(disc / "C0001", &meta);
    EXPECT_EQ(XDefault(meta, "title"), c.title);
  }
}

TEST_F(XDCAMFAMHandlerTest, ResourcesOfADiscWithoutIndex) {
  const fs::path disc = NewRoot() / "Disc";
  // C0001M01.KLV is on this disc but not expected in the list; with an index, as in the next test,
  // it is.
  MakeTree(disc,
           {"DISCMETA.XML", "MEDIAPRO.XML", "MEDIAPRO.BUP", "CUEUP.XML", "CUEUP.BUP", "UserData/",
            "Clip/C0001.MXF", "Clip/C0001R01.BIM", "Clip/C0001M01.KLV", "Clip/C0002.MXF",
            "Clip/C0001.MXF.xmp", "Sub/C0001S01.MXF", "Sub/C0002S01.MXF", "Local/C0001C01.SMI",
            "Local/C0001I01.PPN", "Edit/E0001M01.XML", "Take/T0001M01.XML", "Take/T0002M01.XML"});
  // U1 ties this disc together: an edit list, take or planning file is listed when it refers to
  // this umid, while files in Clip, Sub and Local are picked by the C0001 in their names.
  Put(disc / "Clip/C0001M01.XML", NonRealTimeMeta("<TargetMaterial umidRef=\"U1\"/>"));
  Put(disc / "Local/C0001S01.SMI", Smil("U1"));
  Put(disc / "Edit/E0001E01.SMI", Smil("", {"U1"}));
  Put(disc / "Edit/E0002E01.SMI", Smil("", {"U2"}));
  // A reference with the urn:smpte:umid: prefix has to match the bare U1, so E0003 is listed,
  // while E0002 with U2 is not.
  Put(disc / "Edit/E0003E01.SMI", Smil("", {"urn:smpte:umid:U1"}));
  Put(disc / "Take/T0001U01.SMI", Smil("", {"U1"}));
  Put(disc / "Take/T0002U01.SMI", Smil("", {"U2"}));
  // The type decides here: this file refers to U1 as a clip and is listed, while other.XML below
  // has the same umid under type group and is left out.
  const std::string planning =
      "<PlanningMetadata xmlns=\"urn:example:planning\"><MaterialGroup>"
      "<Material type=\"clip\" umidRef=\"U1\"/></MaterialGroup></PlanningMetadata>";
  Put(disc / "General/Sony/Planning/plan.xml", planning);
  Put(disc / "General/Sony/Planning/other.XML",
      "<PlanningMetadata xmlns=\"urn:example:planning\"><MaterialGroup>"
      "<Material type=\"group\" umidRef=\"U1\"/></MaterialGroup></PlanningMetadata>");

  XMPFiles files;
  std::vector<std::string> resources;
  MakeHandler(&files, disc / "C0001")->GetAssociatedResources(&resources);
  // Paths are compared in order, with the disc's own folder first as an empty string, then the
  // files at its top, then folder by folder.
  EXPECT_EQ(Relative(resources, disc),
            (std::vector<std::string>{
                "",
                "DISCMETA.XML",
                "MEDIAPRO.XML",
                "MEDIAPRO.BUP",
                "CUEUP.XML",
                "CUEUP.BUP",
                "UserData/",
                "Clip/C0001.MXF",
                "Clip/C0001M01.XML",
                "Clip/C0001R01.BIM",
                "Clip/C0001.MXF.xmp",
                "Sub/C0001S01.MXF",
                "Local/C0001C01.SMI",
                "Local/C0001I01.PPN",
                "Edit/E0001E01.SMI",
                "Edit/E0001M01.XML",
                // The last edit list has no NonRealTimeMeta of its own: the folder stands for it.
                "Edit/E0003E01.SMI",
                "Edit/",
                "Take/T0001U01.SMI",
                "Take/T0001M01.XML",
                "General/Sony/Planning/plan.xml",
            }));
}

// The index turns several choices round: C0001M01.KLV is listed and C0001R01.BIM is not, and
// CUEUP.XML, Local and Take are left out although they exist.
TEST_F(XDCAMFAMHandlerTest, ResourcesOfADiscWithIndex) {
  const fs::path disc = NewRoot() / "Disc";
  MakeTree(disc, {"INDEX.XML", "ALIAS.XML", "DISCMETA.XML", "MEDIAPRO.XML", "CUEUP.XML",
                  "Clip/C0001.MXF", "Clip/C0001M01.XML", "Clip/C0001M01.KLV", "Clip/C0001R01.BIM",
                  "Sub/", "Edit/", "Local/C0001C01.SMI", "Take/"});
  XMPFiles files;
  std::vector<std::string> resources;
  // The check refuses a disc with both Take and INDEX.XML, so this list is reached by making the
  // handler directly and not by opening the clip.
  MakeHandler(&files, disc / "C0001")->GetAssociatedResources(&resources);
  // No side-car yet; folders without the clip's files stand for them.
  EXPECT_EQ(Relative(resources, disc),
            (std::vector<std::string>{"", "ALIAS.XML", "INDEX.XML", "DISCMETA.XML", "MEDIAPRO.XML",
                                      "Clip/C0001.MXF", "Clip/C0001M01.KLV", "Clip/C0001M01.XML",
                                      "Sub/", "Edit/"}));
}

}  // namespace
