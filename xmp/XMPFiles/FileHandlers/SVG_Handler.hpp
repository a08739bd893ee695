// SVG drawings, plain or gzip-compressed. The XMP packet lives in the root's metadata child,
// between two "xpacket" instructions, as an x:xmpmeta element or as a bare rdf:RDF element. The
// root's title and desc children are reconciled with dc:title and dc:description ("x-default"):
// reading, the element text wins; writing, the elements follow the XMP. A packet of the same
// length is written in place; anything else rewrites the file around the recorded offsets.
#pragma once

#include <zlib.h>

#include <memory>
#include <string>

#include "XMPFiles/FormatSupport/SVG_Adapter.hpp"
#include "XMPFiles/XMPFileHandler.hpp"

inline constexpr XMP_OptionBits kSVG_HandlerFlags =
    kXMPFiles_CanInjectXMP | kXMPFiles_CanExpand | kXMPFiles_CanRewrite | kXMPFiles_PrefersInPlace |
    kXMPFiles_CanReconcile | kXMPFiles_ReturnsRawPacket | kXMPFiles_AllowsSafeUpdate;

class SVG_MetaHandler : public XMPFileHandler {
 public:
  explicit SVG_MetaHandler(XMPFiles* parent);
  ~SVG_MetaHandler() override;

  void CacheFileData() override;
  void ProcessXMP() override;
  XMP_OptionBits PickSerializeOptions() override { return kXMP_UseCanonicalFormat; }
  void UpdateFile(bool doSafeUpdate) override;
  void WriteTempFile(XMP_IO* tempRef) override;

 private:
  // Sets titleChanged and descChanged when the elements no longer follow the XMP; never clears.
  void DetectChanges();
  // Replaces the file by a temporary one that the writer fills.
  template <typename Writer>
  void ReplaceThroughTemp(Writer&& writer);

  std::unique_ptr<SVG_Adapter> tracker;
  XML_Node* svgNode = nullptr;  // in the tracker's tree
  bool titleChanged = false;
  bool descChanged = false;
  bool isCompressed = false;
  std::string inflated;    // the whole drawing, when compressed
  gz_header gzipHeader{};  // as read; a rewrite carries it on
};

bool SVG_CheckFormat(XMP_FileFormat format, XMP_StringPtr filePath, XMP_IO* fileRef,
                     XMPFiles* parent);
std::unique_ptr<XMPFileHandler> SVG_MakeHandler(XMPFiles* parent);
