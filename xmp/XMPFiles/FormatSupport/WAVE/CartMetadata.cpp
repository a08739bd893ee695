/*
 * Converts the body of a cart chunk to values and back: text fields, a level reference and timers
 * at fixed offsets, then a tag text of free length. A short body is first extended with zeros, so
 * one set of offsets serves every accepted size. Building starts from a zero-filled body, where an
 * absent fixed field stays zero. The text loops use the id as index into the offset table, so ids
 * and table must keep the same order.
 */
#include "XMPFiles/FormatSupport/WAVE/CartMetadata.hpp"

#include <algorithm>
#include <cstring>

#include "XMPFiles/FormatSupport/IFF/IEndian.hpp"

namespace IFF_RIFF {

namespace {

struct TextField {
  size_t offset;
  size_t width;
};

// Ids 0 to 15 in order.
constexpr TextField kTextFields[] = {
    {0, 4},    {4, 64},  {68, 64},  {132, 64}, {196, 64}, {260, 64}, {324, 64}, {388, 64},
    {452, 10}, {462, 8}, {470, 10}, {480, 8},  {488, 64}, {552, 64}, {616, 64}, {1024, 1024},
};
constexpr size_t kLevelReferenceOffset = 680;
constexpr size_t kPostTimerOffset = 684;
constexpr XMP_Uns64 kMaxBodySize = 1000000000;

// The field's text: up to its first zero byte, at most its width.
std::string FieldText(const XMP_Uns8* bytes, size_t width) {
  const char* text = reinterpret_cast<const char*>(bytes);
  return std::string(text, std::find(text, text + width, '\0'));
}

}  // namespace

void CartMetadata::parseChunkBytes(const XMP_Uns8* chunkData, XMP_Uns64 size) {
  if (size > kMaxBodySize) throw XMP_Error(kXMPErr_BadFileFormat, "Not a valid Cart chunk");
  std::vector<XMP_Uns8> extended;
  const XMP_Uns8* fixed = chunkData;
  // With 600 bytes, the text field at 552 keeps the 48 bytes that are present, the one at 616 is
  // empty, and the level reference at 680 reads 0.
  if (size < kFixedSize) {
    extended.assign(kFixedSize, 0);
    std::copy_n(chunkData, size, extended.begin());
    fixed = extended.data();
  }

  const LittleEndian& le = LittleEndian::getInstance();
  setInt32Value(kLevelReference,
                static_cast<XMP_Int32>(le.loadUns32(fixed + kLevelReferenceOffset)));
  StoredCartTimer timers[kTimerCount];
  for (size_t i = 0; i < kTimerCount; ++i) {
    // The two halves of an entry differ in byte order. For i = 2 the entry starts at 684 + 16 =
    // 700, with a big-endian usage there and a little-endian value at 704.
    const XMP_Uns8* entry = fixed + kPostTimerOffset + 8 * i;
    timers[i] = {BigEndian::getInstance().loadUns32(entry), le.loadUns32(entry + 4)};
  }
  setCartTimers(kPostTimer, timers, kTimerCount);
  if (size > kFixedSize) {
    setStringValue(kTagText, FieldText(chunkData + kFixedSize, size - kFixedSize));
  }
  for (XMP_Uns32 id = kVersion; id <= kURL; ++id) {
    const TextField& field = kTextFields[id];
    const std::string text = FieldText(fixed + field.offset, field.width);
    // An empty field sets no value, while the level reference and the timers are set even when
    // they are zero.
    if (!text.empty()) setStringValue(id, text);
  }
  clearChangedFlags();
}

std::vector<XMP_Uns8> CartMetadata::buildChunkBytes() {
  // One byte more than the text for its closing zero, which the zero fill supplies: a 3-character
  // text takes 4 bytes.
  const size_t tagLength = containsValue(kTagText) ? getStringValue(kTagText).size() + 1 : 0;
  std::vector<XMP_Uns8> body(kFixedSize + tagLength, 0);
  const LittleEndian& le = LittleEndian::getInstance();
  if (containsValue(kLevelReference)) {
    le.storeUns32(static_cast<XMP_Uns32>(getInt32Value(kLevelReference)),
                  body.data() + kLevelReferenceOffset);
  }
  if (containsValue(kPostTimer)) {
    const std::vector<StoredCartTimer>& timers = getArray<StoredCartTimer>(kPostTimer);
    for (size_t i = 0; i < std::min(timers.size(), kTimerCount); ++i) {
      XMP_Uns8* entry = body.data() + kPostTimerOffset + 8 * i;
      BigEndian::getInstance().storeUns32(timers[i].usage, entry);
      le.storeUns32(timers[i].value, entry + 4);
    }
  }
  if (tagLength != 0) {
    const std::string& tag = getStringValue(kTagText);
    std::copy(tag.begin(), tag.end(), body.begin() + kFixedSize);
  }
  for (XMP_Uns32 id = kVersion; id <= kURL; ++id) {
    if (!containsValue(id)) continue;
    const std::string& value = getStringValue(id);
    const TextField& field = kTextFields[id];
    // Longer text is cut. Text that fills the width has no closing zero, which FieldText can read
    // back because it also stops at the width.
    std::copy_n(value.begin(), std::min(value.size(), field.width), body.begin() + field.offset);
  }
  return body;
}

bool CartMetadata::isNullValue(XMP_Uns32 id, const ValueObject& value) const {
  switch (id) {
    case kLevelReference:
      // An integer is never null, 0 included; only an object of another type is.
      return dynamic_cast<const TValueObject<XMP_Int32>*>(&value) == nullptr;
    case kPostTimer: {
      const auto* timers = dynamic_cast<const TArrayObject<StoredCartTimer>*>(&value);
      return timers != nullptr && timers->mArray.empty();
    }
    default: {
      const auto* text = dynamic_cast<const TValueObject<std::string>*>(&value);
      return text != nullptr && text->mValue.empty();
    }
  }
}

}  // namespace IFF_RIFF
