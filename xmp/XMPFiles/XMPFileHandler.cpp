/*
 * Supplies the behaviour that format handlers inherit and the helpers they share for reading,
 * describing, parsing and rewriting a packet. When reading, ReadXMPPacket fills xmpPacket from the
 * place given in packetInfo, DescribePacket derives form and padding from those bytes, and
 * ProcessXMP parses them into xmpObj. When writing, SerializeForUpdate rebuilds xmpPacket, which
 * then goes over the old packet or into a temporary file. The helpers work directly on the
 * handler's fields and the parent's ioRef, so the parent's I/O must be open whenever they read or
 * write.
 */
#include "XMPFiles/XMPFileHandler.hpp"

#include "XMPFiles/XMPFiles.hpp"
#include "xmpcore/Host_IO.hpp"
#include "xmpcore/TXMPUtility.hpp"

#define XMP_ENFORCE_FILE "external/mosslane/XMPFiles/source/XMPFileHandler"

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
  // The path is empty when the client supplied its own I/O, because BeginOpen then stores none.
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
  // The check stands outside the try, so a wrong kind of handler still throws, while a failing
  // probe of the file answers false.
  try {
    return Host_IO::Writable(parent->filePath.c_str(), false);
  } catch (...) {
    return false;
  }
}

void XMPFileHandler::ProcessXMP() {
  // A second call returns here, so a tree that is already filled is not overwritten by another
  // parse.
  if (!containsXMP || processedXMP) return;
  if ((handlerFlags & kXMPFiles_CanReconcile) != 0) {
    throw XMP_Error(kXMPErr_InternalFailure, "Reconciling file handlers must implement ProcessXMP");
  }
  TXMPUtility::DropProperties(&xmpObj, nullptr, nullptr, kXMP_UtilAllProperties);
  ParseFilePacket(parent, xmpPacket, &xmpObj);
  // A throwing parse leaves this false; XMPFiles::ProcessHandlerXMP remembers the failure instead.
  processedXMP = true;
}

void DescribePacket(std::string_view packet, PacketDescriptor* packetInfo) {
  const auto n = static_cast<XMP_Uns32>(packet.size());
  if (n == 0) return;
  const auto byte = [&](XMP_Uns32 i) { return static_cast<XMP_Uns8>(packet[i]); };

  XMP_Uns8 form = kXMP_Char8Bit;
  // The form follows from a byte order mark or from where zero bytes fall around the leading '<'
  // (3C): 00 3C is 16-bit big-endian, 3C 00 3F 00 is 16-bit little-endian, 3C 00 00 00 is 32-bit
  // little-endian, and 3C 3F is 8-bit.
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
        // FF FE begins the mark of both little-endian forms, so the two bytes after it decide
        // between them.
        form = (b2 == 0 && b3 == 0) ? kXMP_Char32BitLittle : kXMP_Char16BitLittle;
      }
    } else if (b1 != 0) {
      form = kXMP_Char8Bit;
    } else {
      form = (b2 == 0 && b3 == 0) ? kXMP_Char32BitLittle : kXMP_Char16BitLittle;
    }
  } else if (n >= 2) {
    // Two or three bytes cannot hold a 32-bit unit, so only the 16-bit forms are tried, and the
    // default stays 8-bit.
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
  // A trailer such as <?xpacket end="w"?> has 19 characters. In 16-bit big-endian text i sits on
  // the second byte of its unit, so 37 bytes remain against the 36 demanded here; asking for 19
  // units would reject it. The test also keeps the reads below inside the packet.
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
  // Characters 0 to 12 were matched above; the equals sign and the quote follow, so the access
  // letter is character 15.
  if (byte(i + 15 * unit) == 'w') packetInfo->writeable = true;

  // Walks back by whole units to the '>' before the trailer. In 8-bit text with that '>' at 1000
  // and the trailer at 3049, padSize is 3049 - 1000 - 1 = 2048. Testing d against unit before
  // subtracting keeps the unsigned index from wrapping.
  for (XMP_Uns32 d = i; d >= unit;) {
    d -= unit;
    if (byte(d) == '>') {
      packetInfo->padSize = static_cast<XMP_Int32>(i - d - unit);
      break;
    }
  }
}

namespace {

bool ForwardPacketFault(void* context, XMP_ErrorSeverity severity, XMP_Int32 id,
                        XMP_StringPtr message) {
  // The context is the whole file object rather than its callback record, because the answer also
  // depends on openFlags.
  XMPFiles* parent = static_cast<XMPFiles*>(context);
  if (!parent->errorCallback.CanNotify()) return (parent->openFlags & OpenForUpdate) == 0;
  return ForwardMetaError(&parent->errorCallback, severity, id, message);
}

}  // namespace

void ParseFilePacket(XMPFiles* parent, std::string_view packet, TXMPMeta* meta) {
  // The callback carries a bare pointer to the file object, so both ways out of the parse remove
  // it again.
  meta->InstallErrorCallback(&ForwardPacketFault, parent, 0);
  try {
    meta->ParsePacketText(packet.data(), static_cast<XMP_StringLen>(packet.size()), 0);
  } catch (...) {
    meta->InstallErrorCallback(nullptr, nullptr);
    throw;
  }
  meta->InstallErrorCallback(nullptr, nullptr);
}

void CheckAbort(const XMPFiles& parent, XMP_StringPtr message) {
  if (parent.abortProc != nullptr && parent.abortProc(parent.abortArg)) {
    throw XMP_Error(kXMPErr_UserAbort, message);
  }
}

bool OnlyXMPWanted(const XMPFiles& parent) { return (parent.openFlags & kXMPFiles_XMPOnly) != 0; }

void SerializeForUpdate(XMPFileHandler* handler, XMP_StringLen oldLength) {
  if (oldLength != 0) {
    try {
      handler->xmpObj.SerializePacket(&handler->xmpPacket,
                                      kXMP_UseCompactFormat | kXMP_ExactPacketLength, oldLength);
      return;
    } catch (const XMP_Error&) {
      // Too large for the old place: the packet goes elsewhere, with room to grow.
    }
  }
  handler->xmpObj.SerializePacket(&handler->xmpPacket, kXMP_UseCompactFormat, 0);
}

void WritePacketInPlace(XMPFileHandler* handler, XMP_Int64 oldOffset, XMP_Uns32 oldLength) {
  std::string& packet = handler->xmpPacket;
  // A packet longer than its old place would overwrite the file's bytes behind it.
  XMP_Enforce(packet.size() <= oldLength);
  packet.append(oldLength - packet.size(), ' ');
  XMP_IO* fileRef = handler->parent->ioRef;
  fileRef->Seek(oldOffset, kXMP_SeekFromStart);
  fileRef->Write(packet.data(), oldLength);
}

void UpdateThroughTemp(XMPFileHandler* handler, bool* writingFlag) {
  XMP_IO* fileRef = handler->parent->ioRef;
  XMP_IO* tempRef = fileRef->DeriveTemp();
  bool unused = false;
  bool& writing = writingFlag != nullptr ? *writingFlag : unused;
  writing = true;
  try {
    handler->WriteTempFile(tempRef);
  } catch (...) {
    // Cleared before the temporary is discarded, so the caller's flag is right even if DiscardTemp
    // throws.
    writing = false;
    fileRef->DiscardTemp();
    throw;
  }
  writing = false;
  fileRef->AbsorbTemp();
}

HandlerProgress::HandlerProgress(XMPFiles* parent, float total) {
  ProgressTracker* tracker = parent->progressTracker.get();
  if (tracker == nullptr) return;
  // CloseFile may have started work already for copying the file. tracker_ then stays null, so
  // Finish does nothing and the work is ended where it began.
  if (tracker->WorkInProgress()) {
    tracker->AddToTotal(total);
    return;
  }
  tracker_ = tracker;
  tracker_->StartWork(total);
}

void HandlerProgress::Finish() {
  if (tracker_ != nullptr) tracker_->FinishWork();
}

void ReadXMPPacket(XMPFileHandler* handler) {
  const PacketDescriptor& info = handler->packetInfo;
  // Without this test a negative length would turn into a huge size in the cast below.
  if (info.length <= 0) throw XMP_Error(kXMPErr_BadXMP, "ReadXMPPacket - No XMP packet");
  handler->xmpPacket.assign(static_cast<size_t>(info.length), ' ');
  XMP_IO* fileRef = handler->parent->ioRef;
  fileRef->Seek(info.offset, kXMP_SeekFromStart);
  fileRef->Read(handler->xmpPacket.data(), static_cast<XMP_Uns32>(info.length), true);
}
