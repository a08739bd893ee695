// One clip of a P2 card. Below the card root, CONTENTS\CLIP holds the clip's XML file and the
// side-car XMP this handler keeps beside it; the essence lies in the other folders of CONTENTS.
// The clip XML is the clip's legacy metadata: imported into XMP when the XMP is read, and the
// title, first creator and some start timecodes written back into it when the XMP is saved.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "XMPFiles/FormatSupport/FolderListing.hpp"
#include "XMPFiles/FormatSupport/P2_Support.hpp"

inline constexpr XMP_OptionBits kP2_HandlerFlags = kFolderHandlerFlags;

class P2_MetaHandler : public FolderHandler {
 public:
  explicit P2_MetaHandler(XMPFiles* parent);

  void GetAssociatedResources(std::vector<std::string>* resourceList) override;
  bool IsMetadataWritable() override;
  void CacheFileData() override;
  void ProcessXMP() override;
  void UpdateFile(bool doSafeUpdate) override;
  void WriteTempFile(XMP_IO* tempRef) override;

  // <root>\<clip> for a file inside the layout (an audio or voice track loses its number); any
  // other path as it is.
  static std::string SplitRootAndClip(const std::string& filePath);
  // <root>\CONTENTS\CLIP\<clip> followed by the suffix.
  static std::string BuildClipFilePath(const std::string& root, const std::string& clip,
                                       const char* suffix);

  // Changes the frame field (after the last ':') of a timecode: halved or doubled, written with
  // at least two digits. False, with the text unchanged, when there is no frame field of one or
  // two digits.
  static bool AdjustTimecodeFrames(std::string* timecode, bool halve);

  const std::string& RootPath() const { return rootPath; }
  const std::string& ClipName() const { return clipName; }

 private:
  // The clip XML's values, imported when the XMP has no stored digest of them or one that
  // differs; digestFound tells the latter, which lets them replace what the XMP has.
  void ImportLegacy(bool digestFound);
  void ImportDuration(bool digestFound);
  void ImportRelations(bool digestFound);
  void ImportAudioInfo(bool digestFound);
  void ImportVideoInfo(XML_Node* video, bool digestFound);
  void ImportStartTimecode(XML_Node* video, bool digestFound);
  void ImportGPSCoordinate(XML_Node* location, bool digestFound, const char* xmpName,
                           const char* legacyName);
  void ImportAltitude(XML_Node* location, bool digestFound);
  // Writes the title, first creator and start timecode into the main clip's tree; true when any
  // text changed.
  bool WriteBackLegacy();
  // The child of that name, made at the parent's front or end on a line of its own at the
  // indent level when it is missing.
  XML_Node* WriteLegacyChild(XML_Node* parent, const char* localName, int level, bool atFront);

  // True when the property is to be written: digestFound, or the XMP lacks it.
  bool Overrides(bool digestFound, const char* ns, const char* name) const;
  // A text element's value: always when not empty, else only where the XMP has none.
  void ImportText(XML_Node* parent, const char* legacyName, const char* ns, const char* name);
  const char* LegacyNS();

  std::string rootPath;
  std::string clipName;
  P2_ClipSet clipSet;
};

bool P2_IsKnownSubfolder(const std::string& name);
bool P2_CheckFormat(XMP_FileFormat format, const std::string& rootPath, const std::string& gpName,
                    const std::string& parentName, const std::string& leafName, XMPFiles* parent);
std::unique_ptr<XMPFileHandler> P2_MakeHandler(XMPFiles* parent);
