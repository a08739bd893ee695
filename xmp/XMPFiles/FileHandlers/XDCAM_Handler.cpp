#include "XMPFiles/FileHandlers/XDCAM_Handler.hpp"

#include "XMPFiles/FormatSupport/XDCAM_Support.hpp"
#include "XMPFiles/XMPFiles.hpp"
#include "xmpcore/TXMPUtility.hpp"
#include "xmpcore/XMPFiles_IO.hpp"

using namespace XDCAM_Support;

namespace {

// A side-car is a text file of a few kilobytes; anything this long is not one.
constexpr XMP_Int64 kMaxSidecarSize = 100 * 1024 * 1024;

const XDCAM_HandlerTexts kXDCAMTexts = {
    "XDCAM",
    "XDCAM cannot be used with client-managed I/O",
    "XDCAM XMP file open failure",
    "XDCAM XMP is outrageously large",
    "Failure opening XDCAM XMP file",
    "Failure opening XDCAM XML file",
    "XDCAM_MetaHandler::WriteTempFile should not be called",
};

}  // namespace

XDCAM_MetaHandler::XDCAM_MetaHandler(XMPFiles* parent) : XDCAM_MetaHandler(parent, kXDCAMTexts) {}

XDCAM_MetaHandler::XDCAM_MetaHandler(XMPFiles* parent, const XDCAM_HandlerTexts& texts)
    : FolderHandler(parent), texts_(texts) {
  handlerFlags = kXDCAM_HandlerFlags;
  stdCharForm = kXMP_Char8Bit;
}

bool XDCAM_MetaHandler::GetFileModDate(DateTimeRecord* modDate) {
  std::string mediaproPath;
  BuildMediaproPath(&mediaproPath, false);
  bool found = false;
  DateTimeRecord newest{};
  for (const std::string* path : {&mediaproPath, &legacyXMLPath, &sidecarPath}) {
    DateTimeRecord date{};
    if (!Host_IO::PathExists(path->c_str()) || !Host_IO::ModifyDate(path->c_str(), &date)) {
      continue;
    }
    if (!found || TXMPUtility::CompareDates(newest, date) < 0) newest = date;
    found = true;
  }
  if (found && modDate != nullptr) *modDate = newest;
  return found;
}

void XDCAM_MetaHandler::FillMetadataFiles(std::vector<std::string>* metadataFiles) {
  metadataFiles->push_back(sidecarPath);
  metadataFiles->push_back(legacyXMLPath);
}

bool XDCAM_MetaHandler::IsMetadataWritable() {
  std::vector<std::string> files;
  FillMetadataFiles(&files);
  // Both are asked, so that a missing side-car is probed for creation either way.
  const bool sidecarWritable = Host_IO::Writable(files[0].c_str(), true);
  const bool legacyWritable = Host_IO::Writable(files[1].c_str(), false);
  return sidecarWritable && legacyWritable;
}

void XDCAM_MetaHandler::CacheFileData() {
  if (parent->filePath.empty()) throw XMP_Error(kXMPErr_InternalFailure, texts_.clientManagedIO);
  // A handler chosen without its check may find the opened clip file held open for it; the
  // handler reads its files itself, and the side-car takes the file object's I/O slot.
  parent->CloseLocalFile();
  if (!Host_IO::PathExists(sidecarPath.c_str())) return;

  const bool readOnly = (parent->openFlags & OpenForUpdate) == 0;
  std::unique_ptr<XMPFiles_IO> file = New_XMPFiles_IO(sidecarPath.c_str(), readOnly);
  if (file == nullptr) throw XMP_Error(kXMPErr_InternalFailure, texts_.sidecarOpenFailure);
  XMPFiles_IO* sidecar = file.get();
  parent->ioRef = file.release();

  const XMP_Int64 length = sidecar->CurrentLength();
  if (length > kMaxSidecarSize) throw XMP_Error(kXMPErr_InternalFailure, texts_.sidecarTooLarge);
  xmpPacket.assign(static_cast<size_t>(length), ' ');
  sidecar->Seek(0, kXMP_SeekFromStart);
  sidecar->Read(xmpPacket.data(), static_cast<XMP_Uns32>(length), true);
  packetInfo.offset = 0;
  packetInfo.length = static_cast<XMP_Int32>(length);
  DescribePacket(xmpPacket, &packetInfo);
  containsXMP = true;
}

void XDCAM_MetaHandler::ProcessXMP() {
  if (processedXMP) return;
  processedXMP = true;
  if (containsXMP) {
    ParseFilePacket(parent, xmpPacket, &xmpObj);
  }

  // A missing or unreadable camera document is no error: the side-car alone gives the XMP.
  XMLDocument legacy = ParseXMLDocument(legacyXMLPath, "NonRealTimeMeta");
  expat = std::move(legacy.parser);
  if (legacy.root != nullptr) {
    legacyNS = legacy.root->namespaceURI;
    legacyRoot = legacy.root;
    std::string oldDigest;
    const bool digestFound = xmpObj.ReadStructField(kXMP_NS_XMP, "NativeDigests", kXMP_NS_XMP,
                                                    texts_.digestField, &oldDigest, nullptr);
    if (!digestFound || ComputeLegacyDigest(legacyRoot, legacyNS) != oldDigest) {
      if (ImportLegacyMetadata(digestFound)) containsXMP = true;
    }
  }
  if ((parent->openFlags & OpenForUpdate) == 0 || legacyRoot == nullptr) {
    legacyRoot = nullptr;
    expat.reset();
  }
}

bool XDCAM_MetaHandler::ImportLegacyMetadata(bool digestFound) {
  std::string umid;
  const bool imported =
      ImportNonRealTimeMeta(&xmpObj, *legacyRoot, legacyNS.c_str(), digestFound, &umid);
  const bool titled = ImportMediaproTitle(&xmpObj, umid, digestFound);
  return imported || titled;
}

void XDCAM_MetaHandler::UpdateFile(bool /*doSafeUpdate*/) {
  if (!needsUpdate) return;
  needsUpdate = false;

  const bool legacyChanged =
      legacyRoot != nullptr && WriteBackLegacyXML(legacyRoot, xmpObj, legacyNS.c_str());
  // Taken after the write-back, so that it describes the camera document as it will be on disk.
  xmpObj.WriteStructField(kXMP_NS_XMP, "NativeDigests", kXMP_NS_XMP, texts_.digestField,
                          ComputeLegacyDigest(legacyRoot, legacyNS), kXMP_ReplaceExisting);
  xmpObj.SerializePacket(&xmpPacket, PickSerializeOptions(), 0);

  // Both files are always replaced through a temporary file, whatever the close flags ask: a
  // failure half-way must not leave a truncated side-car or camera document.
  RewriteSidecarText(sidecarPath, parent->ioRef, xmpPacket, texts_.sidecarCreateFailure);
  if (legacyChanged) {
    std::string xml;
    expat->document.WriteXML(&xml);
    RewriteSidecarText(legacyXMLPath, nullptr, xml, texts_.legacyOpenFailure);
  }
}

void XDCAM_MetaHandler::WriteTempFile(XMP_IO* /*tempRef*/) {
  throw XMP_Error(kXMPErr_InternalFailure, texts_.writeTempFile);
}

bool XDCAM_MetaHandler::BuildMediaproPath(std::string* path, bool checkFile) const {
  *path = rootPath + "\\MEDIAPRO.XML";
  return !checkFile || Host_IO::PathExists(path->c_str());
}

bool XDCAM_MetaHandler::ReadSmilReferences(const std::string& clipUMID,
                                           const std::string& smilPath) {
  const XMLDocument smil = ParseXMLDocument(smilPath, "smil");
  const XML_Node* root = smil.root;
  if (root == nullptr) return false;

  const std::string& ns = root->namespaceURI;
  for (const XML_Node* body : ChildElements(*root, ns, "body")) {
    for (const XML_Node* par : ChildElements(*body, ns, "par")) {
      for (const XML_Node* ref : ChildElements(*par, ns, "ref")) {
        XMP_StringPtr src = ref->AttributeValue("src");
        if (src == nullptr) continue;
        // A reference names the clip by its UMID alone or behind a 15-character scheme such as
        // "urn:smpte:umid:".
        const std::string_view reference(src);
        if (reference == clipUMID || (reference.size() >= 16 && reference.substr(15) == clipUMID)) {
          return true;
        }
      }
    }
  }
  return false;
}

bool XDCAM_MetaHandler::ReadClipUmid(const std::string& smilPath, std::string* umid) const {
  try {
    const XMLDocument smil = ParseXMLDocument(smilPath, "smil");
    if (XMP_StringPtr value = smil.root != nullptr ? smil.root->AttributeValue("umid") : nullptr) {
      *umid = value;
      return true;
    }
    const XMLDocument legacy = ParseXMLDocument(legacyXMLPath, "NonRealTimeMeta");
    const XML_Node* target =
        legacy.root != nullptr
            ? legacy.root->FindChildElement(legacy.root->namespaceURI.c_str(), "TargetMaterial")
            : nullptr;
    if (target != nullptr && target->HasNoContent()) {
      if (XMP_StringPtr value = target->AttributeValue("umidRef")) {
        *umid = value;
        return true;
      }
    }
  } catch (const XMP_Error&) {
    // An unreadable file only means that the clip's UMID is unknown.
  }
  return false;
}

void XDCAM_MetaHandler::ReportMissingClipFile(XMP_StringPtr message) const {
  XMP_Error error(kXMPErr_FilePathNotAFile, message);
  GenericErrorCallback::ReportError(&parent->errorCallback, kXMPErrSev_FileFatal, error);
  throw error;  // a fatal report never returns; this keeps the promise if it ever did
}
