// The common base of the XDCAM clip handlers. A clip keeps its XMP in a side-car file beside its
// essence and its camera metadata in a NonRealTimeMeta document. The base reads the side-car,
// imports the camera values when they changed since the last update (a digest of them is kept in
// the XMP), keeps the parsed camera document for the write-back, and on update rewrites the
// side-car and, when the XMP changed a value it carries, the camera document. The derived
// handlers know the folder layouts: where the clip's files are and which files belong to it.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "XMPFiles/FormatSupport/FolderListing.hpp"
#include "xmpcore/XMLParserAdapter.hpp"

inline constexpr XMP_OptionBits kXDCAM_HandlerFlags =
    kXMPFiles_CanInjectXMP | kXMPFiles_CanExpand | kXMPFiles_CanRewrite | kXMPFiles_PrefersInPlace |
    kXMPFiles_CanReconcile | kXMPFiles_AllowsOnlyXMP | kXMPFiles_ReturnsRawPacket |
    kXMPFiles_HandlerOwnsFile | kXMPFiles_AllowsSafeUpdate | kXMPFiles_FolderBasedFormat;

// The texts by which the handlers of the XDCAM family tell themselves apart: the field of
// xmp:NativeDigests that holds their digest, and their error messages.
struct XDCAM_HandlerTexts {
  XMP_StringPtr digestField;
  XMP_StringPtr clientManagedIO;
  XMP_StringPtr sidecarOpenFailure;
  XMP_StringPtr sidecarTooLarge;
  XMP_StringPtr sidecarCreateFailure;
  XMP_StringPtr legacyOpenFailure;
  XMP_StringPtr writeTempFile;
};

class XDCAM_MetaHandler : public FolderHandler {
 public:
  explicit XDCAM_MetaHandler(XMPFiles* parent);

  // The newest modification of MEDIAPRO.XML, the camera document and the side-car.
  bool GetFileModDate(DateTimeRecord* modDate) override;
  // The side-car first, then the camera document.
  void FillMetadataFiles(std::vector<std::string>* metadataFiles) override;
  void GetAssociatedResources(std::vector<std::string>* /*resourceList*/) override {}
  // Whether the side-car can be written (or created) and the camera document written.
  bool IsMetadataWritable() override;
  void CacheFileData() override;
  void ProcessXMP() override;
  void UpdateFile(bool doSafeUpdate) override;
  void WriteTempFile(XMP_IO* tempRef) override;

  // The layout's hooks. MakeClipFilePath gives the path of a file in the clip's folder (the
  // clip name followed by the suffix) and, with checkFile, whether it exists. SetPathVariables
  // fills the paths from the opened path; it runs once, in the factory.
  virtual bool MakeClipFilePath(std::string* /*path*/, XMP_StringPtr /*suffix*/,
                                bool /*checkFile*/) {
    return false;
  }
  virtual void SetPathVariables(const std::string& /*filePath*/) {}
  virtual bool ImportMediaproTitle(TXMPMeta* /*meta*/, const std::string& /*clipUMID*/,
                                   bool /*digestFound*/) {
    return false;
  }
  virtual bool GetClipUmid(std::string* /*umid*/) { return false; }

  virtual bool BuildMediaproPath(std::string* path, bool checkFile) const;
  // True when a SMIL file at the path refers to the clip by its UMID.
  static bool ReadSmilReferences(const std::string& clipUMID, const std::string& smilPath);

  std::string rootPath;
  std::string clipName;
  std::string sidecarPath;
  std::string legacyXMLPath;
  std::string legacyNS;
  // The parsed camera document, kept from ProcessXMP to UpdateFile when the clip is open for
  // update; legacyRoot is its NonRealTimeMeta element.
  std::unique_ptr<XMLParserAdapter> expat;
  XML_Node* legacyRoot = nullptr;

 protected:
  XDCAM_MetaHandler(XMPFiles* parent, const XDCAM_HandlerTexts& texts);

  // Imports the camera values into xmpObj; true when something was imported.
  virtual bool ImportLegacyMetadata(bool digestFound);

  // The umid attribute of the SMIL file at the path, else the umidRef of the camera document's
  // TargetMaterial. Never raises.
  bool ReadClipUmid(const std::string& smilPath, std::string* umid) const;

  // Raises 117 with the message through the file's error callback: a clip without the named
  // file cannot be handled.
  [[noreturn]] void ReportMissingClipFile(XMP_StringPtr message) const;

 private:
  const XDCAM_HandlerTexts& texts_;
};
