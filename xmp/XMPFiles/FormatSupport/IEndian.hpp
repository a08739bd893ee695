// Loads and stores of numbers in one fixed byte order, for the chunk formats: RIFF files store
// their numbers little-endian, IFF files big-endian, and code that parses either goes through the
// order object of its file. Four-character codes are always read through BigEndian. Addresses
// need no alignment.
#pragma once

#include "xmpcore/XMP_Const.hpp"

class IEndian {
 public:
  IEndian(const IEndian&) = delete;
  IEndian& operator=(const IEndian&) = delete;
  virtual ~IEndian() = default;

  virtual XMP_Uns16 loadUns16(const void* address) const = 0;
  virtual XMP_Uns32 loadUns32(const void* address) const = 0;
  virtual XMP_Uns64 loadUns64(const void* address) const = 0;
  virtual float loadFloat(const void* address) const = 0;
  virtual double loadDouble(const void* address) const = 0;

  virtual void storeUns16(XMP_Uns16 value, void* address) const = 0;
  virtual void storeUns32(XMP_Uns32 value, void* address) const = 0;
  virtual void storeUns64(XMP_Uns64 value, void* address) const = 0;
  virtual void storeFloat(float value, void* address) const = 0;
  virtual void storeDouble(double value, void* address) const = 0;

 protected:
  IEndian() = default;
};

class LittleEndian final : public IEndian {
 public:
  // The one instance, created on first use.
  static const LittleEndian& getInstance();

  XMP_Uns16 loadUns16(const void* address) const override;
  XMP_Uns32 loadUns32(const void* address) const override;
  XMP_Uns64 loadUns64(const void* address) const override;
  float loadFloat(const void* address) const override;
  double loadDouble(const void* address) const override;

  void storeUns16(XMP_Uns16 value, void* address) const override;
  void storeUns32(XMP_Uns32 value, void* address) const override;
  void storeUns64(XMP_Uns64 value, void* address) const override;
  void storeFloat(float value, void* address) const override;
  void storeDouble(double value, void* address) const override;

 private:
  LittleEndian() = default;
};

class BigEndian final : public IEndian {
 public:
  // The one instance, created on first use.
  static const BigEndian& getInstance();

  XMP_Uns16 loadUns16(const void* address) const override;
  XMP_Uns32 loadUns32(const void* address) const override;
  XMP_Uns64 loadUns64(const void* address) const override;
  float loadFloat(const void* address) const override;
  double loadDouble(const void* address) const override;

  void storeUns16(XMP_Uns16 value, void* address) const override;
  void storeUns32(XMP_Uns32 value, void* address) const override;
  void storeUns64(XMP_Uns64 value, void* address) const override;
  void storeFloat(float value, void* address) const override;
  void storeDouble(double value, void* address) const override;

 private:
  BigEndian() = default;
};
