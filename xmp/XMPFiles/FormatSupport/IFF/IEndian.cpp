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
    return std::bit_cast<T>(Load<order, BitsOf<T>>(address));
  } else {
    T value;
    std::memcpy(&value, address, sizeof(T));
    if constexpr (order != std::endian::native) value = std::byteswap(value);
    return value;
  }
}

template <std::endian order, typename T>
void Store(T value, void* destination) {
  if constexpr (std::is_floating_point_v<T>) {
    Store<order>(std::bit_cast<BitsOf<T>>(value), destination);
  } else {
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

#define PRYV_ENDIAN_MEMBERS(Class, order)                                               \
  XMP_Uns16 Class::loadUns16(const void* a) const { return Load<order, XMP_Uns16>(a); } \
  XMP_Uns32 Class::loadUns32(const void* a) const { return Load<order, XMP_Uns32>(a); } \
  XMP_Uns64 Class::loadUns64(const void* a) const { return Load<order, XMP_Uns64>(a); } \
  float Class::loadFloat(const void* a) const { return Load<order, float>(a); }         \
  double Class::loadDouble(const void* a) const { return Load<order, double>(a); }      \
  void Class::storeUns16(XMP_Uns16 v, void* d) const { Store<order>(v, d); }            \
  void Class::storeUns32(XMP_Uns32 v, void* d) const { Store<order>(v, d); }            \
  void Class::storeUns64(XMP_Uns64 v, void* d) const { Store<order>(v, d); }            \
  void Class::storeFloat(float v, void* d) const { Store<order>(v, d); }                \
  void Class::storeDouble(double v, void* d) const { Store<order>(v, d); }

PRYV_ENDIAN_MEMBERS(LittleEndian, std::endian::little)
PRYV_ENDIAN_MEMBERS(BigEndian, std::endian::big)
#undef PRYV_ENDIAN_MEMBERS
