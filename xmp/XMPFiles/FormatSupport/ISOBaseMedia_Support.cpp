/*
 * Decodes and writes ISO base media box headers, fills space with free boxes or zeros, and lists
 * the free runs among a file's top-level boxes. Both forms of GetBoxInfo give DecodeHeader a
 * function that fetches bytes, so memory and file ranges follow the same size rules. The position
 * returned is the start of the next box, held within the range, so a caller walks the boxes by
 * feeding it back in, as CollectFreeRuns does. With throwErrors off, malformed sizes are made to
 * fit the range instead of ending the walk with an exception.
 */
#include "XMPFiles/FormatSupport/ISOBaseMedia_Support.hpp"

#include <algorithm>
#include <cstring>
#include <unordered_set>

#include "xmpcore/EndianUtils.hpp"
#include "xmpcore/XMP_Error.hpp"

#define XMP_ENFORCE_FILE "external/mosslane/XMPFiles/source/FormatSupport/ISOBaseMedia_Support"

namespace ISOMedia {

namespace {

constexpr XMP_Uns32 kZeroBlockSize = 64 * 1024;
const XMP_Uns8 kZeroBlock[kZeroBlockSize] = {};

void Fail(XMP_StringPtr message) { throw XMP_Error(kXMPErr_BadFileFormat, message); }

// The decoding shared by the memory and the stream forms. fetch(dest, count) delivers the next
// header bytes in order; toEnd is the content of a box whose size field is 0. Answers the
// box's whole length as far as the range holds it.
template <typename Fetch>
XMP_Uns64 DecodeHeader(XMP_Uns64 remaining, XMP_Uns64 toEnd, Fetch&& fetch,
                       ISOMedia_BoxHeader* info, bool throwErrors) {
  // A header the range cannot hold shows as a short header size, which ends any walk.
  const auto shortHeader = [&](XMP_StringPtr message) -> XMP_Uns64 {
    if (throwErrors) Fail(message);
    // Answering the whole rest puts the next position at the limit of the range.
    info->headerSize = static_cast<XMP_Uns32>(remaining);
    return remaining;
  };
  if (remaining < 8) return shortHeader("No space for ISO box header");

  XMP_Uns8 head[8];
  fetch(head, 8);
  const XMP_Uns32 size = GetUns32BE(&head[0]);
  info->boxType = GetUns32BE(&head[4]);
  info->headerSize = 8;

  // The size counts the header too, so 20 means 12 bytes of content. The value 0 stands for a box
  // that runs to the end, 1 for a 64-bit size behind the type, and 2 to 7 are impossible because
  // the header alone takes 8.
  if (size >= 8) {
    if (info->boxType != k_uuid) {
      info->contentSize = size - 8;
    } else if (remaining < 24) {
      return shortHeader("No space for UUID box header");
    } else if (size < 24) {
      // Too small for its own extended type. Taken as a box without one, so that the walk
      // still steps over exactly the bytes the box claims.
      if (throwErrors) Fail("Bad UUID box size, < 24");
      info->contentSize = size - 8;
    } else {
      // Fetches have to follow the byte order of the header, since in the stream form each one
      // moves the file position.
      fetch(info->idUUID, 16);
      info->headerSize = 24;
      info->contentSize = size - 24;
    }
  } else if (size == 0) {
    info->contentSize = toEnd;
  } else if (size == 1) {
    if (remaining < 16) return shortHeader("No space for ISO extended header");
    XMP_Uns8 large[8];
    fetch(large, 8);
    XMP_Uns64 boxSize = GetUns64BE(large);
    if (boxSize < 16) {
      if (throwErrors) Fail("Bad ISO extended box size, < 16");
      // A smaller size could not hold its own header. Taking it as 16 gives a box without content
      // and keeps the subtraction below from wrapping.
      boxSize = 16;
    }
    info->headerSize = 16;
    info->contentSize = boxSize - 16;
  } else {
    if (throwErrors) Fail("Bad ISO box size, 2..7");
    info->contentSize = 0;
  }

  // Each branch has checked that the range holds the header, so this cannot wrap. A box claiming
  // 100 bytes with 60 left has a room of 52; its content is cut from 92 to 52, and the answer is
  // 60.
  const XMP_Uns64 room = remaining - info->headerSize;
  if (info->contentSize > room) {
    if (throwErrors) Fail("Bad ISO box content size");
    info->contentSize = room;
  }
  return info->headerSize + info->contentSize;
}

}  // namespace

const XMP_Uns8* GetBoxInfo(const XMP_Uns8* boxPtr, const XMP_Uns8* boxLimit,
                           ISOMedia_BoxHeader* info, bool throwErrors) {
  ISOMedia_BoxHeader local;
  if (info == nullptr) info = &local;
  *info = ISOMedia_BoxHeader();
  // An empty range throws even with throwErrors off, so a walk has to test for the limit before it
  // calls.
  if (boxPtr >= boxLimit) throw XMP_Error(kXMPErr_InternalFailure, "Bad offset to GetBoxInfo");
  const auto remaining = static_cast<XMP_Uns64>(boxLimit - boxPtr);
  const XMP_Uns8* next = boxPtr;
  const auto fetch = [&](XMP_Uns8* dest, size_t count) {
    std::memcpy(dest, next, count);
    next += count;
  };
  const XMP_Uns64 toEnd = remaining >= 8 ? remaining - 8 : 0;
  return boxPtr + DecodeHeader(remaining, toEnd, fetch, info, throwErrors);
}

XMP_Uns64 GetBoxInfo(XMP_IO* fileRef, XMP_Uns64 boxOffset, XMP_Uns64 boxLimit,
                     ISOMedia_BoxHeader* info, bool doSeek, bool throwErrors) {
  ISOMedia_BoxHeader local;
  if (info == nullptr) info = &local;
  *info = ISOMedia_BoxHeader();
  if (boxOffset >= boxLimit) throw XMP_Error(kXMPErr_InternalFailure, "Bad offset to GetBoxInfo");
  // Without doSeek the file must already stand at boxOffset.
  if (doSeek) fileRef->Seek(static_cast<XMP_Int64>(boxOffset), kXMP_SeekFromStart);
  const XMP_Uns64 remaining = boxLimit - boxOffset;
  const auto fetch = [&](XMP_Uns8* dest, size_t count) {
    fileRef->Read(dest, static_cast<XMP_Uns32>(count), true);
  };
  const auto fileLength = static_cast<XMP_Uns64>(fileRef->CurrentLength());
  // A box of size 0 reaches to the end of the file, which can lie beyond boxLimit. DecodeHeader
  // then cuts the content to the range, or throws when throwErrors is set.
  const XMP_Uns64 toEnd = fileLength > boxOffset + 8 ? fileLength - (boxOffset + 8) : 0;
  return boxOffset + DecodeHeader(remaining, toEnd, fetch, info, throwErrors);
}

void WriteBoxHeader(XMP_IO* fileRef, XMP_Uns32 boxType, XMP_Uns64 boxSize) {
  XMP_Enforce(boxSize >= 8);
  XMP_Uns8 header[16];
  // The long form has a header of 16 bytes instead of 8, and boxSize must already count them. A
  // size of exactly 0xFFFFFFFF still takes the short form.
  if (boxSize > 0xFFFFFFFFULL) {
    PutUns32BE(1, &header[0]);
    PutUns32BE(boxType, &header[4]);
    PutUns64BE(boxSize, &header[8]);
    fileRef->Write(header, 16);
  } else {
    PutUns32BE(static_cast<XMP_Uns32>(boxSize), &header[0]);
    PutUns32BE(boxType, &header[4]);
    fileRef->Write(header, 8);
  }
}

void WriteFreeBox(XMP_IO* fileRef, XMP_Uns64 offset, XMP_Uns32 boxSize) {
  if (boxSize == 0) return;
  // A gap of 1 to 7 bytes cannot hold a box header, so callers have to leave either nothing or at
  // least 8 bytes.
  XMP_Enforce(boxSize >= 8);
  if (static_cast<XMP_Int64>(offset) < 0) {
    throw XMP_Error(kXMPErr_EnforceFailure, "Offset out of Int64 bound");
  }
  fileRef->Seek(static_cast<XMP_Int64>(offset), kXMP_SeekFromStart);
  WriteBoxHeader(fileRef, k_free, boxSize);
  // For a boxSize of 100000 the content is 99992 bytes, written as 65536 and then 34456.
  for (XMP_Uns32 left = boxSize - 8; left > 0;) {
    const XMP_Uns32 chunk = std::min(left, kZeroBlockSize);
    fileRef->Write(kZeroBlock, chunk);
    left -= chunk;
  }
}

// No header is written, so the range has to lie inside the content of a box if the file is still
// to be walked.
void WriteZeros(XMP_IO* fileRef, XMP_Uns64 offset, XMP_Uns64 length) {
  fileRef->Seek(static_cast<XMP_Int64>(offset), kXMP_SeekFromStart);
  while (length > 0) {
    const auto chunk = static_cast<XMP_Uns32>(std::min<XMP_Uns64>(length, kZeroBlockSize));
    fileRef->Write(kZeroBlock, chunk);
    length -= chunk;
  }
}

void CollectFreeRuns(XMP_IO* fileRef, XMP_Uns64 fileLength, XMP_Uns64 oldOffset, XMP_Uns64 oldSize,
                     std::vector<FreeRun>* runs) {
  fileRef->Seek(0, kXMP_SeekFromStart);
  runs->clear();
  ISOMedia_BoxHeader info;
  for (XMP_Uns64 offset = 0; offset < fileLength;) {
    // Decoding stops at the content of a box, so each header has to be sought.
    const XMP_Uns64 next = GetBoxInfo(fileRef, offset, fileLength, &info, true, false);
    const XMP_Uns64 length = info.headerSize + info.contentSize;
    // The box given by oldOffset and oldSize counts as free space whatever its type. Both values
    // must match, so a box of another length at that offset is not taken for it.
    const bool isFree = info.boxType == k_free || info.boxType == k_skip ||
                        (offset == oldOffset && length == oldSize);
    if (isFree) {
      // Neighbouring free boxes are joined: 20 bytes at 100 and 30 bytes at 120 make one run of 50
      // at 100.
      if (!runs->empty() && runs->back().offset + runs->back().length == offset) {
        runs->back().length += length;
      } else {
        runs->push_back({offset, length});
      }
    }
    if (next <= offset) break;
    offset = next;
  }
}

bool IsRecognizedBoxType(XMP_Uns32 boxType) {
  // The set is built during the first call, which C++ lets only one thread do, and is only read
  // afterwards.
  static const std::unordered_set<XMP_Uns32> kKnown = [] {
    // Each entry is four characters and a terminator, so shorter codes are padded with spaces.
    static constexpr char kTypes[][5] = {
        "ftyp", "mp41", "mp42", "f4v ", "avc1", "qt  ", "isom", "3gp4", "3g2a", "3g2b",
        "3g2c", "mif1", "heic", "jpeg", "heix", "avci", "moov", "mvhd", "hdlr", "udta",
        "cprt", "uuid", "free", "mdat", "xml ", "trak", "tkhd", "edts", "elst", "mdia",
        "mdhd", "tmcd", "mhlr", "minf", "stbl", "stsd", "stsc", "stco", "co64", "dinf",
        "dref", "alis", "keys", "meta", "ilst", "mdir", "mean", "name", "data", "----",
        "skip", "wide", "pnot", "iloc", "iinf", "infe", "idat", "pict", "url ", "urn ",
        "uri ", "Exif", "mime", "iref", "pitm", "cdsc", "XMP_"};
    std::unordered_set<XMP_Uns32> set;
    for (const auto& type : kTypes) set.insert(MakeFileFormat(type));
    return set;
  }();
  return kKnown.contains(boxType);
}

}  // namespace ISOMedia
