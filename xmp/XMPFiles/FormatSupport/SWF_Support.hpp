// The SWF container for the SWF handler: the 8-byte header prefix, the zlib body of a compressed
// ("CWS") file, and the tag headers. Numbers are little-endian. Offsets count in the file's
// uncompressed form, which the handler keeps in memory whole.
#pragma once

#include <string>

#include "xmpcore/XMP_IO.hpp"

namespace SWF_IO {

// Signature, version and the uncompressed file length; never compressed.
inline constexpr XMP_Uns32 HeaderPrefixSize = 8;
inline constexpr XMP_Uns64 MaxExpandedSize = 0xFFFFFFFF;

inline constexpr XMP_Uns16 FileAttributesTagID = 69;
inline constexpr XMP_Uns16 MetadataTagID = 77;
// In the first content byte of the FileAttributes tag.
inline constexpr XMP_Uns8 HasMetadataFlag = 0x10;

struct TagInfo {
  bool hasLongHeader = false;  // a 6-byte header with a 32-bit length
  XMP_Uns16 tagID = 0;
  XMP_Uns32 tagOffset = 0;
  XMP_Uns32 contentLength = 0;
};

// Reads the whole file into dataOut in its uncompressed form, headed "FWS"; a length field that
// disagrees with the real size is corrected. Answers the uncompressed size.
XMP_Uns32 DecompressFileToMemory(XMP_IO* fileIn, std::string* dataOut);
// Replaces the file's content by the data's compressed form, headed "CWS". Answers the number of
// compressed bytes behind the header prefix.
XMP_Uns32 CompressMemoryToFile(const std::string& dataIn, XMP_IO* fileOut);

// False when no whole tag starts at the offset.
bool GetTagInfo(const std::string& data, XMP_Uns32 tagOffset, TagInfo* info);

// The offset of the first tag, from the first byte of the frame rectangle (byte 8).
inline XMP_Uns32 FileHeaderSize(XMP_Uns8 rectBits) {
  const XMP_Uns32 fieldWidth = rectBits >> 3;
  return ((5 + 4 * fieldWidth) / 8) + 13;
}
inline XMP_Uns32 HeaderSize(const TagInfo& info) { return info.hasLongHeader ? 6 : 2; }
inline XMP_Uns32 ContentOffset(const TagInfo& info) { return info.tagOffset + HeaderSize(info); }
inline XMP_Uns32 FullTagSize(const TagInfo& info) { return HeaderSize(info) + info.contentLength; }
inline XMP_Uns32 NextTagOffset(const TagInfo& info) { return info.tagOffset + FullTagSize(info); }

}  // namespace SWF_IO
