// The handler of PostScript and Encapsulated PostScript documents. Reading scans the DSC header
// comments for native values and for the hint that names the main packet, notes where the
// structural comments lie, and finds the first and last XMP packets. Writing overwrites the main
// packet when the new one has its length, lets it grow when it is read through a SubFileDecode
// filter, and injects a new packet wrapped in pdfmark PostScript only into a file that has none.
#pragma once

#include <array>
#include <memory>
#include <string>

#include "XMPFiles/XMPFileHandler.hpp"

namespace PostScript_Support {
struct ScanWindow;
}

inline constexpr XMP_OptionBits kPostScript_HandlerFlags =
    kXMPFiles_CanInjectXMP | kXMPFiles_CanExpand | kXMPFiles_CanRewrite | kXMPFiles_PrefersInPlace |
    kXMPFiles_CanReconcile | kXMPFiles_AllowsOnlyXMP | kXMPFiles_ReturnsRawPacket |
    kXMPFiles_AllowsSafeUpdate | kXMPFiles_ReportsProgress;

bool PostScript_CheckFormat(XMP_FileFormat format, XMP_StringPtr filePath, XMP_IO* fileRef,
                            XMPFiles* parent);
std::unique_ptr<XMPFileHandler> PostScript_MakeHandler(XMPFiles* parent);

// True when the packet at the offset is read through a SubFileDecode filter, so that it may grow.
bool PacketUsesSubFileDecode(XMP_IO* fileRef, XMP_Int64 packetOffset);

class PostScript_MetaHandler : public XMPFileHandler {
 public:
  enum HintKind : XMP_Uns32 { kNoHint = 0, kNoMain = 1, kMainFirst = 2, kMainLast = 3 };
  enum UpdateMethod { kInPlace = 1, kExpand = 2, kInject = 3 };

  // Comment kinds whose position is noted; the record's index is the flag's bit number.
  enum CommentKind : XMP_Uns32 {
    kHintComment = 0x100,
    kEndOfComments = 0x200,
    kBeginProlog = 0x400,
    kEndProlog = 0x800,
    kBeginSetup = 0x1000,
    kEndSetup = 0x2000,
    kPageComment = 0x4000,
    kEndPageComments = 0x8000,
    kBeginPageSetup = 0x10000,
    kEndPageSetup = 0x20000,
    kTrailerComment = 0x40000,
    kEofComment = 0x80000,
    kEndOfPostScript = 0x100000,
  };
  struct CommentPosition {
    XMP_Int64 offset = -1;
    XMP_Int64 length = 0;
  };

  // Native-value slots: the DSC comments, then the /DOCINFO keys.
  enum NativeSlot {
    kDscCreator = 0,
    kDscCreationDate = 1,
    kDscFor = 2,
    kDscTitle = 3,
    kDocInfoCreator = 4,
    kDocInfoCreationDate = 5,
    kDocInfoModDate = 6,
    kDocInfoAuthor = 7,
    kDocInfoTitle = 8,
    kDocInfoSubject = 9,
    kDocInfoKeywords = 10,
    kNativeSlotCount = 11,
  };
  static constexpr std::array<XMP_Uns64, kNativeSlotCount> NativeValueFlags = {2, 4,  16, 32, 2,  4,
                                                                               8, 16, 32, 64, 128};

  explicit PostScript_MetaHandler(XMPFiles* parent);

  void CacheFileData() override;
  void ProcessXMP() override;
  void UpdateFile(bool doSafeUpdate) override;
  void WriteTempFile(XMP_IO* tempRef) override;

  // The XMP date of a DSC or /DOCINFO date text; empty when it is not a date.
  static std::string ParseDate(const char* text);

  void FindPostScriptHint();
  bool FindFirstPacket();
  bool FindLastPacket();
  void ParseDocInfo(std::string* key, std::string* value);
  void ImportNativeMetadata(const std::string& packet, std::string* outPacket);
  UpdateMethod ChooseUpdateMethod(std::string* newPacket);
  // Where the hint comment, the packet and the EPS trailer text go; -1 for none.
  void FindInsertionPoints(XMP_Int64* hintOffset, XMP_Int64* packetOffset,
                           XMP_Int64* trailerOffset);
  const CommentPosition& PositionOf(CommentKind kind) const;

  XMP_Uns32 hintKind = kNoHint;
  XMP_Uns32 dscFlags = 0;
  XMP_Uns32 docInfoFlags = 0;
  std::array<std::string, kNativeSlotCount> nativeValues;
  std::array<CommentPosition, 25> commentPositions;
  bool hintNamesPacket = false;
  XMP_FileFormat fileFormat = kXMP_UnknownFile;
  PacketDescriptor firstPacket;
  PacketDescriptor lastPacket;
  // The valid packets the scan found, and whether the only one is taken as the file's XMP
  // although no hint names it.
  XMP_Uns32 packetCount = 0;
  bool adoptedPacket = false;

 private:
  void NoteCommentPosition(CommentKind kind, XMP_Int64 offset, XMP_Int64 length);
  // Helpers of the hint scan; false when the file ends.
  bool ReadCommentValue(PostScript_Support::ScanWindow& window, NativeSlot slot);
  void ParseHintValue(PostScript_Support::ScanWindow& window, XMP_Int64 lineOffset);
  void ScanBody(PostScript_Support::ScanWindow& window);
  void ParseDocInfoBlock(PostScript_Support::ScanWindow& window);
  bool FindPackets(bool wantLast);
  // Writes the whole updated file into the temp, reading the file from its start.
  void WriteUpdatedFile(XMP_IO* fileRef, XMP_IO* tempRef, UpdateMethod method,
                        const std::string& newPacket);
  void UpdateByInjection(XMP_IO* fileRef, XMP_IO* tempRef, const std::string& newPacket);
};
