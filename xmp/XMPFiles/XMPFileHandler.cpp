#include "XMPFiles/XMPFileHandler.hpp"

#include "XMPFiles/XMPFiles.hpp"
#include "xmpcore/Host_IO.hpp"
#include "xmpcore/TXMPUtility.hpp"

namespace {

// Folder, side-car and file-owning handlers keep their metadata elsewhere than in the one file
// at the parent's path.
constexpr XMP_OptionBits kNotEmbedding =
    kXMPFiles_HandlerOwnsFile | kXMPFiles_UsesSidecarXMP | kXMPFiles_FolderBasedFormat;

// Only handlers that embed their XMP in a file named by a path get the base file queries.
void CheckEmbeddingWithPath(const XMPFileHandler& handler, XMP_StringPtr notEmbedding,
                            XMP_StringPtr noPath) {
  if ((handler.handlerFlags & kNotEmbedding) != 0) {
    throw XMP_Error(kXMPErr_InternalFailure, notEmbedding);
  }
  if (handler.parent->filePath.empty()) throw XMP_Error(kXMPErr_InternalFailure, noPath);
}

}  // namespace

bool XMPFileHandler::GetFileModDate(DateTimeRecord* modDate) {
  CheckEmbeddingWithPath(
      *this, "Base implementation of GetFileModDate only for typical embedding handlers",
      "GetFileModDate cannot be used with client-provided I/O");
  return Host_IO::ModifyDate(parent->filePath.c_str(), modDate);
}

void XMPFileHandler::FillMetadataFiles(std::vector<std::string>* metadataFiles) {
  CheckEmbeddingWithPath(
      *this, "Base implementation of FillMetadataFiles only for typical embedding handlers",
      "FillMetadataFiles cannot be used with client-provided I/O");
  metadataFiles->push_back(parent->filePath);
}

void XMPFileHandler::GetAssociatedResources(std::vector<std::string>* resourceList) {
  CheckEmbeddingWithPath(*this, "GetAssociatedResources is not implemented for this file format",
                         "GetAssociatedResources cannot be used with client-provided I/O");
  resourceList->push_back(parent->filePath);
}

bool XMPFileHandler::IsMetadataWritable() {
  CheckEmbeddingWithPath(*this, "IsMetadataWritable is not implemented for this file format",
                         "IsMetadataWritable cannot be used with client-provided I/O");
  try {
    return Host_IO::Writable(parent->filePath.c_str(), false);
  } catch (...) {
    return false;
  }
}

void XMPFileHandler::ProcessXMP() {
  if (!containsXMP || processedXMP) return;
  if ((handlerFlags & kXMPFiles_CanReconcile) != 0) {
    throw XMP_Error(kXMPErr_InternalFailure, "Reconciling file handlers must implement ProcessXMP");
  }
  TXMPUtility::DropProperties(&xmpObj, nullptr, nullptr, kXMP_UtilAllProperties);
  xmpObj.ParsePacketText(xmpPacket.data(), static_cast<XMP_StringLen>(xmpPacket.size()), 0);
  processedXMP = true;
}

void DescribePacket(std::string_view packet, PacketDescriptor* packetInfo) {
  const auto n = static_cast<XMP_Uns32>(packet.size());
  if (n == 0) return;
  const auto byte = [&](XMP_Uns32 i) { return static_cast<XMP_Uns8>(packet[i]); };

  XMP_Uns8 form = kXMP_Char8Bit;
  if (n >= 4) {
    const XMP_Uns8 b0 = byte(0), b1 = byte(1), b2 = byte(2), b3 = byte(3);
    if (b0 == 0) {
      if (b1 != 0) {
        form = kXMP_Char16BitBig;
      } else if ((b2 == 0 && b3 != 0) || (b2 == 0xFE && b3 == 0xFF)) {
        form = kXMP_Char32BitBig;
      } else {
        form = kXMP_CharUnknown;
      }
    } else if (b0 == 0xFE) {
      form = b1 == 0xFF ? kXMP_Char16BitBig : kXMP_CharUnknown;
    } else if (b0 == 0xFF) {
      if (b1 != 0xFE) {
        form = kXMP_CharUnknown;
      } else {
        form = (b2 == 0 && b3 == 0) ? kXMP_Char32BitLittle : kXMP_Char16BitLittle;
      }
    } else if (b1 != 0) {
      form = kXMP_Char8Bit;
    } else {
      form = (b2 == 0 && b3 == 0) ? kXMP_Char32BitLittle : kXMP_Char16BitLittle;
    }
  } else if (n >= 2) {
    if (byte(0) == 0 || (byte(0) == 0xFE && byte(1) == 0xFF)) {
      form = kXMP_Char16BitBig;
    } else if (byte(1) == 0 || (byte(0) == 0xFF && byte(1) == 0xFE)) {
      form = kXMP_Char16BitLittle;
    }
  }
  packetInfo->charForm = form;
  const XMP_Uns32 unit = (form == kXMP_Char16BitBig || form == kXMP_Char16BitLittle)   ? 2
                         : (form == kXMP_Char32BitBig || form == kXMP_Char32BitLittle) ? 4
                                                                                       : 1;

  // The trailer starts at the last '<'. Its characters are compared on the byte that holds their
  // ASCII value, with the other bytes of each unit zero, which serves both byte orders.
  XMP_Uns32 i = n - 1;
  while (i > 0 && byte(i) != '<') --i;
  if (byte(i) != '<' || n - i < 18 * unit) return;
  static constexpr char kTrailerStart[] = "<?xpacket end";
  for (XMP_Uns32 c = 0; c < 13; ++c) {
    const XMP_Uns32 at = i + c * unit;
    if (byte(at) != static_cast<XMP_Uns8>(kTrailerStart[c])) return;
    for (XMP_Uns32 z = 1; z < unit; ++z) {
      if (byte(at + z) != 0) return;
    }
  }
  packetInfo->hasWrapper = true;
  if (byte(i + 15 * unit) == 'w') packetInfo->writeable = true;

  for (XMP_Uns32 d = i; d >= unit;) {
    d -= unit;
    if (byte(d) == '>') {
      packetInfo->padSize = static_cast<XMP_Int32>(i - d - unit);
      break;
    }
  }
}

void ReadXMPPacket(XMPFileHandler* handler) {
  const PacketDescriptor& info = handler->packetInfo;
  if (info.length <= 0) throw XMP_Error(kXMPErr_BadXMP, "ReadXMPPacket - No XMP packet");
  handler->xmpPacket.assign(static_cast<size_t>(info.length), ' ');
  XMP_IO* fileRef = handler->parent->ioRef;
  fileRef->Seek(info.offset, kXMP_SeekFromStart);
  fileRef->Read(handler->xmpPacket.data(), static_cast<XMP_Uns32>(info.length), true);
}
