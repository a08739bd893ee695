/*
 * Recognises a clip on a disc in file access mode, works out where its files are and lists the
 * files that belong to it. The check looks for the disc's marker files and for the clip's essence
 * and camera document; the factory then builds the handler and fills its paths at once. The root,
 * the clip name and noIndexFile set there steer the later methods, so SetPathVariables has to run
 * before them. Listing finds the clip's own files by name patterns, but edit lists, takes and
 * plans by opening candidates and looking for the clip's UMID.
 */
#include "XMPFiles/FileHandlers/XDCAMFAM_Handler.hpp"

#include "XMPFiles/FormatSupport/XDCAM_Support.hpp"
#include "XMPFiles/XMPFiles.hpp"
#include "xmpcore/XIO.hpp"

using namespace XDCAM_Support;
using FolderListing::AppendIfExists;

namespace {

// The length test asks for at least four characters before the extension: "E001.SMI" passes with
// 8, "E01.SMI" fails with 7. Lower-case ".smi" is not accepted.
bool IsSmilName(const std::string& name) { return name.size() > 7 && name.ends_with(".SMI"); }

bool IsXMLName(const std::string& name) {
  return name.size() > 4 && (name.ends_with(".XML") || name.ends_with(".xml"));
}

// The matching files of the folder, or the folder itself when none matches.
void AddMatchesOrFolder(std::vector<std::string>* list, const std::string& folder,
                        const std::vector<std::string>& patterns) {
  // ListMatchingChildren appends to a list that may already hold entries, so a match shows as
  // growth, not as a non-empty list.
  const size_t before = list->size();
  FolderListing::ListMatchingChildren(list, folder, patterns, false, true, true);
  if (list->size() == before) AppendIfExists(list, folder);
}

}  // namespace

// With gpName and parentName empty the path is logical: rootPath is the disc root and leafName the
// clip. Otherwise a real file was opened, gpName is the disc folder below rootPath and parentName
// the folder that holds the file, compared here in upper case.
bool XDCAMFAM_CheckFormat(XMP_FileFormat format, const std::string& rootPath,
                          const std::string& gpName, const std::string& parentName,
                          const std::string& leafName, XMPFiles* /*parent*/) {
  if (format != kXMP_XDCAM_FAMFile && format != kXMP_UnknownFile) return false;
  if (gpName.empty() != parentName.empty()) return false;

  std::string discRoot = rootPath;
  if (gpName.empty()) {
    // That layout is the SAM handler's.
    if (IsFolder(rootPath + "\\PROAV")) return false;
  } else {
    if (parentName != "CLIP" && parentName != "SUB" && parentName != "LOCAL") return false;
    discRoot += "\\" + gpName;
  }
  discRoot += '\\';

  if (!IsFile(discRoot + "DISCMETA.XML") || !IsFile(discRoot + "MEDIAPRO.XML")) return false;
  // Two kinds of disc pass. One with a Take or Local folder must have neither INDEX.XML nor
  // ALIAS.XML; one without those folders must have no CUEUP.XML.
  if (IsFolder(discRoot + "Take") || IsFolder(discRoot + "Local")) {
    if (IsFile(discRoot + "INDEX.XML") || IsFile(discRoot + "ALIAS.XML")) return false;
  } else if (IsFile(discRoot + "CUEUP.XML")) {
    return false;
  }

  std::string clip = leafName;
  // A proxy has to be traced back to its clip before the Clip folder is searched: "C0001S01" loses
  // three characters and becomes "C0001".
  if (parentName == "SUB") {
    if (!HasNumberedSuffix(clip, "S")) return false;
    clip.resize(clip.size() - 3);
  }
  const std::string clipBase = discRoot + "Clip\\" + clip;
  // The essence and the camera document are both required here because SetPathVariables raises an
  // error when either is missing.
  if (!IsFile(clipBase + ".MXF") && !IsFile(clipBase + ".mxf")) return false;
  return IsFile(clipBase + "M01.XML");
}

// The paths are filled after construction, from the parent's filePath. SetPathVariables raises
// when a clip file is missing; the unique_ptr then frees the handler.
std::unique_ptr<XMPFileHandler> XDCAMFAM_MakeHandler(XMPFiles* parent) {
  auto handler = std::make_unique<XDCAMFAM_MetaHandler>(parent);
  handler->SetPathVariables(parent->filePath);
  return handler;
}

// The path is written even when the result is false, so a caller that tries several suffixes is
// left with the last one tried. Without checkFile the result is true whether or not the file
// exists.
bool XDCAMFAM_MetaHandler::MakeClipFilePath(std::string* path, XMP_StringPtr suffix,
                                            bool checkFile) {
  *path = rootPath + "\\Clip\\" + clipName + suffix;
  return !checkFile || Host_IO::PathExists(path->c_str());
}

bool XDCAMFAM_MetaHandler::BuildLocalFilePath(std::string* path, int kind, bool checkFile) const {
  XMP_StringPtr suffix;
  switch (kind) {
    case 0:
      suffix = "I01.PPN";
      break;
    case 1:
      suffix = "S01.SMI";
      break;
    default:
      // An unknown kind leaves the caller's path untouched.
      return false;
  }
  *path = rootPath + "\\Local\\" + clipName + suffix;
  return !checkFile || Host_IO::PathExists(path->c_str());
}

void XDCAMFAM_MetaHandler::SetPathVariables(const std::string& filePath) {
  rootPath = filePath;
  // For a logical path such as "D:\Disc\C0001" this one cut is enough: the root is "D:\Disc" and
  // the clip "C0001". For "D:\Disc\Clip\C0001.MXF" it leaves "D:\Disc\Clip" and "C0001.MXF", so
  // the block below drops the extension and cuts once more.
  XIO::CutLeafName(&rootPath, &clipName);
  std::string parentName = "Clip";  // where the clip of a logical path is
  if (Host_IO::PathExists(filePath.c_str())) {
    std::string extension;
    XIO::CutExtension(&clipName, &extension, false);
    XIO::CutLeafName(&rootPath, &parentName);
    // A proxy's name is its clip's followed by a track suffix, such as S01.
    if (parentName == "Sub") {
      if (clipName.size() >= 3) clipName.resize(clipName.size() - 3);
      parentName = "Clip";
    }
  }
  // This has to wait until rootPath is the disc root; before the second cut it could still name
  // the Clip or Sub folder.
  noIndexFile = !IsFile(rootPath + "\\INDEX.XML");
  const std::string basePath = rootPath + "\\" + parentName + "\\" + clipName;

  std::string essencePath;
  // Both spellings of the extension are tried, and essencePath keeps the one that exists. The
  // side-car name below may be built from it.
  if (!MakeClipFilePath(&essencePath, ".MXF", true) &&
      !MakeClipFilePath(&essencePath, ".mxf", true)) {
    ReportMissingClipFile("Clip MXF file must be exist");
  }
  if (!MakeClipFilePath(&legacyXMLPath, "M01.XML", true)) {
    ReportMissingClipFile("Clip NRT XML file must be exist");
  }

  // Discs without an index, and discs with user data, name the side-car after the essence.
  if (noIndexFile || IsFolder(rootPath + "\\UserData")) {
    // An existing "C0001.xmp" or "C0001.XMP" wins. Otherwise the name is the full essence name
    // plus the extension, "C0001.MXF.xmp"; whether that file exists is tested later, in
    // CacheFileData, so a side-car written under this name is found again at the next opening.
    if (!MakeClipFilePath(&sidecarPath, ".xmp", true) &&
        !MakeClipFilePath(&sidecarPath, ".XMP", true)) {
      sidecarPath = essencePath + ".xmp";
    }
  } else if (!MakeClipFilePath(&sidecarPath, "M01.XMP", true) &&
             !MakeClipFilePath(&sidecarPath, "M01.xmp", true)) {
    sidecarPath = basePath + "M01.XMP";
  }
}

// ImportLegacyMetadata calls this with the UMID it got from the camera document, which picks the
// clip's entry in the disc-wide MEDIAPRO.XML.
bool XDCAMFAM_MetaHandler::ImportMediaproTitle(TXMPMeta* meta, const std::string& clipUMID,
                                               bool digestFound) {
  std::string mediaproPath;
  BuildMediaproPath(&mediaproPath, false);
  return ReadMediaproClipTitle(meta, clipUMID, mediaproPath, digestFound);
}

// ReadClipUmid turns to the camera document when the SMIL file gives no umid, so legacyXMLPath
// must be set by now.
bool XDCAMFAM_MetaHandler::GetClipUmid(std::string* umid) {
  std::string smilPath;
  BuildLocalFilePath(&smilPath, 1, false);
  return ReadClipUmid(smilPath, umid);
}

bool XDCAMFAM_MetaHandler::ReadPlanningUmids(const std::string& clipUMID,
                                             const std::string& planningPath) {
  // The nodes used below belong to this document, so it has to stay alive until the search ends.
  const XMLDocument planning = ParseXMLDocument(planningPath, "PlanningMetadata");
  const XML_Node* root = planning.root;
  if (root == nullptr) return false;

  // Children are looked up in the root element's own namespace, so no fixed namespace URI is
  // needed.
  const std::string& ns = root->namespaceURI;
  for (const XML_Node* group : ChildElements(*root, ns, "MaterialGroup")) {
    for (const XML_Node* material : ChildElements(*group, ns, "Material")) {
      XMP_StringPtr type = material->AttributeValue("type");
      XMP_StringPtr umidRef = material->AttributeValue("umidRef");
      // The UMID must match in full; unlike ReadSmilReferences, this accepts no scheme in front of
      // it. The null tests come first because either attribute may be absent.
      if (type != nullptr && std::string_view(type) == "clip" && umidRef != nullptr &&
          clipUMID == umidRef) {
        return true;
      }
    }
  }
  return false;
}

// The folder must end in a backslash, since names are joined to it directly. Without a UMID for
// the clip nothing can be matched and nothing is added. The name filter runs first, so files with
// other names are not parsed.
bool XDCAMFAM_MetaHandler::AddReferringFiles(std::vector<std::string>* resourceList,
                                             const std::string& folder,
                                             bool (*nameFits)(const std::string&),
                                             bool (*refersTo)(const std::string&,
                                                              const std::string&)) {
  std::string umid;
  if (!GetClipUmid(&umid) || !IsFolder(folder)) return false;
  std::vector<std::string> names;
  FolderListing::ListFolder(folder, &names, false, true, true);
  bool found = false;
  for (const std::string& name : names) {
    if (!nameFits(name)) continue;
    const std::string path = folder + name;
    if (refersTo(umid, path)) {
      resourceList->push_back(path);
      found = true;
    }
  }
  return found;
}

bool XDCAMFAM_MetaHandler::AddSmilResources(std::vector<std::string>* resourceList,
                                            const std::string& folder) {
  return AddReferringFiles(resourceList, folder, &IsSmilName, &ReadSmilReferences);
}

bool XDCAMFAM_MetaHandler::AddXMLResources(std::vector<std::string>* resourceList,
                                           const std::string& folder) {
  return AddReferringFiles(resourceList, folder, &IsXMLName, &ReadPlanningUmids);
}

void XDCAMFAM_MetaHandler::AddEditResources(std::vector<std::string>* resourceList,
                                            const std::string& folder, char letter) {
  std::vector<std::string> smilPaths;
  AddSmilResources(&smilPaths, folder);
  bool lastListed = false;
  for (const std::string& smilPath : smilPaths) {
    resourceList->push_back(smilPath);
    // "E0001E01.SMI" has the NonRealTimeMeta files "E0001M01.XML" and so on; "T1.SMI" has
    // "T1M01.XML".
    const std::string_view withoutExtension =
        std::string_view(smilPath).substr(0, smilPath.size() - 4);
    // The numbered form loses seven characters, "E01.SMI", and the plain form just the four of
    // ".SMI". "E0001E01.SMI" thus gives "E0001".
    const bool numbered = HasNumberedSuffix(withoutExtension, std::string_view(&letter, 1));
    std::string base = smilPath.substr(0, smilPath.size() - (numbered ? 7 : 4));
    // The pattern is matched against bare names, so the folder part goes. Without a backslash
    // rfind gives npos, which plus one is zero, and nothing is erased.
    base.erase(0, base.rfind('\\') + 1);
    const size_t before = resourceList->size();
    FolderListing::ListChildrenMatching(resourceList, folder, "^" + base + "M\\d\\d.XML$", false,
                                        true, true);
    lastListed = resourceList->size() > before;
  }
  if (!lastListed) AppendIfExists(resourceList, folder);
}

void XDCAMFAM_MetaHandler::GetAssociatedResources(std::vector<std::string>* resourceList) {
  const std::string root = rootPath + "\\";
  AppendIfExists(resourceList, root);
  for (const char* name :
       {"ALIAS.XML", "INDEX.XML", "DISCMETA.XML", "MEDIAPRO.XML", "MEDIAPRO.BUP"}) {
    AppendIfExists(resourceList, root + name);
  }
  // noIndexFile separates the two kinds of disc throughout this method: it adds the cue-up files,
  // Local and Take, and swaps the KLV pattern for BIM.
  if (noIndexFile) {
    AppendIfExists(resourceList, root + "CUEUP.XML");
    AppendIfExists(resourceList, root + "CUEUP.BUP");
  }
  AppendIfExists(resourceList, root + "UserData\\");

  const std::string clip = "^" + clipName;
  const size_t beforeClip = resourceList->size();
  FolderListing::ListMatchingChildren(resourceList, root + "Clip\\",
                                      {clip + ".MXF$", clip + "M\\d\\d.XML$",
                                       clip + (noIndexFile ? "R\\d\\d.BIM$" : "M\\d\\d.KLV$")},
                                      false, true, true);
  // The side-car is added by its path because the patterns above do not cover its extension. It
  // also counts as a clip file, so the bare Clip folder is listed just when neither it nor a
  // pattern match was found.
  AppendIfExists(resourceList, sidecarPath);
  if (resourceList->size() == beforeClip) AppendIfExists(resourceList, root + "Clip\\");

  AddMatchesOrFolder(resourceList, root + "Sub\\", {clip + "S\\d\\d.MXF$"});
  if (noIndexFile) {
    AddMatchesOrFolder(resourceList, root + "Local\\",
                       {clip + "C\\d\\d.SMI$", clip + "I\\d\\d.PPN$"});
  }
  AddEditResources(resourceList, root + "Edit\\", 'E');
  if (noIndexFile) AddEditResources(resourceList, root + "Take\\", 'U');
  // Unlike the folders above, the planning folder is not listed itself when no file in it names
  // the clip.
  AddXMLResources(resourceList, root + "General\\Sony\\Planning\\");
}
