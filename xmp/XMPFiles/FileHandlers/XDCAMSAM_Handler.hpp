// XDCAM discs in their PROAV layout: <root>\PROAV holds INDEX.XML, DISCMETA.XML and DISCINFO.XML
// (and no MEDIAPRO.XML, which marks the file-access layout), each clip has its own folder in
// PROAV\CLPR (<clip>M01.XML, the side-car <clip>M01.XMP, <clip>C01.SMI and the track files), and
// edit lists live in PROAV\EDTR\E<four digits>\. A clip is opened by its logical path (the root
// and the clip name) or by any of its files.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "XMPFiles/FileHandlers/XDCAM_Handler.hpp"

class XDCAMSAM_MetaHandler : public XDCAM_MetaHandler {
 public:
  using XDCAM_MetaHandler::XDCAM_MetaHandler;

  void GetAssociatedResources(std::vector<std::string>* resourceList) override;

  bool MakeClipFilePath(std::string* path, XMP_StringPtr suffix, bool checkFile) override;
  void SetPathVariables(const std::string& filePath) override;
  bool GetClipUmid(std::string* umid) override;

  // The edit lists of EDTR that refer to the clip; true when any was appended.
  bool AddEditListResources(std::vector<std::string>* resourceList);
};

bool XDCAMSAM_CheckFormat(XMP_FileFormat format, const std::string& rootPath,
                          const std::string& gpName, const std::string& parentName,
                          const std::string& leafName, XMPFiles* parent);
std::unique_ptr<XMPFileHandler> XDCAMSAM_MakeHandler(XMPFiles* parent);
