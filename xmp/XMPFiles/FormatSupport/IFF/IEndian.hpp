// Byte-order access for chunk-based formats. RIFF files keep their numbers little-endian and IFF
// files big-endian; code that walks their chunks loads and stores every multi-byte number through
// one of these objects, so that the same code serves both families. Four-character codes are
// big-endian in every family. Addresses need no alignment.
#pragma once

#include <bit>

#include "xmpcore/XMP_Const.hpp"

class IEndian {
 public:
  virtual ~IEndian() = default;

  virtual XMP_Uns16 loadUns16(const void* address) const = 0;
  virtual XMP_Uns32 loadUns32(const void* address) const = 0;
  virtual XMP_Uns64 loadUns64(const void* address) const = 0;
  // Floats travel as their bit patterns, so that every value, NaN payloads included, survives.
  virtual float loadFloat(const void* address) const = 0;
  virtual double loadDouble(const void* address) const = 0;

  virtual void storeUns16(XMP_Uns16 value, void* destination) const = 0;
  virtual void storeUns32(XMP_Uns32 value, void* destination) const = 0;
  virtual void storeUns64(XMP_Uns64 value, void* destination) const = 0;
  virtual void storeFloat(float value, void* destination) const = 0;
  virtual void storeDouble(double value, void* destination) const = 0;

 protected:
  IEndian() = default;
  IEndian(const IEndian&) = delete;
  IEndian& operator=(const IEndian&) = delete;
};

// The loads and stores of one fixed byte order.
template <std::endian order>
class FixedEndian : public IEndian {
 public:
  XMP_Uns16 loadUns16(const void* address) const override;
  XMP_Uns32 loadUns32(const void* address) const override;
  XMP_Uns64 loadUns64(const void* address) const override;
  float loadFloat(const void* address) const override;
  double loadDouble(const void* address) const override;

  void storeUns16(XMP_Uns16 value, void* destination) const override;
  void storeUns32(XMP_Uns32 value, void* destination) const override;
  void storeUns64(XMP_Uns64 value, void* destination) const override;
  void storeFloat(float value, void* destination) const override;
  void storeDouble(double value, void* destination) const override;

 protected:
  FixedEndian() = default;
};

extern template class FixedEndian<std::endian::little>;
extern template class FixedEndian<std::endian::big>;

class LittleEndian final : public FixedEndian<std::endian::little> {
 public:
  // The one instance, made on first use and kept until the process ends.
  static LittleEndian& getInstance();

 private:
  LittleEndian() = default;
};

class BigEndian final : public FixedEndian<std::endian::big> {
 public:
  // The one instance, made on first use and kept until the process ends.
  static BigEndian& getInstance();

 private:
  BigEndian() = default;
};
