/*
 * Finds the onXMPData and onMetaData script tags ahead of the media in an FLV file, takes the
 * packet from the former's liveXML property, and writes it back. CacheFileData records tag
 * positions and raw values, and ProcessXMP walks the AMF0 data to narrow the value's offset down
 * to the packet's. UpdateFile compares the new packet's length with the old one: equal lengths are
 * overwritten in place, others go through WriteTempFile, which relies on the recorded tag
 * positions.
 */
#include "XMPFiles/FileHandlers/FLV_Handler.hpp"

#include <algorithm>
#include <cstring>
#include <string_view>

#include "XMPFiles/XMPFiles.hpp"
#include "xmpcore/EndianUtils.hpp"
#include "xmpcore/MD5.hpp"
#include "xmpcore/XIO.hpp"

namespace {

constexpr XMP_Uns32 kTagHeaderSize = 11;
// 15 bytes in all, so a tag with 100 bytes of data takes up 115 and the next one starts right
// behind.
constexpr XMP_Uns32 kTagOverhead = kTagHeaderSize + 4;  // tag header and PreviousTagSize
constexpr XMP_Uns8 kScriptDataTag = 18;
// The tag's data size is a 24-bit field.
constexpr XMP_Uns32 kMaxDataSize = 0xFFFFFF;
// The stored length also counts a terminating zero, and 0xFFFE + 1 is the most that a 16-bit
// length can hold.
constexpr size_t kMaxShortString = 0xFFFE;  // longer packets go in a long string
// Deeper AMF0 nesting than this is not followed, so that a crafted value cannot exhaust the
// stack; such a value ends the search like one of unknown size.
constexpr int kMaxNesting = 64;

// The byte that opens an AMF0 value and decides its layout. ValueSize cannot step over a marker it
// does not handle.
enum AMF0Marker : XMP_Uns8 {
  kNumber = 0,
  kBoolean = 1,
  kString = 2,
  kObject = 3,
  kMovieClip = 4,
  kNull = 5,
  kUndefined = 6,
  kReference = 7,
  kECMAArray = 8,
  kObjectEnd = 9,
  kStrictArray = 10,
  kDate = 11,
  kLongString = 12,
};

// An empty property name (two zero bytes) followed by the object-end marker. The explicit length
// is needed because the text starts with a zero.
constexpr std::string_view kEndMarker("\x00\x00\x09", 3);

XMP_Uns8 ByteAt(std::string_view data, size_t at) { return static_cast<XMP_Uns8>(data[at]); }

// The bytes are made unsigned before widening; a signed char of 0x80 or more would otherwise
// spread its sign into the upper bits. 00 01 2C gives 300.
XMP_Uns32 Uns24BE(const char* bytes) {
  return (XMP_Uns32(XMP_Uns8(bytes[0])) << 16) | (XMP_Uns32(XMP_Uns8(bytes[1])) << 8) |
         XMP_Uns8(bytes[2]);
}

// Bits above the 24th are dropped, so the caller must keep the value within kMaxDataSize.
void AppendUns24BE(std::string* out, XMP_Uns32 value) {
  out->push_back(static_cast<char>(value >> 16));
  out->push_back(static_cast<char>(value >> 8));
  out->push_back(static_cast<char>(value));
}

void AppendUns32BE(std::string* out, XMP_Uns32 value) {
  char bytes[4];
  PutUns32BE(value, bytes);
  out->append(bytes, 4);
}

// A name of the given length, also when a writer counted a terminating zero byte in it.
bool IsName(std::string_view name, std::string_view wanted) {
  if (name.size() == wanted.size() + 1 && name.back() == '\0') name.remove_suffix(1);
  return name == wanted;
}

size_t ValueSize(std::string_view data, size_t at, int depth);

// The bytes of a property list (u16 name length, name, value) starting at the offset, up to and
// including its end marker; without one it runs to the end of the data.
size_t PropertiesSize(std::string_view data, size_t at, int depth) {
  // For 00 01 'a' 05 00 00 09 the value is at 3 and is a one-byte null; the end marker is then met
  // at 4, and the result is 7.
  size_t pos = at;
  while (pos + kEndMarker.size() <= data.size()) {
    if (data.substr(pos, kEndMarker.size()) == kEndMarker) return pos + kEndMarker.size() - at;
    const size_t valueAt = pos + 2 + GetUns16BE(data.data() + pos);
    const size_t size = ValueSize(data, valueAt, depth + 1);
    // A value of unknown size hides where the next name starts, so the rest of the data is counted
    // as part of this list.
    if (size == 0) break;
    pos = valueAt + size;
  }
  return data.size() - at;
}

// The size of the AMF0 value at the offset, marker included; 0 when it is not known.
size_t ValueSize(std::string_view data, size_t at, int depth) {
  // A returned size may reach past the end of the data, since only the bytes needed to compute it
  // are checked. Callers compare the new offset with the end before reading on.
  if (at >= data.size() || depth > kMaxNesting) return 0;
  const size_t left = data.size() - at;
  switch (ByteAt(data, at)) {
    case kNumber:
      // The marker and an eight-byte double.
      return 9;
    case kBoolean:
      return 2;
    case kString:
    case kMovieClip:
      return left >= 3 ? 3 + GetUns16BE(data.data() + at + 1) : 0;
    case kObject:
      return 1 + PropertiesSize(data, at + 1, depth);
    case kNull:
    case kUndefined:
      return 1;
    case kReference:
      return 3;
    case kECMAArray:
      // The four-byte count is skipped, not used: the end marker decides where the list stops.
      return left >= 5 ? 5 + PropertiesSize(data, at + 5, depth) : 0;
    case kStrictArray: {
      if (left < 5) return 0;
      size_t pos = at + 5;
      // Elements have no names and no end marker, so the count drives the walk, and running out of
      // data ends it early. Two nulls give 5 + 1 + 1 = 7.
      for (XMP_Uns32 count = GetUns32BE(data.data() + at + 1); count > 0 && pos < data.size();
           --count) {
        const size_t size = ValueSize(data, pos, depth + 1);
        if (size == 0) return 0;
        pos += size;
      }
      return pos - at;
    }
    case kDate:
      // The marker, an eight-byte double and a two-byte time zone.
      return 11;
    case kLongString:
      // Widened before the addition, so that a length near the 32-bit limit does not wrap where
      // size_t is 64 bits.
      return left >= 5 ? 5 + size_t(GetUns32BE(data.data() + at + 1)) : 0;
    default:
      return 0;
  }
}

// Reads count bytes at the offset in full. The offset is never put past the end, which would
// grow a file open for update; a read that comes short fails in the file layer.
std::string ReadFully(XMP_IO* file, XMP_Uns64 offset, XMP_Uns32 count) {
  std::string bytes(count, '\0');
  const auto length = static_cast<XMP_Uns64>(file->CurrentLength());
  file->Seek(static_cast<XMP_Int64>(std::min(offset, length)), kXMP_SeekFromStart);
  if (count > 0) file->Read(bytes.data(), count, true);
  return bytes;
}

}  // namespace

FLV_MetaHandler::FLV_MetaHandler(XMPFiles* parent) : XMPFileHandler(parent) {
  handlerFlags = kFLV_HandlerFlags;
  stdCharForm = kXMP_Char8Bit;
}

std::unique_ptr<XMPFileHandler> FLV_MakeHandler(XMPFiles* parent) {
  return std::make_unique<FLV_MetaHandler>(parent);
}

bool FLV_CheckFormat(XMP_FileFormat /*format*/, XMP_StringPtr /*filePath*/, XMP_IO* fileRef,
                     XMPFiles* /*parent*/) {
  char header[9];
  fileRef->Seek(0, kXMP_SeekFromStart);
  if (fileRef->Read(header, sizeof(header), false) < sizeof(header)) return false;
  if (std::memcmp(header, "FLV\x01", 4) != 0) return false;
  const XMP_Uns32 headerLength = GetUns32BE(header + 5);
  // A header shorter than its own fields would have a rewrite cut them off.
  if (headerLength < sizeof(header)) return false;
  const XMP_Int64 fileLength = fileRef->CurrentLength();
  // A file that ends with its header is accepted, even without the zero PreviousTagSize that must
  // otherwise follow.
  if (fileLength == XMP_Int64(headerLength)) return true;
  if (fileLength < XMP_Int64(headerLength) + 4) return false;
  char previousTagSize[4];
  fileRef->Seek(headerLength, kXMP_SeekFromStart);
  return fileRef->Read(previousTagSize, 4, false) == 4 &&
         std::memcmp(previousTagSize, "\0\0\0\0", 4) == 0;
}

void FLV_MetaHandler::CacheFileData() {
  XMP_IO* fileRef = parent->ioRef;
  const auto fileLength = static_cast<XMP_Uns64>(fileRef->CurrentLength());
  flvHeaderLen = GetUns32BE(ReadFully(fileRef, 0, 9).data() + 5);

  // The first tag lies behind the header and the four-byte PreviousTagSize that precedes it.
  for (XMP_Uns64 pos = XMP_Uns64(flvHeaderLen) + 4; pos < fileLength;) {
    if (parent->abortProc != nullptr && parent->abortProc(parent->abortArg)) {
      throw XMP_Error(kXMPErr_UserAbort, "FLV_MetaHandler::LookForMetadata - User abort");
    }
    const std::string header = ReadFully(fileRef, pos, kTagHeaderSize);
    // Bytes 1 to 3 hold the data size, 4 to 6 the timestamp and 7 its extension.
    const XMP_Uns32 dataSize = Uns24BE(header.data() + 1);
    // Metadata tags come before the media, whose tags all have a time.
    if (Uns24BE(header.data() + 4) != 0 || header[7] != 0) break;

    if (ByteAt(header, 0) == kScriptDataTag) {
      char start[16];
      // Continues right behind the tag header just read. Sixteen bytes leave 13 for the name after
      // its marker and length, enough for onMetaData with a counted zero; a short read near the
      // end of the file is allowed.
      const XMP_Uns32 got = fileRef->Read(start, sizeof(start), false);
      const std::string_view name(start + 3, got >= 3 ? got - 3 : 0);
      const XMP_Uns32 nameLength = got >= 4 && start[0] == kString ? GetUns16BE(start + 1) : 0;
      // A tag too short for its own name holds no value to take.
      if (nameLength > 0 && dataSize >= nameLength + 3) {
        // For a tag at 13 with a nine-byte name the value starts at 13 + 11 + 3 + 9 = 36, and its
        // length is the data size less 12.
        const XMP_Uns64 valuePos = pos + kTagHeaderSize + 3 + nameLength;
        const XMP_Uns32 valueLength = dataSize - nameLength - 3;
        const std::string_view tagName = name.substr(0, nameLength);
        // Position 0 means not found, which no tag can have because the header comes first. The
        // first tag of a name wins.
        if (xmpTagPos == 0 && IsName(tagName, "onXMPData")) {
          xmpTagPos = pos;
          xmpTagLen = dataSize + kTagOverhead;
          // Only the value's offset for now; ProcessXMP adds the packet's distance within the
          // value.
          packetInfo.offset = static_cast<XMP_Int64>(valuePos);
          onXMPData = ReadFully(fileRef, valuePos, valueLength);
        } else if (omdTagPos == 0 && IsName(tagName, "onMetaData")) {
          omdTagPos = pos;
          omdTagLen = dataSize + kTagOverhead;
          onMetaData = ReadFully(fileRef, valuePos, valueLength);
        }
        if (xmpTagPos != 0 && omdTagPos != 0) break;
      }
    }
    pos += XMP_Uns64(dataSize) + kTagOverhead;
  }
}

void FLV_MetaHandler::ProcessXMP() {
  if (processedXMP) return;
  processedXMP = true;

  const std::string_view data(onXMPData);
  // An ECMA array starts with its marker and a four-byte count, so the first property name is at
  // 5.
  if (data.size() >= 5 && ByteAt(data, 0) == kECMAArray) {
    size_t end = data.size();
    // The closing marker is cut off so that the loop below sees properties only.
    if (end >= 5 + kEndMarker.size() && data.ends_with(kEndMarker)) end -= kEndMarker.size();
    const std::string_view list = data.substr(0, end);
    for (size_t at = 5; at + 2 <= list.size();) {
      const size_t nameLength = GetUns16BE(list.data() + at);
      const size_t valueAt = at + 2 + nameLength;
      if (valueAt >= list.size()) break;
      const size_t size = ValueSize(list, valueAt, 0);
      if (size == 0) break;
      if (IsName(list.substr(at + 2, nameLength), "liveXML")) {
        const XMP_Uns8 marker = ByteAt(list, valueAt);
        // Zero stands for a liveXML value that is not a string, which ends the search without a
        // packet.
        const size_t lengthField = marker == kString ? 2 : marker == kLongString ? 4 : 0;
        const size_t textAt = valueAt + 1 + lengthField;
        // Checked before the length is read, so the length field lies within the data and the
        // subtraction below cannot wrap.
        if (lengthField == 0 || textAt > list.size()) break;
        const size_t textLength = lengthField == 2 ? GetUns16BE(list.data() + valueAt + 1)
                                                   : GetUns32BE(list.data() + valueAt + 1);
        if (textLength > list.size() - textAt) break;
        // The string holds the packet and a zero byte; a writer that left the zero out gets its
        // whole string taken as the packet, so that an update in place replaces all of it.
        size_t packetLength = textLength;
        if (packetLength > 0 && list[textAt + packetLength - 1] == '\0') --packetLength;
        if (packetLength == 0) break;
        // Turns the value's offset into the packet's place in the file. In the layout
        // FLV_WriteOnXMPTag uses for a short string, textAt is 5 + 2 + 7 + 1 + 2 = 17, so a value
        // at 36 puts the packet at 53.
        packetInfo.offset += static_cast<XMP_Int64>(textAt);
        packetInfo.length = static_cast<XMP_Int32>(packetLength);
        xmpPacket.assign(list.substr(textAt, packetLength));
        break;
      }
      at = valueAt + size;
    }
  }

  if (xmpPacket.empty()) return;
  DescribePacket(xmpPacket, &packetInfo);
  ParseFilePacket(parent, xmpPacket, &xmpObj);
  containsXMP = true;
}

void FLV_MetaHandler::UpdateFile(bool /*doSafeUpdate*/) {
  if (!needsUpdate) return;
  XMP_IO* fileRef = parent->ioRef;

  // The digest is a statement about the native metadata, which a packet-only client never read.
  if (omdTagPos != 0 && !OnlyXMPWanted(*parent)) {
    std::string digest;
    // Taken over the onMetaData value exactly as it was read, marker included.
    FLV_OnMetaDataDigest(onMetaData, &digest);
    xmpObj.WriteStructField(kXMP_NS_XMP, "NativeDigests", kXMP_NS_XMP, "FLV", digest,
                            kXMP_ReplaceExisting);
    try {
      // Asking for the current packet's exact length first keeps its size despite the added
      // digest; if that fails, the packet gets whatever length it needs.
      xmpObj.SerializePacket(&xmpPacket, kXMP_UseCompactFormat | kXMP_ExactPacketLength,
                             static_cast<XMP_StringLen>(xmpPacket.size()));
    } catch (const XMP_Error&) {
      xmpObj.SerializePacket(&xmpPacket, kXMP_UseCompactFormat, 0);
    }
  }

  // Even a shorter packet needs the rewrite, because the string length, the tag's data size and
  // the PreviousTagSize behind it all depend on the packet's length.
  if (static_cast<XMP_Int64>(xmpPacket.size()) != packetInfo.length) {
    XMP_IO* tempRef = fileRef->DeriveTemp();
    if (tempRef == nullptr) {
      throw XMP_Error(kXMPErr_InternalFailure, "Failure creating FLV temp file");
    }
    WriteTempFile(tempRef);
    fileRef->AbsorbTemp();
  } else {
    ProgressTracker* progress = parent->progressTracker.get();
    if (progress != nullptr) progress->StartWork(static_cast<float>(xmpPacket.size()));
    fileRef->Seek(packetInfo.offset, kXMP_SeekFromStart);
    fileRef->Write(xmpPacket.data(), static_cast<XMP_Uns32>(xmpPacket.size()));
    if (progress != nullptr) progress->FinishWork();
  }
  needsUpdate = false;
}

void FLV_MetaHandler::WriteTempFile(XMP_IO* tempRef) {
  if (!needsUpdate) return;
  XMP_IO* sourceRef = parent->ioRef;
  const auto sourceLength = static_cast<XMP_Uns64>(sourceRef->CurrentLength());
  sourceRef->Seek(0, kXMP_SeekFromStart);
  tempRef->Seek(0, kXMP_SeekFromStart);
  tempRef->Truncate(0);

  ProgressTracker* progress = parent->progressTracker.get();
  if (progress != nullptr) {
    const XMP_Uns64 dropped = xmpTagPos != 0 ? xmpTagLen : 0;
    const XMP_Uns64 copied = sourceLength > dropped ? sourceLength - dropped : 0;
    // 48 is what a short-string tag adds around the packet: 33 bytes of data plus the 15 of tag
    // overhead.
    progress->StartWork(static_cast<float>(xmpPacket.size() + 48 + copied));
  }

  XMP_Uns64 from = 0;
  // Copies the source from the last stop up to the given offset and moves the stop there, also
  // when nothing was left to copy.
  const auto copyTo = [&](XMP_Uns64 to) {
    if (to > from) {
      sourceRef->Seek(static_cast<XMP_Int64>(from), kXMP_SeekFromStart);
      XIO::Copy(sourceRef, tempRef, static_cast<XMP_Int64>(to - from), parent->abortProc,
                parent->abortArg);
    }
    from = to;
  };
  const auto skipOldXMPTag = [&] {
    copyTo(xmpTagPos);
    from = xmpTagPos + xmpTagLen;
  };

  // The new tag goes right behind onMetaData, or right behind the file header if there is none.
  // With onXMPData at 13 and onMetaData from 300 to 500, bytes 0 to 13 are copied, the old tag is
  // skipped, the copy runs on to 500, and then the new tag is written.
  if (omdTagPos != 0) {
    if (xmpTagPos != 0 && xmpTagPos < omdTagPos) skipOldXMPTag();
    copyTo(omdTagPos + omdTagLen);
    FLV_WriteOnXMPTag(tempRef, xmpPacket);
  } else {
    copyTo(flvHeaderLen);
    // Written afresh and not copied, because a file that ends with its header has no such field.
    // In that case the stop set below lies past the source's end, and the last copy does nothing.
    tempRef->Write("\0\0\0\0", 4);
    FLV_WriteOnXMPTag(tempRef, xmpPacket);
    from = XMP_Uns64(flvHeaderLen) + 4;
  }
  // Handles an old tag behind the insertion point; one already skipped lies before the stop and is
  // not skipped twice.
  if (xmpTagPos != 0 && xmpTagPos >= from) skipOldXMPTag();
  copyTo(sourceLength);

  needsUpdate = false;
  if (progress != nullptr) progress->FinishWork();
}

void FLV_OnMetaDataDigest(const std::string& onMetaData, std::string* digest) {
  *digest = MD5HexDigest(onMetaData);
}

void FLV_WriteOnXMPTag(XMP_IO* fileRef, const std::string& packet) {
  const size_t length = packet.size();
  const bool longString = length > kMaxShortString;
  // A short string takes 12 bytes for the tag name, 5 for the array head, 9 for the property name,
  // 3 for the string head, 1 for the terminator and 3 for the end marker. A long string's head is
  // two bytes longer.
  const size_t dataSize = length + (longString ? 35 : 33);
  // Refused before anything of the tag is written.
  if (dataSize > kMaxDataSize) throw XMP_Error(kXMPErr_TBD, "FLV tags can't be larger than 16MB");

  std::string head;
  head.push_back(static_cast<char>(kScriptDataTag));
  AppendUns24BE(&head, static_cast<XMP_Uns32>(dataSize));
  head.append(7, '\0');  // timestamp, timestamp extended, stream ID
  // The lengths are given explicitly because the literals contain zero bytes.
  head.append("\x02\x00\x09onXMPData", 12);
  head.append("\x08\x00\x00\x00\x01", 5);
  head.append("\x00\x07liveXML", 9);
  if (longString) {
    head.push_back(static_cast<char>(kLongString));
    // The length counts the terminating zero, which ProcessXMP takes off again when reading.
    AppendUns32BE(&head, static_cast<XMP_Uns32>(length + 1));
  } else {
    head.push_back(static_cast<char>(kString));
    head.push_back(static_cast<char>((length + 1) >> 8));
    head.push_back(static_cast<char>(length + 1));
  }
  std::string tail(1, '\0');  // the packet's terminator
  tail.append(kEndMarker);
  // PreviousTagSize covers the tag header and data but not itself: a 1000-byte packet gives 1033
  // bytes of data and the value 1044.
  AppendUns32BE(&tail, static_cast<XMP_Uns32>(dataSize + kTagHeaderSize));

  // The tag is always appended, so the caller must have written everything that precedes it.
  fileRef->Seek(0, kXMP_SeekFromEnd);
  fileRef->Write(head.data(), static_cast<XMP_Uns32>(head.size()));
  fileRef->Write(packet.data(), static_cast<XMP_Uns32>(length));
  fileRef->Write(tail.data(), static_cast<XMP_Uns32>(tail.size()));
}
