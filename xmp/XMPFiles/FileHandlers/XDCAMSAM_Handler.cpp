/*
 * Recognises a clip in the PROAV layout, derives its paths and lists its files. The check accepts
 * a logical path or a file in the clip's folder and requires the camera document; the factory then
 * creates the handler and has it split the opened path into root and clip name. The other methods
 * build on those two values. Track files are found by name, while edit lists are opened and
 * searched for the clip's UMID, and those that match bring their own metadata document with them.
 */
#include "XMPFiles/FileHandlers/XDCAMSAM_Handler.hpp"

#include "XMPFiles/FormatSupport/XDCAM_Support.hpp"
#include "XMPFiles/XMPFiles.hpp"
#include "xmpcore/XIO.hpp"

using namespace XDCAM_Support;
using FolderListing::AppendIfExists;

namespace {

// A plain range test takes ASCII digits alone and, unlike std::isdigit, is well defined for
// negative char values.
bool IsDigit(char c) { return c >= '0' && c <= '9'; }

// The PROAV folder of a disc in this layout; a MEDIAPRO.XML marks the file-access layout.
bool IsProavFolder(const std::string& proav) {
  return IsFile(proav + "INDEX.XML") && IsFile(proav + "DISCMETA.XML") &&
         IsFile(proav + "DISCINFO.XML") && !IsFile(proav + "MEDIAPRO.XML");
}

// An edit-list folder: 'E' and four digits.
bool IsEditListFolderName(const std::string& name) {
  // The length is tested first so that the indexing stays in range: "E0001" passes, "E001" does
  // not.
  return name.size() == 5 && name[0] == 'E' && IsDigit(name[1]) && IsDigit(name[2]) &&
         IsDigit(name[3]) && IsDigit(name[4]);
}

}  // namespace

// rootPath means different things in the two cases. For a logical path it is the folder above
// PROAV. For a file such as "D:\Disc\PROAV\CLPR\C0001\C0001V01.MXF" it is PROAV itself, with
// gpName "CLPR" and parentName "C0001".
bool XDCAMSAM_CheckFormat(XMP_FileFormat format, const std::string& rootPath,
                          const std::string& gpName, const std::string& parentName,
                          const std::string& leafName, XMPFiles* /*parent*/) {
  if (format != kXMP_XDCAM_SAMFile && format != kXMP_UnknownFile) return false;
  if (gpName.empty() != parentName.empty()) return false;

  std::string clip = leafName;
  std::string clipFolder;
  if (gpName.empty()) {
    const std::string proav = rootPath + "\\PROAV\\";
    if (!IsProavFolder(proav) || !IsFolder(proav + "CLPR")) return false;
    clipFolder = proav + "CLPR\\" + leafName;
  } else {
    if (gpName != "CLPR") return false;
    const std::string proav = rootPath + "\\";
    if (!IsProavFolder(proav)) return false;
    clipFolder = proav + "CLPR\\" + parentName;
    // A track file's name is the clip's followed by its track letter and number, such as V01.
    const size_t n = clip.size();
    // The tests below read the last two characters, and n is unsigned, so a shorter name would
    // wrap the index.
    if (n < 3) return false;
    // "C0001V01" ends in two digits after a listed track letter and becomes "C0001". A name with
    // two final digits but no such letter, like "C0001", is refused; one without two final digits
    // is kept whole.
    if (IsDigit(clip[n - 2]) && IsDigit(clip[n - 1])) {
      if (!HasNumberedSuffix(clip, "ACIMRSV")) return false;
      clip.resize(n - 3);
    }
  }
  return IsFile(clipFolder + "\\" + clip + "M01.XML");
}

std::unique_ptr<XMPFileHandler> XDCAMSAM_MakeHandler(XMPFiles* parent) {
  // The paths must be filled before the handler is used. A missing camera document raises an error
  // here, so no handler is returned.
  auto handler = std::make_unique<XDCAMSAM_MetaHandler>(parent);
  handler->SetPathVariables(parent->filePath);
  return handler;
}

// The clip name appears twice, as folder and as file prefix: "C0001" with "M01.XML" gives
// "PROAV\CLPR\C0001\C0001M01.XML" below the root. The path is written whatever the result.
bool XDCAMSAM_MetaHandler::MakeClipFilePath(std::string* path, XMP_StringPtr suffix,
                                            bool checkFile) {
  *path = rootPath + "\\PROAV\\CLPR\\" + clipName + "\\" + clipName + suffix;
  return !checkFile || Host_IO::PathExists(path->c_str());
}

void XDCAMSAM_MetaHandler::SetPathVariables(const std::string& filePath) {
  rootPath = filePath;
  XIO::CutLeafName(&rootPath, &clipName);
  std::string baseFolder = rootPath + "\\PROAV\\CLPR\\" + clipName;
  if (Host_IO::PathExists(filePath.c_str())) {
    std::string extension;
    std::string clipFolderName;
    std::string clprName;
    std::string proavName;
    XIO::CutExtension(&clipName, &extension, false);
    // The names are peeled off from the right, so the order of the cuts matters: clip folder,
    // CLPR, PROAV. What remains in rootPath is the disc root that MakeClipFilePath expects.
    XIO::CutLeafName(&rootPath, &clipFolderName);
    XIO::CutLeafName(&rootPath, &clprName);
    XIO::CutLeafName(&rootPath, &proavName);
    // The track suffix, such as C01 or M01.
    if (clipName.size() >= 3) clipName.resize(clipName.size() - 3);
    // The folder is rebuilt from the names in the opened path. It serves just the fallback
    // side-car path below.
    baseFolder = rootPath + "\\" + proavName + "\\" + clprName + "\\" + clipFolderName;
  }
  const std::string basePath = baseFolder + "\\" + clipName;

  if (!MakeClipFilePath(&legacyXMLPath, "M01.XML", true)) {
    ReportMissingClipFile("Clip NRT XML file must be exist");
  }
  // A missing side-car is no error, unlike a missing camera document. The upper-case name is tried
  // first and is also the one given to a side-car that does not exist yet.
  if (!MakeClipFilePath(&sidecarPath, "M01.XMP", true) &&
      !MakeClipFilePath(&sidecarPath, "M01.xmp", true)) {
    sidecarPath = basePath + "M01.XMP";
  }
}

bool XDCAMSAM_MetaHandler::GetClipUmid(std::string* umid) {
  std::string smilPath;
  // Existence is not checked, because ReadClipUmid can still take the UMID from the camera
  // document.
  MakeClipFilePath(&smilPath, "C01.SMI", false);
  return ReadClipUmid(smilPath, umid);
}

bool XDCAMSAM_MetaHandler::AddEditListResources(std::vector<std::string>* resourceList) {
  std::string umid;
  const std::string edtr = rootPath + "\\PROAV\\EDTR\\";
  // The UMID is what ties an edit list to the clip, so without it the folders are not even listed.
  if (!GetClipUmid(&umid) || !IsFolder(edtr)) return false;

  std::vector<std::string> folderNames;
  FolderListing::ListFolder(edtr, &folderNames, true, false, true);
  bool found = false;
  for (const std::string& folderName : folderNames) {
    if (!IsEditListFolderName(folderName)) continue;
    const std::string folder = edtr + folderName + "\\";
    std::vector<std::string> names;
    FolderListing::ListFolder(folder, &names, false, true, true);
    // The length of 12 is five characters of folder name, three such as "E01", and four of ".SMI".
    // GetAssociatedResources counts on this shape when it edits the name from its end.
    for (const std::string& name : names) {
      // "E0001E01.SMI" in the folder "E0001".
      if (name.size() != 12 || !name.starts_with(folderName) || !name.ends_with(".SMI")) continue;
      const std::string path = folder + name;
      if (ReadSmilReferences(umid, path)) {
        resourceList->push_back(path);
        found = true;
      }
    }
  }
  return found;
}

void XDCAMSAM_MetaHandler::GetAssociatedResources(std::vector<std::string>* resourceList) {
  const std::string root = rootPath + "\\";
  const std::string proav = root + "PROAV\\";
  AppendIfExists(resourceList, root);
  for (const char* name :
       {"INDEX.XML", "INDEX.BUP", "DISCINFO.XML", "DISCINFO.BUP", "DISCMETA.XML"}) {
    AppendIfExists(resourceList, proav + name);
  }

  std::vector<std::string> patterns;
  for (const char* track : {"C\\d\\d.SMI$", "M\\d\\d.XML$", "V\\d\\d.MXF$", "A\\d\\d.MXF$",
                            "R\\d\\d.BIM$", "I\\d\\d.PPN$", "S\\d\\d.MXF$"}) {
    patterns.push_back("^" + clipName + track);
  }
  FolderListing::ListMatchingChildren(resourceList, proav + "CLPR\\" + clipName + "\\", patterns,
                                      false, true, true);
  // The patterns above match the camera document's XML extension but not the side-car's, so the
  // side-car is added on its own.
  AppendIfExists(resourceList, sidecarPath);

  // The edit lists are collected apart so that each can be followed directly by its metadata
  // document.
  std::vector<std::string> editLists;
  AddEditListResources(&editLists);
  for (const std::string& editList : editLists) {
    resourceList->push_back(editList);
    // The edit list's own NonRealTimeMeta: E0001E01.SMI has E0001M01.XML.
    std::string nonRealTimeMeta = editList;
    // Counted from the end, n - 7 is the second 'E' of "E0001E01.SMI" and n - 3 the start of
    // "SMI". Both edits keep the length, so n stays valid between them.
    const size_t n = nonRealTimeMeta.size();
    nonRealTimeMeta[n - 7] = 'M';
    nonRealTimeMeta.replace(n - 3, 3, "XML");
    AppendIfExists(resourceList, nonRealTimeMeta);
  }
}
