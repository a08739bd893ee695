// The text of a WAVE file's 'DISP' chunk of type 1, a display title.
#pragma once

#include "XMPFiles/FormatSupport/IFF/IMetadata.hpp"

namespace IFF_RIFF {

// Whether a DISP body holds text: at least four bytes and type 1.
bool isTextDISP(const XMP_Uns8* chunkData, XMP_Uns64 size);

class DISPMetadata : public IMetadata {
 public:
  enum { kTitle = 0 };

  // A body that is not text: 108 "Not a valid DISP chunk".
  void parseChunkBytes(const XMP_Uns8* chunkData, XMP_Uns64 size) override;
  std::vector<XMP_Uns8> buildChunkBytes() override;
  bool isNullValue(XMP_Uns32 id, const ValueObject& value) const override;
};

}  // namespace IFF_RIFF
