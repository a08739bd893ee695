/*
 * Recognises a layered image document, takes the XMP packet out of its resource section, merges it
 * with the IPTC and Exif blocks there and writes the result back. CacheFileData has to run first:
 * it loads the section into tvrsMgr and notes in packetInfo where the packet lies, and the later
 * steps build on both. ProcessXMP merges the blocks into xmpObj. UpdateFile exports them again and
 * then either overwrites the packet in place or goes through a temporary file, for which
 * WriteTempFile copies the document around a newly written resource section.
 */
#include "XMPFiles/FileHandlers/TVD_Handler.hpp"

#include <algorithm>
#include <string_view>

#include "XMPFiles/FormatSupport/ReconcileLegacy.hpp"
#include "XMPFiles/XMPFiles.hpp"
#include "xmpcore/EndianUtils.hpp"
#include "xmpcore/XIO.hpp"

namespace {

// The image editor's own signature, and the one that the documents of other programs carry.
constexpr std::string_view kSignatures[] = {"8BTV", "8BPS"};
// Signature, version and the rest of the header, then the colour-mode data's length.
constexpr XMP_Int64 kHeaderLength = 26;
// Offset 30: the 26-byte header and the 4-byte length come first, then the colour-mode data
// itself.
constexpr XMP_Int64 kColorModeAt = kHeaderLength + 4;

// Leaves the file offset just behind the four bytes; CacheFileData hands the file to tvrsMgr in
// that position.
XMP_Uns32 ReadUns32BE(XMP_IO* fileRef, XMP_Int64 offset) {
  XMP_Uns8 field[4];
  fileRef->Seek(offset, kXMP_SeekFromStart);
  fileRef->Read(field, 4, true);
  return GetUns32BE(field);
}

}  // namespace

bool TVD_CheckFormat(XMP_FileFormat /*format*/, XMP_StringPtr /*filePath*/, XMP_IO* fileRef,
                     XMPFiles* /*parent*/) {
  fileRef->Seek(0, kXMP_SeekFromStart);
  // Anything under 34 bytes cannot hold the header and both length fields, even with empty
  // colour-mode data.
  if (fileRef->CurrentLength() < kColorModeAt + 4) return false;
  char header[6];
  fileRef->Read(header, sizeof header, true);
  const XMP_Uns16 version = GetUns16BE(header + 4);
  return std::ranges::find(kSignatures, std::string_view(header, 4)) != std::end(kSignatures) &&
         (version == 1 || version == 2);
}

std::unique_ptr<XMPFileHandler> TVD_MakeHandler(XMPFiles* parent) {
  return std::make_unique<TVD_MetaHandler>(parent);
}

TVD_MetaHandler::TVD_MetaHandler(XMPFiles* parent) : XMPFileHandler(parent) {
  handlerFlags = kTVD_HandlerFlags;
  stdCharForm = kXMP_Char8Bit;
}

void TVD_MetaHandler::CacheFileData() {
  CheckAbort(*parent, "TVD_MetaHandler::CacheFileData - User abort");
  XMP_IO* fileRef = parent->ioRef;
  const XMP_Int64 fileLength = fileRef->CurrentLength();
  if (fileLength < kColorModeAt) return;
  // With 768 bytes of colour-mode data the resource section's length field is at 30 + 768 = 798. A
  // length that points past the end of the file throws, while a file that ends there, or within
  // the next three bytes, just has no resources.
  const XMP_Int64 resourcesAt = kColorModeAt + ReadUns32BE(fileRef, kHeaderLength);
  if (fileLength < resourcesAt) throw XMP_Error(kXMPErr_BadTVD, "Invalid TVD chunk length");
  if (fileLength - resourcesAt < 4) return;
  const XMP_Uns32 resourcesLength = ReadUns32BE(fileRef, resourcesAt);
  tvrsMgr.LoadFile(fileRef, resourcesLength);

  TVRS_BlockRecord xmp;
  // A packet cannot be longer than the section that holds it, so such a block is treated as no
  // packet.
  if (!tvrsMgr.FindBlock(kTVRS_XMP, &xmp) || xmp.dataLen > resourcesLength) return;
  packetInfo = PacketDescriptor();
  packetInfo.offset = xmp.origOffset;
  packetInfo.length = static_cast<XMP_Int32>(xmp.dataLen);
  packetInfo.charForm = kXMP_CharUnknown;
  packetInfo.writeable = true;
  xmpPacket.assign(static_cast<const char*>(xmp.dataPtr), xmp.dataLen);
  containsXMP = true;
}

void TVD_MetaHandler::ProcessXMP() {
  processedXMP = true;
  // On this path both managers stay null. UpdateFile and WriteTempFile test the same condition
  // before they pass them to ExportAll.
  if (OnlyXMPWanted(*parent)) {
    if (!xmpPacket.empty()) ParseFilePacket(parent, xmpPacket, &xmpObj);
    return;
  }
  if ((parent->openFlags & OpenForUpdate) != 0) {
    iptcMgr = std::make_unique<IPTC_Writer>();
    exifMgr = std::make_unique<TIFF_FileWriter>();
  } else {
    iptcMgr = std::make_unique<IPTC_Reader>();
    exifMgr = std::make_unique<TIFF_MemoryReader>();
  }
  exifMgr->SetNotifier(&parent->errorCallback);

  TVRS_BlockRecord iptc;
  TVRS_BlockRecord exif;
  const bool haveIPTC = tvrsMgr.FindBlock(kTVRS_IPTC, &iptc);
  const bool haveExif = tvrsMgr.FindBlock(kTVRS_Exif, &exif);
  if (haveExif) exifMgr->LoadBuffer(exif.dataPtr, exif.dataLen, true);

  int digestState = LegacyPhoto::kDigestMatches;
  if (haveIPTC) {
    TVRS_BlockRecord digest;
    // An IPTC block counts as having no digest until a 16-byte one is found to compare it with.
    digestState = LegacyPhoto::kDigestMissing;
    if (tvrsMgr.FindBlock(kTVRS_IPTCDigest, &digest) && digest.dataLen == 16) {
      digestState = LegacyPhoto::IPTCDigestMatches(iptc.dataPtr, iptc.dataLen, digest.dataPtr);
    }
  }
  XMP_OptionBits options = 0;
  if (haveIPTC) options |= LegacyPhoto::kLegacyHadIPTC;
  if (containsXMP) options |= LegacyPhoto::kLegacyHadXMP;
  if (haveExif) options |= LegacyPhoto::kLegacyHadExif;

  if (!xmpPacket.empty()) ParseFilePacket(parent, xmpPacket, &xmpObj);
  if (haveIPTC && iptc.dataLen != 0) iptcMgr->LoadBuffer(iptc.dataPtr, iptc.dataLen, true);
  // A matching digest speaks for an IPTC block that the XMP already reflects. Without a packet
  // there is no such XMP, so the state is lowered to missing before the import.
  if (digestState == LegacyPhoto::kDigestMatches && haveIPTC && !containsXMP) {
    digestState = LegacyPhoto::kDigestMissing;
  }
  LegacyPhoto::ImportAll(*exifMgr, *iptcMgr, tvrsMgr, digestState, xmpObj.GetInternalRef(),
                         options);
  containsXMP = true;
}

void TVD_MetaHandler::UpdateFile(bool /*doSafeUpdate*/) {
  // An offset or length of -1 becomes 0 here and so rules out writing in place.
  const XMP_Int64 oldOffset = std::max<XMP_Int64>(packetInfo.offset, 0);
  const XMP_Uns32 oldLength = static_cast<XMP_Uns32>(std::max(packetInfo.length, 0));
  const bool inPlacePossible = oldOffset != 0 && oldLength != 0;

  if (!OnlyXMPWanted(*parent)) {
    // Has to come before the HasNonXMPEdits test below, because the export is given tvrsMgr to put
    // changed blocks into.
    LegacyPhoto::ExportAll(LegacyPhoto::kFormatTVD, xmpObj.GetInternalRef(), exifMgr.get(),
                           iptcMgr.get(), &tvrsMgr, 0);
  }
  SerializeForUpdate(this, inPlacePossible ? oldLength : 0);

  // With an old packet of 3000 bytes, a new one of up to 3000 can go in place; one of 3001 needs
  // the rewrite.
  if (tvrsMgr.HasNonXMPEdits() || !inPlacePossible || xmpPacket.size() > oldLength) {
    UpdateThroughTemp(this, &skipReconcile);
  } else {
    HandlerProgress work(parent, static_cast<float>(oldLength));
    WritePacketInPlace(this, oldOffset, oldLength);
    work.Finish();
  }
  needsUpdate = false;
}

void TVD_MetaHandler::WriteTempFile(XMP_IO* tempRef) {
  XMP_IO* fileRef = parent->ioRef;
  const XMP_Int64 fileLength = fileRef->CurrentLength();
  if (fileLength == 0) return;
  if (!skipReconcile && !OnlyXMPWanted(*parent)) {
    LegacyPhoto::ExportAll(LegacyPhoto::kFormatTVD, xmpObj.GetInternalRef(), exifMgr.get(),
                           iptcMgr.get(), &tvrsMgr, 0);
  }
  xmpObj.SerializePacket(&xmpPacket, kXMP_UseCompactFormat, 0);
  packetInfo.offset = -1;
  packetInfo.length = static_cast<XMP_Int32>(xmpPacket.size());
  DescribePacket(xmpPacket, &packetInfo);
  tvrsMgr.PutBlock(kTVRS_XMP, xmpPacket.data(), static_cast<XMP_Uns32>(xmpPacket.size()));

  const XMP_Uns32 colorModeLength = ReadUns32BE(fileRef, kHeaderLength);
  const XMP_Int64 resourcesAt = kColorModeAt + colorModeLength;
  // A document that ends before its resource section gets one, and keeps no tail.
  XMP_Int64 tailAt = fileLength;
  if (fileLength - resourcesAt >= 4) {
    // With the length field at 798 and 1000 bytes of resources, the tail starts at 798 + 4 + 1000
    // = 1802. The minimum keeps a length that runs past the end from making the tail's size
    // negative.
    tailAt = std::min(fileLength, resourcesAt + 4 + ReadUns32BE(fileRef, resourcesAt));
  }
  HandlerProgress work(parent,
                       static_cast<float>(kColorModeAt + colorModeLength + fileLength - tailAt));

  tempRef->Truncate(0);
  tempRef->Seek(0, kXMP_SeekFromStart);
  fileRef->Seek(0, kXMP_SeekFromStart);
  XIO::Copy(fileRef, tempRef, kHeaderLength, parent->abortProc, parent->abortArg);
  XMP_Uns8 lengthField[4];
  PutUns32BE(colorModeLength, lengthField);
  tempRef->Write(lengthField, 4);
  fileRef->Seek(kColorModeAt, kXMP_SeekFromStart);
  XIO::Copy(fileRef, tempRef, colorModeLength, parent->abortProc, parent->abortArg);

  tvrsMgr.SaveToFile(fileRef, tempRef, parent->abortProc, parent->abortArg,
                     parent->progressTracker.get());

  tempRef->Seek(0, kXMP_SeekFromEnd);
  fileRef->Seek(tailAt, kXMP_SeekFromStart);
  XIO::Copy(fileRef, tempRef, fileLength - tailAt, parent->abortProc, parent->abortArg);
  needsUpdate = false;
  work.Finish();
}
