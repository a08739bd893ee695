/*
 * Converts a SWF file between its stored form and one uncompressed string, and decodes single tag
 * headers inside that string. Reading and writing share one rule: the first eight bytes never pass
 * through zlib, and their length field counts the uncompressed size, prefix included. Tag offsets
 * are therefore plain indexes into the string.
 */
#include "XMPFiles/FormatSupport/SWF_Support.hpp"

#include "XMPFiles/FormatSupport/IFF/IEndian.hpp"
#include "XMPFiles/FormatSupport/Zlib_Support.hpp"
#include "xmpcore/XMP_Error.hpp"

#define XMP_ENFORCE_FILE "external/mosslane/XMPFiles/source/FormatSupport/SWF_Support"

namespace SWF_IO {

namespace {

constexpr int kZlibWindowBits = 15;
constexpr XMP_Uns32 kLengthFieldOffset = 4;

const LittleEndian& Little() { return LittleEndian::getInstance(); }

}  // namespace

XMP_Uns32 DecompressFileToMemory(XMP_IO* fileIn, std::string* dataOut) {
  fileIn->Seek(0, kXMP_SeekFromStart);
  dataOut->clear();
  const XMP_Int64 lengthIn = fileIn->CurrentLength();
  XMP_Enforce(((XMP_Int64)SWF_IO::HeaderPrefixSize <= lengthIn) &&
              (lengthIn <= (XMP_Int64)SWF_IO::MaxExpandedSize));

  dataOut->resize(HeaderPrefixSize);
  // This read also leaves the file at byte 8, where the body to inflate begins.
  fileIn->Read(dataOut->data(), HeaderPrefixSize, true);
  const XMP_Uns32 lengthField = Little().loadUns32(dataOut->data() + kLengthFieldOffset);
  dataOut->replace(0, 3, "FWS");
  Zlib_Support::InflateFileToMemory(fileIn, kZlibWindowBits, MaxExpandedSize - HeaderPrefixSize,
                                    dataOut);

  const auto size = static_cast<XMP_Uns32>(dataOut->size());
  if (size != lengthField) Little().storeUns32(size, dataOut->data() + kLengthFieldOffset);
  return size;
}

XMP_Uns32 CompressMemoryToFile(const std::string& dataIn, XMP_IO* fileOut) {
  fileOut->Seek(0, kXMP_SeekFromStart);
  fileOut->Truncate(0);
  XMP_Enforce(SWF_IO::HeaderPrefixSize <= dataIn.size());
  XMP_Enforce(dataIn.size() <= SWF_IO::MaxExpandedSize);

  char prefix[HeaderPrefixSize] = {'C', 'W', 'S', dataIn[3]};
  Little().storeUns32(static_cast<XMP_Uns32>(dataIn.size()), prefix + kLengthFieldOffset);
  fileOut->Write(prefix, HeaderPrefixSize);
  return static_cast<XMP_Uns32>(Zlib_Support::DeflateMemoryToFile(
      std::string_view(dataIn).substr(HeaderPrefixSize), fileOut, kZlibWindowBits));
}

bool GetTagInfo(const std::string& data, XMP_Uns32 tagOffset, TagInfo* info) {
  if (tagOffset >= data.size() || data.size() - tagOffset < 2) return false;
  const XMP_Uns16 code = Little().loadUns16(data.data() + tagOffset);
  info->tagOffset = tagOffset;
  // The upper ten bits are the tag, the lower six the length: 0x137F gives tag 77 and length 63,
  // which announces a 32-bit length behind it.
  info->tagID = code >> 6;
  info->contentLength = code & 0x3F;
  info->hasLongHeader = info->contentLength == 0x3F;
  if (info->hasLongHeader) {
    if (data.size() - tagOffset < 6) return false;
    info->contentLength = Little().loadUns32(data.data() + tagOffset + 2);
  }
  // The size checks above keep the subtraction from wrapping, and no sum with a huge contentLength
  // is formed that could overflow.
  return data.size() - tagOffset - HeaderSize(*info) >= info->contentLength;
}

}  // namespace SWF_IO
