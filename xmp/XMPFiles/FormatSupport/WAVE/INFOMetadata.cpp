#include "XMPFiles/FormatSupport/WAVE/INFOMetadata.hpp"

#include <algorithm>

#include "XMPFiles/FormatSupport/IFF/IEndian.hpp"

namespace IFF_RIFF {

namespace {

constexpr XMP_Uns32 kType_INFO = FourCC("INFO");
constexpr XMP_Uns64 kItemHeaderSize = 8;

[[noreturn]] void NotValid() {
  throw XMP_Error(kXMPErr_BadFileFormat, "Not a valid LIST:INFO chunk");
}

}  // namespace

void INFOMetadata::parseChunkBytes(const XMP_Uns8* chunkData, XMP_Uns64 size) {
  if (chunkData == nullptr || size < 4) NotValid();
  const BigEndian& be = BigEndian::getInstance();
  if (be.loadUns32(chunkData) != kType_INFO) {
    throw XMP_Error(kXMPErr_InternalFailure,
                    "kXMPErr_InternalFailure \"Invalid LIST:INFO data\": type == kType_INFO");
  }
  XMP_Uns64 pos = 4;
  while (pos < size) {
    if (size - pos < kItemHeaderSize) {
      removeAllValues();
      NotValid();
    }
    const XMP_Uns32 id = be.loadUns32(chunkData + pos);
    const XMP_Uns32 itemSize = LittleEndian::getInstance().loadUns32(chunkData + pos + 4);
    if (itemSize > size - pos - kItemHeaderSize) {
      removeAllValues();
      NotValid();
    }
    if (itemSize > 0) {
      // The text as it is; a terminating zero stays part of the value.
      setStringValue(
          id,
          std::string(reinterpret_cast<const char*>(chunkData) + pos + kItemHeaderSize, itemSize));
    }
    pos += kItemHeaderSize + itemSize + (itemSize & 1);
  }
  clearChangedFlags();
}

std::vector<XMP_Uns8> INFOMetadata::buildChunkBytes() {
  // Each item: its header, the text, a terminating zero and a pad byte to an even size.
  XMP_Uns64 size = 4;
  for (const auto& [id, value] : mValues) {
    const XMP_Uns64 length = getStringValue(id).size();
    size += length - (length & 1) + 10;
  }
  std::vector<XMP_Uns8> body(size, 0);
  const BigEndian& be = BigEndian::getInstance();
  be.storeUns32(kType_INFO, body.data());
  XMP_Uns64 pos = 4;
  for (const auto& [id, value] : mValues) {
    const std::string& text = getStringValue(id);
    // An even text replaced since parsing counts its pad byte in its size; one read with its
    // terminator keeps the size of text and terminator.
    const XMP_Uns64 declared = text.size() + ((text.size() % 2 == 0 && value->mChanged) ? 2 : 1);
    be.storeUns32(id, body.data() + pos);
    LittleEndian::getInstance().storeUns32(static_cast<XMP_Uns32>(declared), body.data() + pos + 4);
    std::copy(text.begin(), text.end(), body.begin() + static_cast<std::ptrdiff_t>(pos + 8));
    pos += text.size() - (text.size() & 1) + 10;
  }
  return body;
}

bool INFOMetadata::isNullValue(XMP_Uns32 /*id*/, const ValueObject& value) const {
  const auto* text = dynamic_cast<const TValueObject<std::string>*>(&value);
  return text != nullptr && text->mValue.empty();
}

}  // namespace IFF_RIFF
