// The values of a WAVE file's 'cart' chunk, the broadcast cart chunk: fixed-width text fields, a
// level reference, eight post timers, a URL and a zero-terminated tag text of any length.
#pragma once

#include "XMPFiles/FormatSupport/IFF/IMetadata.hpp"

namespace IFF_RIFF {

class CartMetadata : public IMetadata {
 public:
  enum {
    kVersion = 0,
    kTitle,
    kArtist,
    kCutID,
    kClientID,
    kCategory,
    kClassification,
    kOutCue,
    kStartDate,
    kStartTime,
    kEndDate,
    kEndTime,
    kProducerAppID,
    kProducerAppVersion,
    kUserDef,
    kURL,
    kTagText,         // 16
    kLevelReference,  // 17, XMP_Int32
    kPostTimer,       // 18, eight StoredCartTimer
  };

  struct StoredCartTimer {
    XMP_Uns32 usage;  // four characters as a big-endian number
    XMP_Uns32 value;
    bool operator==(const StoredCartTimer&) const = default;
  };
  static constexpr size_t kTimerCount = 8;
  static constexpr XMP_Uns64 kFixedSize = 2048;

  // A body above 1,000,000,000 bytes: 108 "Not a valid Cart chunk". Shorter bodies read as if
  // zero-extended to the fixed part.
  void parseChunkBytes(const XMP_Uns8* chunkData, XMP_Uns64 size) override;
  std::vector<XMP_Uns8> buildChunkBytes() override;
  bool isNullValue(XMP_Uns32 id, const ValueObject& value) const override;

  void setCartTimers(XMP_Uns32 id, const StoredCartTimer* timers, size_t count) {
    setArray(id, timers, count);
  }
};

}  // namespace IFF_RIFF
