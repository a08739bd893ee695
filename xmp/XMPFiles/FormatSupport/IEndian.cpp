/*
 * Implements the two byte-order objects by passing each load and store to the EndianUtils function
 * of that width and order. The objects hold no data, so one shared instance of each serves all
 * callers. Both classes must stay in step, as parsing code sees only the common interface.
 */
#include "XMPFiles/FormatSupport/IEndian.hpp"

#include <bit>

#include "xmpcore/EndianUtils.hpp"

// Floating-point values travel as their bit patterns, so that no conversion touches them and NaN
// payloads survive.

const LittleEndian& LittleEndian::getInstance() {
  // The language guarantees that this is initialised once, even if several threads get here first
  // together.
  static const LittleEndian instance;
  return instance;
}

XMP_Uns16 LittleEndian::loadUns16(const void* address) const { return GetUns16LE(address); }
// The bytes 01 02 00 00 load as 0x00000201, which is 513.
XMP_Uns32 LittleEndian::loadUns32(const void* address) const { return GetUns32LE(address); }
XMP_Uns64 LittleEndian::loadUns64(const void* address) const { return GetUns64LE(address); }
float LittleEndian::loadFloat(const void* address) const {
  return std::bit_cast<float>(GetUns32LE(address));
}
double LittleEndian::loadDouble(const void* address) const {
  return std::bit_cast<double>(GetUns64LE(address));
}

void LittleEndian::storeUns16(XMP_Uns16 value, void* address) const { PutUns16LE(value, address); }
void LittleEndian::storeUns32(XMP_Uns32 value, void* address) const { PutUns32LE(value, address); }
void LittleEndian::storeUns64(XMP_Uns64 value, void* address) const { PutUns64LE(value, address); }
void LittleEndian::storeFloat(float value, void* address) const {
  // 1.0f has the pattern 0x3F800000 and is stored as 00 00 80 3F.
  PutUns32LE(std::bit_cast<XMP_Uns32>(value), address);
}
void LittleEndian::storeDouble(double value, void* address) const {
  PutUns64LE(std::bit_cast<XMP_Uns64>(value), address);
}

const BigEndian& BigEndian::getInstance() {
  static const BigEndian instance;
  return instance;
}

XMP_Uns16 BigEndian::loadUns16(const void* address) const { return GetUns16BE(address); }
// The bytes 01 02 00 00 load as 0x01020000 here.
XMP_Uns32 BigEndian::loadUns32(const void* address) const { return GetUns32BE(address); }
XMP_Uns64 BigEndian::loadUns64(const void* address) const { return GetUns64BE(address); }
float BigEndian::loadFloat(const void* address) const {
  return std::bit_cast<float>(GetUns32BE(address));
}
double BigEndian::loadDouble(const void* address) const {
  return std::bit_cast<double>(GetUns64BE(address));
}

void BigEndian::storeUns16(XMP_Uns16 value, void* address) const { PutUns16BE(value, address); }
void BigEndian::storeUns32(XMP_Uns32 value, void* address) const { PutUns32BE(value, address); }
void BigEndian::storeUns64(XMP_Uns64 value, void* address) const { PutUns64BE(value, address); }
void BigEndian::storeFloat(float value, void* address) const {
  // 1.0f is stored as 3F 80 00 00, the reverse of the little-endian form.
  PutUns32BE(std::bit_cast<XMP_Uns32>(value), address);
}
void BigEndian::storeDouble(double value, void* address) const {
  PutUns64BE(std::bit_cast<XMP_Uns64>(value), address);
}
