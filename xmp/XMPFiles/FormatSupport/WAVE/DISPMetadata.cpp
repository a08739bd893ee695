#include "XMPFiles/FormatSupport/WAVE/DISPMetadata.hpp"

#include <algorithm>

#include "XMPFiles/FormatSupport/IFF/IEndian.hpp"

namespace IFF_RIFF {

namespace {

constexpr XMP_Uns32 kTextType = 1;
constexpr XMP_Uns64 kTypeSize = 4;

}  // namespace

bool isTextDISP(const XMP_Uns8* chunkData, XMP_Uns64 size) {
  return size >= kTypeSize && LittleEndian::getInstance().loadUns32(chunkData) == kTextType;
}

void DISPMetadata::parseChunkBytes(const XMP_Uns8* chunkData, XMP_Uns64 size) {
  if (!isTextDISP(chunkData, size))
    throw XMP_Error(kXMPErr_BadFileFormat, "Not a valid DISP chunk");
  // The text as it is, a terminating zero or pad byte included.
  setStringValue(
      kTitle, std::string(reinterpret_cast<const char*>(chunkData) + kTypeSize, size - kTypeSize));
  clearChangedFlags();
}

std::vector<XMP_Uns8> DISPMetadata::buildChunkBytes() {
  if (!containsValue(kTitle)) throw XMP_Error(kXMPErr_InternalFailure, "Invalid buffer");
  const std::string& text = getStringValue(kTitle);
  // An odd text gets a zero byte after it, an even one no terminator.
  std::vector<XMP_Uns8> body(kTypeSize + text.size() + (text.size() % 2), 0);
  LittleEndian::getInstance().storeUns32(kTextType, body.data());
  std::copy(text.begin(), text.end(), body.begin() + kTypeSize);
  return body;
}

bool DISPMetadata::isNullValue(XMP_Uns32 /*id*/, const ValueObject& value) const {
  const auto* text = dynamic_cast<const TValueObject<std::string>*>(&value);
  return text != nullptr && text->mValue.empty();
}

}  // namespace IFF_RIFF
