// Keeps the text chunks of an AIFF file and its XMP in step. The chunks are the masters of the
// four properties they map: a property whose chunk is missing leaves the XMP on import.
#pragma once

#include "XMPFiles/FormatSupport/IFF/IReconcile.hpp"

namespace IFF_RIFF {

class AIFFReconcile : public IReconcile {
 public:
  bool nativeToXMP(TXMPMeta& xmp, const MetadataList& metadata) override;
  bool xmpToNative(const MetadataList& metadata, TXMPMeta& xmp) override;
};

}  // namespace IFF_RIFF
