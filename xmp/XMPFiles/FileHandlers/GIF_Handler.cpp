/*
 * Finds, reads and replaces the XMP packet of a GIF89a file. ScanBlocks walks the block structure
 * through a bounds-checked BlockWalker and records where the packet and the file's trailer byte
 * lie. CacheFileData must run first: it does that scan and loads the raw packet, which ProcessXMP
 * then parses into xmpObj. UpdateFile and WriteTempFile both rely on the recorded positions, so
 * these must describe the file as it stands in parent->ioRef.
 */
#include "XMPFiles/FileHandlers/GIF_Handler.hpp"

#include <cstring>
#include <string_view>

#include "XMPFiles/XMPFiles.hpp"
#include "xmpcore/XIO.hpp"

namespace {

constexpr std::string_view kSignature = "GIF89a";
constexpr std::string_view kXMPIdentifier = "XMP DataXMP";
constexpr XMP_Uns8 kImageIntroducer = 0x2C;
constexpr XMP_Uns8 kExtensionIntroducer = 0x21;
constexpr XMP_Uns8 kTrailer = 0x3B;
constexpr XMP_Uns8 kApplicationLabel = 0xFF;
// The length of what MagicTrailer builds: 1 + 255 + 2 bytes. ScanBlocks subtracts it to find the
// packet's length, so the two must agree.
constexpr XMP_Int64 kMagicTrailerLength = 258;

// The walk checks the signature the format check saw; the file may have changed in between.
constexpr char kSignatureEnforced[] =
    "XMP_Enforce failed: (memcmp(buffer, \"GIF89a\", 6) == 0) in "
    "external/mosslane/XMPFiles/source/FileHandlers/GIF_Handler at line 158";

// 01, then FF down to 01, then two zeros: a reader that takes any packet byte for a sub-block
// size lands in here and walks to the final zero.
std::string MagicTrailer() {
  std::string trailer(1, '\x01');
  // At index i from 1 to 255 stands the value 256 - i, so a jump from there ends at index 257, the
  // last zero. A packet ending in '>' (62) leads to index 62, which holds 194, and 62 + 1 + 194 =
  // 257.
  for (int b = 0xFF; b >= 0x01; --b) trailer += static_cast<char>(b);
  trailer.append(2, '\0');
  return trailer;
}

[[noreturn]] void ThrowOutOfRange() {
  throw XMP_Error(kXMPErr_InternalFailure, "Out of range seek operation");
}

// Moves through the file by its shared position and throws before a read or skip would pass the
// length taken at construction.
class BlockWalker {
 public:
  explicit BlockWalker(XMP_IO* fileRef) : fileRef_(fileRef), length_(fileRef->CurrentLength()) {}

  XMP_Int64 Position() const { return fileRef_->Seek(0, kXMP_SeekFromCurrent); }
  bool AtEnd() const { return Position() >= length_; }

  void Skip(XMP_Int64 count) {
    Require(count);
    fileRef_->Seek(count, kXMP_SeekFromCurrent);
  }
  void Read(void* buffer, XMP_Uns32 count) {
    Require(count);
    fileRef_->Read(buffer, count, true);
  }
  XMP_Uns8 Byte() {
    XMP_Uns8 byte = 0;
    Read(&byte, 1);
    return byte;
  }
  void SkipColorTable(XMP_Uns8 packed) {
    // The low three bits n give 2^(n+1) entries of three bytes: 0xF7 skips 3 * 256 = 768 bytes.
    // Without the high bit there is no table.
    if ((packed & 0x80) != 0) Skip(3 * (XMP_Int64{1} << ((packed & 7) + 1)));
  }
  void SkipSubBlocks() {
    for (XMP_Uns8 size = Byte(); size != 0; size = Byte()) Skip(size);
  }

 private:
  void Require(XMP_Int64 count) const {
    if (length_ - Position() < count) ThrowOutOfRange();
  }

  XMP_IO* fileRef_;
  XMP_Int64 length_;
};

}  // namespace

bool GIF_CheckFormat(XMP_FileFormat /*format*/, XMP_StringPtr /*filePath*/, XMP_IO* fileRef,
                     XMPFiles* /*parent*/) {
  char signature[6];
  fileRef->Seek(0, kXMP_SeekFromStart);
  // The count is compared first, so a file shorter than six bytes fails before the unfilled buffer
  // is looked at.
  return fileRef->Read(signature, sizeof signature, false) == sizeof signature &&
         std::string_view(signature, sizeof signature) == kSignature;
}

std::unique_ptr<XMPFileHandler> GIF_MakeHandler(XMPFiles* parent) {
  return std::make_unique<GIF_MetaHandler>(parent);
}

GIF_MetaHandler::GIF_MetaHandler(XMPFiles* parent) : XMPFileHandler(parent) {
  handlerFlags = kGIF_HandlerFlags;
  stdCharForm = kXMP_Char8Bit;
}

bool GIF_MetaHandler::ScanBlocks(XMP_IO* fileRef) {
  // Zeroed because the read below accepts a short count; a truncated file then fails the
  // comparison.
  char signature[6] = {};
  fileRef->Seek(0, kXMP_SeekFromStart);
  fileRef->Read(signature, sizeof signature, false);
  if (std::string_view(signature, sizeof signature) != kSignature) {
    throw XMP_Error(kXMPErr_EnforceFailure, kSignatureEnforced);
  }

  BlockWalker walk(fileRef);
  XMP_Uns8 screen[7];
  walk.Read(screen, sizeof screen);
  walk.SkipColorTable(screen[4]);

  bool found = false;
  for (;;) {
    if (walk.AtEnd()) throw XMP_Error(kXMPErr_BadFileFormat, "No trailer exists for GIF file");
    // Taken before the introducer is consumed, so that trailerOffset names the trailer byte
    // itself.
    const XMP_Int64 blockAt = walk.Position();
    switch (walk.Byte()) {
      case kImageIntroducer:
        // Position and size take eight bytes; the packed byte after them tells whether a local
        // color table follows, and one more byte precedes the image's sub-blocks.
        walk.Skip(8);
        walk.SkipColorTable(walk.Byte());
        walk.Skip(1);
        walk.SkipSubBlocks();
        break;
      case kExtensionIntroducer: {
        const XMP_Uns8 label = walk.Byte();
        const XMP_Uns8 size = walk.Byte();
        if (label != kApplicationLabel || size != kXMPIdentifier.size()) {
          walk.Skip(size);
          walk.SkipSubBlocks();
          break;
        }
        char identifier[11];
        walk.Read(identifier, sizeof identifier);
        const bool isXMP = std::string_view(identifier, sizeof identifier) == kXMPIdentifier;
        if (isXMP) {
          // A later XMP extension replaces the values of an earlier one, so the last in the file
          // counts.
          xmpOffset = walk.Position();
          found = true;
        }
        // The packet text and the magic trailer walk like sub-blocks.
        walk.SkipSubBlocks();
        if (isXMP) {
          // The walk stops just after the final zero. With a packet at 800 and the walk ending at
          // 2058, the length is 2058 - 800 - 258 = 1000. A negative result means the chain ended
          // too early to hold a magic trailer.
          const XMP_Int64 length = walk.Position() - xmpOffset - kMagicTrailerLength;
          if (length < 0) throw XMP_Error(kXMPErr_BadFileFormat, "corrupt GIF File.");
          xmpLength = static_cast<XMP_Uns32>(length);
        }
        break;
      }
      case kTrailer:
        trailerOffset = blockAt;
        return found;
      default:
        throw XMP_Error(kXMPErr_BadBlockFormat, "Invaild GIF Block");
    }
  }
}

void GIF_MetaHandler::CacheFileData() {
  containsXMP = false;
  XMP_IO* fileRef = parent->ioRef;
  // Even without a packet the scan has set trailerOffset, which WriteTempFile needs to insert one.
  if (!ScanBlocks(fileRef)) return;
  if (fileRef->CurrentLength() < xmpOffset) ThrowOutOfRange();
  xmpPacket.assign(xmpLength, ' ');
  fileRef->Seek(xmpOffset, kXMP_SeekFromStart);
  fileRef->Read(xmpPacket.data(), xmpLength, true);
  packetInfo.offset = xmpOffset;
  packetInfo.length = static_cast<XMP_Int32>(xmpLength);
  containsXMP = true;
}

void GIF_MetaHandler::ProcessXMP() {
  processedXMP = true;
  if (xmpPacket.empty()) return;
  ParseFilePacket(parent, xmpPacket, &xmpObj);
  containsXMP = true;
}

void GIF_MetaHandler::UpdateFile(bool /*doSafeUpdate*/) {
  if (!needsUpdate) return;
  XMP_IO* fileRef = parent->ioRef;
  // Only an equal length fits in place: the magic trailer must directly follow the packet's last
  // byte, and no padding is added here.
  if (xmpPacket.size() == xmpLength) {
    if (fileRef->CurrentLength() < packetInfo.offset) ThrowOutOfRange();
    fileRef->Seek(packetInfo.offset, kXMP_SeekFromStart);
    fileRef->Write(xmpPacket.data(), xmpLength);
  } else {
    UpdateThroughTemp(this);
  }
  needsUpdate = false;
}

void GIF_MetaHandler::WriteTempFile(XMP_IO* tempRef) {
  XMP_IO* fileRef = parent->ioRef;
  const XMP_Int64 fileLength = fileRef->CurrentLength();
  fileRef->Seek(0, kXMP_SeekFromStart);
  tempRef->Truncate(0);
  tempRef->Seek(0, kXMP_SeekFromStart);
  const auto packetLength = static_cast<XMP_Uns32>(xmpPacket.size());
  // Zero can stand for "no packet" because the signature occupies the file's start; the same holds
  // for trailerOffset below.
  if (xmpOffset != 0) {
    // The extension's header stays; the new packet meets the old magic trailer.
    XIO::Copy(fileRef, tempRef, xmpOffset);
    tempRef->Write(xmpPacket.data(), packetLength);
    // Steps over the old packet, so the final copy starts at its magic trailer.
    fileRef->Seek(xmpLength, kXMP_SeekFromCurrent);
  } else {
    if (trailerOffset == 0) {
      throw XMP_Error(kXMPErr_BadFileFormat, "Not able to write XMP packet in GIF file");
    }
    // Stops short of the trailer byte, which the final copy then writes after the new extension.
    XIO::Copy(fileRef, tempRef, trailerOffset);
    const XMP_Uns8 header[] = {kExtensionIntroducer, kApplicationLabel,
                               static_cast<XMP_Uns8>(kXMPIdentifier.size())};
    tempRef->Write(header, sizeof header);
    tempRef->Write(kXMPIdentifier.data(), static_cast<XMP_Uns32>(kXMPIdentifier.size()));
    tempRef->Write(xmpPacket.data(), packetLength);
    const std::string magic = MagicTrailer();
    tempRef->Write(magic.data(), static_cast<XMP_Uns32>(magic.size()));
  }
  // Copies from wherever the branch above left the source: the old magic trailer onward after a
  // replacement, the trailer byte onward after an insertion.
  XIO::Copy(fileRef, tempRef, fileLength - fileRef->Seek(0, kXMP_SeekFromCurrent));
}
