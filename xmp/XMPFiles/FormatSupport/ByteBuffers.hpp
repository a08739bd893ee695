// Byte buffers for the data of file formats. A failed allocation is the engine's error 15, with
// the message the caller names.
#pragma once

#include <cstring>
#include <new>
#include <vector>

#include "xmpcore/XMP_Error.hpp"

inline std::vector<XMP_Uns8> AllocateBytes(size_t size, XMP_StringPtr message = "Out of memory") {
  try {
    return std::vector<XMP_Uns8>(size);
  } catch (const std::bad_alloc&) {
    throw XMP_Error(kXMPErr_NoMemory, message);
  }
}

inline std::vector<XMP_Uns8> CopyBytes(const void* data, size_t size,
                                       XMP_StringPtr message = "Out of memory") {
  std::vector<XMP_Uns8> bytes = AllocateBytes(size, message);
  if (size != 0) std::memcpy(bytes.data(), data, size);
  return bytes;
}
