// The parts of TIFF_Manager that the memory reader and the file writer share: the header check
// and byte order, the typed reads and puts, the Exif text encodings and error notification.
#include "XMPFiles/FormatSupport/TIFF_Support.hpp"

#include <bit>
#include <cstring>

#include "xmpcore/EndianUtils.hpp"
#include "xmpcore/UnicodeConversions.hpp"

namespace {

// Floating-point values are fetched as integers of the same width in stream order, then their bits
// are reinterpreted: big-endian bytes 3F 80 00 00 give 0x3F800000, which is 1.0f.
float GetFloatBE(const void* at) { return std::bit_cast<float>(GetUns32BE(at)); }
float GetFloatLE(const void* at) { return std::bit_cast<float>(GetUns32LE(at)); }
double GetDoubleBE(const void* at) { return std::bit_cast<double>(GetUns64BE(at)); }
double GetDoubleLE(const void* at) { return std::bit_cast<double>(GetUns64LE(at)); }
void PutFloatBE(float value, void* at) { PutUns32BE(std::bit_cast<XMP_Uns32>(value), at); }
void PutFloatLE(float value, void* at) { PutUns32LE(std::bit_cast<XMP_Uns32>(value), at); }
void PutDoubleBE(double value, void* at) { PutUns64BE(std::bit_cast<XMP_Uns64>(value), at); }
void PutDoubleLE(double value, void* at) { PutUns64LE(std::bit_cast<XMP_Uns64>(value), at); }

// Fills the optional output from a value that was found.
template <typename T, typename Convert>
bool Deliver(const XMP_Uns8* value, T* data, Convert convert) {
  // A null value leaves the output untouched. A null output still yields true for a value that was
  // found, so callers can test for a tag without reading it.
  if (value != nullptr && data != nullptr) *data = convert(value);
  return value != nullptr;
}

// Exactly 8 bytes with no extra terminator. The zeros belong to the prefix, so users must pass the
// length 8 instead of treating it as a C string.
constexpr char kASCIIPrefix[8] = {'A', 'S', 'C', 'I', 'I', 0, 0, 0};
constexpr char kUnicodePrefix[8] = {'U', 'N', 'I', 'C', 'O', 'D', 'E', 0};

}  // namespace

// Sets all eight function pointers together so that reads and puts agree on the order. They are
// null until this has run, so it must precede any fetch or store.
void TIFF_Manager::SetByteOrder(bool streamIsBigEndian) {
  bigEndian = streamIsBigEndian;
  nativeEndian = (streamIsBigEndian == kBigEndianHost);
  if (bigEndian) {
    FetchU16 = &GetUns16BE;
    FetchU32 = &GetUns32BE;
    FetchF32 = &GetFloatBE;
    FetchF64 = &GetDoubleBE;
    StoreU16 = &PutUns16BE;
    StoreU32 = &PutUns32BE;
    StoreF32 = &PutFloatBE;
    StoreF64 = &PutDoubleBE;
  } else {
    FetchU16 = &GetUns16LE;
    FetchU32 = &GetUns32LE;
    FetchF32 = &GetFloatLE;
    FetchF64 = &GetDoubleLE;
    StoreU16 = &PutUns16LE;
    StoreU32 = &PutUns32LE;
    StoreF32 = &PutFloatLE;
    StoreF64 = &PutDoubleLE;
  }
}

// Failures here throw directly and do not pass through Notify, so an installed error sink does not
// see them from this method.
XMP_Uns32 TIFF_Manager::CheckTIFFHeader(const XMP_Uns8* tiffPtr, XMP_Uns64 length) {
  if (length < 8) throw XMP_Error(kXMPErr_BadTIFF, "The TIFF is too small");
  if (std::memcmp(tiffPtr, "MM\x00\x2A", 4) == 0) {
    SetByteOrder(true);
  } else if (std::memcmp(tiffPtr, "II\x2A\x00", 4) == 0) {
    SetByteOrder(false);
  } else {
    throw XMP_Error(kXMPErr_BadTIFF, "Unrecognized TIFF prefix");
  }
  // The byte order has to be set by now, because this fetch already depends on it. An offset of 0
  // is accepted even for a stream of just 8 bytes.
  const XMP_Uns32 primaryOffset = FetchU32(tiffPtr + 4);
  if (primaryOffset == 0) return 0;
  // 14 bytes are the header (8) plus an empty IFD (2 for the count, 4 for the link). At length 14
  // the only offset that passes is 8. The length test comes first, so the subtraction cannot wrap.
  if (length < 14 || primaryOffset < 8 || primaryOffset > length - 6) {
    throw XMP_Error(kXMPErr_BadTIFF, "Invalid primary IFD offset");
  }
  return primaryOffset;
}

// May return even for a fatal severity when a sink is installed, so callers must still leave the
// failed operation themselves after calling it.
void TIFF_Manager::Notify(XMP_ErrorSeverity severity, XMP_Error& error) {
  if (errorCallbackPtr != nullptr) {
    ReportFileError(*errorCallbackPtr, severity, error, nullptr);
  } else if (severity != kXMPErrSev_Recoverable) {
    throw error;
  }
}

// ------------------------------------------------------------------------------------------------
// Typed reads

const XMP_Uns8* TIFF_Manager::SingleValue(XMP_Uns8 ifd, XMP_Uns16 id, XMP_Uns16 type) const {
  TIFF_TagRecord info;
  if (!LookupTag(ifd, id, &info) || info.type != type || info.valuePtr == nullptr) return nullptr;
  // Comparing the byte length is the test for one value: a RATIONAL must have 8 bytes, and a tag
  // with an empty or repeated value is refused.
  if (info.valueLen != kTIFF_TypeSizes[type]) return nullptr;
  return static_cast<const XMP_Uns8*>(info.valuePtr);
}

bool TIFF_Manager::ReadInteger(XMP_Uns8 ifd, XMP_Uns16 id, XMP_Uns32* data) const {
  TIFF_TagRecord info;
  // The count must be 1, which also turns away values that the memory reader left empty because
  // they lie outside the stream.
  if (!LookupTag(ifd, id, &info) || info.valuePtr == nullptr || info.count != 1) return false;
  const auto* value = static_cast<const XMP_Uns8*>(info.valuePtr);
  XMP_Uns32 result = 0;
  switch (info.type) {
    case kTIFF_ByteType:
      result = value[0];
      break;
    case kTIFF_SByteType:
      // Signed values are sign-extended to 32 bits before the cast: the byte 0xFF becomes -1 and
      // is delivered as 0xFFFFFFFF. A caller that expects negative numbers must cast the result
      // back to a signed type.
      result = static_cast<XMP_Uns32>(static_cast<XMP_Int32>(static_cast<XMP_Int8>(value[0])));
      break;
    case kTIFF_ShortType:
      result = FetchU16(value);
      break;
    case kTIFF_SShortType:
      // The fetch yields an unsigned number, so it is narrowed to 16 signed bits first; without
      // that step 0xFFFE would come out as 65534 instead of -2.
      result =
          static_cast<XMP_Uns32>(static_cast<XMP_Int32>(static_cast<XMP_Int16>(FetchU16(value))));
      break;
    case kTIFF_LongType:
    case kTIFF_SLongType:
      result = FetchU32(value);
      break;
    default:
      return false;
  }
  if (data != nullptr) *data = result;
  return true;
}

bool TIFF_Manager::ReadByte(XMP_Uns8 ifd, XMP_Uns16 id, XMP_Uns8* data) const {
  return Deliver(SingleValue(ifd, id, kTIFF_ByteType), data,
                 [](const XMP_Uns8* v) { return v[0]; });
}

bool TIFF_Manager::ReadSByte(XMP_Uns8 ifd, XMP_Uns16 id, XMP_Int8* data) const {
  return Deliver(SingleValue(ifd, id, kTIFF_SByteType), data,
                 [](const XMP_Uns8* v) { return static_cast<XMP_Int8>(v[0]); });
}

bool TIFF_Manager::ReadShort(XMP_Uns8 ifd, XMP_Uns16 id, XMP_Uns16* data) const {
  return Deliver(SingleValue(ifd, id, kTIFF_ShortType), data,
                 [this](const XMP_Uns8* v) { return FetchU16(v); });
}

bool TIFF_Manager::ReadSShort(XMP_Uns8 ifd, XMP_Uns16 id, XMP_Int16* data) const {
  return Deliver(SingleValue(ifd, id, kTIFF_SShortType), data,
                 [this](const XMP_Uns8* v) { return static_cast<XMP_Int16>(FetchU16(v)); });
}

bool TIFF_Manager::ReadLong(XMP_Uns8 ifd, XMP_Uns16 id, XMP_Uns32* data) const {
  return Deliver(SingleValue(ifd, id, kTIFF_LongType), data,
                 [this](const XMP_Uns8* v) { return FetchU32(v); });
}

bool TIFF_Manager::ReadSLong(XMP_Uns8 ifd, XMP_Uns16 id, XMP_Int32* data) const {
  return Deliver(SingleValue(ifd, id, kTIFF_SLongType), data,
                 [this](const XMP_Uns8* v) { return static_cast<XMP_Int32>(FetchU32(v)); });
}

bool TIFF_Manager::ReadRational(XMP_Uns8 ifd, XMP_Uns16 id, TIFF_Rational* data) const {
  return Deliver(SingleValue(ifd, id, kTIFF_RationalType), data, [this](const XMP_Uns8* v) {
    // Numerator and denominator are separate 32-bit numbers, each in stream order. A denominator
    // of 0 is passed on, so callers must check it before dividing.
    return TIFF_Rational{FetchU32(v), FetchU32(v + 4)};
  });
}

bool TIFF_Manager::ReadSRational(XMP_Uns8 ifd, XMP_Uns16 id, TIFF_SRational* data) const {
  return Deliver(SingleValue(ifd, id, kTIFF_SRationalType), data, [this](const XMP_Uns8* v) {
    return TIFF_SRational{static_cast<XMP_Int32>(FetchU32(v)),
                          static_cast<XMP_Int32>(FetchU32(v + 4))};
  });
}

bool TIFF_Manager::ReadFloat(XMP_Uns8 ifd, XMP_Uns16 id, float* data) const {
  return Deliver(SingleValue(ifd, id, kTIFF_FloatType), data,
                 [this](const XMP_Uns8* v) { return FetchF32(v); });
}

bool TIFF_Manager::ReadDouble(XMP_Uns8 ifd, XMP_Uns16 id, double* data) const {
  return Deliver(SingleValue(ifd, id, kTIFF_DoubleType), data,
                 [this](const XMP_Uns8* v) { return FetchF64(v); });
}

bool TIFF_Manager::ReadASCII(XMP_Uns8 ifd, XMP_Uns16 id, XMP_StringPtr* dataPtr,
                             XMP_StringLen* dataLen) const {
  TIFF_TagRecord info;
  if (!LookupTag(ifd, id, &info) || info.type != kTIFF_ASCIIType || info.valuePtr == nullptr) {
    return false;
  }
  // The pointer leads to the manager's own data and no terminator is added, so use the length to
  // find the end of the text.
  if (dataPtr != nullptr) *dataPtr = static_cast<XMP_StringPtr>(info.valuePtr);
  if (dataLen != nullptr) *dataLen = info.valueLen;
  return true;
}

bool TIFF_Manager::ReadEncodedText(XMP_Uns8 ifd, XMP_Uns16 id, std::string* utf8) const {
  TIFF_TagRecord info;
  if (!LookupTag(ifd, id, &info) || info.type != kTIFF_UndefinedType || info.valuePtr == nullptr) {
    return false;
  }
  // Without an output the text is not decoded, so true here does not promise that a later call
  // with an output will succeed.
  if (utf8 == nullptr) return true;
  return DecodeText(info.valuePtr, info.valueLen, utf8);
}

// ------------------------------------------------------------------------------------------------
// Typed puts

void TIFF_Manager::PutAsciiTag(XMP_Uns8 ifd, XMP_Uns16 id, XMP_StringPtr text) {
  // The terminating NUL is part of the count: "abc" is stored with count 4. The text must not be
  // null.
  PutTag(ifd, id, kTIFF_ASCIIType, static_cast<XMP_Uns32>(std::strlen(text) + 1), text);
}

void TIFF_Manager::PutByteTag(XMP_Uns8 ifd, XMP_Uns16 id, XMP_Uns8 value) {
  PutTag(ifd, id, kTIFF_ByteType, 1, &value);
}

void TIFF_Manager::PutShortTag(XMP_Uns8 ifd, XMP_Uns16 id, XMP_Uns16 value) {
  XMP_Uns8 bytes[2];
  // PutTag expects value bytes in stream order, so the number is converted here rather than passed
  // as a host value.
  StoreU16(value, bytes);
  PutTag(ifd, id, kTIFF_ShortType, 1, bytes);
}

void TIFF_Manager::PutLongTag(XMP_Uns8 ifd, XMP_Uns16 id, XMP_Uns32 value) {
  XMP_Uns8 bytes[4];
  StoreU32(value, bytes);
  PutTag(ifd, id, kTIFF_LongType, 1, bytes);
}

void TIFF_Manager::PutRationalTag(XMP_Uns8 ifd, XMP_Uns16 id, XMP_Uns32 num, XMP_Uns32 denom) {
  XMP_Uns8 bytes[8];
  StoreU32(num, bytes);
  StoreU32(denom, bytes + 4);
  PutTag(ifd, id, kTIFF_RationalType, 1, bytes);
}

void TIFF_Manager::PutSRationalTag(XMP_Uns8 ifd, XMP_Uns16 id, XMP_Int32 num, XMP_Int32 denom) {
  XMP_Uns8 bytes[8];
  // The cast keeps the two's complement bits: -1 is stored as 0xFFFFFFFF, and ReadSRational casts
  // it back to -1.
  StoreU32(static_cast<XMP_Uns32>(num), bytes);
  StoreU32(static_cast<XMP_Uns32>(denom), bytes + 4);
  PutTag(ifd, id, kTIFF_SRationalType, 1, bytes);
}

// ------------------------------------------------------------------------------------------------
// Exif text: an 8-byte character-code prefix, then the text.

bool TIFF_Manager::DecodeText(const void* encodedPtr, XMP_Uns32 encodedLen,
                              std::string* utf8) const {
  // Cleared up front, so the early failures leave an empty string and not the caller's old text.
  utf8->clear();
  if (encodedLen < 8) return false;
  const auto* encoded = static_cast<const XMP_Uns8*>(encodedPtr);
  const XMP_Uns8* text = encoded + 8;
  size_t textLen = encodedLen - 8;

  // The first prefix byte alone selects the encoding. The text is taken over byte for byte,
  // trailing NULs or blanks included.
  if (encoded[0] == 'A') {
    utf8->assign(reinterpret_cast<const char*>(text), textLen);
    return true;
  }
  if (encoded[0] != 'U') return false;

  if (textLen < 2) return false;
  // The stream's byte order is only the default; a byte-order mark overrides it and is skipped. FF
  // FE selects little-endian even in a big-endian stream, and a mark with no text after it is a
  // failure.
  bool textIsBigEndian = bigEndian;
  if ((text[0] == 0xFF && text[1] == 0xFE) || (text[0] == 0xFE && text[1] == 0xFF)) {
    textIsBigEndian = (text[0] == 0xFE);
    text += 2;
    textLen -= 2;
    if (textLen < 2) return false;
  }
  // The converters read whole units, so the text is copied to aligned memory first.
  std::vector<UTF16Unit> units(textLen / 2);
  // An odd last byte is dropped: 5 bytes of text give 2 units, and 4 bytes are copied.
  std::memcpy(units.data(), text, units.size() * 2);
  // A conversion error becomes a plain false, and the clear discards whatever was converted before
  // it.
  try {
    ConvertUTF16ToUTF8(units.data(), units.size(), utf8, textIsBigEndian);
  } catch (const XMP_Error&) {
    utf8->clear();
    return false;
  }
  return true;
}

// Builds the prefix and text that DecodeText takes apart. The output is cleared first, so it is
// empty when an encoding is refused.
void TIFF_Manager::EncodeText(const std::string& utf8, XMP_Uns8 encoding,
                              std::string* encoded) const {
  encoded->clear();
  if (encoding == kTIFF_EncodeASCII) {
    encoded->assign(kASCIIPrefix, 8);
    encoded->append(utf8);
  } else if (encoding == kTIFF_EncodeUnicode) {
    std::string utf16;
    // Uses the stream's byte order, which is the one DecodeText assumes when it finds no
    // byte-order mark.
    ConvertUTF8ToUTF16(utf8.data(), utf8.size(), &utf16, bigEndian);
    encoded->assign(kUnicodePrefix, 8);
    encoded->append(utf16);
  } else if (encoding == kTIFF_EncodeJIS) {
    throw XMP_Error(kXMPErr_Unimplemented, "Encoding to JIS is not implemented");
  } else {
    throw XMP_Error(kXMPErr_BadParam, "Invalid TIFF string encoding");
  }
}
