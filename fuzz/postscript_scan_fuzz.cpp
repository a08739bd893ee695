// The PostScript handler's reading side over arbitrary bytes: the header test in its three forms,
// the comment scan with its /DOCINFO blocks, the packet search, the import of native values with
// their dates, and the backward search for a SubFileDecode filter. Only XMP_Error may leave.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

#include "XMPFiles/FileHandlers/PostScript_Handler.hpp"
#include "XMPFiles/FormatSupport/PostScript_Support.hpp"
#include "XMPFiles/XMPFiles.hpp"
#include "xmpcore/XMP_Error.hpp"

namespace {

const bool kFilesStarted = XMPFiles::InitializeFiles(kXMPFiles_SkipLocalText);

// A read-only file in memory.
class MemoryIO : public XMP_IO {
 public:
  explicit MemoryIO(std::vector<std::uint8_t> bytes) : bytes_(std::move(bytes)) {}

  XMP_Uns32 Read(void* buffer, XMP_Uns32 count, bool readAll) override {
    const auto available = static_cast<XMP_Uns32>(bytes_.size() - offset_);
    if (count > available) {
      if (readAll) throw XMP_Error(kXMPErr_EnforceFailure, "MemoryIO::Read, not enough data");
      count = available;
    }
    if (count != 0) std::memcpy(buffer, bytes_.data() + offset_, count);
    offset_ += count;
    return count;
  }
  void Write(const void*, XMP_Uns32) override {
    throw XMP_Error(kXMPErr_FilePermission, "MemoryIO is read-only");
  }
  XMP_Int64 Seek(XMP_Int64 offset, XMP_SeekMode mode) override {
    const XMP_Int64 base = mode == kXMP_SeekFromStart     ? 0
                           : mode == kXMP_SeekFromCurrent ? static_cast<XMP_Int64>(offset_)
                                                          : CurrentLength();
    const XMP_Int64 target = base + offset;
    if (target < 0 || target > CurrentLength()) {
      throw XMP_Error(kXMPErr_EnforceFailure, "MemoryIO::Seek, out of range");
    }
    offset_ = static_cast<size_t>(target);
    return target;
  }
  XMP_Int64 CurrentLength() override { return static_cast<XMP_Int64>(bytes_.size()); }
  void Truncate(XMP_Int64) override { throw XMP_Error(kXMPErr_FilePermission, "read-only"); }
  XMP_IO* DeriveTemp() override { throw XMP_Error(kXMPErr_FilePermission, "read-only"); }
  void AbsorbTemp() override {}
  void DiscardTemp() override {}

 private:
  std::vector<std::uint8_t> bytes_;
  size_t offset_ = 0;
};

// The first byte may stretch the input past the scan window: filler of about 128 KiB goes in at
// a position the second byte picks, so that small inputs reach the window's refills.
std::vector<std::uint8_t> Stretched(const std::uint8_t* data, size_t size) {
  const std::uint8_t mode = data[0];
  const std::uint8_t spot = data[1];
  std::vector<std::uint8_t> bytes(data + 2, data + size);
  if ((mode & 1) != 0) {
    static constexpr std::uint8_t kFill[] = {' ', 'x', '\n', '%'};
    const size_t at = std::min<size_t>(spot, bytes.size());
    const size_t length = PostScript_Support::kScanWindowSize - 64 + (mode >> 3);
    bytes.insert(bytes.begin() + static_cast<std::ptrdiff_t>(at), length, kFill[(mode >> 1) & 3]);
  }
  return bytes;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, size_t size) {
  if (!kFilesStarted || size < 2) return 0;
  MemoryIO io(Stretched(data, size));

  for (const XMP_FileFormat format : {kXMP_UnknownFile, kXMP_PostScriptFile, kXMP_EPSFile}) {
    try {
      PostScript_CheckFormat(format, "", &io, nullptr);
    } catch (const XMP_Error&) {
    }
  }

  XMPFiles files;
  files.ioRef = &io;
  files.openFlags = kXMPFiles_OpenForRead;
  PostScript_MetaHandler handler(&files);
  try {
    handler.CacheFileData();
    handler.ProcessXMP();
  } catch (const XMP_Error&) {
  }
  const XMP_Int64 length = io.CurrentLength();
  for (const XMP_Int64 offset :
       {handler.firstPacket.offset, handler.lastPacket.offset, length / 2, length}) {
    try {
      PacketUsesSubFileDecode(&io, offset);
    } catch (const XMP_Error&) {
    }
  }
  files.ioRef = nullptr;
  return 0;
}
