#include "XMPFiles/FileHandlers/SWF_Handler.hpp"

#include <algorithm>
#include <cstring>

#include "XMPFiles/FormatSupport/IFF/IEndian.hpp"
#include "XMPFiles/XMPFiles.hpp"

#define XMP_ENFORCE_FILE "external/mosslane/XMPFiles/source/FileHandlers/SWF_Handler"

using namespace SWF_IO;

namespace {

// FileAttributes with HasMetadata and no other flag, in short form.
constexpr char kNewFileAttributes[] = {0x44, 0x11, 0x10, 0x00, 0x00, 0x00};
// A Metadata tag's code in long form.
constexpr XMP_Uns16 kMetadataLongCode = (MetadataTagID << 6) | 0x3F;
constexpr XMP_Uns32 kWritePiece = 1024 * 1024;

[[noreturn]] void ThrowNoRoom() {
  throw XMP_Error(kXMPErr_BadIndex, "Index not valid.Invalid SWF, can't update.");
}

}  // namespace

SWF_MetaHandler::SWF_MetaHandler(XMPFiles* parent) : XMPFileHandler(parent) {
  handlerFlags = kSWF_HandlerFlags;
  stdCharForm = kXMP_Char8Bit;
}

std::unique_ptr<XMPFileHandler> SWF_MakeHandler(XMPFiles* parent) {
  return std::make_unique<SWF_MetaHandler>(parent);
}

bool SWF_CheckFormat(XMP_FileFormat /*format*/, XMP_StringPtr /*filePath*/, XMP_IO* fileRef,
                     XMPFiles* /*parent*/) {
  if (fileRef->CurrentLength() < XMP_Int64(HeaderPrefixSize)) return false;
  char head[4];
  fileRef->Seek(0, kXMP_SeekFromStart);
  fileRef->Read(head, sizeof(head), true);
  return std::memcmp(head, "FWS", 3) == 0 || std::memcmp(head, "CWS", 3) == 0;
}

void SWF_MetaHandler::CacheFileData() {
  XMP_IO* file = parent->ioRef;
  const XMP_Int64 fileLength = file->CurrentLength();
  XMP_Enforce(fileLength <= (XMP_Int64)SWF_IO::MaxExpandedSize);

  char prefix[HeaderPrefixSize];
  file->Seek(0, kXMP_SeekFromStart);
  file->Read(prefix, HeaderPrefixSize, true);
  expandedSize = LittleEndian::getInstance().loadUns32(prefix + 4);
  if (std::memcmp(prefix, "CWS", 3) == 0) {
    isCompressed = true;
    expandedSize = DecompressFileToMemory(file, &expandedSWF);
  } else {
    // The length field is not trusted; the file's own length is.
    expandedSize = static_cast<XMP_Uns32>(fileLength);
    expandedSWF.resize(expandedSize);
    file->Seek(0, kXMP_SeekFromStart);
    file->Read(expandedSWF.data(), expandedSize, true);
  }
  if (expandedSize <= HeaderPrefixSize) return;

  firstTagOffset = FileHeaderSize(static_cast<XMP_Uns8>(expandedSWF[HeaderPrefixSize]));
  for (XMP_Uns32 offset = firstTagOffset; offset < expandedSize;) {
    TagInfo tag;
    if (!GetTagInfo(expandedSWF, offset, &tag)) {
      brokenSWF = true;
      break;
    }
    if (tag.tagID == FileAttributesTagID) {
      fileAttributesTag = tag;
      hasFileAttributes = true;
      if (hasMetadata) break;
    } else if (tag.tagID == MetadataTagID) {
      metadataTag = tag;
      hasMetadata = true;
      if (hasFileAttributes) break;
    }
    offset = NextTagOffset(tag);
  }

  if (!hasMetadata) return;
  packetInfo.offset = ContentOffset(metadataTag);
  packetInfo.length = static_cast<XMP_Int32>(metadataTag.contentLength);
  xmpPacket.assign(expandedSWF, ContentOffset(metadataTag), metadataTag.contentLength);
  containsXMP = true;
}

void SWF_MetaHandler::ProcessXMP() {
  processedXMP = true;
  if (xmpPacket.empty()) return;
  ParseFilePacket(parent, xmpPacket, &xmpObj);
}

void SWF_MetaHandler::MakeFileAttributesFirst() {
  if (!hasFileAttributes) {
    if (expandedSWF.size() < firstTagOffset) ThrowNoRoom();
    expandedSWF.insert(firstTagOffset, kNewFileAttributes, sizeof(kNewFileAttributes));
    hasFileAttributes = true;
    GetTagInfo(expandedSWF, firstTagOffset, &fileAttributesTag);
    // A Metadata tag can only lie behind the new one.
    if (hasMetadata) metadataTag.tagOffset += sizeof(kNewFileAttributes);
    return;
  }

  if (fileAttributesTag.contentLength > 0) {
    expandedSWF[ContentOffset(fileAttributesTag)] |= static_cast<char>(HasMetadataFlag);
  }
  if (fileAttributesTag.tagOffset == firstTagOffset) return;
  const XMP_Uns32 size = FullTagSize(fileAttributesTag);
  const std::string tag = expandedSWF.substr(fileAttributesTag.tagOffset, size);
  expandedSWF.erase(fileAttributesTag.tagOffset, size);
  // A Metadata tag before it moves back by the tag that now goes in front of it.
  if (hasMetadata && metadataTag.tagOffset < fileAttributesTag.tagOffset) {
    metadataTag.tagOffset += size;
  }
  if (expandedSWF.size() < firstTagOffset) ThrowNoRoom();
  expandedSWF.insert(firstTagOffset, tag);
  fileAttributesTag.tagOffset = firstTagOffset;
}

void SWF_MetaHandler::UpdateFile(bool doSafeUpdate) {
  if (doSafeUpdate) {
    throw XMP_Error(kXMPErr_Unavailable, "SWF_MetaHandler::UpdateFile: Safe update not supported");
  }
  if (!needsUpdate) return;
  needsUpdate = false;
  // A file too short to have a first tag is refused like a broken one: new tags would land in
  // its header.
  if (brokenSWF || expandedSWF.size() <= HeaderPrefixSize) {
    throw XMP_Error(kXMPErr_BadFileFormat, "SWF is broken, can't update.");
  }

  // Readers look for the Metadata tag first, or right behind a FileAttributes tag that comes first
  // and announces it. A file without FileAttributes is found by the Metadata tag alone, so for a
  // packet-only client none is added there.
  const bool withoutAttributes = OnlyXMPWanted(*parent) && !hasFileAttributes;
  if (!withoutAttributes) MakeFileAttributesFirst();
  xmpObj.SerializePacket(&xmpPacket,
                         kXMP_OmitPacketWrapper | kXMP_UseCompactFormat | kXMP_OmitAllFormatting |
                             kXMP_OmitXMPMetaElement,
                         0);
  if (hasMetadata) expandedSWF.erase(metadataTag.tagOffset, FullTagSize(metadataTag));

  const XMP_Uns32 at = withoutAttributes ? firstTagOffset : NextTagOffset(fileAttributesTag);
  if (expandedSWF.size() < at) ThrowNoRoom();
  XMP_Enforce(expandedSWF.size() + 6 + xmpPacket.size() <= SWF_IO::MaxExpandedSize);
  char header[6];
  LittleEndian::getInstance().storeUns16(kMetadataLongCode, header);
  LittleEndian::getInstance().storeUns32(static_cast<XMP_Uns32>(xmpPacket.size()), header + 2);
  expandedSWF.insert(at, std::string(header, sizeof(header)) + xmpPacket);
  metadataTag = {true, MetadataTagID, at, static_cast<XMP_Uns32>(xmpPacket.size())};
  hasMetadata = true;

  expandedSize = static_cast<XMP_Uns32>(expandedSWF.size());
  LittleEndian::getInstance().storeUns32(expandedSize, expandedSWF.data() + 4);
  WriteWhole();
}

void SWF_MetaHandler::WriteWhole() {
  // The file is written beside itself and then takes its place, so that a failure on the way
  // leaves it as it was.
  XMP_IO* file = parent->ioRef;
  XMP_IO* temp = file->DeriveTemp();
  XMP_Enforce(temp != nullptr);
  try {
    temp->Truncate(0);
    temp->Seek(0, kXMP_SeekFromStart);
    if (isCompressed) {
      CompressMemoryToFile(expandedSWF, temp);
    } else {
      for (size_t done = 0; done < expandedSWF.size();) {
        const auto piece =
            static_cast<XMP_Uns32>(std::min<size_t>(kWritePiece, expandedSWF.size() - done));
        temp->Write(expandedSWF.data() + done, piece);
        done += piece;
      }
    }
  } catch (...) {
    file->DiscardTemp();
    throw;
  }
  file->AbsorbTemp();
}

void SWF_MetaHandler::WriteTempFile(XMP_IO* /*tempRef*/) {
  throw XMP_Error(kXMPErr_InternalFailure, "SWF_MetaHandler::WriteTempFile should not be called");
}
