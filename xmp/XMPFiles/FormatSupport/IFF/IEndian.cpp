/*
 * Converts numbers between memory and a byte order fixed at compile time. The virtual methods of
 * each order forward to two templates, one for loading and one for storing, which swap bytes only
 * when that order differs from the machine's. Callers reach them through one shared, stateless
 * instance per order.
 */
#include "XMPFiles/FormatSupport/IFF/IEndian.hpp"

#include <bit>
#include <cstring>
#include <type_traits>

namespace {

// Unsigned integer of a float type's width, for moving its bit pattern.
template <typename T>
using BitsOf = std::conditional_t<sizeof(T) == 4, XMP_Uns32, XMP_Uns64>;

// Copies through memcpy, so that any address serves.
template <std::endian order, typename T>
T Load(const void* address) {
  if constexpr (std::is_floating_point_v<T>) {
    // The swap is done on an integer of the same width, because byteswap takes only integers and a
    // swapped pattern held as a float could be altered as a NaN.
    return std::bit_cast<T>(Load<order, BitsOf<T>>(address));
  } else {
    T value;
    std::memcpy(&value, address, sizeof(T));
    // The bytes 00 00 01 02 load as 258 in big-endian order and as 33619968 in little-endian
    // order, whatever the machine.
    if constexpr (order != std::endian::native) value = std::byteswap(value);
    return value;
  }
}

template <std::endian order, typename T>
void Store(T value, void* destination) {
  if constexpr (std::is_floating_point_v<T>) {
    Store<order>(std::bit_cast<BitsOf<T>>(value), destination);
  } else {
    // The swap precedes the copy, so the destination receives the bytes in their final order;
    // storing 258 as a big-endian 32-bit number writes 00 00 01 02.
    if constexpr (order != std::endian::native) value = std::byteswap(value);
    std::memcpy(destination, &value, sizeof(T));
  }
}

}  // namespace

// The instances are made under the language's once-only guard for local statics.
LittleEndian& LittleEndian::getInstance() {
  static LittleEndian instance;
  return instance;
}

BigEndian& BigEndian::getInstance() {
  static BigEndian instance;
  return instance;
}

template <std::endian order>
XMP_Uns16 FixedEndian<order>::loadUns16(const void* address) const {
  return Load<order, XMP_Uns16>(address);
}
template <std::endian order>
XMP_Uns32 FixedEndian<order>::loadUns32(const void* address) const {
  return Load<order, XMP_Uns32>(address);
}
template <std::endian order>
XMP_Uns64 FixedEndian<order>::loadUns64(const void* address) const {
  return Load<order, XMP_Uns64>(address);
}
template <std::endian order>
float FixedEndian<order>::loadFloat(const void* address) const {
  return Load<order, float>(address);
}
template <std::endian order>
double FixedEndian<order>::loadDouble(const void* address) const {
  return Load<order, double>(address);
}
template <std::endian order>
void FixedEndian<order>::storeUns16(XMP_Uns16 value, void* destination) const {
  Store<order>(value, destination);
}
template <std::endian order>
void FixedEndian<order>::storeUns32(XMP_Uns32 value, void* destination) const {
  Store<order>(value, destination);
}
template <std::endian order>
void FixedEndian<order>::storeUns64(XMP_Uns64 value, void* destination) const {
  Store<order>(value, destination);
}
template <std::endian order>
void FixedEndian<order>::storeFloat(float value, void* destination) const {
  Store<order>(value, destination);
}
template <std::endian order>
void FixedEndian<order>::storeDouble(double value, void* destination) const {
  Store<order>(value, destination);
}

// The header declares both instantiations extern, so users of the class do not generate these
// members themselves. They are emitted here, and without these two lines such users would fail to
// link.
template class FixedEndian<std::endian::little>;
template class FixedEndian<std::endian::big>;
