// An XMP_IO over bytes in memory, for tests and fuzz targets that drive handlers without a disk.
// Its temporary file is another MemoryIO; absorbing it replaces the bytes. Writes can be made to
// fail once a budget shared with the temporary file is used up, as a full disk does.
#pragma once

#include <algorithm>
#include <cstring>
#include <memory>
#include <string>

#include "xmpcore/XMP_Error.hpp"
#include "xmpcore/XMP_IO.hpp"

namespace xmp_test {

class MemoryIO : public XMP_IO {
 public:
  // writeBudget (may be null): the number of write calls that succeed.
  explicit MemoryIO(std::string content = {}, int* writeBudget = nullptr)
      : bytes(std::move(content)), budget(writeBudget) {}

  XMP_Uns32 Read(void* buffer, XMP_Uns32 count, bool readAll = false) override {
    const size_t available = offset < bytes.size() ? bytes.size() - offset : 0;
    if (count > available) {
      if (readAll) throw XMP_Error(kXMPErr_EnforceFailure, "MemoryIO::Read, not enough data");
      count = static_cast<XMP_Uns32>(available);
    }
    std::memcpy(buffer, bytes.data() + offset, count);
    offset += count;
    return count;
  }

  void Write(const void* buffer, XMP_Uns32 count) override {
    if (budget != nullptr && (*budget)-- <= 0) {
      throw XMP_Error(kXMPErr_DiskSpace, "MemoryIO::Write, disk full");
    }
    if (bytes.size() < offset + count) bytes.resize(offset + count, '\0');
    std::memcpy(bytes.data() + offset, buffer, count);
    offset += count;
  }

  XMP_Int64 Seek(XMP_Int64 to, XMP_SeekMode mode) override {
    const XMP_Int64 base = mode == kXMP_SeekFromStart     ? 0
                           : mode == kXMP_SeekFromCurrent ? static_cast<XMP_Int64>(offset)
                                                          : CurrentLength();
    if (base + to < 0) throw XMP_Error(kXMPErr_EnforceFailure, "MemoryIO::Seek, negative offset");
    offset = static_cast<size_t>(base + to);
    return base + to;
  }

  XMP_Int64 CurrentLength() override { return static_cast<XMP_Int64>(bytes.size()); }

  void Truncate(XMP_Int64 length) override {
    bytes.resize(std::min(bytes.size(), static_cast<size_t>(length)));
    offset = std::min(offset, bytes.size());
  }

  XMP_IO* DeriveTemp() override {
    if (!temp) temp = std::make_unique<MemoryIO>(std::string(), budget);
    return temp.get();
  }

  void AbsorbTemp() override {
    if (!temp) throw XMP_Error(kXMPErr_InternalFailure, "MemoryIO::AbsorbTemp, no temp");
    bytes = std::move(temp->bytes);
    temp.reset();
    offset = 0;
  }

  void DiscardTemp() override { temp.reset(); }

  std::string bytes;
  bool HasTemp() const { return temp != nullptr; }

 private:
  size_t offset = 0;
  int* budget;
  std::unique_ptr<MemoryIO> temp;
};

}  // namespace xmp_test
