/*
 * Converts the body of a 'bext' chunk to separate values and back. Parsing takes fields from fixed
 * offsets and treats whatever follows the fixed part as coding history; building starts from a
 * zero-filled body and fills in the values that are present. Both directions share the same
 * offsets, so a change to them moves reading and writing together.
 */
#include "XMPFiles/FormatSupport/WAVE/BEXTMetadata.hpp"

#include <algorithm>
#include <cstring>

#include "XMPFiles/FormatSupport/IFF/IEndian.hpp"

namespace IFF_RIFF {

namespace {

struct TextField {
  XMP_Uns32 id;
  size_t offset;
  size_t width;
};

// Each field starts where the one before it ends, and the last ends at 330 + 8 = 338, where the
// time reference begins.
constexpr TextField kTextFields[] = {
    {BEXTMetadata::kDescription, 0, 256},          {BEXTMetadata::kOriginator, 256, 32},
    {BEXTMetadata::kOriginatorReference, 288, 32}, {BEXTMetadata::kOriginationDate, 320, 10},
    {BEXTMetadata::kOriginationTime, 330, 8},
};
constexpr size_t kTimeReferenceOffset = 338;
constexpr size_t kVersionOffset = 346;
constexpr size_t kUMIDOffset = 348;
constexpr size_t kUMIDSize = 64;

// Every line ends in CR LF: lone CRs and lone LFs are completed, pairs stay.
std::string NormalizeLineEnds(const std::string& text) {
  std::string normalized;
  for (size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (c == '\r') {
      normalized += "\r\n";
      // Skips the LF of a pair so that it is not completed a second time: CR LF gives one line
      // end, LF CR gives two.
      if (i + 1 < text.size() && text[i + 1] == '\n') ++i;
    } else if (c == '\n') {
      normalized += "\r\n";
    } else {
      normalized += c;
    }
  }
  return normalized;
}

}  // namespace

void BEXTMetadata::parseChunkBytes(const XMP_Uns8* chunkData, XMP_Uns64 size) {
  if (size < kFixedSize) throw XMP_Error(kXMPErr_BadFileFormat, "Not a valid BEXT chunk");
  const char* text = reinterpret_cast<const char*>(chunkData);
  if (size > kFixedSize) {
    setStringValue(kCodingHistory, std::string(text + kFixedSize, size - kFixedSize));
  }
  // Whole fields, padding included, so that an unchanged value is written back byte for byte.
  for (const TextField& field : kTextFields) {
    setStringValue(field.id, std::string(text + field.offset, field.width));
  }
  const LittleEndian& le = LittleEndian::getInstance();
  setUns64Value(kTimeReference, le.loadUns64(chunkData + kTimeReferenceOffset));
  setUns16Value(kVersion, le.loadUns16(chunkData + kVersionOffset));
  setByteArray(kUMID, chunkData + kUMIDOffset, kUMIDSize);
  // Comes after the last setter, so that values taken from the chunk do not count as edits.
  clearChangedFlags();
}

std::vector<XMP_Uns8> BEXTMetadata::buildChunkBytes() {
  std::string history;
  if (containsValue(kCodingHistory)) history = NormalizeLineEnds(getStringValue(kCodingHistory));
  std::vector<XMP_Uns8> body(kFixedSize + history.size(), 0);

  for (const TextField& field : kTextFields) {
    if (!containsValue(field.id)) continue;
    const std::string& value = getStringValue(field.id);
    // Without a zero byte, find gives npos and the size or the width decides. A 32-byte originator
    // holding ABC and zero padding gives 3; the other 29 bytes of the field are already zero.
    const size_t length = std::min({value.find('\0'), value.size(), field.width});
    std::memcpy(body.data() + field.offset, value.data(), length);
  }
  const LittleEndian& le = LittleEndian::getInstance();
  if (containsValue(kTimeReference)) {
    le.storeUns64(getUns64Value(kTimeReference), body.data() + kTimeReferenceOffset);
  }
  // The version is written even when no value is set, then as 1.
  le.storeUns16(containsValue(kVersion) ? getUns16Value(kVersion) : XMP_Uns16(1),
                body.data() + kVersionOffset);
  if (containsValue(kUMID)) {
    const std::vector<XMP_Uns8>& umid = getArray<XMP_Uns8>(kUMID);
    std::copy_n(umid.begin(), std::min(umid.size(), kUMIDSize), body.begin() + kUMIDOffset);
  }
  std::copy(history.begin(), history.end(), body.begin() + kFixedSize);
  return body;
}

bool BEXTMetadata::isNullValue(XMP_Uns32 id, const ValueObject& value) const {
  // Zero is a real time reference or version, so these are never null. For the other ids, an
  // object of an unexpected type fails the cast and counts as not null.
  switch (id) {
    case kTimeReference:
    case kVersion:
      return false;
    case kUMID: {
      const auto* bytes = dynamic_cast<const TArrayObject<XMP_Uns8>*>(&value);
      return bytes != nullptr && bytes->mArray.empty();
    }
    default: {
      const auto* text = dynamic_cast<const TValueObject<std::string>*>(&value);
      return text != nullptr && text->mValue.empty();
    }
  }
}

}  // namespace IFF_RIFF
