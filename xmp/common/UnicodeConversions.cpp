/*
 * Converts text between UTF-8, UTF-16 and UTF-32 in either byte order. The bulk converters are
 * templates over the byte order of each side, all driven by Transcode, which combines a fast copy
 * step with a decoder and an encoder for single code points. They report how much they read and
 * wrote, so a caller can continue where they stopped; ConvertString does so to convert whole
 * strings. Malformed input throws, while input that is merely cut off is reported as nothing read.
 */
#include "xmpcore/UnicodeConversions.hpp"

#include <bit>

#include "xmpcore/XMP_Error.hpp"

namespace {

// The template argument of every converter says whether a side is held in the other byte order
// than the host's.
template <bool kSwap, typename Unit>
Unit Host(Unit unit) {
  if constexpr (kSwap) {
    // Swapping twice restores the value, so the same function serves for reading foreign units and
    // for writing them.
    return std::byteswap(unit);
  } else {
    return unit;
  }
}

// On a little-endian host the big-endian side is the one to swap; on a big-endian host it is the
// other way round.
constexpr bool kSwapBE = (std::endian::native == std::endian::little);
constexpr bool kSwapLE = !kSwapBE;

bool IsSurrogate(UTF32Unit cp) { return 0xD800 <= cp && cp <= 0xDFFF; }

void CheckUTF32CodePoint(UTF32Unit cp) {
  if (IsSurrogate(cp)) throw XMP_Error(kXMPErr_BadParam, "Bad UTF-32 - surrogate code point");
  if (cp > 0x10FFFF) throw XMP_Error(kXMPErr_BadParam, "Bad UTF-32 - out of range");
}

template <bool kSwap>
void CodePointToUTF16(UTF32Unit cpIn, UTF16Unit* utf16Out, size_t utf16Len, size_t* utf16Written) {
  *utf16Written = 0;
  // Nothing is written, and *utf16Written stays 0, when there is no room; below, the same holds
  // for a pair with just one unit left.
  if (utf16Len == 0) return;
  CheckUTF32CodePoint(cpIn);
  if (cpIn <= 0xFFFF) {
    utf16Out[0] = Host<kSwap>(static_cast<UTF16Unit>(cpIn));
    *utf16Written = 1;
  } else if (utf16Len >= 2) {
    // U+1F600 has the offset 0xF600, whose upper ten bits 0x3D give 0xD83D. The low ten bits,
    // 0x200, give 0xDE00; they can be taken from cpIn directly because 0x10000 does not touch
    // them.
    const UTF32Unit offset = cpIn - 0x10000;
    utf16Out[0] = Host<kSwap>(static_cast<UTF16Unit>((offset >> 10) | 0xD800));
    utf16Out[1] = Host<kSwap>(static_cast<UTF16Unit>((cpIn & 0x3FF) | 0xDC00));
    *utf16Written = 2;
  }
}

template <bool kSwap>
void CodePointFromUTF16(const UTF16Unit* utf16In, size_t utf16Len, UTF32Unit* cpOut,
                        size_t* utf16Read) {
  *utf16Read = 0;
  if (utf16Len == 0) return;
  const UTF16Unit first = Host<kSwap>(utf16In[0]);
  if (!IsSurrogate(first)) {
    *cpOut = first;
    *utf16Read = 1;
    return;
  }
  // A low surrogate is valid only as the second half of a pair, so meeting one first is an error.
  if (first >= 0xDC00) throw XMP_Error(kXMPErr_BadParam, "Bad UTF-16 - leading low surrogate");
  // A high surrogate at the end of the input may be continued by the caller's next piece, so this
  // reports nothing read instead of throwing.
  if (utf16Len < 2) return;
  const UTF16Unit second = Host<kSwap>(utf16In[1]);
  if (second < 0xDC00 || second > 0xDFFF) {
    throw XMP_Error(kXMPErr_BadParam, "Bad UTF-16 - missing low surrogate");
  }
  *cpOut = 0x10000 + ((static_cast<UTF32Unit>(first & 0x3FF) << 10) | (second & 0x3FF));
  *utf16Read = 2;
}

// Drives every bulk converter: runs of units that `copy` passes through unchanged (ASCII, or
// units outside the surrogate range) are copied in a tight loop; anything else is decoded and
// encoded one code point at a time. The conversion stops without consuming a code point that is
// cut off at the end of the source or does not fit into the rest of the destination.
template <typename In, typename Out, typename Copy, typename Decode, typename Encode>
void Transcode(const In* in, size_t inLen, Out* out, size_t outLen, size_t* read, size_t* written,
               Copy copy, Decode decode, Encode encode) {
  size_t i = 0;
  size_t o = 0;
  while (i < inLen && o < outLen) {
    while (i < inLen && o < outLen && copy(in[i], &out[o])) {
      ++i;
      ++o;
    }
    // Checked again because the inner loop may have used up either side; the decoder and encoder
    // below can rely on at least one unit of each.
    if (i == inLen || o == outLen) break;
    UTF32Unit cp = 0;
    size_t used = 0;
    decode(in + i, inLen - i, &cp, &used);
    if (used == 0) break;
    size_t made = 0;
    encode(cp, out + o, outLen - o, &made);
    // The source index has not moved yet, so a code point that does not fit is decoded again on
    // the next call. Both indexes advance together or not at all.
    if (made == 0) break;
    i += used;
    o += made;
  }
  *read = i;
  *written = o;
}

template <bool kSwap>
void CodePointFromUTF32(const UTF32Unit* in, size_t /*inLen*/, UTF32Unit* cpOut, size_t* read) {
  *cpOut = Host<kSwap>(in[0]);
  // Surrogate values pass this check; for UTF-8 output they are caught by EncodeUTF8CodePoint.
  if (*cpOut > 0x10FFFF) throw XMP_Error(kXMPErr_BadParam, "Bad UTF-32 - out of range");
  *read = 1;
}

template <bool kSwap>
void CodePointToUTF32(UTF32Unit cp, UTF32Unit* out, size_t /*outLen*/, size_t* written) {
  // Needs no length check, since Transcode calls it with room for at least one unit.
  out[0] = Host<kSwap>(cp);
  *written = 1;
}

template <bool kSwapOut, typename Out>
bool CopyASCII(UTF32Unit unit, Out* out) {
  // The unit must already be in host order, otherwise a swapped 'A', 0x4100, would miss the fast
  // path. The output is untouched when false is returned.
  if (unit >= 0x80) return false;
  *out = Host<kSwapOut>(static_cast<Out>(unit));
  return true;
}

template <bool kSwapOut>
void UTF8ToUTF16(const UTF8Unit* in, size_t inLen, UTF16Unit* out, size_t outLen, size_t* read,
                 size_t* written) {
  const auto copy = [](UTF8Unit unit, UTF16Unit* to) { return CopyASCII<kSwapOut>(unit, to); };
  Transcode(in, inLen, out, outLen, read, written, copy, DecodeUTF8CodePoint,
            CodePointToUTF16<kSwapOut>);
}

template <bool kSwapOut>
void UTF8ToUTF32(const UTF8Unit* in, size_t inLen, UTF32Unit* out, size_t outLen, size_t* read,
                 size_t* written) {
  const auto copy = [](UTF8Unit unit, UTF32Unit* to) { return CopyASCII<kSwapOut>(unit, to); };
  Transcode(in, inLen, out, outLen, read, written, copy, DecodeUTF8CodePoint,
            CodePointToUTF32<kSwapOut>);
}

template <bool kSwapIn>
void UTF16ToUTF8(const UTF16Unit* in, size_t inLen, UTF8Unit* out, size_t outLen, size_t* read,
                 size_t* written) {
  const auto copy = [](UTF16Unit unit, UTF8Unit* to) {
    // The input is brought to host order before the ASCII test; the output is single bytes, which
    // have no order to swap.
    return CopyASCII<false>(Host<kSwapIn>(unit), to);
  };
  Transcode(in, inLen, out, outLen, read, written, copy, CodePointFromUTF16<kSwapIn>,
            EncodeUTF8CodePoint);
}

template <bool kSwapIn>
void UTF32ToUTF8(const UTF32Unit* in, size_t inLen, UTF8Unit* out, size_t outLen, size_t* read,
                 size_t* written) {
  const auto copy = [](UTF32Unit unit, UTF8Unit* to) {
    return CopyASCII<false>(Host<kSwapIn>(unit), to);
  };
  Transcode(in, inLen, out, outLen, read, written, copy, CodePointFromUTF32<kSwapIn>,
            EncodeUTF8CodePoint);
}

template <bool kSwapIn, bool kSwapOut>
void UTF16ToUTF32(const UTF16Unit* in, size_t inLen, UTF32Unit* out, size_t outLen, size_t* read,
                  size_t* written) {
  const auto copy = [](UTF16Unit unit, UTF32Unit* to) {
    const UTF16Unit value = Host<kSwapIn>(unit);
    // Anything outside the surrogate range widens to UTF-32 with the same value, so just pairs,
    // and broken ones, reach the decoder.
    if (IsSurrogate(value)) return false;
    *to = Host<kSwapOut>(UTF32Unit{value});
    return true;
  };
  Transcode(in, inLen, out, outLen, read, written, copy, CodePointFromUTF16<kSwapIn>,
            CodePointToUTF32<kSwapOut>);
}

// Units up to 0xFFFF are copied as they are, surrogate values included: only the range of what
// needs a surrogate pair is checked.
template <bool kSwapIn, bool kSwapOut>
void UTF32ToUTF16(const UTF32Unit* in, size_t inLen, UTF16Unit* out, size_t outLen, size_t* read,
                  size_t* written) {
  const auto copy = [](UTF32Unit unit, UTF16Unit* to) {
    const UTF32Unit value = Host<kSwapIn>(unit);
    // Larger values need two units, more than this one-to-one copy can write, so they go to the
    // encoder.
    if (value > 0xFFFF) return false;
    *to = Host<kSwapOut>(static_cast<UTF16Unit>(value));
    return true;
  };
  Transcode(in, inLen, out, outLen, read, written, copy, CodePointFromUTF32<kSwapIn>,
            CodePointToUTF16<kSwapOut>);
}

// Runs a bulk converter over the whole input through a 16 KiB work buffer.
template <typename In, typename Out>
void ConvertString(void (*proc)(const In*, size_t, Out*, size_t, size_t*, size_t*), const In* in,
                   size_t inLen, std::string* out, size_t reserveFactor) {
  out->clear();
  // The factor is an estimate that saves reallocations, not a limit: a UTF-16 unit can become
  // three UTF-8 bytes where 2 were reserved, and append then grows the string.
  out->reserve(inLen * reserveFactor);
  constexpr size_t kBufferUnits = 16 * 1024 / sizeof(Out);
  Out buffer[kBufferUnits];
  // One pass stops when the buffer is full, or just short of it if the next code point does not
  // fit; the next pass starts at the first unit not read.
  while (inLen > 0) {
    size_t read = 0;
    size_t written = 0;
    proc(in, inLen, buffer, kBufferUnits, &read, &written);
    // An empty buffer has room for any code point, so no output means that the input ends inside
    // one. "A" followed by a lone 0xE2 yields A in the first pass and throws in the second; *out
    // then keeps what earlier passes appended.
    if (written == 0) {
      throw XMP_Error(kXMPErr_BadUnicode, "Incomplete Unicode at end of string");
    }
    out->append(reinterpret_cast<const char*>(buffer), written * sizeof(Out));
    in += read;
    inLen -= read;
  }
}

const UTF8Unit* AsUTF8(const char* text) { return reinterpret_cast<const UTF8Unit*>(text); }

}  // namespace

// Names the byte order once, so callers choose a converter by name and need not know the host's
// order.
const CodePoint_to_UTF16_Proc CodePoint_to_UTF16BE = &CodePointToUTF16<kSwapBE>;
const CodePoint_to_UTF16_Proc CodePoint_to_UTF16LE = &CodePointToUTF16<kSwapLE>;
const CodePoint_from_UTF16_Proc CodePoint_from_UTF16BE = &CodePointFromUTF16<kSwapBE>;
const CodePoint_from_UTF16_Proc CodePoint_from_UTF16LE = &CodePointFromUTF16<kSwapLE>;

const UTF8_to_UTF16_Proc UTF8_to_UTF16BE = &UTF8ToUTF16<kSwapBE>;
const UTF8_to_UTF16_Proc UTF8_to_UTF16LE = &UTF8ToUTF16<kSwapLE>;
const UTF8_to_UTF32_Proc UTF8_to_UTF32BE = &UTF8ToUTF32<kSwapBE>;
const UTF8_to_UTF32_Proc UTF8_to_UTF32LE = &UTF8ToUTF32<kSwapLE>;
const UTF16_to_UTF8_Proc UTF16BE_to_UTF8 = &UTF16ToUTF8<kSwapBE>;
const UTF16_to_UTF8_Proc UTF16LE_to_UTF8 = &UTF16ToUTF8<kSwapLE>;
const UTF32_to_UTF8_Proc UTF32BE_to_UTF8 = &UTF32ToUTF8<kSwapBE>;
const UTF32_to_UTF8_Proc UTF32LE_to_UTF8 = &UTF32ToUTF8<kSwapLE>;

// The native variants leave units in host order, so they match one of the named orders depending
// on the host.
const UTF8_to_UTF16_Proc UTF8_to_UTF16Native = &UTF8ToUTF16<false>;
const UTF8_to_UTF32_Proc UTF8_to_UTF32Native = &UTF8ToUTF32<false>;
const UTF16_to_UTF8_Proc UTF16Native_to_UTF8 = &UTF16ToUTF8<false>;
const UTF32_to_UTF8_Proc UTF32Native_to_UTF8 = &UTF32ToUTF8<false>;

// Each side has its own swap flag, so these can change the byte order and the width in a single
// pass.
const UTF16_to_UTF32_Proc UTF16BE_to_UTF32BE = &UTF16ToUTF32<kSwapBE, kSwapBE>;
const UTF16_to_UTF32_Proc UTF16BE_to_UTF32LE = &UTF16ToUTF32<kSwapBE, kSwapLE>;
const UTF16_to_UTF32_Proc UTF16LE_to_UTF32BE = &UTF16ToUTF32<kSwapLE, kSwapBE>;
const UTF16_to_UTF32_Proc UTF16LE_to_UTF32LE = &UTF16ToUTF32<kSwapLE, kSwapLE>;

const UTF32_to_UTF16_Proc UTF32BE_to_UTF16BE = &UTF32ToUTF16<kSwapBE, kSwapBE>;
const UTF32_to_UTF16_Proc UTF32BE_to_UTF16LE = &UTF32ToUTF16<kSwapBE, kSwapLE>;
const UTF32_to_UTF16_Proc UTF32LE_to_UTF16BE = &UTF32ToUTF16<kSwapLE, kSwapBE>;
const UTF32_to_UTF16_Proc UTF32LE_to_UTF16LE = &UTF32ToUTF16<kSwapLE, kSwapLE>;

// Nothing to prepare: the converter pointers above are set from the addresses of functions.
void InitializeUnicodeConverters() {}

void DecodeUTF8CodePoint(const UTF8Unit* utf8In, size_t utf8Len, UTF32Unit* cpOut,
                         size_t* utf8Read) {
  *utf8Read = 0;
  if (utf8Len == 0) return;
  const UTF8Unit lead = utf8In[0];
  if (lead < 0x80) {
    *cpOut = lead;
    *utf8Read = 1;
    return;
  }
  // 0x80 to 0xBF can only continue a sequence, and 0xF8 and above would announce more than four
  // bytes.
  if (lead < 0xC0 || lead >= 0xF8) {
    throw XMP_Error(kXMPErr_BadParam, "Invalid UTF-8 sequence length");
  }
  const size_t count = (lead >= 0xF0) ? 4 : (lead >= 0xE0) ? 3 : 2;
  // Cut off at the end of the input: *utf8Read stays 0 so that the caller can come back with more
  // bytes.
  if (count > utf8Len) return;
  // The mask keeps the payload of the lead byte: 0x1F, 0x0F or 0x07 for two, three or four bytes.
  // E2 82 AC starts with 2, becomes 0x82 and ends as 0x20AC.
  UTF32Unit cp = lead & (0x7Fu >> count);
  // Each byte is checked before the next is read, so a sequence cut off by a NUL stops there.
  for (size_t k = 1; k < count; ++k) {
    const UTF8Unit next = utf8In[k];
    if ((next & 0xC0) != 0x80) throw XMP_Error(kXMPErr_BadParam, "Invalid UTF-8 data byte");
    cp = (cp << 6) | (next & 0x3F);
  }
  if (IsSurrogate(cp)) throw XMP_Error(kXMPErr_BadParam, "Bad UTF-8 - surrogate code point");
  // Four bytes can hold more than Unicode allows: F4 90 80 80 decodes to 0x110000 and is refused.
  if (cp > 0x10FFFF) throw XMP_Error(kXMPErr_BadParam, "Bad UTF-8 - out of range");
  *cpOut = cp;
  *utf8Read = count;
}

void EncodeUTF8CodePoint(UTF32Unit cpIn, UTF8Unit* utf8Out, size_t utf8Len, size_t* utf8Written) {
  *utf8Written = 0;
  CheckUTF32CodePoint(cpIn);
  // Expects a code point from 0x80 up, which is why the shortest form has two bytes; in the bulk
  // converters the copy step has already handled ASCII.
  const size_t count = (cpIn <= 0x7FF) ? 2 : (cpIn <= 0xFFFF) ? 3 : 4;
  if (count > utf8Len) return;
  constexpr UTF8Unit kLeadMarks[] = {0, 0, 0xC0, 0xE0, 0xF0};
  // Filled from the back, since each step takes the lowest six bits. U+20AC stores AC, then 82,
  // and the remaining 2 joins the mark 0xE0 to give E2.
  for (size_t k = count - 1; k > 0; --k) {
    utf8Out[k] = static_cast<UTF8Unit>(0x80 | (cpIn & 0x3F));
    cpIn >>= 6;
  }
  utf8Out[0] = static_cast<UTF8Unit>(kLeadMarks[count] | cpIn);
  *utf8Written = count;
}

void ConvertUTF16ToUTF8(const UTF16Unit* utf16In, size_t utf16Len, std::string* utf8Str,
                        bool bigEndian) {
  // bigEndian describes the source here; in the conversions from UTF-8 below it describes the
  // result.
  ConvertString(bigEndian ? UTF16BE_to_UTF8 : UTF16LE_to_UTF8, utf16In, utf16Len, utf8Str, 2);
}

void ConvertNativeUTF16ToUTF8(const UTF16Unit* utf16In, size_t utf16Len, std::string* utf8Str) {
  ConvertString(UTF16Native_to_UTF8, utf16In, utf16Len, utf8Str, 2);
}

void ConvertUTF8ToUTF16(const char* utf8In, size_t utf8Len, std::string* utf16Str, bool bigEndian) {
  // The result string holds the raw bytes of the units, not characters: "A" in big-endian order
  // becomes the two bytes 00 41. A factor of 2 is enough, as no UTF-8 byte yields more than one
  // UTF-16 unit.
  ConvertString(bigEndian ? UTF8_to_UTF16BE : UTF8_to_UTF16LE, AsUTF8(utf8In), utf8Len, utf16Str,
                2);
}

void ConvertUTF8ToNativeUTF16(const char* utf8In, size_t utf8Len, std::string* utf16Str) {
  ConvertString(UTF8_to_UTF16Native, AsUTF8(utf8In), utf8Len, utf16Str, 2);
}

void ConvertUTF8ToUTF32(const char* utf8In, size_t utf8Len, std::string* utf32Str, bool bigEndian) {
  // A UTF-8 byte yields at most one four-byte unit, so a factor of 4 covers the longest case, pure
  // ASCII.
  ConvertString(bigEndian ? UTF8_to_UTF32BE : UTF8_to_UTF32LE, AsUTF8(utf8In), utf8Len, utf32Str,
                4);
}
