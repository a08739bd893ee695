// The handler of last resort: it knows nothing of the file's format, scans all of its bytes for
// XMP packets and takes the main one, which it can later rewrite in place.
#pragma once

#include <memory>
#include <vector>

#include "XMPFiles/FileHandlers/Trivial_Handler.hpp"

class XMPFiles;

// It can neither add nor grow a packet, nor rewrite a whole file.
inline constexpr XMP_OptionBits kScanner_HandlerFlags =
    kXMPFiles_AllowsOnlyXMP | kXMPFiles_ReturnsRawPacket | kXMPFiles_AllowsSafeUpdate;

class Scanner_MetaHandler : public Trivial_MetaHandler {
 public:
  explicit Scanner_MetaHandler(XMPFiles* parent);

  void CacheFileData() override { LocateXMP(); }

  void LocateXMP();
};

std::unique_ptr<XMPFileHandler> Scanner_MakeHandler(XMPFiles* parent);

// One valid packet found by the scan.
struct ScanPacketCandidate {
  PacketDescriptor info;
  std::string packet;
  TXMPMeta meta;
  bool faulted = false;  // the parse met a fault it could go past, and meta lacks what it skipped
};

// The index of the main packet, or -1. One packet is the main one; among several the one with the
// newest xmp:MetadataDate wins. Without lenient every packet must carry a date and one must be
// newer than all others; lenient lets the later packet win a tie and takes the first packet when
// none has a date.
int PickMainPacket(const std::vector<ScanPacketCandidate>& candidates, bool lenient);
