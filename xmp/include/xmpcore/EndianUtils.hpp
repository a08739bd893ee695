// Big- and little-endian reads and writes of unaligned numbers, and byte swaps, for the format
// code of the XMP engine. Every reader and writer of a file format goes through these.
#pragma once

#include <bit>
#include <cstring>

#include "xmpcore/XMP_Const.hpp"

// Unaligned numbers move between memory and a local variable by memcpy, and their bytes are
// swapped only when the host's order differs from the one a function names. This constant, fixed
// at compile time, decides that. Readers load and then convert; writers convert and then store,
// through the same conversion, because a swap undoes itself. No length is checked, so the caller
// must own 2, 4 or 8 bytes at the address.
inline constexpr bool kBigEndianHost = (std::endian::native == std::endian::big);

// Swaps on every host, unlike the readers and writers below: 0x1234 becomes 0x3412.
inline XMP_Uns16 Flip2(XMP_Uns16 value) { return std::byteswap(value); }
inline XMP_Uns32 Flip4(XMP_Uns32 value) { return std::byteswap(value); }
inline XMP_Uns64 Flip8(XMP_Uns64 value) { return std::byteswap(value); }

namespace endian_detail {

template <typename T>
T Load(const void* at) {
  T value;
  // Dereferencing a cast pointer instead would be undefined behaviour at an unaligned address.
  std::memcpy(&value, at, sizeof(T));
  return value;
}

template <typename T>
void Store(void* at, T value) {
  std::memcpy(at, &value, sizeof(T));
}

template <typename T>
T FromBE(T value) {
  return kBigEndianHost ? value : std::byteswap(value);
}

template <typename T>
T FromLE(T value) {
  return kBigEndianHost ? std::byteswap(value) : value;
}

}  // namespace endian_detail

// Bytes 12 34 give 0x1234 everywhere: a little-endian host loads 0x3412 and swaps it.
inline XMP_Uns16 GetUns16BE(const void* at) {
  return endian_detail::FromBE(endian_detail::Load<XMP_Uns16>(at));
}
inline XMP_Uns32 GetUns32BE(const void* at) {
  return endian_detail::FromBE(endian_detail::Load<XMP_Uns32>(at));
}
inline XMP_Uns64 GetUns64BE(const void* at) {
  return endian_detail::FromBE(endian_detail::Load<XMP_Uns64>(at));
}
inline XMP_Uns16 GetUns16LE(const void* at) {
  return endian_detail::FromLE(endian_detail::Load<XMP_Uns16>(at));
}
inline XMP_Uns32 GetUns32LE(const void* at) {
  return endian_detail::FromLE(endian_detail::Load<XMP_Uns32>(at));
}
inline XMP_Uns64 GetUns64LE(const void* at) {
  return endian_detail::FromLE(endian_detail::Load<XMP_Uns64>(at));
}

inline void PutUns16BE(XMP_Uns16 value, void* at) {
  endian_detail::Store(at, endian_detail::FromBE(value));
}
inline void PutUns32BE(XMP_Uns32 value, void* at) {
  endian_detail::Store(at, endian_detail::FromBE(value));
}
inline void PutUns64BE(XMP_Uns64 value, void* at) {
  endian_detail::Store(at, endian_detail::FromBE(value));
}
inline void PutUns16LE(XMP_Uns16 value, void* at) {
  endian_detail::Store(at, endian_detail::FromLE(value));
}
inline void PutUns32LE(XMP_Uns32 value, void* at) {
  endian_detail::Store(at, endian_detail::FromLE(value));
}
inline void PutUns64LE(XMP_Uns64 value, void* at) {
  endian_detail::Store(at, endian_detail::FromLE(value));
}
