// SWF files, plain ("FWS") or with a zlib body ("CWS"). The XMP packet is the content of the
// Metadata tag, announced by the HasMetadata flag of the FileAttributes tag. The whole file is
// held in memory in its uncompressed form; an update edits it there (FileAttributes first, the
// Metadata tag right behind it) and writes it back whole, compressed again when it was.
#pragma once

#include <memory>
#include <string>

#include "XMPFiles/FormatSupport/SWF_Support.hpp"
#include "XMPFiles/XMPFileHandler.hpp"

inline constexpr XMP_OptionBits kSWF_HandlerFlags =
    kXMPFiles_CanInjectXMP | kXMPFiles_CanExpand | kXMPFiles_PrefersInPlace |
    kXMPFiles_AllowsOnlyXMP | kXMPFiles_ReturnsRawPacket;

class SWF_MetaHandler : public XMPFileHandler {
 public:
  explicit SWF_MetaHandler(XMPFiles* parent);

  void CacheFileData() override;
  void ProcessXMP() override;
  // A bare rdf:RDF element: no packet wrapper, no x:xmpmeta element.
  XMP_OptionBits PickSerializeOptions() override {
    return kXMP_OmitPacketWrapper | kXMP_OmitAllFormatting | kXMP_OmitXMPMetaElement;
  }
  void UpdateFile(bool doSafeUpdate) override;
  void WriteTempFile(XMP_IO* tempRef) override;

 private:
  // Puts FileAttributes first, with HasMetadata set where it has content.
  void MakeFileAttributesFirst();
  void WriteWhole();

  bool isCompressed = false;
  bool hasFileAttributes = false;
  bool hasMetadata = false;
  bool brokenSWF = false;  // the tag walk met a tag that does not fit in the data
  XMP_Uns32 expandedSize = 0;
  XMP_Uns32 firstTagOffset = 0;
  std::string expandedSWF;  // the whole file uncompressed, headed "FWS"
  SWF_IO::TagInfo fileAttributesTag;
  SWF_IO::TagInfo metadataTag;
};

// True for the "FWS" and "CWS" signatures; the version is not looked at.
bool SWF_CheckFormat(XMP_FileFormat format, XMP_StringPtr filePath, XMP_IO* fileRef,
                     XMPFiles* parent);
std::unique_ptr<XMPFileHandler> SWF_MakeHandler(XMPFiles* parent);
