/*
 * Finds the XMP packet in a paged document and writes the framing around its replacement.
 * Lorvemark_CheckFormat accepts a file by the GUIDs on its two leading pages. LocateXMP takes the
 * page with the higher sequence number, learns from it where the objects start and walks them
 * until a stream opens with a packet header. It leaves the object's ids, the byte order and the
 * packet's place in members. EmitPacketPrefix and EmitPacketSuffix frame xmpPacket from these, so
 * LocateXMP has to run before them; RestoreFileTail fills up the last page.
 */
#include "XMPFiles/FileHandlers/Lorvemark_Handler.hpp"

#include <cstring>
#include <string_view>

#include "XMPFiles/XMPFiles.hpp"

#define XMP_ENFORCE_FILE "external/mosslane/XMPFiles/source/FileHandlers/Lorvemark_Handler"

namespace {

constexpr XMP_Int64 kPageSize = 4096;
constexpr size_t kGuidSize = 16;
constexpr XMP_Uns8 kMasterPageGuid[kGuidSize] = {0x06, 0x06, 0xED, 0xF5, 0xD8, 0x1D, 0x46, 0xE5,
                                                 0xBD, 0x31, 0xEF, 0xE7, 0xFE, 0x74, 0xB7, 0x1D};
constexpr XMP_Uns8 kObjectHeaderGuid[kGuidSize] = {0xDE, 0x39, 0x39, 0x79, 0x51, 0x88, 0x4B, 0x6C,
                                                   0x8E, 0x63, 0xEE, 0xF8, 0xAE, 0xE0, 0xDD, 0x38};
constexpr XMP_Uns8 kObjectTrailerGuid[kGuidSize] = {0xFD, 0xCE, 0xDB, 0x70, 0xF7, 0x86, 0x4B, 0x4F,
                                                    0xA4, 0xD3, 0xC7, 0x28, 0xB3, 0x41, 0x71, 0x06};

// Master page fields.
constexpr size_t kByteOrderAt = 24;
constexpr size_t kSequenceAt = 264;
constexpr size_t kPageCountAt = 280;
// Object header and trailer, 32 bytes each: GUID, object id, class id, stream length, checksum.
constexpr XMP_Int64 kFrameSize = 32;
constexpr size_t kObjectIdAt = 16;
constexpr size_t kClassIdAt = 20;
constexpr size_t kStreamLengthAt = 24;
constexpr XMP_Uns32 kNoChecksum = 0xFFFFFFFF;

// A stream shorter than a length field and the smallest packet header cannot hold XMP.
constexpr XMP_Uns32 kMinXmpStream = 74;
// Covers the longest start StartsWithPacketHeader can read: 4 length bytes, then 16 + 1 + 3 + 1 +
// 4 + 1 + 24 + 1 = 51 with a byte-order mark.
constexpr XMP_Uns32 kStreamProbeSize = 55;

XMP_Uns32 GetUns32(const XMP_Uns8* p, bool bigEndian) {
  return bigEndian ? (XMP_Uns32(p[0]) << 24) | (XMP_Uns32(p[1]) << 16) | (XMP_Uns32(p[2]) << 8) |
                         XMP_Uns32(p[3])
                   : XMP_Uns32(p[0]) | (XMP_Uns32(p[1]) << 8) | (XMP_Uns32(p[2]) << 16) |
                         (XMP_Uns32(p[3]) << 24);
}

XMP_Uns64 GetUns64LE(const XMP_Uns8* p) {
  return XMP_Uns64(GetUns32(p, false)) | (XMP_Uns64(GetUns32(p + 4, false)) << 32);
}

void PutUns32(XMP_Uns32 value, XMP_Uns8* p, bool bigEndian) {
  for (int i = 0; i < 4; ++i) p[bigEndian ? 3 - i : i] = static_cast<XMP_Uns8>(value >> (8 * i));
}

bool StartsWith(const XMP_Uns8* bytes, const XMP_Uns8 (&guid)[kGuidSize]) {
  return std::memcmp(bytes, guid, kGuidSize) == 0;
}

void CheckAbort(const XMPFiles& parent) {
  if (parent.abortProc != nullptr && parent.abortProc(parent.abortArg)) {
    throw XMP_Error(kXMPErr_UserAbort, "Lorvemark_MetaHandler::LocateXMP - User abort");
  }
}

// Reads the 32-byte object header at the offset; false at the end of the file or when the bytes
// there are no object header.
bool ReadObjectHeader(XMP_IO* fileRef, XMP_Int64 offset, XMP_Uns8 (&header)[kFrameSize]) {
  // Checking the length first makes the end of the file a plain false instead of a failed read. On
  // success the file stands at the first stream byte, where LocateXMP reads on without a seek.
  if (offset + kFrameSize > fileRef->CurrentLength()) return false;
  fileRef->Seek(offset, kXMP_SeekFromStart);
  fileRef->Read(header, kFrameSize, true);
  return StartsWith(header, kObjectHeaderGuid);
}

// The stream starts with a packet header: "<?xpacket begin=", a quote, the same quote at once or
// after a UTF-8 byte-order mark, " id=", a quote, the packet id and the same quote.
bool StartsWithPacketHeader(const XMP_Uns8* bytes) {
  constexpr std::string_view kBegin = "<?xpacket begin=";
  constexpr std::string_view kIdAttr = " id=";
  constexpr std::string_view kId = "W5M0MpCehiHzreSzNTczkc9d";
  const auto isQuote = [](XMP_Uns8 c) { return c == '\'' || c == '"'; };
  // Moves bytes on even when the text differs, so a failed match has to end the test, as it does
  // at each use below.
  const auto match = [&](std::string_view text) {
    const bool same = std::memcmp(bytes, text.data(), text.size()) == 0;
    bytes += text.size();
    return same;
  };
  if (!match(kBegin) || !isQuote(*bytes)) return false;
  const XMP_Uns8 quote = *bytes++;
  if (*bytes != quote && !match("\xEF\xBB\xBF")) return false;
  if (*bytes++ != quote || !match(kIdAttr) || !isQuote(*bytes)) return false;
  const XMP_Uns8 idQuote = *bytes++;
  return match(kId) && *bytes == idQuote;
}

}  // namespace

Lorvemark_MetaHandler::Lorvemark_MetaHandler(XMPFiles* parent) : Basic_MetaHandler(parent) {
  handlerFlags = kLorvemark_HandlerFlags;
  stdCharForm = kXMP_Char8Bit;
}

bool Lorvemark_CheckFormat(XMP_FileFormat /*format*/, XMP_StringPtr /*filePath*/, XMP_IO* fileRef,
                           XMPFiles* /*parent*/) {
  XMP_Uns8 masterPages[2 * kPageSize];
  fileRef->Seek(0, kXMP_SeekFromStart);
  // A short read is allowed here, so a file under 8192 bytes is turned down without an error.
  if (fileRef->Read(masterPages, sizeof masterPages, false) != sizeof masterPages) return false;
  return StartsWith(masterPages, kMasterPageGuid) &&
         StartsWith(masterPages + kPageSize, kMasterPageGuid);
}

std::unique_ptr<XMPFileHandler> Lorvemark_MakeHandler(XMPFiles* parent) {
  return std::make_unique<Lorvemark_MetaHandler>(parent);
}

void Lorvemark_MetaHandler::LocateXMP() {
  containsXMP = false;
  XMP_IO* fileRef = parent->ioRef;
  XMP_Uns8 masterPages[2 * kPageSize];
  fileRef->Seek(0, kXMP_SeekFromStart);
  fileRef->Read(masterPages, sizeof masterPages, true);
  const XMP_Uns8* current = masterPages;
  // On equal sequence numbers the first page stays current.
  if (GetUns64LE(masterPages + kPageSize + kSequenceAt) > GetUns64LE(masterPages + kSequenceAt)) {
    current += kPageSize;
  }
  bigEndianStream = current[kByteOrderAt] == 2;
  // Widened before the multiplication: 1048576 pages give 4294967296, which 32 bits cannot hold.
  XMP_Int64 position = XMP_Int64{GetUns32(current + kPageCountAt, false)} * kPageSize;

  XMP_Uns8 header[kFrameSize];
  XMP_Uns32 streamLength = 0;
  XMP_Uns32 packetLength = 0;
  // A continue still runs this step with the streamLength just read, so a rejected object is
  // passed whole. A 100-byte stream moves position on by 32 + 100 + 32 = 164.
  for (;; position += 2 * kFrameSize + streamLength) {
    CheckAbort(*parent);
    // A document that ends right after its last object has no further header.
    if (!ReadObjectHeader(fileRef, position, header)) return;
    // Overwritten for each object passed, so after the break the ids are those of the XMP object.
    // The second walk below must leave them alone.
    objectUID = GetUns32(header + kObjectIdAt, false);
    objectClassID = GetUns32(header + kClassIdAt, false);
    streamLength = GetUns32(header + kStreamLengthAt, false);
    if (streamLength < kMinXmpStream) continue;

    XMP_Uns8 stream[kStreamProbeSize];
    fileRef->Read(stream, kStreamProbeSize, true);
    // The length is meant to be in the stream byte order, but either order is accepted.
    packetLength = GetUns32(stream, bigEndianStream);
    if (packetLength != streamLength - 4) packetLength = GetUns32(stream, !bigEndianStream);
    // A stream of 1004 bytes has to declare a packet of 1000. The upper bound keeps the later cast
    // to XMP_Int32 in range.
    if (packetLength != streamLength - 4 || packetLength > 0x7FFFFFFF) continue;
    if (StartsWithPacketHeader(stream + 4)) break;
  }

  // Must equal what EmitPacketPrefix writes: 32 header bytes and the 4-byte length.
  prefixSize = kFrameSize + 4;
  suffixSize = kFrameSize;
  packetFileOffset = position + prefixSize;
  packetFileSize = static_cast<XMP_Int32>(packetLength);
  packetInfo.offset = packetFileOffset;
  packetInfo.length = packetFileSize;

  const XMP_Int64 afterXmpObject = position + 2 * kFrameSize + streamLength;
  XMP_Int64 walk = afterXmpObject;
  while (true) {
    CheckAbort(*parent);
    // The walk ends at the first place without an object header, so the zero fill of the last page
    // is not counted in trailingSize.
    if (!ReadObjectHeader(fileRef, walk, header)) break;
    walk += 2 * kFrameSize + GetUns32(header + kStreamLengthAt, false);
  }
  trailingSize = walk - afterXmpObject;
  containsXMP = true;
  ReadXMPPacket(this);
}

void Lorvemark_MetaHandler::EmitPacketPrefix(XMP_IO* fileRef) {
  XMP_Enforce(xmpPacket.size() <= 0x7FFFFFFF);
  const auto packetLength = static_cast<XMP_Uns32>(xmpPacket.size());
  XMP_Uns8 prefix[kFrameSize + 4];
  std::memcpy(prefix, kObjectHeaderGuid, kGuidSize);
  PutUns32(objectUID, prefix + kObjectIdAt, false);
  PutUns32(objectClassID, prefix + kClassIdAt, false);
  // The stream length includes the length field: a 1000-byte packet gives 1004 here and 1000 in
  // that field. The header's numbers are little-endian in either kind of document; the length
  // field alone follows bigEndianStream.
  PutUns32(packetLength + 4, prefix + kStreamLengthAt, false);
  PutUns32(kNoChecksum, prefix + 28, false);
  PutUns32(packetLength, prefix + kFrameSize, bigEndianStream);
  fileRef->Write(prefix, sizeof prefix);
}

// Repeats the header's ids and stream length, so xmpPacket must not change after EmitPacketPrefix.
void Lorvemark_MetaHandler::EmitPacketSuffix(XMP_IO* fileRef) {
  XMP_Uns8 trailer[kFrameSize];
  std::memcpy(trailer, kObjectTrailerGuid, kGuidSize);
  PutUns32(objectUID, trailer + kObjectIdAt, false);
  PutUns32(objectClassID, trailer + kClassIdAt, false);
  PutUns32(static_cast<XMP_Uns32>(xmpPacket.size()) + 4, trailer + kStreamLengthAt, false);
  PutUns32(kNoChecksum, trailer + 28, false);
  fileRef->Write(trailer, sizeof trailer);
}

void Lorvemark_MetaHandler::RestoreFileTail(XMP_IO* fileRef) {
  // Documents end on a page boundary; zeros fill the last page.
  const XMP_Int64 padding = (kPageSize - fileRef->CurrentLength() % kPageSize) % kPageSize;
  // The outer remainder above turns a full 4096 into 0, so a file that ends on a boundary gets
  // nothing, while 10000 bytes get 2288 zeros and become 12288. The write goes to the current
  // position, which has to be the file's end.
  const XMP_Uns8 zeros[kPageSize] = {};
  fileRef->Write(zeros, static_cast<XMP_Uns32>(padding));
}
