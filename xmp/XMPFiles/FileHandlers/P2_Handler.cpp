/*
 * Recognises a clip inside a card's CONTENTS layout and keeps its clip XML and side-car XMP in
 * step. The format check reduces the opened path to card root and clip name and hands that on
 * through the XMPFiles object; the constructor reads the clip XML into clipSet, which the later
 * calls share. CacheFileData loads the side-car, and ProcessXMP parses it and imports the clip XML
 * unless a stored digest still matches. UpdateFile goes the other way: XMP values into the XML
 * tree, a new digest into the XMP, then the files to disk.
 */
#include "XMPFiles/FileHandlers/P2_Handler.hpp"

#include <array>

#include "XMPFiles/XMPFiles.hpp"
#include "xmpcore/Host_IO.hpp"
#include "xmpcore/XIO.hpp"
#include "xmpcore/XMPFiles_IO.hpp"

namespace {

constexpr char kSchemaInstanceNS[] = "http://www.w3.org/2001/XMLSchema-instance";

const std::array<const char*, 6> kKnownSubfolders = {"CLIP", "VIDEO", "AUDIO",
                                                     "ICON", "VOICE", "PROXY"};

// Files in these two folders carry a two-character track number behind the clip name: 0001AB00 in
// AUDIO belongs to clip 0001AB.
bool IsTrackFolder(const std::string& name) { return name == "AUDIO" || name == "VOICE"; }

std::string SubPath(const std::string& root, const char* folder, const std::string& name,
                    const char* suffix) {
  return root + "\\CONTENTS\\" + folder + "\\" + name + suffix;
}

}  // namespace

bool P2_IsKnownSubfolder(const std::string& name) {
  for (const char* known : kKnownSubfolders) {
    if (name == known) return true;
  }
  return false;
}

// Accepts either a bare clip name under the root, with gpName and parentName both empty, or a file
// in a known folder of CONTENTS. One of the two names without the other fits neither form.
bool P2_CheckFormat(XMP_FileFormat /*format*/, const std::string& rootPath,
                    const std::string& gpName, const std::string& parentName,
                    const std::string& leafName, XMPFiles* parent) {
  if (gpName.empty() != parentName.empty()) return false;
  std::string clip = leafName;
  if (!gpName.empty()) {
    if (gpName != "CONTENTS" || !P2_IsKnownSubfolder(parentName)) return false;
    if (IsTrackFolder(parentName)) {
      // At least one character has to remain as the clip name once the track number is cut off.
      if (clip.size() < 3) return false;
      clip.erase(clip.size() - 2);
    }
  }

  // Whichever of the card's folders are there must be folders.
  const std::string contents = rootPath + "\\CONTENTS";
  if (Host_IO::GetFileMode(contents.c_str()) != Host_IO::kFMode_IsFolder) return false;
  {
    FolderGuard guard(Host_IO::OpenFolder(contents.c_str()));
    std::string child;
    size_t seen = 0;
    // Children with other names are skipped without being counted, and the listing ends early once
    // all six known folders have been seen.
    while (seen < kKnownSubfolders.size() && Host_IO::NextChild(guard.folder, &child)) {
      if (!P2_IsKnownSubfolder(child)) continue;
      ++seen;
      if (Host_IO::ChildFileMode(contents.c_str(), child.c_str()) != Host_IO::kFMode_IsFolder) {
        return false;
      }
    }
  }

  const std::string clipXML = P2_MetaHandler::BuildClipFilePath(rootPath, clip, ".XML");
  if (Host_IO::GetFileMode(clipXML.c_str()) != Host_IO::kFMode_IsFile) return false;
  // Root and clip name are joined the same way SplitRootAndClip joins them, with CONTENTS and its
  // subfolder left out.
  FolderHandler::StoreHandoffPath(parent, rootPath + "\\" + clip, "No memory for P2 clip path");
  return true;
}

std::unique_ptr<XMPFileHandler> P2_MakeHandler(XMPFiles* parent) {
  return std::make_unique<P2_MetaHandler>(parent);
}

std::string P2_MetaHandler::SplitRootAndClip(const std::string& filePath) {
  std::string root;
  std::string parentName;
  std::string leaf;
  if (!SplitClipFile(filePath, &root, &parentName, &leaf)) return filePath;
  // Follows the track rule of P2_CheckFormat, but a name of one or two characters stays whole
  // here, as cutting it would leave nothing.
  if (IsTrackFolder(parentName) && leaf.size() > 2) leaf.erase(leaf.size() - 2);
  return root + "\\" + leaf;
}

std::string P2_MetaHandler::BuildClipFilePath(const std::string& root, const std::string& clip,
                                              const char* suffix) {
  return SubPath(root, "CLIP", clip, suffix);
}

P2_MetaHandler::P2_MetaHandler(XMPFiles* parent) : FolderHandler(parent) {
  handlerFlags = kP2_HandlerFlags;
  stdCharForm = kXMP_Char8Bit;
  TakeClipPath(&SplitRootAndClip, &rootPath, &clipName);

  const std::string clipXML = BuildClipFilePath(rootPath, clipName, ".XML");
  // Without a clip XML the clip set stays empty, which is why the other methods test for a clip
  // before they use one.
  if (!Host_IO::PathExists(clipXML.c_str())) return;
  // A clip whose files cannot all be read is handled with what could be read.
  try {
    clipSet.BuildSpannedClip(clipXML);
    P2_Clip* mainClip = clipSet.MainClip();
    if (mainClip == nullptr) return;
    // A clip opened through a later span is handled under the name of the first one.
    const std::string baseName = mainClip->ClipBaseName();
    std::string sidecar;
    std::string leaf;
    mainClip->GetSidecarPath(&sidecar);
    XIO::CutLeafName(&sidecar, &leaf);
    // The name moves to the first span only when the side-car path found for the main clip is
    // named after it; otherwise the name from the opened path stays.
    if (leaf == baseName + ".XMP") clipName = baseName;
  } catch (const XMP_Error&) {
  }
}

void P2_MetaHandler::GetAssociatedResources(std::vector<std::string>* resourceList) {
  FolderListing::AppendIfExists(resourceList, rootPath + "\\");
  if (!clipSet.HasClip()) return;
  std::vector<std::string> names;
  clipSet.SpannedClip()->SpanNames(&names);
  std::vector<std::string> audioPatterns;
  std::vector<std::string> voicePatterns;
  for (const std::string& name : names) {
    for (const char* suffix : {".XML", ".XMP"}) {
      FolderListing::AppendIfExists(resourceList, SubPath(rootPath, "CLIP", name, suffix));
    }
    FolderListing::AppendIfExists(resourceList, SubPath(rootPath, "VIDEO", name, ".MXF"));
    FolderListing::AppendIfExists(resourceList, SubPath(rootPath, "ICON", name, ".BMP"));
    for (const char* suffix : {".MP4", ".BIN"}) {
      FolderListing::AppendIfExists(resourceList, SubPath(rootPath, "PROXY", name, suffix));
    }
    // The patterns of all spans are collected first, so that each of the two folders is listed
    // once, however many spans there are. For span 0001AB the audio pattern matches 0001AB00.MXF.
    audioPatterns.push_back("^" + name + "\\d\\d.MXF$");
    voicePatterns.push_back("^" + name + "\\d\\d.WAV$");
  }
  FolderListing::ListMatchingChildren(resourceList, rootPath + "\\CONTENTS\\AUDIO", audioPatterns,
                                      false, true, true);
  FolderListing::ListMatchingChildren(resourceList, rootPath + "\\CONTENTS\\VOICE", voicePatterns,
                                      false, true, true);
}

bool P2_MetaHandler::IsMetadataWritable() {
  return Host_IO::Writable(BuildClipFilePath(rootPath, clipName, ".XMP").c_str(), true) &&
         Host_IO::Writable(BuildClipFilePath(rootPath, clipName, ".XML").c_str(), false);
}

void P2_MetaHandler::CacheFileData() {
  // The handler opens the side-car by its path, so it depends on local files.
  if (!parent->UsesLocalIO()) {
    throw XMP_Error(kXMPErr_InternalFailure, "P2 cannot be used with client-managed I/O");
  }
  CacheSidecar(BuildClipFilePath(rootPath, clipName, ".XMP"), "P2 XMP file open failure",
               "P2 XMP is outrageously large");
}

void P2_MetaHandler::ProcessXMP() {
  if (processedXMP) return;
  processedXMP = true;
  if (containsXMP) {
    ParseFilePacket(parent, xmpPacket, &xmpObj);
  }
  if (OnlyXMPWanted(*parent)) return;
  P2_Clip* mainClip = clipSet.MainClip();
  if (mainClip == nullptr || mainClip->FindP2MainElement() == nullptr) return;

  std::string storedDigest;
  const bool digestFound = xmpObj.ReadStructField(kXMP_NS_XMP, "NativeDigests", kXMP_NS_XMP, "P2",
                                                  &storedDigest, nullptr);
  if (digestFound) {
    std::string digest;
    mainClip->CreateDigest(&digest);
    // An equal digest means the clip XML has not changed since the XMP was last saved, so the XMP
    // already reflects it and edits made there stay.
    if (digest == storedDigest) return;
  }
  // With a digest that differs the clip XML wins over the XMP; with no digest at all most of its
  // values only fill gaps.
  ImportLegacy(digestFound);
}

void P2_MetaHandler::UpdateFile(bool /*doSafeUpdate*/) {
  if (!needsUpdate) return;
  needsUpdate = false;

  bool legacyChanged = false;
  P2_Clip* mainClip = clipSet.MainClip();
  // A packet-only client never read the clip file: neither it nor its digest is written.
  if (mainClip != nullptr && !OnlyXMPWanted(*parent)) {
    // The write-back has to come before the digest: a digest of the tree as it was before would
    // differ at the next opening and set off a needless import.
    legacyChanged = WriteBackLegacy();
    std::string digest;
    mainClip->CreateDigest(&digest);
    xmpObj.WriteStructField(kXMP_NS_XMP, "NativeDigests", kXMP_NS_XMP, "P2", digest,
                            kXMP_ReplaceExisting);
  }
  // Serialized only now, so that the packet carries the new digest.
  xmpObj.SerializePacket(&xmpPacket, PickSerializeOptions(), 0);

  // Both files are always replaced through a temporary file, whatever the caller asked for.
  RewriteSidecarText(BuildClipFilePath(rootPath, clipName, ".XMP"), parent->ioRef, xmpPacket,
                     "Failure opening P2 XMP file");
  if (!legacyChanged) return;

  // Clip files declare the schema-instance namespace on their root, whether they use it or not.
  XML_Node* carrier = mainClip->ClipContent();
  if (carrier == nullptr) carrier = mainClip->ClipMetadata();
  std::string xml;
  if (carrier != nullptr) {
    auto declaration = std::make_unique<XML_Node>(carrier, "xsi:", kRootNode);
    declaration->namespaceURI = kSchemaInstanceNS;
    // Counts the colon, as the prefix lengths in this tree do.
    declaration->prefixLength = 4;
    carrier->attributes.push_back(std::move(declaration));
    mainClip->SerializeXML(&xml);
    // The declaration is there for the output only; taking it off again keeps later saves from
    // adding a second one.
    carrier->attributes.pop_back();
  } else {
    mainClip->SerializeXML(&xml);
  }
  RewriteSidecarText(BuildClipFilePath(rootPath, clipName, ".XML"), nullptr, xml,
                     "Failure opening P2 legacy XML file");
}

void P2_MetaHandler::WriteTempFile(XMP_IO* /*tempRef*/) {
  // UpdateFile replaces each of the clip's files itself, so there is no single temporary copy to
  // fill.
  throw XMP_Error(kXMPErr_InternalFailure, "P2_MetaHandler::WriteTempFile should not be called");
}
