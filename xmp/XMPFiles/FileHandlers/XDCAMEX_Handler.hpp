// XDCAM EX memory cards: <root>\BPAV holds MEDIAPRO.XML (the card's MediaProfile) and CUEUP.XML,
// each clip has its own folder in BPAV\CLPR (<clip>.MP4, <clip>.SMI, <clip>M01.XML and the
// side-car <clip>M01.XMP), and takes that join clips live in BPAV\TAKR\<prefix>, where <prefix>
// is the clip name up to its last '_'. A clip is opened by its logical path (the card root and
// the clip name) or by any file in its folder. Besides the NonRealTimeMeta values the XMP takes
// the clip's material from MEDIAPRO.XML: its UMID as dc:relation, and from its SMIL name and its
// own NonRealTimeMeta the shot name and the duration.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "XMPFiles/FileHandlers/XDCAM_Handler.hpp"

class XDCAMEX_MetaHandler : public XDCAM_MetaHandler {
 public:
  // Takes over the clip path that the check left, or derives it from the opened path.
  explicit XDCAMEX_MetaHandler(XMPFiles* parent);

  // The side-car, the clip's NonRealTimeMeta and MEDIAPRO.XML.
  void FillMetadataFiles(std::vector<std::string>* metadataFiles) override;
  void GetAssociatedResources(std::vector<std::string>* resourceList) override;

  bool MakeClipFilePath(std::string* path, XMP_StringPtr suffix, bool checkFile) override;
  bool BuildMediaproPath(std::string* path, bool checkFile) const override;

  // <card root>\<clip> for a file in a clip folder; any other path is taken as such a path.
  static std::string SplitRootAndClip(const std::string& filePath);
  // The UMID and URI of the MEDIAPRO.XML material that has a component of the clip's UMID; both
  // empty when there is none.
  void ReadMediaproMaterial(const std::string& clipUMID, std::string* materialUMID,
                            std::string* materialURI) const;
  // The Duration of the NonRealTimeMeta beside the material's SMIL file; empty when unknown.
  std::string ReadClipDuration(const std::string& materialURI) const;
  // The files of one clip folder of CLPR.
  static void AddClipFolderResources(std::vector<std::string>* resourceList,
                                     const std::string& clprPath, const std::string& folderName);

 protected:
  bool ImportLegacyMetadata(bool digestFound) override;
};

bool XDCAMEX_CheckFormat(XMP_FileFormat format, const std::string& rootPath,
                         const std::string& gpName, const std::string& parentName,
                         const std::string& leafName, XMPFiles* parent);
std::unique_ptr<XMPFileHandler> XDCAMEX_MakeHandler(XMPFiles* parent);
