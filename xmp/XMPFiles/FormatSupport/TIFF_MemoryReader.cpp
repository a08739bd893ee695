/*
 * Turns a TIFF stream in memory into one sorted table of entries per IFD and answers tag queries
 * from those tables. LoadBuffer drops the old state, settles the byte order, parses IFD 0, then
 * follows its links to the thumbnail, Exif and GPS IFDs, and from Exif to Interoperability.
 * Look-ups hand out pointers into the stream, so a buffer that was not copied must outlive their
 * use. Editing calls throw.
 */
#include <algorithm>

#include "XMPFiles/FormatSupport/ByteBuffers.hpp"
#include "XMPFiles/FormatSupport/TIFF_Support.hpp"

namespace {

// Checked only when LoadBuffer copies the stream; a borrowed buffer may be longer.
constexpr XMP_Uns32 kMaxMemoryLength = 100 * 1024 * 1024;
// The 16-bit count field could say up to 65535; ParseIFD refuses 32768 and above.
constexpr XMP_Uns32 kMaxIFDEntries = 32768;

}  // namespace

void TIFF_MemoryReader::RejectWrite() {
  throw XMP_Error(kXMPErr_InternalFailure, "Not appropriate for TIFF_Reader");
}

void TIFF_MemoryReader::LoadBuffer(const void* data, XMP_Uns32 length, bool copyData,
                                   bool bareIFD) {
  // Clearing comes first, so a length of 0 leaves an empty reader, and offsets of an earlier
  // stream cannot pass for IFDs already parsed in this one.
  ownedStream.clear();
  stream = nullptr;
  streamLength = 0;
  for (auto& ifd : ifds) ifd.clear();
  parsedOffsets.clear();
  if (length == 0) return;

  stream = static_cast<const XMP_Uns8*>(data);
  if (copyData) {
    if (length > kMaxMemoryLength) {
      throw XMP_Error(kXMPErr_BadTIFF, "Outrageous length for memory-based TIFF");
    }
    ownedStream = CopyBytes(stream, length);
    stream = ownedStream.data();
  }
  streamLength = length;

  XMP_Uns32 primaryOffset = 0;
  if (bareIFD) {
    SetByteOrder(false);
  } else {
    primaryOffset = CheckTIFFHeader(stream, streamLength);
    // A header that names no IFD is accepted: the stream stays readable as bytes while the tables
    // stay empty.
    if (primaryOffset == 0) return;
  }

  // IFD 0 must be parsed first, since the Exif and GPS pointers are looked up in its table.
  // ParseIFD answers 0 for a failure as well as for a missing link, and both mean no thumbnail.
  const XMP_Uns32 tnailOffset = ParseIFD(primaryOffset, kTIFF_PrimaryIFD, bareIFD);
  if (tnailOffset != 0) ParseLinkedIFD(tnailOffset, kTIFF_TNailIFD);

  if (!ifds[kTIFF_PrimaryIFD].empty()) {
    XMP_Uns32 exifOffset = 0;
    // ReadLong accepts just a single LONG, so a pointer stored with another type or count is
    // treated as absent.
    if (ReadLong(kTIFF_PrimaryIFD, kTIFF_ExifIFDPointer, &exifOffset)) {
      if (parsedOffsets.contains(exifOffset)) {
        XMP_Error error(kXMPErr_BadTIFF, "Bad IFD offset");
        Notify(kXMPErrSev_Recoverable, error);
      } else {
        ParseIFD(exifOffset, kTIFF_ExifIFD, false);
      }
    }
    XMP_Uns32 gpsOffset = 0;
    if (ReadLong(kTIFF_PrimaryIFD, kTIFF_GPSInfoIFDPointer, &gpsOffset)) {
      ParseLinkedIFD(gpsOffset, kTIFF_GPSInfoIFD);
    }
  }
  XMP_Uns32 interopOffset = 0;
  if (!ifds[kTIFF_ExifIFD].empty() &&
      ReadLong(kTIFF_ExifIFD, kTIFF_InteroperabilityIFDPointer, &interopOffset)) {
    ParseLinkedIFD(interopOffset, kTIFF_InteropIFD);
  }
}

void TIFF_MemoryReader::ParseLinkedIFD(XMP_Uns32 ifdOffset, XMP_Uns8 ifd) {
  // The sum is taken in 64 bits: in 32 bits, 0xFFFFFFFF + 6 would wrap to 5 and pass. Testing here
  // keeps a bad link recoverable, where ParseIFD would report it as file-fatal.
  const bool inRange = ifdOffset >= 8 && XMP_Uns64{ifdOffset} + 6 < streamLength;
  if (!inRange || parsedOffsets.contains(ifdOffset)) {
    XMP_Error error(kXMPErr_BadTIFF, "Bad IFD offset");
    Notify(kXMPErrSev_Recoverable, error);
    return;
  }
  ParseIFD(ifdOffset, ifd, false);
}

XMP_Uns32 TIFF_MemoryReader::ParseIFD(XMP_Uns32 ifdOffset, XMP_Uns8 ifd, bool bareIFD) {
  const XMP_Uns64 length = streamLength;
  const bool inRange = bareIFD ? XMP_Uns64{ifdOffset} + 2 <= length
                               : (ifdOffset >= 8 && XMP_Uns64{ifdOffset} + 6 <= length);
  if (!inRange) {
    XMP_Error error(kXMPErr_BadTIFF, "Bad IFD offset");
    Notify(kXMPErrSev_FileFatal, error);
    return 0;
  }
  const XMP_Uns32 entryCount = FetchU16(stream + ifdOffset);
  if (entryCount >= kMaxIFDEntries) {
    XMP_Error error(kXMPErr_BadTIFF, "Outrageous IFD count");
    Notify(kXMPErrSev_FileFatal, error);
    return 0;
  }
  // The 6 bytes are the count (2) and the next-IFD link (4). With 2 entries at offset 8, 30 bytes
  // are needed: entries at 10 and 22, the link at 34, the end at 38.
  if (XMP_Uns64{entryCount} * 12 + 6 > length - ifdOffset) {
    XMP_Error error(kXMPErr_BadTIFF, "Out of bounds IFD");
    Notify(kXMPErrSev_FileFatal, error);
    return 0;
  }
  parsedOffsets.insert(ifdOffset);

  std::vector<Entry>& entries = ifds[ifd];
  entries.clear();
  entries.reserve(entryCount);
  for (XMP_Uns32 i = 0; i < entryCount; ++i) {
    const XMP_Uns32 entryOffset = ifdOffset + 2 + 12 * i;
    const XMP_Uns8* raw = stream + entryOffset;
    Entry entry{FetchU16(raw), FetchU16(raw + 2), 0, 0, entryOffset + 8};
    // An entry of unknown type stays in the table with length 0; LookupTag and ReadDirectory pass
    // over it.
    if (IsKnownTIFFType(entry.type)) {
      // Up to 4 bytes sit in the entry itself: two SHORTs fit, while one RATIONAL (8 bytes) is
      // reached through an offset. The 64-bit product keeps a huge count from wrapping to a small
      // length.
      const XMP_Uns64 byteLen = XMP_Uns64{kTIFF_TypeSizes[entry.type]} * FetchU32(raw + 4);
      if (byteLen <= 4) {
        entry.byteLen = static_cast<XMP_Uns32>(byteLen);
      } else {
        const XMP_Uns32 valueOffset = FetchU32(raw + 8);
        // A value outside the stream leaves the tag with an empty value.
        if (valueOffset >= 8 && valueOffset < length && length - valueOffset >= byteLen) {
          entry.byteLen = static_cast<XMP_Uns32>(byteLen);
          entry.valueOffset = valueOffset;
        }
      }
    }
    entries.push_back(entry);
  }

  // Of two entries with one tag the later one survives.
  std::stable_sort(entries.begin(), entries.end(),
                   [](const Entry& a, const Entry& b) { return a.id < b.id; });
  // Tags 271, 270 (a), 270 (b) sort to 270 (a), 270 (b), 271 and end as 270 (b), 271.
  // LookupEntry's binary search relies on this order.
  std::vector<Entry> unique;
  unique.reserve(entries.size());
  for (const Entry& entry : entries) {
    if (!unique.empty() && unique.back().id == entry.id) {
      unique.back() = entry;
    } else {
      unique.push_back(entry);
    }
  }
  entries = std::move(unique);

  return FetchU32(stream + ifdOffset + 2 + 12 * entryCount);
}

const TIFF_MemoryReader::Entry* TIFF_MemoryReader::LookupEntry(XMP_Uns8 ifd, XMP_Uns16 id) const {
  if (ifd > kTIFF_LastRealIFD) throw XMP_Error(kXMPErr_InternalFailure, "Invalid IFD requested");
  const std::vector<Entry>& entries = ifds[ifd];
  const auto found =
      std::lower_bound(entries.begin(), entries.end(), id,
                       [](const Entry& entry, XMP_Uns16 tag) { return entry.id < tag; });
  if (found == entries.end() || found->id != id) return nullptr;
  return &*found;
}

void TIFF_MemoryReader::RecordToTag(const Entry& entry, TIFF_TagRecord* info) const {
  info->id = entry.id;
  info->type = entry.type;
  // The type must be known, or the table index and the divisor would be invalid; callers check
  // that first. The count comes from the accepted length, so a value outside the stream reports 0.
  info->count = entry.byteLen / kTIFF_TypeSizes[entry.type];
  info->valuePtr = stream + ((entry.byteLen <= 4) ? entry.fieldOffset : entry.valueOffset);
  info->valueLen = entry.byteLen;
}

bool TIFF_MemoryReader::LookupTag(XMP_Uns8 ifd, XMP_Uns16 id, TIFF_TagRecord* info) const {
  const Entry* entry = LookupEntry(ifd, id);
  if (entry == nullptr || !IsKnownTIFFType(entry->type)) return false;
  if (info != nullptr) RecordToTag(*entry, info);
  return true;
}

bool TIFF_MemoryReader::ReadDirectory(XMP_Uns8 ifd, TagInfoMap* ifdMap) const {
  if (ifd > kTIFF_LastRealIFD) throw XMP_Error(kXMPErr_InternalFailure, "Invalid IFD requested");
  if (ifdMap != nullptr) {
    ifdMap->clear();
    for (const Entry& entry : ifds[ifd]) {
      if (!IsKnownTIFFType(entry.type)) continue;
      RecordToTag(entry, &(*ifdMap)[entry.id]);
    }
  }
  return !ifds[ifd].empty();
}

XMP_Uns32 TIFF_MemoryReader::TagValueOffset(XMP_Uns8 ifd, XMP_Uns16 id) const {
  const Entry* entry = LookupEntry(ifd, id);
  if (entry == nullptr) return 0;
  return (entry->byteLen <= 4) ? entry->fieldOffset : entry->valueOffset;
}

XMP_Uns32 TIFF_MemoryReader::SaveToBuffer(const void** dataPtr, bool) {
  *dataPtr = stream;
  return streamLength;
}
