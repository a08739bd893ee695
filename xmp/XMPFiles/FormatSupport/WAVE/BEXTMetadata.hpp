// The values of a WAVE file's 'bext' chunk, the broadcast extension: fixed-width text fields, a
// time reference in samples, a version, a 64-byte UMID and a coding history of any length.
#pragma once

#include "XMPFiles/FormatSupport/IFF/IMetadata.hpp"

namespace IFF_RIFF {

class BEXTMetadata : public IMetadata {
 public:
  enum {
    kDescription = 0,          // string, 256 bytes
    kOriginator = 1,           // string, 32 bytes
    kOriginatorReference = 2,  // string, 32 bytes
    kOriginationDate = 3,      // string, 10 bytes
    kOriginationTime = 4,      // string, 8 bytes
    kTimeReference = 5,        // XMP_Uns64
    kVersion = 6,              // XMP_Uns16
    kUMID = 7,                 // bytes, 64 written
    kCodingHistory = 8,        // string
  };
  static constexpr XMP_Uns64 kFixedSize = 602;

  // A body shorter than the fixed part: 108 "Not a valid BEXT chunk".
  void parseChunkBytes(const XMP_Uns8* chunkData, XMP_Uns64 size) override;
  std::vector<XMP_Uns8> buildChunkBytes() override;
  bool isNullValue(XMP_Uns32 id, const ValueObject& value) const override;

  void setByteArray(XMP_Uns32 id, const XMP_Uns8* bytes, size_t count) {
    setArray(id, bytes, count);
  }
};

}  // namespace IFF_RIFF
