#include "XMPFiles/FileHandlers/ASF_Handler.hpp"

#include <algorithm>
#include <cstring>
#include <limits>

#include "XMPFiles/FormatSupport/ASF_Support.hpp"
#include "XMPFiles/XMPFiles.hpp"
#include "xmpcore/XIO.hpp"

namespace {

// Room the Header Object must keep as padding after an in-place rebuild.
constexpr XMP_Int64 kMinSparePadding = 50;

[[noreturn]] void Fail(XMP_StringPtr message) { throw XMP_Error(kXMPErr_InternalFailure, message); }

[[noreturn]] void FailNoObjects() {
  throw XMP_Error(kXMPErr_BadFileFormat, "Failure reading ASF objects");
}

}  // namespace

ASF_MetaHandler::ASF_MetaHandler(XMPFiles* parent) : XMPFileHandler(parent) {
  handlerFlags = kASF_HandlerFlags;
  stdCharForm = kXMP_Char8Bit;
}

std::unique_ptr<XMPFileHandler> ASF_MakeHandler(XMPFiles* parent) {
  return std::make_unique<ASF_MetaHandler>(parent);
}

bool ASF_CheckFormat(XMP_FileFormat /*format*/, XMP_StringPtr /*filePath*/, XMP_IO* fileRef,
                     XMPFiles* /*parent*/) {
  if (fileRef->CurrentLength() < XMP_Int64(ASF_Header_Object.size())) return false;
  XMP_Uns8 guid[16];
  fileRef->Seek(0, kXMP_SeekFromStart);
  if (fileRef->Read(guid, sizeof(guid), false) != sizeof(guid)) return false;
  return std::memcmp(guid, ASF_Header_Object.data(), sizeof(guid)) == 0;
}

void ASF_MetaHandler::CacheFileData() {
  containsXMP = false;
  XMP_IO* fileRef = parent->ioRef;
  if (fileRef == nullptr) return;

  ASF_Support support(&legacyManager, nullptr);
  ASF_Support::ObjectState state;
  if (support.ReadObjects(fileRef, &state) == 0) return;
  // A packet is taken only when it lies in the file and its length fits the packet's bookkeeping,
  // so that a size field cannot make the handler reserve memory the file does not back.
  if (state.xmpPosition == 0 || state.xmpLength <= 0 ||
      state.xmpLength > std::numeric_limits<XMP_Int32>::max() ||
      state.xmpLength > fileRef->CurrentLength() - state.xmpPosition) {
    return;
  }
  const auto length = static_cast<XMP_Uns32>(state.xmpLength);
  xmpPacket.resize(length);
  if (!ASF_Support::ReadBuffer(fileRef, static_cast<XMP_Uns64>(state.xmpPosition), length,
                               xmpPacket.data())) {
    xmpPacket.clear();
    return;
  }
  packetInfo.offset = state.xmpPosition;
  packetInfo.length = static_cast<XMP_Int32>(length);
  containsXMP = true;
}

void ASF_MetaHandler::ProcessXMP() {
  if (processedXMP) return;
  processedXMP = true;
  if (OnlyXMPWanted(*parent)) {
    // The packet's faults meet the file's rule here too: read for an update, a packet that parses
    // only in part would be written back without what followed the fault.
    if (containsXMP && !xmpPacket.empty()) ParseFilePacket(parent, xmpPacket, &xmpObj);
    return;
  }
  if (containsXMP && !xmpPacket.empty()) {
    ParseFilePacket(parent, xmpPacket, &xmpObj);
    // The legacy values win when a tool that knows nothing of XMP changed them since.
    if (!legacyManager.CheckDigest(xmpObj)) legacyManager.ImportLegacy(&xmpObj);
  } else {
    legacyManager.ImportLegacy(&xmpObj);
    legacyManager.SetDigest(&xmpObj);
  }
  containsXMP = true;
}

void ASF_MetaHandler::UpdateFile(bool doSafeUpdate) {
  XMP_IO* fileRef = parent->ioRef;
  if (!needsUpdate || fileRef == nullptr) return;

  ProgressTracker* progress = parent->progressTracker.get();
  ASF_Support support(nullptr, progress);
  ASF_Support::ObjectState state;
  // Answering quietly here would report an update that never happened.
  if (support.ReadObjects(fileRef, &state) == 0) FailNoObjects();

  if (!OnlyXMPWanted(*parent)) legacyManager.ExportLegacy(xmpObj);
  const bool legacyChanged = legacyManager.HasLegacyChanged();
  if (legacyChanged) {
    legacyManager.SetDigest(&xmpObj);
    bool serialized = false;
    if (state.xmpPosition != 0 && state.xmpLength <= std::numeric_limits<XMP_Int32>::max()) {
      try {
        xmpObj.SerializePacket(&xmpPacket, kXMP_UseCompactFormat | kXMP_ExactPacketLength,
                               static_cast<XMP_StringLen>(state.xmpLength));
        serialized = true;
      } catch (const XMP_Error&) {
        // Too long for the old packet's room: the file is rewritten with a new packet.
      }
    }
    if (!serialized) xmpObj.SerializePacket(&xmpPacket, kXMP_UseCompactFormat, 0);
  }

  const auto packetLength = static_cast<XMP_Uns32>(xmpPacket.size());
  if (packetLength == 0) return;

  // A packet of another length than the old one is never written over it: a shorter one would
  // leave the old packet's tail inside the XMP Object.
  bool rewrite = doSafeUpdate || state.xmpLength != static_cast<XMP_Int64>(packetLength) ||
                 (legacyChanged &&
                  legacyManager.GetLegacyDiff() > legacyManager.GetPadding() - kMinSparePadding);

  if (!rewrite) {
    if (progress != nullptr) progress->StartWork(static_cast<float>(packetLength));
    // The header goes first and is refused, untouched, when its rebuild does not fit its room;
    // the file is then rewritten, which has no such limit.
    if (legacyChanged) {
      for (const ASF_Support::ObjectData& object : state.objects) {
        if (object.guid == ASF_Header_Object &&
            !support.UpdateHeaderObject(fileRef, object, legacyManager)) {
          rewrite = true;
          break;
        }
      }
    }
    if (!rewrite && !ASF_Support::WriteAt(fileRef, static_cast<XMP_Uns64>(state.xmpPosition),
                                          packetLength, xmpPacket.data())) {
      Fail("Failure writing ASF XMP object");
    }
    if (progress != nullptr) progress->FinishWork();
  }
  if (rewrite) SafeWriteFile();
  needsUpdate = false;
}

bool ASF_MetaHandler::SafeWriteFile() {
  XMP_IO* fileRef = parent->ioRef;
  XMP_IO* tempRef = fileRef->DeriveTemp();
  if (tempRef == nullptr) Fail("Failure creating ASF temp file");
  WriteTempFile(tempRef);
  fileRef->AbsorbTemp();
  return true;
}

void ASF_MetaHandler::WriteTempFile(XMP_IO* tempRef) {
  XMP_IO* sourceRef = parent->ioRef;
  ProgressTracker* progress = parent->progressTracker.get();
  ASF_Support support(nullptr, progress);
  ASF_Support::ObjectState state;
  if (support.ReadObjects(sourceRef, &state) == 0) FailNoObjects();
  const auto isData = [](const ASF_Support::ObjectData& object) {
    return object.guid == ASF_Data_Object;
  };
  // Without a Data Object the new XMP Object would have no place, and the file would be
  // replaced without the packet it was asked to take.
  if (std::none_of(state.objects.begin(), state.objects.end(), isData)) {
    Fail("Failure writing ASF XMP object");
  }

  const bool legacyChanged = legacyManager.HasLegacyChanged();
  const auto rebuilt = [&](const ASF_Support::ObjectData& object) {
    return legacyChanged && object.guid == ASF_Header_Object;
  };
  const auto packetLength = static_cast<XMP_Uns32>(xmpPacket.size());
  if (progress != nullptr) {
    float total = static_cast<float>(packetLength) + 32;
    for (const ASF_Support::ObjectData& object : state.objects) {
      if (!object.isXMP && !rebuilt(object)) total += static_cast<float>(object.length);
    }
    progress->StartWork(total);
  }

  tempRef->Truncate(0);
  tempRef->Seek(0, kXMP_SeekFromStart);
  bool xmpWritten = false;
  for (const ASF_Support::ObjectData& object : state.objects) {
    if (object.isXMP) continue;
    if (rebuilt(object)) {
      if (!support.WriteHeaderObject(sourceRef, tempRef, object, legacyManager, false)) {
        Fail("Failure writing ASF header object");
      }
    } else if (!ASF_Support::CopyObject(sourceRef, tempRef, object)) {
      Fail("Failure copyinh ASF object");
    }
    if (isData(object) && !xmpWritten) {
      if (!ASF_Support::WriteXMPObject(tempRef, packetLength, xmpPacket.data())) {
        Fail("Failure writing ASF XMP object");
      }
      xmpWritten = true;
    }
  }
  // Bytes after the last object that could be stepped over are kept as they are, not dropped.
  const ASF_Support::ObjectData& last = state.objects.back();
  const auto sourceLength = static_cast<XMP_Uns64>(sourceRef->CurrentLength());
  if (last.length <= sourceLength - last.position) {
    const XMP_Uns64 end = last.position + last.length;
    sourceRef->Seek(static_cast<XMP_Int64>(end), kXMP_SeekFromStart);
    XIO::Copy(sourceRef, tempRef, static_cast<XMP_Int64>(sourceLength - end));
  }
  if (!support.UpdateFileSize(tempRef)) Fail("Failure updating ASF file size");
  if (progress != nullptr) progress->FinishWork();
}
