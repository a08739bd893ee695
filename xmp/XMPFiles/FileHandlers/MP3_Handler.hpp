// MP3 files: the XMP packet lives in an ID3v2 private frame owned "XMP", and seventeen kinds of
// ID3v2 text frames are reconciled with XMP properties. A trailing ID3v1 tag is imported when the
// file has no ID3v2 frames and is rewritten for changed values. The new tag is written over the old
// one when it fits its space; otherwise the file is rewritten through a temporary copy with the
// audio behind a larger tag.
#pragma once

#include <map>
#include <memory>
#include <vector>

#include "XMPFiles/FormatSupport/ID3_Support.hpp"
#include "XMPFiles/XMPFileHandler.hpp"

inline constexpr XMP_OptionBits kMP3_HandlerFlags =
    kXMPFiles_CanInjectXMP | kXMPFiles_CanExpand | kXMPFiles_PrefersInPlace |
    kXMPFiles_CanReconcile | kXMPFiles_AllowsOnlyXMP | kXMPFiles_ReturnsRawPacket;

class MP3_MetaHandler : public XMPFileHandler {
 public:
  explicit MP3_MetaHandler(XMPFiles* parent);

  void CacheFileData() override;
  void ProcessXMP() override;
  void UpdateFile(bool doSafeUpdate) override;
  void WriteTempFile(XMP_IO* tempRef) override;

 private:
  XMP_Uns32 XMPFrameID() const;
  // The new tag: header, active frames and padding, from offset 0 of the file.
  void WriteTag(XMP_IO* file);
  // Sets every reconciled frame and the XMP frame from the XMP.
  void ExportFrames();
  // Whether the property still holds what the import left in it; never before an import.
  bool KeptAsRead(XMP_StringPtr ns, XMP_StringPtr name) const;
  // Whether the import, rather than the packet, gave the property its value.
  bool ImportedFromFile(XMP_StringPtr ns, XMP_StringPtr name) const;
  // Writes the ID3v1 tag at the end of the file, keeping the bytes of the fields whose XMP the
  // caller left as read; a file without one gets one only for a changed value.
  void WriteID3v1(XMP_IO* file, const ID3Tags::ID3v1Tag& fromXMP) const;

  XMP_Uns8 tagHeader[ID3Tags::kTagHeaderSize] = {};
  XMP_Uns8 majorVersion = 3;
  bool hasID3Tag = false;
  bool hasExtHeader = false;
  XMP_Int64 extHeaderSize = 0;
  XMP_Int64 oldTagSize = 0;
  XMP_Int64 oldPadding = 0;
  XMP_Int64 newTagSize = 0;
  XMP_Int64 newPadding = 0;
  XMP_Int64 newFramesSize = 0;
  std::vector<std::unique_ptr<ID3Tags::ID3v2Frame>> frames;  // in file order, new ones last
  std::map<XMP_Uns32, ID3Tags::ID3v2Frame*> framesMap;       // the frame each id is written to
  // The XMP of the packet alone, and after the import; a reconciling update measures against them.
  TXMPMeta packetXMP;
  TXMPMeta importedXMP;
  bool hasImport = false;
};

// An MP3 without an ID3v2 tag is taken only when the caller or the extension named the format.
bool MP3_CheckFormat(XMP_FileFormat format, XMP_StringPtr filePath, XMP_IO* fileRef,
                     XMPFiles* parent);
std::unique_ptr<XMPFileHandler> MP3_MakeHandler(XMPFiles* parent);
