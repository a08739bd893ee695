// TIFF streams of arbitrary bytes through the IFD reader and writer: read from memory and from a
// file, every tag read, the Exif mapping run both ways, edited and written back by appending,
// compacting and updating in place. Only XMP_Error may leave the managers, and a stream the
// writer builds in memory reads back with every tag it held.
#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "XMPFiles/FormatSupport/ReconcileLegacy.hpp"
#include "XMPFiles/FormatSupport/TIFF_Support.hpp"
#include "xmpcore/XMPMeta.hpp"
#include "xmpcore/XMP_Error.hpp"

namespace {

const bool kCoreStarted = XMPMeta::InitializeCore();

// A file in memory, with the file object's rules: reading past the end fails when everything
// was asked for, and a write past the end makes the file longer.
class MemoryIO : public XMP_IO {
 public:
  explicit MemoryIO(std::vector<std::uint8_t> bytes) : bytes_(std::move(bytes)) {}

  XMP_Uns32 Read(void* buffer, XMP_Uns32 count, bool readAll) override {
    const std::uint64_t available = offset_ < bytes_.size() ? bytes_.size() - offset_ : 0;
    if (count > available) {
      if (readAll) throw XMP_Error(kXMPErr_EnforceFailure, "not enough data");
      count = static_cast<XMP_Uns32>(available);
    }
    if (count != 0) std::memcpy(buffer, bytes_.data() + offset_, count);
    offset_ += count;
    return count;
  }
  void Write(const void* buffer, XMP_Uns32 count) override {
    if (offset_ + count > kMaxFile) throw XMP_Error(kXMPErr_DiskSpace, "too large");
    if (offset_ + count > bytes_.size()) bytes_.resize(offset_ + count);
    if (count != 0) std::memcpy(bytes_.data() + offset_, buffer, count);
    offset_ += count;
  }
  XMP_Int64 Seek(XMP_Int64 offset, XMP_SeekMode mode) override {
    const XMP_Int64 base = mode == kXMP_SeekFromStart     ? 0
                           : mode == kXMP_SeekFromCurrent ? static_cast<XMP_Int64>(offset_)
                                                          : static_cast<XMP_Int64>(bytes_.size());
    if (offset < -base || base + offset > static_cast<XMP_Int64>(kMaxFile)) {
      throw XMP_Error(kXMPErr_EnforceFailure, "bad seek");
    }
    offset_ = static_cast<std::uint64_t>(base + offset);
    return static_cast<XMP_Int64>(offset_);
  }
  XMP_Int64 CurrentLength() override { return static_cast<XMP_Int64>(bytes_.size()); }
  void Truncate(XMP_Int64 length) override { bytes_.resize(static_cast<size_t>(length)); }
  XMP_IO* DeriveTemp() override { throw XMP_Error(kXMPErr_Unimplemented, "no temp"); }
  void AbsorbTemp() override {}
  void DiscardTemp() override {}

 private:
  static constexpr std::uint64_t kMaxFile = 64 * 1024 * 1024;
  std::vector<std::uint8_t> bytes_;
  std::uint64_t offset_ = 0;
};

void ReadEverything(const TIFF_Manager& tiff) {
  for (XMP_Uns8 ifd = 0; ifd <= kTIFF_LastRealIFD; ++ifd) {
    TIFF_Manager::TagInfoMap tags;
    tiff.ReadDirectory(ifd, &tags);
    for (const auto& [id, info] : tags) {
      XMP_Uns32 integer = 0;
      TIFF_Rational rational{};
      double real = 0;
      XMP_StringPtr text = nullptr;
      XMP_StringLen length = 0;
      std::string decoded;
      tiff.ReadInteger(ifd, id, &integer);
      tiff.ReadRational(ifd, id, &rational);
      tiff.ReadDouble(ifd, id, &real);
      tiff.ReadASCII(ifd, id, &text, &length);
      tiff.ReadEncodedText(ifd, id, &decoded);
      tiff.TagValueOffset(ifd, id);
    }
  }
}

void Edit(TIFF_Manager& tiff, std::uint8_t mode) {
  tiff.PutAsciiTag(kTIFF_PrimaryIFD, 305, "fuzz");
  tiff.PutAsciiTag(kTIFF_ExifIFD, 36867, "2021:03:04 05:06:07");
  if (mode & 2) tiff.PutRationalTag(kTIFF_GPSInfoIFD, 6, 100, 1);
  if (mode & 4) tiff.PutShortTag(kTIFF_TNailIFD, 256, 160);
  if (mode & 8) tiff.RemoveTag(kTIFF_PrimaryIFD, 270);
  if (mode & 16) tiff.PutShortTag(kTIFF_InteropIFD, 1, 1);
}

// The tags of IFDs 0, 2 and 3 whose values a save may not change.
using Snapshot = std::vector<std::pair<std::pair<int, int>, std::string>>;

Snapshot Take(const TIFF_Manager& tiff, bool compacted) {
  Snapshot snapshot;
  for (const XMP_Uns8 ifd : {kTIFF_PrimaryIFD, kTIFF_ExifIFD, kTIFF_GPSInfoIFD}) {
    TIFF_Manager::TagInfoMap tags;
    tiff.ReadDirectory(ifd, &tags);
    for (const auto& [id, info] : tags) {
      if (id == kTIFF_ExifIFDPointer || id == kTIFF_GPSInfoIFDPointer ||
          id == kTIFF_InteroperabilityIFDPointer || info.valuePtr == nullptr) {
        continue;
      }
      if (compacted && id == kTIFF_MakerNote) continue;
      snapshot.push_back({{ifd, id},
                          std::to_string(info.type) + ":" +
                              std::string(static_cast<const char*>(info.valuePtr), info.valueLen)});
    }
  }
  std::sort(snapshot.begin(), snapshot.end());
  return snapshot;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, size_t size) {
  if (!kCoreStarted || size == 0) return 0;
  // The first byte picks the edits and the kind of save.
  const std::uint8_t mode = data[0];
  ++data;
  --size;
  const auto length = static_cast<XMP_Uns32>(size);

  try {
    TIFF_MemoryReader reader;
    reader.LoadBuffer(data, length, true);
    ReadEverything(reader);
    XMPMeta xmp;
    LegacyPhoto::ImportExif(reader, &xmp);
  } catch (const XMP_Error&) {
  }

  try {
    TIFF_FileWriter writer;
    writer.LoadBuffer(data, length, true);
    ReadEverything(writer);
    XMPMeta xmp;
    LegacyPhoto::ImportExif(writer, &xmp);
    LegacyPhoto::ExportExif(&xmp, &writer);
    Edit(writer, mode);
    const bool compact = (mode & 1) != 0;
    const Snapshot before = Take(writer, compact);
    const void* stream = nullptr;
    const XMP_Uns32 streamLength = writer.SaveToBuffer(&stream, compact);
    const std::vector<std::uint8_t> saved(static_cast<const std::uint8_t*>(stream),
                                          static_cast<const std::uint8_t*>(stream) + streamLength);
    TIFF_MemoryReader check;
    try {
      check.LoadBuffer(saved.data(), streamLength, true);
    } catch (const XMP_Error&) {
      std::abort();  // the writer built a stream that does not read back
    }
    // Every tag survives the save; the save may add tags of its own.
    const Snapshot after = Take(check, compact);
    if (!std::includes(after.begin(), after.end(), before.begin(), before.end())) std::abort();
  } catch (const XMP_Error&) {
  }

  try {
    MemoryIO file(std::vector<std::uint8_t>(data, data + size));
    TIFF_FileWriter writer;
    writer.LoadFile(&file);
    ReadEverything(writer);
    Edit(writer, mode);
    writer.SaveToFile(&file);
    TIFF_FileWriter reloaded;
    reloaded.LoadFile(&file);
    ReadEverything(reloaded);
  } catch (const XMP_Error&) {
  }
  return 0;
}
