// UCF packages: ZIP archives whose first entry is a stored "mimetype" entry naming the package's
// type, and whose XMP packet is the entry "META-INF/metadata.xml". Only the end records, the
// central directory and the packet entry are ever read; other entries are never decompressed.
// A stored packet of the same size is overwritten where it is; any other update writes the
// package anew with the packet entry last, behind the entries that followed it.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "XMPFiles/XMPFileHandler.hpp"

inline constexpr XMP_OptionBits kUCF_HandlerFlags =
    kXMPFiles_CanInjectXMP | kXMPFiles_CanExpand | kXMPFiles_CanRewrite | kXMPFiles_AllowsOnlyXMP |
    kXMPFiles_ReturnsRawPacket | kXMPFiles_NeedsReadOnlyPacket;

namespace UCF_Zip {

// The fixed bytes of a ZIP record as they stand in the file, with the variable parts behind them.
template <size_t kFixedSize>
struct Record {
  XMP_Uns8 fields[kFixedSize] = {};
  XMP_Uns16 Uns16(size_t offset) const;
  XMP_Uns32 Uns32(size_t offset) const;
  void SetUns16(size_t offset, XMP_Uns16 value);
  void SetUns32(size_t offset, XMP_Uns32 value);
};

// A local file header.
struct FileHeader : Record<30> {
  static constexpr XMP_Uns32 SIG = 0x04034B50;
  enum : size_t {
    o_sig = 0,
    o_extractVersion = 4,
    o_flags = 6,
    o_compression = 8,
    o_lastmodTime = 10,
    o_lastmodDate = 12,
    o_crc32 = 14,
    o_compressedSize = 18,
    o_uncompressedSize = 22,
    o_fileNameLength = 26,
    o_extraFieldLength = 28,
  };
  std::string filename;
  std::string extraField;

  // A fresh header: signature, version 20, nothing else.
  void Init();
  void SetName(const std::string& name);
  void Read(XMP_IO* file);
  void Write(XMP_IO* file) const;
  XMP_Uns64 Size() const { return 30 + filename.size() + extraField.size(); }
};

// A central directory record; the 64-bit values come from the fixed fields or, where those hold
// 0xFFFFFFFF, from the zip64 extra field.
struct CDFileHeader : Record<46> {
  static constexpr XMP_Uns32 SIG = 0x02014B50;
  enum : size_t {
    o_sig = 0,
    o_madeByVersion = 4,
    o_extractVersion = 6,
    o_flags = 8,
    o_compression = 10,
    o_lastmodTime = 12,
    o_lastmodDate = 14,
    o_crc32 = 16,
    o_compressedSize = 20,
    o_uncompressedSize = 24,
    o_fileNameLength = 28,
    o_extraFieldLength = 30,
    o_commentLength = 32,
    o_diskNo = 34,
    o_internalAttribs = 36,
    o_externalAttribs = 38,
    o_localHeaderOffset = 42,
  };
  std::string filename;
  std::string extraField;
  std::string comment;
  XMP_Uns64 sizeUncompressed = 0;
  XMP_Uns64 sizeCompressed = 0;
  XMP_Uns64 offsetLocalHeader = 0;

  void Init();
  void SetName(const std::string& name);
  // Reads the record at the file's current offset; fileLength bounds what it may claim.
  void Read(XMP_IO* file, XMP_Int64 fileLength);
  // With a zip64 extra field, and nothing else, where a value needs one.
  void Write(XMP_IO* file);
  XMP_Uns64 writtenSize() const;
  XMP_Uns64 Size() const { return 46 + filename.size() + extraField.size() + comment.size(); }
};

// The end of central directory record, with the archive comment.
struct EndOfDirectory : Record<22> {
  static constexpr XMP_Uns32 SIG = 0x06054B50;
  enum : size_t {
    o_Sig = 0,
    o_DiskNo = 4,
    o_CdDiskNo = 6,
    o_CdNumEntriesDisk = 8,
    o_CdNumEntriesTotal = 10,
    o_CdSize = 12,
    o_CdOffset = 16,
    o_CommentLen = 20,
  };
  std::string comment;

  void Read(XMP_IO* file);
  void Write(XMP_IO* file) const;
};

}  // namespace UCF_Zip

class UCF_MetaHandler : public XMPFileHandler {
 public:
  explicit UCF_MetaHandler(XMPFiles* parent);

  void CacheFileData() override;
  void UpdateFile(bool doSafeUpdate) override;
  void WriteTempFile(XMP_IO* tempRef) override;

 private:
  // Makes the new packet entry's bytes and headers and decides whether it fits in place.
  void PrepareEntry();
  // Writes the whole rearranged package into the destination, reading the old one.
  void WriteRearranged(XMP_IO* source, XMP_IO* dest);
  void WriteInPlace(XMP_IO* file);

  // The layout as read.
  XMP_Int64 fl = 0;
  XMP_Int64 h = 0, hl = 0;
  XMP_Uns16 numCF = 0;
  XMP_Int64 cd = 0, cdl = 0;
  XMP_Int64 z = 0;
  XMP_Int64 cdx = 0, cdxl = 0;
  XMP_Int64 x = 0, xl = 0;
  bool compressedXMP = false;
  UCF_Zip::FileHeader xmpFileHeader;
  UCF_Zip::CDFileHeader xmpCDHeader;

  // The update.
  bool compressXMP = false;
  bool inPlacePossible = false;
  std::string storedPacket;  // the packet as the entry holds it
};

bool UCF_CheckFormat(XMP_FileFormat format, XMP_StringPtr filePath, XMP_IO* fileRef,
                     XMPFiles* parent);
std::unique_ptr<XMPFileHandler> UCF_MakeHandler(XMPFiles* parent);
