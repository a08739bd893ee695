#include "XMPFiles/FileHandlers/JPEG_Handler.hpp"

#include <algorithm>
#include <cstring>
#include <optional>
#include <string_view>
#include <vector>

#include "XMPFiles/FormatSupport/ReconcileLegacy.hpp"
#include "XMPFiles/XMPFiles.hpp"
#include "xmpcore/EndianUtils.hpp"
#include "xmpcore/TXMPUtility.hpp"
#include "xmpcore/XIO.hpp"
#include "xmpcore/XMPUtils.hpp"

#define XMP_ENFORCE_FILE "external/mosslane/XMPFiles/source/FileHandlers/JPEG_Handler"

namespace {

constexpr XMP_Uns16 kSOI = 0xFFD8;
constexpr XMP_Uns16 kEOI = 0xFFD9;
constexpr XMP_Uns16 kSOS = 0xFFDA;
constexpr XMP_Uns16 kTEM = 0xFF01;
constexpr XMP_Uns16 kAPP0 = 0xFFE0;
constexpr XMP_Uns16 kAPP1 = 0xFFE1;
constexpr XMP_Uns16 kAPP13 = 0xFFED;

constexpr std::string_view kExifHeader("Exif\0\0", 6);
constexpr std::string_view kExifHeaderFF("Exif\0\xFF", 6);
// The basic schema's namespace with its terminating zero.
constexpr std::string_view kMainSignature(kXMP_NS_XMP, sizeof kXMP_NS_XMP);
constexpr std::string_view kExtendedSignature("http://ns.adobe.com/xmp/extension/", 35);
// Image-resource segments are written with the signature that the files of other programs carry,
// so that they find the IPTC and digest written here; on reading, the image editor's own signature
// names such a segment as well.
constexpr std::string_view kTVRSSignature("Photoshop 3.0", 14);
constexpr std::string_view kEditorTVRSSignature("Tessivane 3.0", 14);
static_assert(kTVRSSignature.size() == kEditorTVRSSignature.size());
static_assert(kMainSignature.size() == 29);

constexpr size_t kGUIDLength = 32;
// Signature, GUID, full length and offset before each piece of an extended packet.
constexpr size_t kExtendedHeaderLength = kExtendedSignature.size() + kGUIDLength + 8;
constexpr XMP_Uns32 kMaxExifPiece = 65527;
constexpr XMP_Uns32 kMaxExtendedPiece = 65000;
constexpr XMP_Uns32 kMaxTVRSPiece = 65519;

constexpr size_t kPaddedExifLength = 65526;
constexpr size_t kKeptExifPadding = 64;

constexpr char kCacheAbort[] = "JPEG_MetaHandler::CacheFileData - User abort";
constexpr char kWriteAbort[] = "JPEG_MetaHandler::WriteFile - User abort";

enum class SegmentKind { kOther, kExif, kMainXMP, kExtendedXMP, kTVRS };

SegmentKind KindOf(XMP_Uns16 marker, std::string_view content) {
  if (marker == kAPP13) {
    return content.starts_with(kTVRSSignature) || content.starts_with(kEditorTVRSSignature)
               ? SegmentKind::kTVRS
               : SegmentKind::kOther;
  }
  if (marker != kAPP1 || content.size() < kExifHeader.size()) return SegmentKind::kOther;
  if (content.starts_with(kExifHeader) || content.starts_with(kExifHeaderFF)) {
    return SegmentKind::kExif;
  }
  if (content.starts_with(kMainSignature)) return SegmentKind::kMainXMP;
  if (content.starts_with(kExtendedSignature)) return SegmentKind::kExtendedXMP;
  return SegmentKind::kOther;
}

bool IsTEMOrRST(XMP_Uns16 marker) {
  return marker == kTEM || (marker >= 0xFFD0 && marker <= 0xFFD7);
}

XMP_Int64 Remaining(XMP_IO* fileRef) {
  return fileRef->CurrentLength() - fileRef->Seek(0, kXMP_SeekFromCurrent);
}

// The next marker, fill bytes passed over; none when fewer than two bytes are left.
std::optional<XMP_Uns16> NextMarker(XMP_IO* fileRef) {
  for (;;) {
    if (Remaining(fileRef) < 2) return std::nullopt;
    XMP_Uns8 bytes[2];
    fileRef->Read(bytes, 2, true);
    const XMP_Uns16 marker = GetUns16BE(bytes);
    if (marker != 0xFFFF) return marker;
    fileRef->Seek(-1, kXMP_SeekFromCurrent);
  }
}

// Reads a segment's length field, which counts itself, and answers the length of its content.
XMP_Uns32 ReadContentLength(XMP_IO* fileRef) {
  XMP_Uns8 lengthField[2];
  fileRef->Read(lengthField, 2, true);
  const XMP_Uns16 length = GetUns16BE(lengthField);
  if (length < 2) throw XMP_Error(kXMPErr_BadJPEG, "Invalid JPEG segment length");
  return length - 2u;
}

// The content of the segment whose length field comes next.
std::string ReadSegmentContent(XMP_IO* fileRef) {
  std::string content(ReadContentLength(fileRef), '\0');
  fileRef->Read(content.data(), static_cast<XMP_Uns32>(content.size()), true);
  return content;
}

void WriteSegment(XMP_IO* tempRef, XMP_Uns16 marker, std::string_view header,
                  std::string_view piece) {
  XMP_Uns8 start[4];
  PutUns16BE(marker, start);
  PutUns16BE(static_cast<XMP_Uns16>(2 + header.size() + piece.size()), start + 2);
  tempRef->Write(start, 4);
  tempRef->Write(header.data(), static_cast<XMP_Uns32>(header.size()));
  tempRef->Write(piece.data(), static_cast<XMP_Uns32>(piece.size()));
}

// A block too large for one segment goes into consecutive segments with the same header.
void WriteSplitBlock(XMP_IO* tempRef, XMP_Uns16 marker, std::string_view header,
                     std::string_view block, XMP_Uns32 maxPiece) {
  for (size_t at = 0; at < block.size(); at += maxPiece) {
    WriteSegment(tempRef, marker, header, block.substr(at, maxPiece));
  }
}

std::string_view BytesOf(const void* data, XMP_Uns32 length) {
  return length == 0 ? std::string_view()
                     : std::string_view(static_cast<const char*>(data), length);
}

// What other applications append after the end-of-image marker may name places in the file by
// their offsets from its start: the AXS file concatenation trailer does. Its header ("AXS!" for
// big-endian numbers, "AXS*" for little-endian) has the entry count at 6; each 12-byte entry ends
// in an offset; a 12-byte footer at the file's end repeats the signature and gives the header's
// offset. The offsets that named the bytes now moved from writtenAt to nowAt are moved with them,
// all or, when one would not fit its field, none.
void MoveTrailerOffsets(XMP_IO* file, XMP_Int64 writtenAt, XMP_Int64 nowAt) {
  constexpr XMP_Int64 kPartLength = 12;  // of the header, of an entry and of the footer
  const XMP_Int64 length = file->CurrentLength();
  if (writtenAt == nowAt || length - nowAt < 2 * kPartLength) return;
  XMP_Uns8 footer[kPartLength];
  file->Seek(length - kPartLength, kXMP_SeekFromStart);
  file->Read(footer, kPartLength, true);
  if (std::memcmp(footer, "AXS", 3) != 0 || (footer[3] != '!' && footer[3] != '*')) return;
  const bool bigEndian = footer[3] == '!';
  const auto get = [bigEndian](const XMP_Uns8* at) {
    return bigEndian ? GetUns32BE(at) : GetUns32LE(at);
  };
  const auto moved = [&](XMP_Uns8* field) {
    const XMP_Int64 offset = get(field);
    if (offset < writtenAt) return true;
    const XMP_Int64 now = offset - writtenAt + nowAt;
    if (now > 0xFFFFFFFFLL) return false;
    if (bigEndian) {
      PutUns32BE(static_cast<XMP_Uns32>(now), field);
    } else {
      PutUns32LE(static_cast<XMP_Uns32>(now), field);
    }
    return true;
  };

  const XMP_Int64 headerWritten = get(footer + 4);
  if (headerWritten < writtenAt) return;
  const XMP_Int64 headerAt = headerWritten - writtenAt + nowAt;
  if (headerAt > length - 2 * kPartLength) return;
  XMP_Uns8 header[kPartLength];
  file->Seek(headerAt, kXMP_SeekFromStart);
  file->Read(header, kPartLength, true);
  if (std::memcmp(header, footer, 4) != 0) return;
  const XMP_Int64 count = bigEndian ? GetUns16BE(header + 6) : GetUns16LE(header + 6);
  const XMP_Int64 entriesAt = headerAt + kPartLength;
  if (count > (length - kPartLength - entriesAt) / kPartLength) return;
  std::vector<XMP_Uns8> entries(static_cast<size_t>(count * kPartLength));
  file->Read(entries.data(), static_cast<XMP_Uns32>(entries.size()), true);
  for (size_t at = 8; at < entries.size(); at += kPartLength) {
    if (!moved(&entries[at])) return;
  }
  if (!moved(footer + 4)) return;
  file->Seek(entriesAt, kXMP_SeekFromStart);
  file->Write(entries.data(), static_cast<XMP_Uns32>(entries.size()));
  file->Seek(length - kPartLength + 4, kXMP_SeekFromStart);
  file->Write(footer + 4, 4);
  file->Seek(length, kXMP_SeekFromStart);
}

// The pieces of one extended packet as they arrive: runs of contiguous bytes by their offset.
struct ExtendedXMPInfo {
  XMP_Uns32 length = 0;  // the full length, as the first piece seen states it
  std::map<XMP_Uns32, std::string> portions;
};
using ExtendedXMPCollection = std::map<std::string, ExtendedXMPInfo>;

void JPEG_CollectExtendedXMP(ExtendedXMPCollection* collection, std::string_view content) {
  if (content.size() < kExtendedHeaderLength) return;
  const std::string guid(content.substr(kExtendedSignature.size(), kGUIDLength));
  const char* numbers = content.data() + kExtendedSignature.size() + kGUIDLength;
  const XMP_Uns32 offset = GetUns32BE(numbers + 4);
  const std::string_view bytes = content.substr(kExtendedHeaderLength);

  const auto [entry, added] = collection->try_emplace(guid);
  if (added) entry->second.length = GetUns32BE(numbers);
  // The full length is not reserved up front: it is only what the file claims.
  std::map<XMP_Uns32, std::string>& portions = entry->second.portions;
  if (portions.empty()) portions.emplace(0, std::string());
  if (offset == 0) {
    portions[0].append(bytes);
    return;
  }
  const auto before = std::prev(portions.lower_bound(offset));
  if (before->first + before->second.size() == offset) {
    before->second.append(bytes);
  } else {
    portions[offset].append(bytes);
  }
}

// Keeps the extended packets that are complete, without gaps, and whose GUID is the digest of
// what was joined: a piece of another packet must not be taken for this one's.
void JoinExtendedXMP(ExtendedXMPCollection* collection,
                     std::map<std::string, std::string>* extendedXMP) {
  for (auto& [guid, info] : *collection) {
    auto first = info.portions.begin();
    bool gap = false;
    for (auto next = std::next(first); next != info.portions.end(); ++next) {
      if (next->first != first->second.size()) {
        gap = true;
        break;
      }
      first->second += next->second;
    }
    if (gap || first->first != 0 || first->second.size() != info.length) continue;
    if (!XMPUtils::ExtendedXMPMatchesGUID(first->second, guid.c_str())) continue;
    extendedXMP->emplace(guid, std::move(first->second));
  }
}

}  // namespace

bool JPEG_CheckFormat(XMP_FileFormat /*format*/, XMP_StringPtr /*filePath*/, XMP_IO* fileRef,
                      XMPFiles* /*parent*/) {
  XMP_Uns8 buffer[100];
  fileRef->Seek(0, kXMP_SeekFromStart);
  const XMP_Uns32 got = fileRef->Read(buffer, sizeof buffer, false);
  if (got < 2 || GetUns16BE(buffer) != kSOI) return false;
  XMP_Uns32 at = 2;
  while (at < got && buffer[at] == 0xFF) ++at;
  if (at == got) return true;
  const XMP_Uns8 c = buffer[at];
  if (c >= 0xDD) return true;
  if (c < 0xC0) return false;
  return !((c >= 0xD0 && c <= 0xD8) || c == 0xDA || c == 0xDC);
}

std::unique_ptr<XMPFileHandler> JPEG_MakeHandler(XMPFiles* parent) {
  return std::make_unique<JPEG_MetaHandler>(parent);
}

JPEG_MetaHandler::JPEG_MetaHandler(XMPFiles* parent) : XMPFileHandler(parent) {
  handlerFlags = kJPEG_HandlerFlags;
  stdCharForm = kXMP_Char8Bit;
}

void JPEG_MetaHandler::CacheFileData() {
  XMP_IO* fileRef = parent->ioRef;
  exifContents.clear();
  tvrsContents.clear();
  ExtendedXMPCollection collected;

  fileRef->Seek(2, kXMP_SeekFromStart);
  for (;;) {
    CheckAbort(*parent, kCacheAbort);
    const std::optional<XMP_Uns16> marker = NextMarker(fileRef);
    // Extended packets count only in a file whose segments lead to the image data.
    if (!marker || IsTEMOrRST(*marker)) return;
    if (*marker == kSOS || *marker == kEOI) break;
    if (*marker != kAPP1 && *marker != kAPP13) {
      fileRef->Seek(ReadContentLength(fileRef), kXMP_SeekFromCurrent);
      continue;
    }
    const std::string content = ReadSegmentContent(fileRef);
    const XMP_Int64 contentOffset =
        fileRef->Seek(0, kXMP_SeekFromCurrent) - static_cast<XMP_Int64>(content.size());
    switch (KindOf(*marker, content)) {
      case SegmentKind::kTVRS:
        tvrsContents.append(content, kTVRSSignature.size());
        break;
      case SegmentKind::kExif:
        exifContents.append(content, kExifHeader.size());
        break;
      case SegmentKind::kMainXMP:
        // The last main packet of the file is the one that counts.
        containsXMP = true;
        xmpPacket.assign(content, kMainSignature.size());
        packetInfo = PacketDescriptor();
        packetInfo.offset = contentOffset + static_cast<XMP_Int64>(kMainSignature.size());
        packetInfo.length = static_cast<XMP_Int32>(xmpPacket.size());
        packetInfo.charForm = kXMP_CharUnknown;
        packetInfo.writeable = true;
        break;
      case SegmentKind::kExtendedXMP:
        JPEG_CollectExtendedXMP(&collected, content);
        break;
      case SegmentKind::kOther:
        break;
    }
  }
  JoinExtendedXMP(&collected, &extendedXMP);
}

void JPEG_TrimPaddedExif(std::string* exif) {
  TIFF_MemoryReader reader;
  reader.LoadBuffer(exif->data(), static_cast<XMP_Uns32>(exif->size()), false);
  TIFF_TagRecord make;
  if (!reader.LookupTag(kTIFF_PrimaryIFD, kTIFF_Make, &make) || make.type != kTIFF_ASCIIType ||
      make.count < 5 || std::string_view(static_cast<const char*>(make.valuePtr), 5) != "NIKON") {
    return;
  }

  XMP_Uns64 end = 0;
  for (XMP_Uns8 ifd = kTIFF_PrimaryIFD; ifd <= kTIFF_LastRealIFD; ++ifd) {
    TIFF_Manager::TagInfoMap tags;
    reader.ReadDirectory(ifd, &tags);
    for (const auto& [id, tag] : tags) {
      end = std::max<XMP_Uns64>(end, XMP_Uns64{reader.TagValueOffset(ifd, id)} + tag.valueLen);
    }
  }
  if (reader.LookupTag(kTIFF_TNailIFD, kTIFF_JPEGInterchangeFormat, nullptr)) {
    // Without its length the thumbnail's end is unknown, and nothing may be cut.
    if (!reader.LookupTag(kTIFF_TNailIFD, kTIFF_JPEGInterchangeFormatLength, nullptr)) return;
    XMP_Uns32 offset = 0;
    XMP_Uns32 length = 0;
    reader.ReadInteger(kTIFF_TNailIFD, kTIFF_JPEGInterchangeFormat, &offset);
    reader.ReadInteger(kTIFF_TNailIFD, kTIFF_JPEGInterchangeFormatLength, &length);
    end = std::max<XMP_Uns64>(end, XMP_Uns64{offset} + length);
  }
  if (end >= exif->size()) return;

  size_t afterLast = exif->size();
  while (afterLast > end && (*exif)[afterLast - 1] == 0) --afterLast;
  if (afterLast == end) {
    exif->resize(end);
    return;
  }
  // A short stretch of data in the padding keeps some of the zeros after it.
  const size_t last = afterLast - 1;
  if (last - end + 1 < kKeptExifPadding && exif->size() - 1 - last > kKeptExifPadding) {
    exif->resize(last + kKeptExifPadding);
  }
}

namespace {

// The main packet with its extended packet joined in, when the main one names a complete one.
void ParseMainAndExtended(JPEG_MetaHandler* handler) {
  TXMPMeta& xmpObj = handler->xmpObj;
  if (!handler->xmpPacket.empty()) ParseFilePacket(handler->parent, handler->xmpPacket, &xmpObj);
  if (handler->extendedXMP.empty()) return;
  std::string guid;
  if (xmpObj.ReadProperty(kXMP_NS_XMP_Note, "HasExtendedXMP", &guid, nullptr) &&
      guid.size() == kGUIDLength) {
    xmpObj.RemoveProperty(kXMP_NS_XMP_Note, "HasExtendedXMP");
    const auto found = handler->extendedXMP.find(guid);
    if (found != handler->extendedXMP.end()) {
      TXMPMeta extended;
      ParseFilePacket(handler->parent, found->second, &extended);
      TXMPUtility::JoinExtendedXMP(&xmpObj, extended);
    }
  }
}

}  // namespace

void JPEG_MetaHandler::ProcessXMP() {
  processedXMP = true;
  if (OnlyXMPWanted(*parent)) {
    ParseMainAndExtended(this);
    return;
  }
  if ((parent->openFlags & OpenForUpdate) != 0) {
    if (exifContents.size() == kPaddedExifLength) JPEG_TrimPaddedExif(&exifContents);
    if (exifMgr == nullptr) exifMgr = std::make_unique<TIFF_FileWriter>();
    tvrsMgr = std::make_unique<TVRS_FileWriter>();
    iptcMgr = std::make_unique<IPTC_Writer>();
  } else {
    if (exifMgr == nullptr) exifMgr = std::make_unique<TIFF_MemoryReader>();
    tvrsMgr = std::make_unique<TVRS_MemoryReader>();
    iptcMgr = std::make_unique<IPTC_Reader>();
  }
  exifMgr->SetNotifier(&parent->errorCallback);
  if (!exifContents.empty()) {
    exifMgr->LoadBuffer(exifContents.data(), static_cast<XMP_Uns32>(exifContents.size()), true);
  }

  int digestState = LegacyPhoto::kDigestMatches;
  TVRS_BlockRecord iptcInfo;
  bool haveIPTC = false;
  if (!tvrsContents.empty()) {
    tvrsMgr->LoadBuffer(tvrsContents.data(), static_cast<XMP_Uns32>(tvrsContents.size()), true);
    haveIPTC = tvrsMgr->FindBlock(kTVRS_IPTC, &iptcInfo);
    if (haveIPTC) {
      digestState = LegacyPhoto::kDigestMissing;
      TVRS_BlockRecord digest;
      if (tvrsMgr->FindBlock(kTVRS_IPTCDigest, &digest) && digest.dataLen == 16) {
        digestState =
            LegacyPhoto::IPTCDigestMatches(iptcInfo.dataPtr, iptcInfo.dataLen, digest.dataPtr);
      }
    }
  }

  XMP_OptionBits options = 0;
  if (containsXMP) options |= LegacyPhoto::kLegacyHadXMP;
  if (haveIPTC) options |= LegacyPhoto::kLegacyHadIPTC;
  if (!exifContents.empty()) options |= LegacyPhoto::kLegacyHadExif;

  ParseMainAndExtended(this);

  if (haveIPTC && !containsXMP && digestState == LegacyPhoto::kDigestMatches) {
    digestState = LegacyPhoto::kDigestMissing;
  }
  if (haveIPTC && iptcInfo.dataLen != 0)
    iptcMgr->LoadBuffer(iptcInfo.dataPtr, iptcInfo.dataLen, true);
  LegacyPhoto::ImportAll(*exifMgr, *iptcMgr, *tvrsMgr, digestState, xmpObj.GetInternalRef(),
                         options);
  containsXMP = true;
}

void JPEG_MetaHandler::UpdateFile(bool /*doSafeUpdate*/) {
  const XMP_Int64 oldOffset = std::max<XMP_Int64>(packetInfo.offset, 0);
  const XMP_Uns32 oldLength = static_cast<XMP_Uns32>(std::max(packetInfo.length, 0));
  const bool inPlacePossible = oldOffset != 0 && oldLength != 0;

  if (!OnlyXMPWanted(*parent)) {
    LegacyPhoto::ExportAll(LegacyPhoto::kFormatJPEG, xmpObj.GetInternalRef(), exifMgr.get(),
                           iptcMgr.get(), tvrsMgr.get(), 0);
  }
  SerializeForUpdate(this, inPlacePossible ? oldLength : 0);

  // A file that had extended XMP is always rewritten, so that its extension matches the packet.
  const bool inPlace = inPlacePossible && xmpPacket.size() <= oldLength && extendedXMP.empty() &&
                       !(exifMgr != nullptr && exifMgr->HasNonXMPEdits()) &&
                       !(tvrsMgr != nullptr && tvrsMgr->HasNonXMPEdits());
  if (inPlace) {
    WritePacketInPlace(this, oldOffset, oldLength);
  } else {
    UpdateThroughTemp(this, &skipReconcile);
  }
  needsUpdate = false;
}

void JPEG_MetaHandler::WriteTempFile(XMP_IO* tempRef) {
  XMP_IO* fileRef = parent->ioRef;
  const XMP_Int64 fileLength = fileRef->CurrentLength();
  if (fileLength == 0) return;
  if (fileLength < 4) {
    throw XMP_Error(kXMPErr_BadJPEG, "JPEG must have at least SOI and EOI markers");
  }
  // Native segments are copied as they are when the packet alone is written; the managers of
  // the native metadata then never existed.
  const bool xmpOnly = OnlyXMPWanted(*parent);
  if (!skipReconcile) {
    if (!xmpOnly) {
      LegacyPhoto::ExportAll(LegacyPhoto::kFormatJPEG, xmpObj.GetInternalRef(), exifMgr.get(),
                             iptcMgr.get(), tvrsMgr.get(), 0);
    }
    xmpObj.SerializePacket(&xmpPacket, kXMP_UseCompactFormat, 0);
  }

  fileRef->Seek(0, kXMP_SeekFromStart);
  tempRef->Truncate(0);
  tempRef->Seek(0, kXMP_SeekFromStart);
  XMP_Uns8 soi[2];
  fileRef->Read(soi, 2, true);
  if (GetUns16BE(soi) != kSOI) throw XMP_Error(kXMPErr_BadJPEG, "Missing SOI marker");
  tempRef->Write(soi, 2);

  // Leading APP0 segments (JFIF and its extensions) must stay first, and so must the Exif
  // segments after them that are copied as they are.
  std::optional<XMP_Uns16> marker;
  for (;;) {
    CheckAbort(*parent, kWriteAbort);
    marker = NextMarker(fileRef);
    if (!marker) break;
    if (*marker != kAPP0 && !(xmpOnly && *marker == kAPP1)) {
      fileRef->Seek(-2, kXMP_SeekFromCurrent);
      break;
    }
    const std::string content = ReadSegmentContent(fileRef);
    if (*marker == kAPP1 && KindOf(*marker, content) != SegmentKind::kExif) {
      fileRef->Seek(-static_cast<XMP_Int64>(content.size() + 4), kXMP_SeekFromCurrent);
      break;
    }
    WriteSegment(tempRef, *marker, {}, content);
  }

  if (exifMgr != nullptr) {
    const void* stream = nullptr;
    XMP_Uns32 length = exifMgr->SaveToBuffer(&stream);
    if (length > kMaxExifPiece) length = exifMgr->SaveToBuffer(&stream, true);
    WriteSplitBlock(tempRef, kAPP1, kExifHeader, BytesOf(stream, length), kMaxExifPiece);
  }

  std::string standard;
  std::string extended;
  std::string digest;
  TXMPUtility::SplitPacketForJPEG(xmpObj, &standard, &extended, &digest);
  WriteSegment(tempRef, kAPP1, kMainSignature, standard);
  for (size_t at = 0; at < extended.size(); at += kMaxExtendedPiece) {
    std::string header(kExtendedSignature);
    header += digest;
    XMP_Uns8 numbers[8];
    PutUns32BE(static_cast<XMP_Uns32>(extended.size()), numbers);
    PutUns32BE(static_cast<XMP_Uns32>(at), numbers + 4);
    header.append(reinterpret_cast<const char*>(numbers), sizeof numbers);
    WriteSegment(tempRef, kAPP1, header, std::string_view(extended).substr(at, kMaxExtendedPiece));
  }

  if (tvrsMgr != nullptr) {
    const void* blocks = nullptr;
    const XMP_Uns32 length = tvrsMgr->SaveToBuffer(&blocks);
    WriteSplitBlock(tempRef, kAPP13, kTVRSSignature, BytesOf(blocks, length), kMaxTVRSPiece);
  }

  // The other segments follow in their order; those just written are left out.
  for (;;) {
    CheckAbort(*parent, kWriteAbort);
    marker = NextMarker(fileRef);
    if (!marker) break;
    if (*marker == kSOS || *marker == kEOI) {
      fileRef->Seek(-2, kXMP_SeekFromCurrent);
      break;
    }
    if (IsTEMOrRST(*marker)) throw XMP_Error(kXMPErr_BadJPEG, "Unexpected TEM or RSTn marker");
    const std::string content = ReadSegmentContent(fileRef);
    const SegmentKind kind = KindOf(*marker, content);
    if (kind == SegmentKind::kOther ||
        (xmpOnly && (kind == SegmentKind::kExif || kind == SegmentKind::kTVRS))) {
      WriteSegment(tempRef, *marker, {}, content);
    }
  }
  // The image data and whatever follows it move as one block.
  const XMP_Int64 imageWrittenAt = fileRef->Seek(0, kXMP_SeekFromCurrent);
  const XMP_Int64 imageAt = tempRef->Seek(0, kXMP_SeekFromCurrent);
  XIO::Copy(fileRef, tempRef, Remaining(fileRef));
  MoveTrailerOffsets(tempRef, imageWrittenAt, imageAt);
  needsUpdate = false;
}
