/*
 * Recognizes a clip on an XDCAM EX card, works out its card root and clip name, and adds values
 * from the card's XML files to the clip's XMP. The format check verifies the folder layout and
 * leaves a path made of card root and clip name, which the constructor takes over and splits
 * again. The later paths are built from these two parts, so both must be set before any path is
 * made. On import, the UMID found in the clip's own XML is the key to its material in
 * MEDIAPRO.XML, and that material's URI leads to the duration and the shot name.
 */
#include "XMPFiles/FileHandlers/XDCAMEX_Handler.hpp"

#include <algorithm>
#include <optional>

#include "XMPFiles/FormatSupport/XDCAM_Support.hpp"
#include "XMPFiles/XMPFiles.hpp"
#include "xmpcore/XIO.hpp"

using namespace XDCAM_Support;
using FolderListing::AppendIfExists;

namespace {

// The texts are matched to the members of XDCAM_HandlerTexts by position, so their order matters.
const XDCAM_HandlerTexts kXDCAMEXTexts = {
    "XDCAMEX",
    "XDCAMEX cannot be used with client-managed I/O",
    "XDCAMEX XMP file open failure",
    "XDCAMEX XMP is outrageously large",
    "Failure opening XDCAMEX XMP file",
    "Failure opening XDCAMEX legacy XML file",
    "XDCAMEX_MetaHandler::WriteTempFile should not be called",
};

// Changes ASCII letters only, whatever the locale; the bytes of other characters pass through
// unchanged.
std::string UpperCased(std::string text) {
  for (char& c : text) {
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  }
  return text;
}

bool StartsWith(const std::string& text, const std::string& start) {
  return text.compare(0, start.size(), start) == 0;
}

// A material's URI names a file inside the card; one that climbs out of it names none.
bool ClimbsOut(const std::string& relativePath) {
  // Compares whole path components: "\TAKR\..\A" splits into an empty part, "TAKR" and "..", which
  // is refused, while a name such as "..A" is not. Setting begin to one past the end finishes the
  // loop after the last component.
  size_t begin = 0;
  while (begin <= relativePath.size()) {
    size_t end = relativePath.find('\\', begin);
    if (end == std::string::npos) end = relativePath.size();
    if (relativePath.compare(begin, end - begin, "..") == 0) return true;
    begin = end + 1;
  }
  return false;
}

// The material's SMIL name without ".SMI" and without a take's U and number: "776_0001" for
// ./TAKR/776_0001/776_0001.SMI and for 776_0001U01.SMI; empty when the name has no shot name.
std::string ShotNameOf(const std::string& materialURI) {
  std::string folder = materialURI;
  std::string name;
  XIO::CutLeafName(&folder, &name);
  if (name.size() < 4) return "";
  // The search starts four characters before the end, where a closing ".SMI" would stand: in
  // "776_0001U01.SMI" it is found at 11, which leaves "776_0001U01".
  const size_t extension = name.rfind(".SMI", name.size() - 4);
  if (extension == std::string::npos) return "";
  name.resize(extension);
  // A stem of three characters or fewer gives no shot name, which also ensures that cutting "U01"
  // below leaves at least one character.
  if (name.size() <= 3) return "";
  if (HasNumberedSuffix(name, "U")) name.resize(name.size() - 3);
  return name;
}

}  // namespace

bool XDCAMEX_CheckFormat(XMP_FileFormat /*format*/, const std::string& rootPath,
                         const std::string& gpName, const std::string& parentName,
                         const std::string& leafName, XMPFiles* parent) {
  // Both names are empty for a logical clip path and both are set for a file inside a clip folder;
  // a mixture is no clip of this kind.
  if (gpName.empty() != parentName.empty()) return false;

  std::string cardRoot = rootPath;
  std::string bpav = rootPath;
  std::string clip = leafName;
  // For a logical path, rootPath is the card root and BPAV is appended. For a file, rootPath
  // already ends in BPAV, which is cut off to get the card root. Either way bpav then names the
  // BPAV folder.
  if (gpName.empty()) {
    bpav += "\\BPAV";
    if (Host_IO::ChildFileMode(bpav.c_str(), "CLPR") != Host_IO::kFMode_IsFolder) return false;
  } else {
    if (gpName != "CLPR") return false;
    std::string bpavName;
    XIO::CutLeafName(&cardRoot, &bpavName);
    if (UpperCased(bpavName) != "BPAV") return false;
    // The file's name begins with its folder's; the clip name keeps the file's own case.
    if (!StartsWith(leafName, parentName) && !StartsWith(UpperCased(leafName), parentName)) {
      return false;
    }
    // Cutting at the folder name's length drops suffix and extension: folder "776_0001_01" and
    // file "776_0001_01M01.XML" give clip "776_0001_01".
    clip = leafName.substr(0, parentName.size());
  }
  bpav += '\\';

  if (!IsFolder(bpav + "TAKR") || !IsFile(bpav + "MEDIAPRO.XML")) return false;
  const std::string clipBase = bpav + "CLPR\\" + clip + "\\" + clip;
  if (!IsFile(clipBase + ".MP4") || !IsFile(clipBase + ".SMI")) return false;
  // The path is stored only after every check has passed, so a refused card leaves nothing behind
  // for a handler.
  FolderHandler::StoreHandoffPath(parent, cardRoot + "\\" + clip,
                                  "No memory for XDCAMEX clip info");
  return true;
}

std::unique_ptr<XMPFileHandler> XDCAMEX_MakeHandler(XMPFiles* parent) {
  return std::make_unique<XDCAMEX_MetaHandler>(parent);
}

XDCAMEX_MetaHandler::XDCAMEX_MetaHandler(XMPFiles* parent)
    : XDCAM_MetaHandler(parent, kXDCAMEXTexts) {
  // Without a path from the check, the opened path is reduced to the same form, so the cut below
  // yields root and clip name in both cases.
  const std::optional<std::string> handoffPath = TakeHandoffPath(parent);
  rootPath = handoffPath ? *handoffPath : SplitRootAndClip(parent->filePath);
  XIO::CutLeafName(&rootPath, &clipName);
  // Must follow the split, since both paths are built from rootPath and clipName. During
  // construction the virtual call runs this class's version.
  MakeClipFilePath(&sidecarPath, "M01.XMP", false);
  MakeClipFilePath(&legacyXMLPath, "M01.XML", false);
}

std::string XDCAMEX_MetaHandler::SplitRootAndClip(const std::string& filePath) {
  if (!IsFile(filePath)) return filePath;
  std::string root = filePath;
  std::string fileName;
  std::string clipFolder;
  std::string clprName;
  std::string bpavName;
  // Four cuts remove file, clip folder, CLPR and BPAV: "X\BPAV\CLPR\776_0001_01\776_0001_01.MP4"
  // becomes "X", and the clip folder is put back to give "X\776_0001_01".
  XIO::CutLeafName(&root, &fileName);
  XIO::CutLeafName(&root, &clipFolder);
  XIO::CutLeafName(&root, &clprName);
  XIO::CutLeafName(&root, &bpavName);
  return root + "\\" + clipFolder;
}

bool XDCAMEX_MetaHandler::MakeClipFilePath(std::string* path, XMP_StringPtr suffix,
                                           bool checkFile) {
  *path = rootPath + "\\BPAV\\CLPR\\" + clipName + "\\" + clipName + suffix;
  // The path is filled in either way; checkFile affects just the result, so a caller can name a
  // file that does not exist yet.
  return !checkFile || Host_IO::PathExists(path->c_str());
}

bool XDCAMEX_MetaHandler::BuildMediaproPath(std::string* path, bool checkFile) const {
  *path = rootPath + "\\BPAV\\MEDIAPRO.XML";
  return !checkFile || Host_IO::PathExists(path->c_str());
}

void XDCAMEX_MetaHandler::FillMetadataFiles(std::vector<std::string>* metadataFiles) {
  XDCAM_MetaHandler::FillMetadataFiles(metadataFiles);
  std::string mediaproPath;
  BuildMediaproPath(&mediaproPath, false);
  metadataFiles->push_back(mediaproPath);
}

bool XDCAMEX_MetaHandler::ImportLegacyMetadata(bool digestFound) {
  std::string umid;
  // This call also delivers the clip's UMID, so it has to come before the MEDIAPRO.XML lookups
  // that search by it.
  bool imported = ImportNonRealTimeMeta(&xmpObj, *legacyRoot, legacyNS.c_str(), digestFound, &umid);

  std::string materialUMID;
  std::string materialURI;
  ReadMediaproMaterial(umid, &materialUMID, &materialURI);
  if (!materialURI.empty()) {
    // The material's duration counts whatever the XMP holds; its time scale stays as it is.
    const std::string duration = ReadClipDuration(materialURI);
    if (!duration.empty()) {
      xmpObj.WriteStructField(kXMP_NS_DM, "duration", kXMP_NS_DM, "value", duration);
      imported = true;
    }
    // Shot name and relation replace existing values only when digestFound is set; otherwise they
    // just fill gaps.
    if (digestFound || !xmpObj.HasProperty(kXMP_NS_DM, "shotName")) {
      const std::string shotName = ShotNameOf(materialURI);
      if (!shotName.empty()) {
        xmpObj.WriteProperty(kXMP_NS_DM, "shotName", shotName, kXMP_ReplaceExisting);
        imported = true;
      }
    }
  }
  if (!materialUMID.empty() && (digestFound || !xmpObj.HasProperty(kXMP_NS_DC, "relation"))) {
    // The old array is removed first, so that the relation ends up with this one UMID instead of
    // gaining another item.
    xmpObj.RemoveProperty(kXMP_NS_DC, "relation");
    xmpObj.AddArrayItem(kXMP_NS_DC, "relation", kXMP_PropValueIsArrayNode, materialUMID);
    imported = true;
  }

  std::string mediaproPath;
  BuildMediaproPath(&mediaproPath, false);
  if (ReadMediaproClipTitle(&xmpObj, umid, mediaproPath, digestFound)) imported = true;
  return imported;
}

void XDCAMEX_MetaHandler::ReadMediaproMaterial(const std::string& clipUMID,
                                               std::string* materialUMID,
                                               std::string* materialURI) const {
  // Cleared up front, so every early return reports that no material was found.
  materialUMID->clear();
  materialURI->clear();
  std::string mediaproPath;
  BuildMediaproPath(&mediaproPath, false);
  const XMLDocument mediapro = ParseXMLDocument(mediaproPath, "MediaProfile");
  const XML_Node* root = mediapro.root;
  if (root == nullptr) return;
  const XML_Node* contents = root->FindChildElement(root->namespaceURI.c_str(), "Contents");
  if (contents == nullptr) return;

  for (const XML_Node* material : ChildElements(*contents, root->namespaceURI, "Material")) {
    for (const XML_Node* component : ChildElements(*material, root->namespaceURI, "Component")) {
      XMP_StringPtr umid = component->AttributeValue("umid");
      // A component without a UMID is skipped. The first match settles this material, and the
      // outputs come from the enclosing Material element, not from the component.
      if (umid == nullptr || clipUMID != umid) continue;
      XMP_StringPtr materialUmid = material->AttributeValue("umid");
      XMP_StringPtr uri = material->AttributeValue("uri");
      *materialUMID = materialUmid != nullptr ? materialUmid : "";
      *materialURI = uri != nullptr ? uri : "";
      break;
    }
    // The search ends at the first matching material that has a UMID of its own; after a match
    // without one it goes on to the next material.
    if (!materialUMID->empty()) return;
  }
}

std::string XDCAMEX_MetaHandler::ReadClipDuration(const std::string& materialURI) const {
  if (materialURI.empty()) return "";
  // "./TAKR/776_0001/776_0001.SMI" is BPAV\TAKR\776_0001\776_0001.SMI, whose NonRealTimeMeta is
  // 776_0001M01.XML beside it.
  std::string relative = materialURI.substr(1);
  // Slashes are converted before the check below, because ClimbsOut splits at backslashes only.
  std::replace(relative.begin(), relative.end(), '/', '\\');
  if (ClimbsOut(relative)) return "";
  std::string path = rootPath + "\\BPAV" + relative;
  // Replaces the four characters of ".SMI", so "776_0001.SMI" becomes "776_0001M01.XML".
  if (path.size() > 4) path.replace(path.size() - 4, 4, "M01.XML");

  const XMLDocument legacy = ParseXMLDocument(path, "NonRealTimeMeta");
  const XML_Node* root = legacy.root;
  // A file that yields no root element gives an empty duration, and the caller then leaves the XMP
  // value alone.
  if (root == nullptr) return "";
  const XML_Node* duration = root->FindChildElement(root->namespaceURI.c_str(), "Duration");
  XMP_StringPtr value = duration != nullptr ? duration->AttributeValue("value") : nullptr;
  return value != nullptr ? value : "";
}

void XDCAMEX_MetaHandler::AddClipFolderResources(std::vector<std::string>* resourceList,
                                                 const std::string& clprPath,
                                                 const std::string& folderName) {
  std::vector<std::string> patterns;
  for (const char* file :
       {".MP4$", "M\\d\\d.XMP$", "M\\d\\d.XML$", "I\\d\\d.PPN$", "R\\d\\d.BIM$", ".SMI$"}) {
    // The folder name anchors each pattern, so for "776_0001_01" the legacy XML matches as
    // "^776_0001_01M\d\d.XML$" and files named after another clip are left out.
    patterns.push_back("^" + folderName + file);
  }
  FolderListing::ListMatchingChildren(resourceList, clprPath + folderName + "\\", patterns, false,
                                      true, true);
}

void XDCAMEX_MetaHandler::GetAssociatedResources(std::vector<std::string>* resourceList) {
  const std::string root = rootPath + "\\";
  const std::string bpav = root + "BPAV\\";
  AppendIfExists(resourceList, root);
  for (const char* name : {"MEDIAPRO.XML", "MEDIAPRO.BUP", "CUEUP.XML", "CUEUP.BUP"}) {
    AppendIfExists(resourceList, bpav + name);
  }

  // The clips of one take share the name up to its last '_': 776_0001_01, 776_0001_02.
  const std::string prefix = clipName.substr(0, clipName.rfind('_'));
  const std::string clprPath = bpav + "CLPR\\";
  std::vector<std::string> clipFolders;
  // For clip "776_0001_01" the prefix is "776_0001" and the pattern is "^776_0001_\d\d$", which
  // covers the opened clip and its siblings in the take, but not "776_0002_01".
  FolderListing::ListChildrenMatching(&clipFolders, clprPath, "^" + prefix + "_\\d\\d$", true,
                                      false, false);
  for (const std::string& folderName : clipFolders) {
    AddClipFolderResources(resourceList, clprPath, folderName);
  }

  // The size is remembered so that the test below can tell whether the take's folder contributed
  // anything.
  const size_t beforeTake = resourceList->size();
  const std::string take = "^" + prefix;
  FolderListing::ListMatchingChildren(
      resourceList, bpav + "TAKR\\" + prefix + "\\",
      {take + "M\\d\\d.XML$", take + "U\\d\\d.SMI$", take + ".SMI$"}, false, true, true);
  // If no take file was listed, the TAKR folder itself is added where it exists, since the format
  // check requires it on a card.
  if (resourceList->size() == beforeTake) AppendIfExists(resourceList, bpav + "TAKR\\");
}
