// One clip that an HDV camcorder or recorder wrote into VIDEO\HVR below a root: its video files,
// its binary index file (".IDX") with one entry per clip, the recording's "tracks.dat", and the
// side-car XMP this handler keeps beside them. The clip's index entry is its legacy metadata,
// imported into XMP when the XMP is read and never written back.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "XMPFiles/FormatSupport/FolderListing.hpp"

inline constexpr XMP_OptionBits kSonyHDV_HandlerFlags = kFolderHandlerFlags;

class SonyHDV_MetaHandler : public FolderHandler {
 public:
  explicit SonyHDV_MetaHandler(XMPFiles* parent);

  bool GetFileModDate(DateTimeRecord* modDate) override;
  void FillMetadataFiles(std::vector<std::string>* metadataFiles) override;
  void GetAssociatedResources(std::vector<std::string>* resourceList) override;
  bool IsMetadataWritable() override;
  void CacheFileData() override;
  void ProcessXMP() override;
  void UpdateFile(bool doSafeUpdate) override;
  void WriteTempFile(XMP_IO* tempRef) override;

  // <root>\<clip> for a file inside VIDEO\HVR; any other path as it is.
  static std::string SplitRootAndClip(const std::string& filePath);
  // The clip's name up to its second '_', followed by '_': what all files of one recording share.
  static std::string FamilyPrefix(const std::string& clipName);
  // <root>\VIDEO\HVR\<clip>.IDX, or else the first index file of the clip's recording.
  static bool FindIndexFile(std::string* indexPath, const std::string& rootPath,
                            const std::string& clipName);
  // Finds the clip's entry in the index. With digestBytes, appends the header and the entry to
  // them; with an XMP object, imports the entry into it and sets *found. A clip name that is not
  // 25 characters long, a missing or short index, or no entry of the clip answer false.
  static bool ParseIndexFile(const std::string& indexPath, const std::string& clipName,
                             TXMPMeta* xmp, bool* found, std::string* digestBytes,
                             bool digestFound);

  // <root>\VIDEO\HVR\<clip> followed by the suffix; true without the check, else whether it
  // exists.
  bool BuildClipFilePath(std::string* path, const char* suffix, bool checkExists) const;
  // The digest of the clip's index entry as 32 upper-case hexadecimal digits; empty without an
  // index file.
  void ComputeLegacyDigest(std::string* digest) const;

  const std::string& RootPath() const { return rootPath; }
  const std::string& ClipName() const { return clipName; }

 private:
  std::string rootPath;
  std::string clipName;
};

bool SonyHDV_CheckFormat(XMP_FileFormat format, const std::string& rootPath,
                         const std::string& gpName, const std::string& parentName,
                         const std::string& leafName, XMPFiles* parent);
std::unique_ptr<XMPFileHandler> SonyHDV_MakeHandler(XMPFiles* parent);
