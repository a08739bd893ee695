/*
 * Loads a TIFF stream from memory or a file into one tag map per IFD, lets callers edit the maps,
 * and writes the result back. Each loaded entry keeps its current value beside the place it had in
 * the source, so that a save can tell what may be overwritten where it lies. Edits set changed
 * marks on the entry, its IFD and the writer; offsets are settled only by a save. A save first
 * makes the pointer tags agree with the IFDs present, then plans offsets, then emits bytes by that
 * plan. File saves patch and extend the file, while memory saves build a new buffer and load it
 * again.
 */
#include <algorithm>
#include <cstring>
#include <utility>

#include "XMPFiles/FormatSupport/ByteBuffers.hpp"
#include "XMPFiles/FormatSupport/TIFF_Support.hpp"
#include "xmpcore/EndianUtils.hpp"
#include "xmpcore/ProgressTracker.hpp"

#define XMP_ENFORCE_FILE "external/mosslane/XMPFiles/source/FormatSupport/TIFF_FileWriter"

namespace {

// Applies only to buffers that LoadBuffer copies; a buffer used in place is not held to it.
constexpr XMP_Uns32 kMaxMemoryLength = 100 * 1024 * 1024;
// The first count that is refused: 32767 entries pass, 32768 do not. Reading and EmitIFD share the
// limit, which also keeps the count inside its 16-bit field.
constexpr XMP_Uns32 kMaxIFDEntries = 32768;
// The largest number a 32-bit TIFF offset can hold, and so the limit for sources, single values
// and saved results alike.
constexpr XMP_Uns64 kMaxTIFFLength = 0xFFFFFFFFULL;
// The value of a pointer tag whose IFD has no place yet.
constexpr XMP_Uns32 kUnplacedIFD = 0xABADABAD;

// The tags whose long values a file-based load reads into memory; every other long value stays
// in the file, where an update never moves it.
constexpr XMP_Uns16 kLoadedPrimary[] = {
    256, 257, 258, 259, 262, 270, 271, 272, 274, 277,   282,   283,   284,   296,   301,   305,
    306, 315, 318, 319, 529, 530, 531, 532, 700, 33432, 33723, 34377, 34665, 34853, 50706, 50707};
constexpr XMP_Uns16 kLoadedTNail[] = {256, 257, 259, 513, 514};
constexpr XMP_Uns16 kLoadedExif[] = {
    33434, 33437, 34850, 34852, 34855, 34856, 34864, 34865, 34866, 34867, 34868, 34869,
    36864, 36867, 36868, 36880, 36881, 36882, 37121, 37122, 37377, 37378, 37379, 37380,
    37381, 37382, 37383, 37384, 37385, 37386, 37396, 37510, 37520, 37521, 37522, 40960,
    40961, 40962, 40963, 40964, 41483, 41484, 41486, 41487, 41488, 41492, 41493, 41495,
    41728, 41729, 41730, 41985, 41986, 41987, 41988, 41989, 41990, 41991, 41992, 41993,
    41994, 41995, 41996, 42016, 42032, 42033, 42034, 42035, 42036, 42037, 42240};

// Decides only about values longer than four bytes; shorter ones sit in the IFD entry and are in
// memory anyway. The interoperability IFD falls to the default, so its long values stay in the
// file.
bool IsLoadedTag(XMP_Uns8 ifd, XMP_Uns16 id) {
  const auto in = [id](const auto& list) { return std::ranges::find(list, id) != std::end(list); };
  switch (ifd) {
    case kTIFF_PrimaryIFD:
      return in(kLoadedPrimary);
    case kTIFF_TNailIFD:
      return in(kLoadedTNail);
    case kTIFF_ExifIFD:
      return in(kLoadedExif);
    case kTIFF_GPSInfoIFD:
      return id <= 31;
    default:
      return false;
  }
}

// Strip and tile offsets and counts, free space, sub-IFDs and JPEG tables: a compact rewrite
// would have to move what they point at.
constexpr XMP_Uns16 kNotTolerated[] = {273, 279, 288, 289, 324, 325, 330, 519, 520, 521};

// Keeps appended IFDs and values on even offsets, as TIFF asks: 5 becomes 6, and 6 stays 6.
XMP_Uns64 PadToEven(XMP_Uns64 length) { return (length + 1) & ~XMP_Uns64{1}; }

void NotifyBadOffset(TIFF_Manager& manager) {
  XMP_Error error(kXMPErr_BadTIFF, "Bad IFD offset");
  manager.Notify(kXMPErrSev_Recoverable, error);
}

}  // namespace

TIFF_FileWriter::TIFF_FileWriter() {
  // A writer that is never loaded writes big-endian streams.
  static constexpr XMP_Uns8 kBigEndianHeader[8] = {'M', 'M', 0x00, 0x2A, 0, 0, 0, 0};
  CheckTIFFHeader(kBigEndianHeader, sizeof(kBigEndianHeader));
}

// Entries may point into the stream, so the maps are emptied together with it. The byte order is
// left as it was, and a writer emptied here goes on with it until another header is checked.
void TIFF_FileWriter::ResetContent() {
  ownedStream.clear();
  stream = nullptr;
  streamLength = 0;
  fileLength = 0;
  for (TIFF_IFDState& ifd : ifds) ifd = TIFF_IFDState{};
  changed = false;
  nonXMPRemoved = false;
  loadedFromMemory = false;
  loadedFromFile = false;
}

TIFF_FileWriter::TIFF_IFDState& TIFF_FileWriter::CheckedIFD(XMP_Uns8 ifd) {
  // The cast is sound because this overload runs only on a writer that is itself not const; the
  // range check stays in one place.
  return const_cast<TIFF_IFDState&>(std::as_const(*this).CheckedIFD(ifd));
}

const TIFF_FileWriter::TIFF_IFDState& TIFF_FileWriter::CheckedIFD(XMP_Uns8 ifd) const {
  if (ifd > kTIFF_LastRealIFD) {
    if (ifd == kTIFF_KnownIFD) {
      throw XMP_Error(kXMPErr_Unimplemented, "kTIFF_KnownIFD not yet implemented");
    }
    throw XMP_Error(kXMPErr_BadParam, "Invalid IFD number");
  }
  return ifds[ifd];
}

// ------------------------------------------------------------------------------------------------
// Queries

bool TIFF_FileWriter::ReadDirectory(XMP_Uns8 ifd, TagInfoMap* ifdMap) const {
  if (ifd > kTIFF_LastRealIFD) throw XMP_Error(kXMPErr_BadParam, "Invalid IFD number");
  const TagMap& tags = ifds[ifd].tags;
  // A null map asks only whether the IFD has any tags.
  if (ifdMap != nullptr) {
    ifdMap->clear();
    for (const auto& [id, entry] : tags) {
      (*ifdMap)[id] = TIFF_TagRecord{id, entry.type, entry.count, entry.Value(), entry.valueLen};
    }
  }
  return !tags.empty();
}

bool TIFF_FileWriter::LookupTag(XMP_Uns8 ifd, XMP_Uns16 id, TIFF_TagRecord* info) const {
  const TagMap& tags = CheckedIFD(ifd).tags;
  const auto found = tags.find(id);
  if (found == tags.end()) return false;
  if (info != nullptr) {
    const TIFF_TagEntry& entry = found->second;
    *info = TIFF_TagRecord{id, entry.type, entry.count, entry.Value(), entry.valueLen};
  }
  return true;
}

// Answers where the value lay in the source, not where an edited value will go. For a value of up
// to four bytes this is the field inside the entry: with an IFD at 8, the first entry starts at 10
// and its field at 18. Zero means that the tag is absent or has no bytes in the source.
XMP_Uns32 TIFF_FileWriter::TagValueOffset(XMP_Uns8 ifd, XMP_Uns16 id) const {
  const TagMap& tags = CheckedIFD(ifd).tags;
  const auto found = tags.find(id);
  if (found == tags.end() || found->second.sourceLength == 0) return 0;
  return found->second.sourceOffset;
}

bool TIFF_FileWriter::HasNonXMPEdits() const {
  if (!changed) return false;
  // A removed tag leaves no entry behind to carry a mark, so removals need this flag of their own.
  if (nonXMPRemoved) return true;
  for (const TIFF_IFDState& ifd : ifds) {
    // An IFD can be marked without any changed entry, for instance after a bad link was dropped,
    // so the entries themselves decide.
    if (!ifd.changed) continue;
    for (const auto& [id, entry] : ifd.tags) {
      if (entry.changed && id != kTIFF_XMP) return true;
    }
  }
  return false;
}

// ------------------------------------------------------------------------------------------------
// Edits

void TIFF_FileWriter::PutTag(XMP_Uns8 ifd, XMP_Uns16 id, XMP_Uns16 type, XMP_Uns32 count,
                             const void* valuePtr) {
  if (!IsKnownTIFFType(type)) throw XMP_Error(kXMPErr_BadParam, "Invalid TIFF tag type");
  TIFF_IFDState& state = CheckedIFD(ifd);
  // The product is formed in 64 bits, since 0x40000000 values of four bytes make 0x100000000,
  // which would wrap to zero in 32 bits and pass the check below.
  const XMP_Uns64 valueLen = XMP_Uns64{kTIFF_TypeSizes[type]} * count;
  XMP_Enforce(valueLen <= kMaxTIFFLength);
  const auto* bytes = static_cast<const XMP_Uns8*>(valuePtr);

  auto found = state.tags.find(id);
  if (found != state.tags.end()) {
    const TIFF_TagEntry& old = found->second;
    // Putting the same value again leaves all marks alone, so it causes no write. A long value
    // that was left in the file has no bytes here to compare and counts as changed even if it is
    // equal.
    if (old.type == type && old.count == count && old.Value() != nullptr &&
        std::equal(bytes, bytes + valueLen, old.Value())) {
      return;
    }
  } else {
    found = state.tags.emplace(id, TIFF_TagEntry{}).first;
    found->second.id = id;
    found->second.fromFile = loadedFromFile;
  }

  TIFF_TagEntry& entry = found->second;
  // The copy is made before the entry is touched, because the caller's pointer may lead into this
  // entry's own value.
  std::vector<XMP_Uns8> copy = CopyBytes(bytes, static_cast<size_t>(valueLen));
  entry.type = type;
  entry.count = count;
  entry.valueLen = static_cast<XMP_Uns32>(valueLen);
  // Up to four bytes live in the value field, from its first byte and padded with zeros; two
  // shorts just fit. Anything longer, such as one rational of eight bytes, is owned separately,
  // and PlanAppend later puts its offset into the field. The entry's source place is not touched,
  // because the planning compares the new length with it.
  if (valueLen <= 4) {
    std::memset(entry.valueField, 0, 4);
    if (valueLen != 0) std::memcpy(entry.valueField, copy.data(), static_cast<size_t>(valueLen));
    entry.ownedValue.clear();
    entry.longValue = nullptr;
  } else {
    entry.ownedValue = std::move(copy);
    entry.longValue = entry.ownedValue.data();
  }
  entry.changed = true;
  state.changed = true;
  changed = true;
}

void TIFF_FileWriter::RemoveTag(XMP_Uns8 ifd, XMP_Uns16 id) {
  TIFF_IFDState& state = CheckedIFD(ifd);
  // Removing an absent tag changes nothing and must not cause a write.
  if (state.tags.erase(id) == 0) return;
  state.changed = true;
  changed = true;
  // Only the XMP tag of IFD 0 is exempt; the same number removed from another IFD counts as an
  // edit beyond XMP.
  if (ifd != kTIFF_PrimaryIFD || id != kTIFF_XMP) nonXMPRemoved = true;
}

void TIFF_FileWriter::PutEncodedText(XMP_Uns8 ifd, XMP_Uns16 id, const std::string& utf8,
                                     XMP_Uns8 encoding) {
  std::string encoded;
  EncodeText(utf8, encoding, &encoded);
  // One unit of the undefined type is one byte, so the encoded size serves as the count.
  PutTag(ifd, id, kTIFF_UndefinedType, static_cast<XMP_Uns32>(encoded.size()), encoded.data());
}

// ------------------------------------------------------------------------------------------------
// Loading

void TIFF_FileWriter::LoadBuffer(const void* data, XMP_Uns32 length, bool copyData, bool) {
  ResetContent();
  loadedFromMemory = true;
  // An empty buffer gives a writer without tags that still counts as memory-based, so that
  // SaveToBuffer accepts it and SaveToFile does not.
  if (length == 0) return;
  // Without a copy the entries point straight into the caller's buffer, which must then stay alive
  // and unchanged while the writer still uses it.
  if (copyData) {
    if (length > kMaxMemoryLength) {
      throw XMP_Error(kXMPErr_BadTIFF, "Outrageous length for memory-based TIFF");
    }
    ownedStream = CopyBytes(data, length);
    data = ownedStream.data();
  }
  LoadMemory(static_cast<const XMP_Uns8*>(data), length);
}

// Expects a writer that was just reset, and takes no copy. AdoptStream enters here rather than
// through LoadBuffer, whose reset would clear the stream just adopted.
void TIFF_FileWriter::LoadMemory(const XMP_Uns8* data, XMP_Uns32 length) {
  stream = data;
  streamLength = length;
  const XMP_Uns32 primaryOffset = CheckTIFFHeader(stream, streamLength);
  if (primaryOffset == 0) return;
  LoadIFDs(primaryOffset, streamLength, false,
           [this](XMP_Uns32 ifdOffset, XMP_Uns8 ifd) { return ReadMemoryIFD(ifdOffset, ifd); });
}

void TIFF_FileWriter::LoadFile(XMP_IO* fileRef) {
  ResetContent();
  loadedFromFile = true;
  // The full length is kept in 64 bits for the range checks; streamLength is capped at what 32
  // bits can hold.
  fileLength = static_cast<XMP_Uns64>(fileRef->CurrentLength());
  streamLength = static_cast<XMP_Uns32>(std::min(fileLength, kMaxTIFFLength));
  // Fewer than eight bytes cannot hold a TIFF header, so such a file loads as one without tags
  // instead of failing.
  if (fileLength < 8) return;

  XMP_Uns8 header[8];
  fileRef->Seek(0, kXMP_SeekFromStart);
  fileRef->Read(header, sizeof(header), true);
  const XMP_Uns32 primaryOffset = CheckTIFFHeader(header, fileLength);
  if (primaryOffset == 0) return;
  LoadIFDs(primaryOffset, fileLength, true, [this, fileRef](XMP_Uns32 ifdOffset, XMP_Uns8 ifd) {
    return ReadFileIFD(fileRef, ifdOffset, ifd);
  });
}

bool TIFF_FileWriter::AlreadyLoaded(XMP_Uns32 ifdOffset) const {
  return std::ranges::any_of(ifds, [ifdOffset](const TIFF_IFDState& ifd) {
    // Zero marks an IFD that was not loaded, so a pointer of zero must not match it.
    return ifd.loadedOffset != 0 && ifd.loadedOffset == ifdOffset;
  });
}

void TIFF_FileWriter::LoadIFDs(XMP_Uns32 primaryOffset, XMP_Uns64 sourceLength, bool acceptIFDType,
                               const IFDReader& readIFD) {
  // An IFD that another one already occupies is not read twice: two IFDs written to one place
  // would overwrite each other on output.
  const auto usable = [&](XMP_Uns32 offset) {
    // Six bytes are the smallest IFD, a count and a link without entries, and the source must go
    // on beyond them: in a source of 100 bytes, 93 passes and 94 does not. The sum is made in 64
    // bits so that offsets near 4 GB do not wrap.
    return offset >= 8 && XMP_Uns64{offset} + 6 < sourceLength && !AlreadyLoaded(offset);
  };
  const auto pointerOf = [&](XMP_Uns8 ifd, XMP_Uns16 tag, XMP_Uns32* offset) {
    TIFF_TagRecord info;
    if (!LookupTag(ifd, tag, &info) || info.count != 1) return false;
    // The IFD type is accepted as a pointer only when loading from a file; in memory just the long
    // type counts, and a pointer of another type is left unfollowed.
    if (info.type != kTIFF_LongType && !(acceptIFDType && info.type == kTIFF_IFDType)) {
      return false;
    }
    *offset = FetchU32(info.valuePtr);
    return true;
  };

  // The reader answers the link behind the entries, which for IFD 0 leads to the thumbnail IFD.
  // The thumbnail's own link is not followed, but it stays in its state and is written again with
  // that IFD.
  const XMP_Uns32 tnailOffset = readIFD(primaryOffset, kTIFF_PrimaryIFD);
  if (tnailOffset != 0) {
    if (usable(tnailOffset)) {
      readIFD(tnailOffset, kTIFF_TNailIFD);
    } else {
      NotifyBadOffset(*this);
      // The bad link goes with the next save, before it can come to name appended data.
      ifds[kTIFF_PrimaryIFD].nextIFDLink = 0;
      // Only the IFD is marked, not the writer, so this correction alone does not make a save
      // write anything.
      ifds[kTIFF_PrimaryIFD].changed = true;
    }
  }

  XMP_Uns32 offset = 0;
  if (pointerOf(kTIFF_PrimaryIFD, kTIFF_ExifIFDPointer, &offset)) {
    // Only double use is tested here. The range is left to the reader, which is stricter than the
    // treatment of the other links: it throws for a file and reports a file-fatal error for
    // memory, whereas a bad thumbnail, GPS or interoperability link is dropped and loading goes
    // on.
    if (AlreadyLoaded(offset)) {
      NotifyBadOffset(*this);
      RemoveTag(kTIFF_PrimaryIFD, kTIFF_ExifIFDPointer);
    } else {
      readIFD(offset, kTIFF_ExifIFD);
    }
  }
  struct Linked {
    XMP_Uns8 parent;
    XMP_Uns16 pointerTag;
    XMP_Uns8 ifd;
  };
  // The interoperability pointer is a tag of the Exif IFD, so this loop can run only after that
  // IFD was read.
  for (const Linked& linked :
       {Linked{kTIFF_PrimaryIFD, kTIFF_GPSInfoIFDPointer, kTIFF_GPSInfoIFD},
        Linked{kTIFF_ExifIFD, kTIFF_InteroperabilityIFDPointer, kTIFF_InteropIFD}}) {
    if (!pointerOf(linked.parent, linked.pointerTag, &offset)) continue;
    if (usable(offset)) {
      readIFD(offset, linked.ifd);
    } else {
      NotifyBadOffset(*this);
      // RemoveTag marks the writer as changed, so that the next save writes the parent without the
      // pointer.
      RemoveTag(linked.parent, linked.pointerTag);
    }
  }
}

void TIFF_FileWriter::AddLoadedEntry(XMP_Uns8 ifd, const XMP_Uns8* rawEntry, XMP_Uns32 entryOffset,
                                     XMP_Uns64 sourceLength, bool fileBased) {
  // A raw entry has twelve bytes: the tag at 0, the type at 2, the count at 4, and at 8 either the
  // value itself or its offset.
  const XMP_Uns16 type = FetchU16(rawEntry + 2);
  if (!IsKnownTIFFType(type)) {
    // Of two entries for one tag the later wins, also when nobody can read it.
    ifds[ifd].tags.erase(FetchU16(rawEntry));
    return;
  }

  TIFF_TagEntry entry;
  entry.id = FetchU16(rawEntry);
  entry.type = type;
  entry.count = FetchU32(rawEntry + 4);
  entry.fromFile = fileBased;
  std::memcpy(entry.valueField, rawEntry + 8, 4);
  const XMP_Uns32 fieldOffset = entryOffset + 8;
  const XMP_Uns64 valueLen = XMP_Uns64{kTIFF_TypeSizes[type]} * entry.count;
  entry.sourceOffset = fieldOffset;
  if (valueLen <= 4) {
    entry.valueLen = entry.sourceLength = static_cast<XMP_Uns32>(valueLen);
  } else {
    const XMP_Uns32 valueOffset = FetchU32(entry.valueField);
    // The middle test keeps the subtraction from wrapping. With a source of 100 bytes, a value of
    // 12 bytes at 90 is refused, as only 10 bytes remain there.
    if (valueOffset < 8 || valueOffset >= sourceLength || sourceLength - valueOffset < valueLen) {
      // A value outside the source leaves the tag with an empty value. The IFD is written again
      // with any save, so that the bad offset cannot come to name data appended later.
      entry.count = 0;
      std::memset(entry.valueField, 0, 4);
      ifds[ifd].changed = true;
    } else {
      entry.valueLen = entry.sourceLength = static_cast<XMP_Uns32>(valueLen);
      entry.sourceOffset = valueOffset;
      // In memory the value is used where it lies. For a file it stays without bytes until
      // ReadFileIFD reads it, if its tag is among those to be loaded.
      if (!fileBased) entry.longValue = stream + valueOffset;
    }
  }
  // A tag that occurs twice is taken whole from its later entry.
  ifds[ifd].tags.insert_or_assign(entry.id, std::move(entry));
}

XMP_Uns32 TIFF_FileWriter::ReadMemoryIFD(XMP_Uns32 ifdOffset, XMP_Uns8 ifd) {
  const XMP_Uns64 length = streamLength;
  XMP_StringPtr fault = nullptr;
  XMP_Uns32 entryCount = 0;
  // The tests build on each other: the count is fetched only once its bytes are known to lie
  // inside the stream, and the entries are measured only with an accepted count. Three entries
  // need 3 * 12 + 6 = 42 bytes from the IFD's start.
  if (ifdOffset < 8 || XMP_Uns64{ifdOffset} + 6 > length) {
    fault = "Bad IFD offset";
  } else if ((entryCount = FetchU16(stream + ifdOffset)) >= kMaxIFDEntries) {
    fault = "Outrageous IFD count";
  } else if (XMP_Uns64{entryCount} * 12 + 6 > length - ifdOffset) {
    fault = "Out of bounds IFD";
  }
  if (fault != nullptr) {
    XMP_Error error(kXMPErr_BadTIFF, fault);
    Notify(kXMPErrSev_FileFatal, error);
    // If the notification returns, the IFD stays empty and the link of zero ends the chain.
    return 0;
  }

  TIFF_IFDState& state = ifds[ifd];
  // Offset and count describe the place in the source and do not follow later edits. They tell
  // AlreadyLoaded that the place is taken, and PlanAppend how many entries fit there.
  state.loadedOffset = ifdOffset;
  state.loadedCount = static_cast<XMP_Uns16>(entryCount);
  for (XMP_Uns32 i = 0; i < entryCount; ++i) {
    const XMP_Uns32 entryOffset = ifdOffset + 2 + 12 * i;
    AddLoadedEntry(ifd, stream + entryOffset, entryOffset, length, false);
  }
  state.nextIFDLink = FetchU32(stream + ifdOffset + 2 + 12 * entryCount);
  return state.nextIFDLink;
}

XMP_Uns32 TIFF_FileWriter::ReadFileIFD(XMP_IO* fileRef, XMP_Uns32 ifdOffset, XMP_Uns8 ifd) {
  if (ifdOffset < 8 || XMP_Uns64{ifdOffset} + 6 > fileLength) {
    throw XMP_Error(kXMPErr_BadTIFF, "Bad IFD offset");
  }
  fileRef->Seek(ifdOffset, kXMP_SeekFromStart);
  XMP_Uns64 remaining = fileLength - ifdOffset;
  XMP_Uns8 countBytes[2];
  if (remaining < 2) return 0;
  fileRef->Read(countBytes, 2, true);
  remaining -= 2;
  const XMP_Uns32 entryCount = FetchU16(countBytes);
  // Unlike a bad offset, an excessive count or a cut-off entry table raises no error: the IFD just
  // stays empty, with no source place noted.
  if (entryCount >= kMaxIFDEntries || remaining < XMP_Uns64{entryCount} * 12) return 0;

  std::vector<XMP_Uns8> entries(entryCount * 12);
  fileRef->Read(entries.data(), static_cast<XMP_Uns32>(entries.size()), true);
  remaining -= entries.size();
  XMP_Uns8 linkBytes[4] = {};
  // A file may end right behind the last entry; the missing link then counts as zero.
  if (remaining >= 4) fileRef->Read(linkBytes, 4, true);

  TIFF_IFDState& state = ifds[ifd];
  state.nextIFDLink = FetchU32(linkBytes);
  state.loadedOffset = ifdOffset;
  state.loadedCount = static_cast<XMP_Uns16>(entryCount);
  for (XMP_Uns32 i = 0; i < entryCount; ++i) {
    AddLoadedEntry(ifd, entries.data() + 12 * i, ifdOffset + 2 + 12 * i, fileLength, true);
  }

  // Values are fetched only after the whole table is in the map, so an entry that was replaced by
  // a later one for the same tag costs no read. AddLoadedEntry has already checked that each range
  // lies inside the file.
  for (auto& [id, entry] : state.tags) {
    if (entry.valueLen <= 4 || !IsLoadedTag(ifd, id)) continue;
    entry.ownedValue = AllocateBytes(entry.valueLen, "No data block");
    fileRef->Seek(entry.sourceOffset, kXMP_SeekFromStart);
    fileRef->Read(entry.ownedValue.data(), entry.valueLen, true);
    entry.longValue = entry.ownedValue.data();
  }
  return state.nextIFDLink;
}

// ------------------------------------------------------------------------------------------------
// Merging another stream's tags

namespace {

// Reverses each whole unit from the given position on; bytes at the end that fill no unit stay as
// they are. With units of two, 01 02 03 04 becomes 02 01 04 03.
void FlipUnits(std::vector<XMP_Uns8>& value, size_t from, size_t unitSize) {
  for (size_t at = from; at + unitSize <= value.size(); at += unitSize) {
    std::reverse(value.begin() + static_cast<long>(at),
                 value.begin() + static_cast<long>(at + unitSize));
  }
}

// Turns a value into the other byte order; false when the tag cannot be carried across.
bool FlipValue(XMP_Uns16 id, XMP_Uns16 type, std::vector<XMP_Uns8>& value, bool sourceBigEndian) {
  switch (type) {
    case kTIFF_ShortType:
    case kTIFF_SShortType:
      FlipUnits(value, 0, 2);
      return true;
    case kTIFF_LongType:
    case kTIFF_SLongType:
    case kTIFF_FloatType:
    // A rational is two separate 32-bit numbers. Reversing its eight bytes as one unit would also
    // swap numerator and denominator.
    case kTIFF_RationalType:
    case kTIFF_SRationalType:
      FlipUnits(value, 0, 4);
      return true;
    case kTIFF_DoubleType:
      FlipUnits(value, 0, 8);
      return true;
    case kTIFF_IFDType:
      // The value is an offset into the other stream and means nothing in this one, whatever its
      // byte order.
      return false;
    case kTIFF_UndefinedType:
      break;
    default:
      return true;
  }

  const bool structured = id == kTIFF_OECF || id == kTIFF_SpatialFrequencyResponse ||
                          id == kTIFF_CFAPattern || id == kTIFF_DeviceSettingDescription;
  if (!structured) return true;
  if (value.size() < 4) return false;
  // The counts are read in the source's order, and this must happen before their bytes are
  // reversed below.
  const auto fetch = sourceBigEndian ? &GetUns16BE : &GetUns16LE;
  const XMP_Uns64 columns = fetch(value.data());
  const XMP_Uns64 rows = fetch(value.data() + 2);

  if (id == kTIFF_DeviceSettingDescription) {
    FlipUnits(value, 0, 2);
    return true;
  }
  // Columns and rows lead; the pattern bytes of a CFA pattern and the names of an OECF or a
  // spatial frequency response are bytes, the rationals that end the latter are not.
  if (id == kTIFF_CFAPattern) {
    // A pattern of 2 columns and 2 rows must have exactly 2 * 2 + 4 = 8 bytes.
    if (value.size() != columns * rows + 4) return false;
  } else if (value.size() < columns * (rows * 8 + 1) + 4) {
    return false;
  }
  std::reverse(value.begin(), value.begin() + 2);
  std::reverse(value.begin() + 2, value.begin() + 4);
  // The names vary in length, so the rationals are found from the end. With 2 columns and 3 rows
  // they are the last 48 bytes, and the size test asked for at least 2 * (3 * 8 + 1) + 4 = 54
  // bytes, one for each name at the least.
  if (id != kTIFF_CFAPattern) FlipUnits(value, value.size() - columns * rows * 8, 4);
  return true;
}

}  // namespace

// The other stream is read by a local reader, so its values must be copied before this returns.
// Only IFD 0, Exif and GPS are merged; thumbnail and interoperability data are not taken over.
void TIFF_FileWriter::MergeBuffer(const void* data, XMP_Uns32 length) {
  TIFF_MemoryReader reader;
  reader.LoadBuffer(data, length, true);
  const bool flipOrder = reader.IsBigEndian() != bigEndian;
  for (const XMP_Uns8 ifd : {kTIFF_PrimaryIFD, kTIFF_ExifIFD, kTIFF_GPSInfoIFD}) {
    MergeReaderIFD(reader, ifd, flipOrder);
  }
}

void TIFF_FileWriter::MergeReaderIFD(const TIFF_MemoryReader& reader, XMP_Uns8 ifd,
                                     bool flipOrder) {
  TagInfoMap readerTags;
  reader.ReadDirectory(ifd, &readerTags);
  TIFF_IFDState& state = ifds[ifd];
  for (const auto& [id, info] : readerTags) {
    // A tag that the writer already has wins over the merged one.
    if (state.tags.contains(id)) continue;
    // These values are offsets into the other stream. Pointers to sub-IFDs are made anew by
    // LinkSubIFDs once the IFDs have tags.
    if (id == kTIFF_JPEGInterchangeFormat || id == kTIFF_ExifIFDPointer ||
        id == kTIFF_GPSInfoIFDPointer || id == kTIFF_InteroperabilityIFDPointer) {
      continue;
    }
    // The inner layout of a maker note is not known here, so its numbers cannot be turned to the
    // other byte order.
    if (flipOrder && id == kTIFF_MakerNote) continue;

    std::vector<XMP_Uns8> value = CopyBytes(info.valuePtr, info.valueLen);
    const bool keep = !flipOrder || FlipValue(id, info.type, value, reader.IsBigEndian());

    // A merged tag waits for the next save that has edits of its own.
    TIFF_TagEntry entry;
    entry.id = id;
    entry.type = info.type;
    entry.count = info.count;
    entry.valueLen = info.valueLen;
    entry.changed = true;
    entry.fromFile = loadedFromFile;
    if (value.size() <= 4) {
      std::memcpy(entry.valueField, value.data(), value.size());
    } else {
      entry.ownedValue = std::move(value);
      entry.longValue = entry.ownedValue.data();
    }
    state.tags.emplace(id, std::move(entry));
    state.changed = true;
    // The tag was added just before, so RemoveTag finds it and marks the whole writer as changed.
    if (!keep) RemoveTag(ifd, id);
  }
}

// ------------------------------------------------------------------------------------------------
// Output

void TIFF_FileWriter::LinkSubIFDs() {
  // An empty child loses its pointer, and a filled one without a pointer gets a placeholder, so
  // that the parent has its final number of entries before PlanAppend measures it. The real offset
  // is filled in there once the child has been given a place at the end.
  const auto link = [this](XMP_Uns8 child, XMP_Uns8 parent, XMP_Uns16 pointerTag) {
    if (ifds[child].tags.empty()) {
      RemoveTag(parent, pointerTag);
    } else if (!ifds[parent].tags.contains(pointerTag)) {
      PutLongTag(parent, pointerTag, kUnplacedIFD);
    }
  };
  // The innermost link comes first, because a pointer is itself a tag of the parent. If Exif held
  // nothing but the pointer to an empty interoperability IFD, it becomes empty here, and the last
  // call then drops the Exif pointer from IFD 0.
  link(kTIFF_InteropIFD, kTIFF_ExifIFD, kTIFF_InteroperabilityIFDPointer);
  link(kTIFF_GPSInfoIFD, kTIFF_PrimaryIFD, kTIFF_GPSInfoIFDPointer);
  link(kTIFF_ExifIFD, kTIFF_PrimaryIFD, kTIFF_ExifIFDPointer);
  // The thumbnail IFD is reached through IFD 0's link, so IFD 0 needs at least one tag to be
  // written. The value 2, for inches, is TIFF's default for this tag and adds no new meaning.
  if (ifds[kTIFF_PrimaryIFD].tags.empty() && !ifds[kTIFF_TNailIFD].tags.empty()) {
    PutShortTag(kTIFF_PrimaryIFD, kTIFF_ResolutionUnit, 2);
  }
}

// Measures the place in the source by the loaded count, not by the tags present now: an IFD loaded
// at 8 with 3 entries ends at 8 + 2 + 36 + 4 = 50.
XMP_Uns64 TIFF_FileWriter::IFDEnd(const TIFF_IFDState& ifd) {
  return XMP_Uns64{ifd.loadedOffset} + 2 + 12 * XMP_Uns64{ifd.loadedCount} + 4;
}

bool TIFF_FileWriter::OverlapsLoadedData(XMP_Uns64 start, XMP_Uns64 end,
                                         const TIFF_TagEntry* exceptValue, int exceptIFD) const {
  const auto overlaps = [&](XMP_Uns64 otherStart, XMP_Uns64 otherEnd) {
    // Ends are exclusive, so ranges that only touch, such as 10 to 20 and 20 to 30, do not
    // overlap.
    return start < otherEnd && otherStart < end;
  };
  for (int index = 0; index <= kTIFF_LastRealIFD; ++index) {
    const TIFF_IFDState& ifd = ifds[index];
    if (index != exceptIFD && ifd.loadedOffset != 0 && overlaps(ifd.loadedOffset, IFDEnd(ifd))) {
      return true;
    }
    for (const auto& [id, entry] : ifd.tags) {
      // Values of up to four bytes lie inside their IFD, whose range is tested above. The excepted
      // value or IFD is the one whose own old place is being tested; it would otherwise collide
      // with itself.
      if (&entry == exceptValue || entry.sourceLength <= 4) continue;
      if (overlaps(entry.sourceOffset, XMP_Uns64{entry.sourceOffset} + entry.sourceLength)) {
        return true;
      }
    }
  }
  return false;
}

// Decides which IFDs and values keep their place and which go behind appendOrigin, stores the
// offsets in the entries, and answers the length of the appended part. With appendAll nothing
// keeps its place. LinkSubIFDs must have run before, and the entries must not change between the
// plan and the writing.
XMP_Uns64 TIFF_FileWriter::PlanAppend(XMP_Uns32 appendOrigin, bool appendAll) {
  for (TIFF_IFDState& ifd : ifds) {
    ifd.appended = false;
    ifd.newOffset = 0;
  }
  // An IFD moves to the end when it grew, or when writing it where it was would overwrite data
  // that a damaged stream keeps inside its place.
  const auto mustMove = [this](XMP_Uns8 ifd) {
    const TIFF_IFDState& state = ifds[ifd];
    // An IFD that was never loaded has a count of zero, so its first tag already sends it to the
    // end. One that lost tags still fits its old place.
    if (state.tags.size() > state.loadedCount) return true;
    if (!state.changed || state.tags.empty()) return false;
    return OverlapsLoadedData(state.loadedOffset, IFDEnd(state), nullptr, ifd);
  };

  if (appendAll) {
    for (TIFF_IFDState& ifd : ifds) ifd.appended = !ifd.tags.empty();
  } else {
    // A thumbnail IFD that moves takes IFD 0's link with it.
    if (mustMove(kTIFF_TNailIFD)) {
      ifds[kTIFF_TNailIFD].appended = true;
      // The link is not a tag, so no PutTag marks IFD 0; without this mark the new link would
      // never be written.
      ifds[kTIFF_PrimaryIFD].changed = true;
    }
    // Children are settled before their parents: Interoperability, GPS, Exif, then IFD 0. Putting
    // the pointer changes the parent and may add an entry to it, which can in turn force the
    // parent to move.
    if (mustMove(kTIFF_InteropIFD)) {
      ifds[kTIFF_InteropIFD].appended = true;
      PutLongTag(kTIFF_ExifIFD, kTIFF_InteroperabilityIFDPointer, kUnplacedIFD);
    }
    if (mustMove(kTIFF_GPSInfoIFD)) {
      ifds[kTIFF_GPSInfoIFD].appended = true;
      PutLongTag(kTIFF_PrimaryIFD, kTIFF_GPSInfoIFDPointer, kUnplacedIFD);
    }
    if (mustMove(kTIFF_ExifIFD)) {
      ifds[kTIFF_ExifIFD].appended = true;
      PutLongTag(kTIFF_PrimaryIFD, kTIFF_ExifIFDPointer, kUnplacedIFD);
    }
    if (mustMove(kTIFF_PrimaryIFD)) ifds[kTIFF_PrimaryIFD].appended = true;
  }

  XMP_Uns64 appendedLength = 0;
  // Each IFD is followed by its own long values, and the writing code must keep the same order.
  // With an origin of 1000, an IFD of 3 entries takes 42 bytes, a first value of 5 bytes goes to
  // 1042, and the next one to 1048.
  for (TIFF_IFDState& ifd : ifds) {
    if (ifd.tags.empty() || !(appendAll || ifd.changed)) continue;
    if (ifd.appended) {
      ifd.newOffset = static_cast<XMP_Uns32>(appendOrigin + appendedLength);
      appendedLength += 12 * XMP_Uns64{ifd.tags.size()} + 6;
    } else {
      ifd.newOffset = ifd.loadedOffset;
    }
    for (auto& [id, entry] : ifd.tags) {
      if (entry.valueLen <= 4 || !(appendAll || entry.changed)) continue;
      // A changed value returns to its old place only if it is no longer than before and nothing
      // else that was loaded lies in that range. A value that grew out of the entry's four-byte
      // field is longer by definition and is appended.
      if (appendAll || entry.valueLen > entry.sourceLength ||
          OverlapsLoadedData(entry.sourceOffset, XMP_Uns64{entry.sourceOffset} + entry.valueLen,
                             &entry, -1)) {
        StoreU32(static_cast<XMP_Uns32>(appendOrigin + appendedLength), entry.valueField);
        appendedLength += PadToEven(entry.valueLen);
      } else {
        StoreU32(entry.sourceOffset, entry.valueField);
      }
    }
  }

  // Pointers get their real offsets only now that all IFDs have places. Replacing the placeholder
  // adds no entry and needs no space outside the entry, so the layout just computed still holds.
  if (ifds[kTIFF_ExifIFD].appended) {
    PutLongTag(kTIFF_PrimaryIFD, kTIFF_ExifIFDPointer, ifds[kTIFF_ExifIFD].newOffset);
  }
  if (ifds[kTIFF_GPSInfoIFD].appended) {
    PutLongTag(kTIFF_PrimaryIFD, kTIFF_GPSInfoIFDPointer, ifds[kTIFF_GPSInfoIFD].newOffset);
  }
  if (ifds[kTIFF_InteropIFD].appended) {
    PutLongTag(kTIFF_ExifIFD, kTIFF_InteroperabilityIFDPointer, ifds[kTIFF_InteropIFD].newOffset);
  }
  // Must be set before IFD 0 is emitted, since EmitIFD takes the link from the state.
  if (ifds[kTIFF_TNailIFD].appended && !ifds[kTIFF_PrimaryIFD].tags.empty()) {
    ifds[kTIFF_PrimaryIFD].nextIFDLink = ifds[kTIFF_TNailIFD].newOffset;
  }
  return appendedLength;
}

std::vector<XMP_Uns8> TIFF_FileWriter::EmitIFD(const TIFF_IFDState& ifd) const {
  XMP_Enforce(ifd.tags.size() < kMaxIFDEntries);
  std::vector<XMP_Uns8> bytes(2 + 12 * ifd.tags.size() + 4);
  StoreU16(static_cast<XMP_Uns16>(ifd.tags.size()), bytes.data());
  XMP_Uns8* out = bytes.data() + 2;
  for (const auto& [id, entry] : ifd.tags) {
    StoreU16(id, out);
    StoreU16(entry.type, out + 2);
    StoreU32(entry.count, out + 4);
    // The field is copied raw: it already holds either the short value's bytes or the offset that
    // PlanAppend stored in the stream's byte order.
    std::memcpy(out + 8, entry.valueField, 4);
    out += 12;
  }
  StoreU32(ifd.nextIFDLink, out);
  return bytes;
}

void TIFF_FileWriter::SaveToFile(XMP_IO* fileRef, ProgressTracker* progressTracker) {
  if (loadedFromMemory) throw XMP_Error(kXMPErr_EnforceFailure, "Not file based");
  // Merged tags do not set this flag, so a merge without further edits leaves the file untouched.
  if (!changed) return;

  XMP_Int64 length = fileRef->CurrentLength();
  if (length >= static_cast<XMP_Int64>(kMaxTIFFLength) + 1) {
    throw XMP_Error(kXMPErr_BadTIFF, "TIFF files can't exceed 4GB");
  }
  // Offsets of appended data are planned as even numbers, so a file of 1001 bytes gets one pad
  // byte and the appended part starts at 1002.
  if (length % 2 != 0) {
    const XMP_Uns8 pad = 0;
    fileRef->Seek(0, kXMP_SeekFromEnd);
    fileRef->Write(&pad, 1);
    ++length;
  }
  const auto origin = static_cast<XMP_Uns32>(length);

  LinkSubIFDs();
  const XMP_Uns64 appendedLength = PlanAppend(origin, false);
  // This is checked before any planned data is written; at most the pad byte has been added by
  // now.
  if (origin + appendedLength > kMaxTIFFLength) {
    throw XMP_Error(kXMPErr_BadTIFF, "TIFF files can't exceed 4GB");
  }

  const auto isAppended = [&](const TIFF_TagEntry& entry) {
    // For a long value the field now holds its offset. Old places lie below the origin and new
    // ones at or above it. The test means nothing for a short value, whose field holds the value
    // itself.
    return FetchU32(entry.valueField) >= origin;
  };
  if (progressTracker != nullptr) {
    // The total counts the bytes to be written without padding; the 4 stands for the header's
    // offset to IFD 0.
    XMP_Uns64 work = ifds[kTIFF_PrimaryIFD].appended ? 4 : 0;
    for (const TIFF_IFDState& ifd : ifds) {
      if (ifd.tags.empty() || !ifd.changed) continue;
      work += 12 * XMP_Uns64{ifd.tags.size()} + 6;
      for (const auto& [id, entry] : ifd.tags) {
        if (entry.changed && entry.valueLen > 4) work += entry.valueLen;
      }
    }
    progressTracker->AddToTotal(static_cast<float>(work));
  }

  // What stays in place first, then what is appended, in the order it was planned.
  for (const TIFF_IFDState& ifd : ifds) {
    if (ifd.tags.empty() || !ifd.changed) continue;
    if (!ifd.appended) {
      const std::vector<XMP_Uns8> bytes = EmitIFD(ifd);
      fileRef->Seek(ifd.loadedOffset, kXMP_SeekFromStart);
      fileRef->Write(bytes.data(), static_cast<XMP_Uns32>(bytes.size()));
    }
    for (const auto& [id, entry] : ifd.tags) {
      if (!entry.changed || entry.valueLen <= 4 || isAppended(entry)) continue;
      fileRef->Seek(FetchU32(entry.valueField), kXMP_SeekFromStart);
      fileRef->Write(entry.longValue, entry.valueLen);
    }
  }
  fileRef->Seek(origin, kXMP_SeekFromStart);
  // The appended part is written without further seeks, and position follows it. The checks below
  // stop the save if it departs from the plan, since the stored offsets would then lead to the
  // wrong bytes.
  XMP_Uns64 position = origin;
  const XMP_Uns8 pad = 0;
  for (const TIFF_IFDState& ifd : ifds) {
    if (ifd.tags.empty() || !ifd.changed) continue;
    if (ifd.appended) {
      XMP_Enforce(position == ifd.newOffset);
      const std::vector<XMP_Uns8> bytes = EmitIFD(ifd);
      fileRef->Write(bytes.data(), static_cast<XMP_Uns32>(bytes.size()));
      position += bytes.size();
    }
    for (const auto& [id, entry] : ifd.tags) {
      if (!entry.changed || entry.valueLen <= 4 || !isAppended(entry)) continue;
      XMP_Enforce(position == FetchU32(entry.valueField));
      fileRef->Write(entry.longValue, entry.valueLen);
      if (entry.valueLen % 2 != 0) fileRef->Write(&pad, 1);
      position += PadToEven(entry.valueLen);
    }
  }
  // The header's offset is written after the IFD it leads to, so it does not name a place that has
  // no data yet.
  if (ifds[kTIFF_PrimaryIFD].appended) {
    XMP_Uns8 offset[4];
    StoreU32(ifds[kTIFF_PrimaryIFD].newOffset, offset);
    fileRef->Seek(4, kXMP_SeekFromStart);
    fileRef->Write(offset, 4);
  }

  // The file as written is now the loaded state.
  for (TIFF_IFDState& ifd : ifds) {
    if (!ifd.changed) continue;
    ifd.changed = false;
    // From here on the entries written are the room the IFD has, so a later save measures growth
    // against the new count.
    ifd.loadedCount = static_cast<XMP_Uns16>(ifd.tags.size());
    ifd.loadedOffset = ifd.tags.empty() ? 0 : ifd.newOffset;
    // Steps through the value fields in the order in which EmitIFD wrote the entries: for an IFD
    // at 1000 the first field is at 1010 and the next at 1022.
    XMP_Uns32 fieldOffset = ifd.loadedOffset + 2 + 8;
    for (auto& [id, entry] : ifd.tags) {
      entry.changed = false;
      // The new length becomes the limit for reuse; room left behind a shortened value is not
      // remembered.
      entry.sourceLength = entry.valueLen;
      entry.sourceOffset = (entry.valueLen <= 4) ? fieldOffset : FetchU32(entry.valueField);
      fieldOffset += 12;
    }
  }
  changed = false;
  nonXMPRemoved = false;
  fileLength = origin + appendedLength;
  streamLength = static_cast<XMP_Uns32>(fileLength);
  fileRef->Seek(0, kXMP_SeekFromEnd);
}

// The pointer handed out leads to the writer's own stream, or to the caller's buffer if that was
// loaded without a copy and nothing had to be rebuilt. A later load or a save that rebuilds the
// stream replaces it.
XMP_Uns32 TIFF_FileWriter::SaveToBuffer(const void** dataPtr, bool compactRequested) {
  if (loadedFromFile) throw XMP_Error(kXMPErr_EnforceFailure, "Not memory based");
  // A compact result calls for a new layout even if no tag was edited.
  if (compactRequested) changed = true;
  if (changed) {
    LinkSubIFDs();
    const bool anyTags =
        std::ranges::any_of(ifds, [](const TIFF_IFDState& ifd) { return !ifd.tags.empty(); });
    if (!anyTags) {
      // Without any tags no stream is built, and the caller gets a null pointer and a length of
      // zero.
      ResetContent();
      loadedFromMemory = true;
    } else if (compactRequested || streamLength == 0) {
      AdoptStream(BuildByRewrite());
    } else {
      AdoptStream(BuildByAppend(stream, streamLength, false, 0));
    }
  }
  *dataPtr = stream;
  return streamLength;
}

// Reloading gives the entries source places in the new buffer and drops those that pointed into
// the old one. The builders have finished copying from the old stream by then.
void TIFF_FileWriter::AdoptStream(std::vector<XMP_Uns8>&& fresh) {
  std::vector<XMP_Uns8> adopted = std::move(fresh);
  ResetContent();
  loadedFromMemory = true;
  ownedStream = std::move(adopted);
  LoadMemory(ownedStream.data(), static_cast<XMP_Uns32>(ownedStream.size()));
}

// The base is either the old stream, to which changes are added, or a bare header behind which
// everything is placed. Unchanged values may still lie in the old stream, so it must live until
// this returns.
std::vector<XMP_Uns8> TIFF_FileWriter::BuildByAppend(const XMP_Uns8* base, XMP_Uns32 baseLength,
                                                     bool appendAll, XMP_Uns32 extraBytes) {
  const XMP_Uns64 origin = PadToEven(baseLength);
  const XMP_Uns64 appendedLength = PlanAppend(static_cast<XMP_Uns32>(origin), appendAll);
  const XMP_Uns64 total = origin + appendedLength + extraBytes;
  if (total > kMaxTIFFLength) throw XMP_Error(kXMPErr_InternalFailure, "Buffer overrun");

  std::vector<XMP_Uns8> out = AllocateBytes(static_cast<size_t>(total));
  if (baseLength != 0) std::memcpy(out.data(), base, baseLength);
  const auto place = [&](XMP_Uns64 offset, const XMP_Uns8* bytes, XMP_Uns64 length) {
    if (offset + length > total) throw XMP_Error(kXMPErr_InternalFailure, "Buffer overrun");
    if (length != 0) std::memcpy(out.data() + offset, bytes, static_cast<size_t>(length));
  };

  for (const TIFF_IFDState& ifd : ifds) {
    if (ifd.tags.empty() || !(appendAll || ifd.changed)) continue;
    const std::vector<XMP_Uns8> bytes = EmitIFD(ifd);
    place(ifd.newOffset, bytes.data(), bytes.size());
    for (const auto& [id, entry] : ifd.tags) {
      if (entry.valueLen <= 4 || !(appendAll || entry.changed)) continue;
      // Offsets alone are not enough here: each value to be placed must have its bytes in memory.
      XMP_Enforce(entry.longValue != nullptr);
      place(FetchU32(entry.valueField), entry.longValue, entry.valueLen);
    }
  }
  // Bytes 4 to 7 of the header name IFD 0. If it kept its place, the copied base already holds the
  // right offset.
  if (ifds[kTIFF_PrimaryIFD].appended) StoreU32(ifds[kTIFF_PrimaryIFD].newOffset, out.data() + 4);
  return out;
}

std::vector<XMP_Uns8> TIFF_FileWriter::BuildByRewrite() {
  for (const TIFF_IFDState& ifd : ifds) {
    // Such tags are refused before anything is removed, so this failure leaves the maps as they
    // were.
    for (const XMP_Uns16 id : kNotTolerated) {
      if (ifd.tags.contains(id)) {
        throw XMP_Error(kXMPErr_Unimplemented, "Tag not tolerated for TIFF rewrite");
      }
    }
  }
  // Maker notes may hold offsets into the old layout, which cannot be corrected here.
  for (XMP_Uns8 ifd = 0; ifd <= kTIFF_LastRealIFD; ++ifd) RemoveTag(ifd, kTIFF_MakerNote);
  // An IFD that held only a maker note is gone now, and so must be its pointer.
  LinkSubIFDs();

  XMP_Uns32 thumbOffset = 0;
  XMP_Uns32 thumbLength = 0;
  const bool hasOffset = ReadInteger(kTIFF_TNailIFD, kTIFF_JPEGInterchangeFormat, &thumbOffset);
  const bool hasLength =
      ReadInteger(kTIFF_TNailIFD, kTIFF_JPEGInterchangeFormatLength, &thumbLength);
  // The thumbnail's bytes are not the value of any tag. One tag gives their offset and another
  // their length, and neither can be used without the other.
  if (hasOffset != hasLength) {
    throw XMP_Error(kXMPErr_BadTIFF, "Unpaired simple hidden content tag");
  }
  bool keepThumbnail = hasOffset && thumbLength != 0;
  // The sum is made in 64 bits, so a huge offset cannot wrap round to a small one that seems to
  // fit.
  if (keepThumbnail && XMP_Uns64{thumbOffset} + thumbLength > streamLength) {
    // A thumbnail that does not lie inside the stream cannot be carried over.
    RemoveTag(kTIFF_TNailIFD, kTIFF_JPEGInterchangeFormat);
    RemoveTag(kTIFF_TNailIFD, kTIFF_JPEGInterchangeFormatLength);
    keepThumbnail = false;
  }
  // The links of the old layout mean nothing in the new one.
  for (TIFF_IFDState& ifd : ifds) ifd.nextIFDLink = 0;

  // Adds up what PlanAppend will lay out, to learn where the thumbnail goes before the plan is
  // made. One IFD with two tags whose values take 8 and 5 bytes gives 8 + 30 + 8 + 6 = 52, and the
  // thumbnail starts at 52.
  XMP_Uns64 rewrittenSize = 8;
  for (const TIFF_IFDState& ifd : ifds) {
    if (ifd.tags.empty()) continue;
    rewrittenSize += 12 * XMP_Uns64{ifd.tags.size()} + 6;
    for (const auto& [id, entry] : ifd.tags) {
      if (entry.valueLen > 4) rewrittenSize += PadToEven(entry.valueLen);
    }
  }
  XMP_Uns32 extraBytes = 0;
  if (keepThumbnail) {
    if (rewrittenSize + PadToEven(thumbLength) > kMaxTIFFLength) {
      throw XMP_Error(kXMPErr_InternalFailure, "Buffer overrun");
    }
    // The tag is already present and its offset fits in the entry, so replacing it does not alter
    // the size just computed.
    PutLongTag(kTIFF_TNailIFD, kTIFF_JPEGInterchangeFormat, static_cast<XMP_Uns32>(rewrittenSize));
    extraBytes = static_cast<XMP_Uns32>(PadToEven(thumbLength));
  }

  XMP_Uns8 header[8] = {};
  // Sets the byte-order mark and the number 42 in that order. The offset to IFD 0 stays zero until
  // BuildByAppend stores it.
  std::memcpy(header, bigEndian ? "MM\x00\x2A" : "II\x2A\x00", 4);
  std::vector<XMP_Uns8> out = BuildByAppend(header, sizeof(header), true, extraBytes);
  // If the computed size and the plan disagreed, the thumbnail would not land where its tag
  // points.
  XMP_Enforce(out.size() == rewrittenSize + extraBytes);
  // The source is still the old stream; AdoptStream replaces it only after this returns.
  if (keepThumbnail) std::memcpy(out.data() + rewrittenSize, stream + thumbOffset, thumbLength);
  return out;
}
