#include "XMPFiles/FileHandlers/Scanner_Handler.hpp"

#include <algorithm>

#include "XMPFiles/FormatSupport/XMPScanner.hpp"
#include "XMPFiles/XMPFiles.hpp"
#include "xmpcore/TXMPUtility.hpp"

#define XMP_ENFORCE_FILE "external/mosslane/XMPFiles/source/FileHandlers/Scanner_Handler"

namespace {

constexpr XMP_Uns32 kBufferSize = 64 * 1024;

void CheckAbort(const XMPFiles& parent) {
  if (parent.abortProc != nullptr && parent.abortProc(parent.abortArg)) {
    throw XMP_Error(kXMPErr_UserAbort, "Scanner_MetaHandler::LocateXMP - User abort");
  }
}

// Marks the candidate faulted and lets the parse go on: only the packet that is chosen meets the
// file's rule for damaged packets, when it is processed.
bool NoteFault(void* context, XMP_ErrorSeverity /*severity*/, XMP_Int32 /*id*/,
               XMP_StringPtr /*message*/) {
  static_cast<ScanPacketCandidate*>(context)->faulted = true;
  return true;
}

// Reads the snip's bytes into the candidate's packet, feeding the parser chunk by chunk.
void ReadAndParse(XMP_IO* fileRef, const XMPScanner::SnipInfo& snip,
                  ScanPacketCandidate* candidate) {
  XMP_Enforce(snip.length <= 0x7FFFFFFF);
  fileRef->Seek(snip.offset, kXMP_SeekFromStart);
  candidate->packet.reserve(static_cast<size_t>(snip.length));
  std::vector<char> buffer(std::min<XMP_Int64>(snip.length, kBufferSize));
  candidate->meta.InstallErrorCallback(&NoteFault, candidate, 0);
  try {
    for (XMP_Int64 left = snip.length; left > 0;) {
      const auto chunk = static_cast<XMP_Uns32>(std::min<XMP_Int64>(left, kBufferSize));
      fileRef->Read(buffer.data(), chunk, true);
      candidate->packet.append(buffer.data(), chunk);
      candidate->meta.ParsePacketText(buffer.data(), chunk, kXMP_ParseContinues);
      left -= chunk;
    }
    candidate->meta.ParsePacketText(nullptr, 0, 0);
  } catch (...) {
    candidate->meta.InstallErrorCallback(nullptr, nullptr);
    throw;
  }
  candidate->meta.InstallErrorCallback(nullptr, nullptr);
}

}  // namespace

Scanner_MetaHandler::Scanner_MetaHandler(XMPFiles* parent) : Trivial_MetaHandler(parent) {
  handlerFlags = kScanner_HandlerFlags;
}

std::unique_ptr<XMPFileHandler> Scanner_MakeHandler(XMPFiles* parent) {
  return std::make_unique<Scanner_MetaHandler>(parent);
}

void Scanner_MetaHandler::LocateXMP() {
  XMP_IO* fileRef = parent->ioRef;
  const bool strict = (parent->openFlags & kXMPFiles_StrictFormat) != 0;
  // An update must never land in a packet that was picked by guesswork: while updating, the main
  // packet among several must be decided by their dates, and none may have been dropped as
  // unreadable. Otherwise the file counts as having no XMP, which this handler cannot add.
  const bool forUpdate = (parent->openFlags & OpenForUpdate) != 0;
  containsXMP = false;

  const XMP_Int64 fileLength = fileRef->CurrentLength();
  XMPScanner scanner(fileLength);
  fileRef->Seek(0, kXMP_SeekFromStart);
  std::vector<XMP_Uns8> buffer(kBufferSize);
  for (XMP_Int64 offset = 0; offset < fileLength;) {
    CheckAbort(*parent);
    const XMP_Uns32 got = fileRef->Read(buffer.data(), kBufferSize, false);
    if (got == 0) {
      throw XMP_Error(kXMPErr_ExternalFailure, "Scanner_MetaHandler::LocateXMP: Read failure");
    }
    scanner.ScanBuffer(buffer.data(), offset, got);
    offset += got;
  }

  XMPScanner::SnipInfoVector snips;
  scanner.ListSnips(&snips);
  std::vector<ScanPacketCandidate> candidates;
  size_t dropped = 0;
  for (const XMPScanner::SnipInfo& snip : snips) {
    CheckAbort(*parent);
    if (snip.state != XMPScanner::eValidPacketSnip) continue;
    ScanPacketCandidate candidate;
    try {
      ReadAndParse(fileRef, snip, &candidate);
    } catch (const XMP_Error&) {
      if (strict) throw;
      ++dropped;
      continue;
    }
    candidate.info.offset = snip.offset;
    candidate.info.length = static_cast<XMP_Int32>(snip.length);
    candidate.info.padSize = 0;
    candidate.info.charForm = snip.charForm;
    candidate.info.writeable = (snip.access == 'w');
    candidate.info.hasWrapper = false;
    candidates.push_back(std::move(candidate));
  }

  int mainIndex = PickMainPacket(candidates, !strict && !forUpdate);
  if (forUpdate && dropped != 0 && candidates.size() + dropped > 1) mainIndex = -1;
  if (mainIndex < 0) return;

  ScanPacketCandidate& main = candidates[static_cast<size_t>(mainIndex)];
  packetInfo = main.info;
  xmpPacket = std::move(main.packet);
  containsXMP = true;
  // A damaged packet is parsed again when it is processed, where its faults reach the client and
  // an update of what little was read is refused.
  if (main.faulted) return;
  xmpObj = main.meta;
  processedXMP = true;
}

int PickMainPacket(const std::vector<ScanPacketCandidate>& candidates, bool lenient) {
  if (candidates.empty()) return -1;
  if (candidates.size() == 1) return 0;

  int chosen = -1;
  DateTimeRecord newest;
  for (size_t i = 0; i < candidates.size(); ++i) {
    DateTimeRecord date;
    if (!candidates[i].meta.ReadProperty_Date(kXMP_NS_XMP, "MetadataDate", &date, nullptr)) {
      if (!lenient) return -1;
      if (chosen < 0) {
        chosen = static_cast<int>(i);
        newest = DateTimeRecord();
      }
      continue;
    }
    const int order = chosen < 0 ? 1 : TXMPUtility::CompareDates(date, newest);
    if (order == 0 && !lenient) return -1;
    if (order >= 0) {
      chosen = static_cast<int>(i);
      newest = date;
    }
  }
  return chosen;
}
