// XDCAM discs and decks in file access mode: a disc root of any name holding DISCMETA.XML and
// MEDIAPRO.XML, with the clips in its "Clip" folder (<clip>.MXF, <clip>M01.XML and the side-car),
// proxies in "Sub", local SMIL files in "Local", edit lists and takes in "Edit" and "Take", and
// planning metadata under "General\Sony\Planning". A clip is opened by its logical path (the disc
// root and the clip name) or by any of its files in Clip, Sub or Local.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "XMPFiles/FileHandlers/XDCAM_Handler.hpp"

class XDCAMFAM_MetaHandler : public XDCAM_MetaHandler {
 public:
  using XDCAM_MetaHandler::XDCAM_MetaHandler;

  void GetAssociatedResources(std::vector<std::string>* resourceList) override;

  bool MakeClipFilePath(std::string* path, XMP_StringPtr suffix, bool checkFile) override;
  void SetPathVariables(const std::string& filePath) override;
  bool ImportMediaproTitle(TXMPMeta* meta, const std::string& clipUMID, bool digestFound) override;
  bool GetClipUmid(std::string* umid) override;

  // <root>\Local\<clip> followed by "I01.PPN" (kind 0) or "S01.SMI" (kind 1); false for any
  // other kind.
  bool BuildLocalFilePath(std::string* path, int kind, bool checkFile) const;
  // The SMIL files of the folder that refer to the clip; true when any was appended.
  bool AddSmilResources(std::vector<std::string>* resourceList, const std::string& folder);
  // The planning files of the folder that name the clip; true when any was appended.
  bool AddXMLResources(std::vector<std::string>* resourceList, const std::string& folder);
  static bool ReadPlanningUmids(const std::string& clipUMID, const std::string& planningPath);

  bool noIndexFile = false;  // the disc has no INDEX.XML

 private:
  // The referring files of a folder whose names pass the filter, tested by the reader.
  bool AddReferringFiles(std::vector<std::string>* resourceList, const std::string& folder,
                         bool (*nameFits)(const std::string&),
                         bool (*refersTo)(const std::string&, const std::string&));
  // Edit lists or takes: each SMIL file that refers to the clip, with the NonRealTimeMeta files
  // of its name beside it; the folder itself when there are none. The letter numbers the files.
  void AddEditResources(std::vector<std::string>* resourceList, const std::string& folder,
                        char letter);
};

bool XDCAMFAM_CheckFormat(XMP_FileFormat format, const std::string& rootPath,
                          const std::string& gpName, const std::string& parentName,
                          const std::string& leafName, XMPFiles* parent);
std::unique_ptr<XMPFileHandler> XDCAMFAM_MakeHandler(XMPFiles* parent);
