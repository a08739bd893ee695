/*
 * Reads the XMP packet from a tag of the primary IFD, merges it with the metadata held in other
 * tags, and writes changes back. CacheFileData loads the tags and copies the packet, and
 * ProcessXMP then builds the IPTC and image resource managers and imports from them. UpdateFile
 * relies on those managers and on the packet position noted while caching to choose between
 * overwriting and saving through tiffMgr. WriteTempFile runs the same update on a copy by swapping
 * the parent's ioRef for a while.
 */
#include "XMPFiles/FileHandlers/TIFF_Handler.hpp"

#include <algorithm>
#include <cstring>

#include "XMPFiles/FormatSupport/ReconcileLegacy.hpp"
#include "XMPFiles/XMPFiles.hpp"
#include "xmpcore/XIO.hpp"

namespace {

// The major version in the first byte of a DNG version tag's value.
XMP_Uns8 MajorVersion(const TIFF_TagRecord& tag) {
  // An empty value counts as version 0, which passes the check in CacheFileData.
  return tag.valueLen == 0 ? 0 : *static_cast<const XMP_Uns8*>(tag.valuePtr);
}

}  // namespace

bool TIFF_CheckFormat(XMP_FileFormat /*format*/, XMP_StringPtr /*filePath*/, XMP_IO* fileRef,
                      XMPFiles* /*parent*/) {
  fileRef->Seek(0, kXMP_SeekFromStart);
  // The length is tested first because the read below demands its four bytes in full.
  if (fileRef->CurrentLength() < 26) return false;
  XMP_Uns8 header[4];
  fileRef->Read(header, 4, true);
  // MM marks big-endian and II little-endian files, each followed by 42 in that byte order. The
  // signatures contain a zero byte, so they are compared by length and not as strings.
  return std::memcmp(header, "MM\x00\x2A", 4) == 0 || std::memcmp(header, "II\x2A\x00", 4) == 0;
}

std::unique_ptr<XMPFileHandler> TIFF_MakeHandler(XMPFiles* parent) {
  return std::make_unique<TIFF_MetaHandler>(parent);
}

TIFF_MetaHandler::TIFF_MetaHandler(XMPFiles* parent) : XMPFileHandler(parent) {
  handlerFlags = kTIFF_HandlerFlags;
  stdCharForm = kXMP_Char8Bit;
}

void TIFF_MetaHandler::CacheFileData() {
  CheckAbort(*parent, "TIFF_MetaHandler::CacheFileData - User abort");
  tiffMgr.LoadFile(parent->ioRef);

  TIFF_TagRecord version;
  // The second lookup reuses the record, so a backward version replaces the file's own: version
  // 2.0 with backward version 1.4 is accepted. Without that tag the check relies on the first
  // value still being there.
  if (tiffMgr.LookupTag(kTIFF_PrimaryIFD, kTIFF_DNGVersion, &version)) {
    // A reader of an older version may read the file when the backward version allows it.
    tiffMgr.LookupTag(kTIFF_PrimaryIFD, kTIFF_DNGBackwardVersion, &version);
    if (MajorVersion(version) > 1) throw XMP_Error(kXMPErr_BadTIFF, "DNG version beyond 1.x");
  }

  TIFF_TagRecord xmp;
  if (!tiffMgr.LookupTag(kTIFF_PrimaryIFD, kTIFF_XMP, &xmp)) return;
  packetInfo = PacketDescriptor();
  // UpdateFile later overwrites the packet at this offset and within this length. They stay at
  // their defaults when the file has no XMP tag.
  packetInfo.offset = tiffMgr.TagValueOffset(kTIFF_PrimaryIFD, kTIFF_XMP);
  packetInfo.length = static_cast<XMP_Int32>(xmp.valueLen);
  packetInfo.charForm = kXMP_CharUnknown;
  packetInfo.writeable = true;
  xmpPacket.assign(static_cast<const char*>(xmp.valuePtr), xmp.valueLen);
  containsXMP = true;
}

void TIFF_MetaHandler::ProcessXMP() {
  processedXMP = true;
  // This path leaves tvrsMgr and iptcMgr null. UpdateFile makes the same test before it uses them.
  if (OnlyXMPWanted(*parent)) {
    if (!xmpPacket.empty()) ParseFilePacket(parent, xmpPacket, &xmpObj);
    return;
  }
  const bool forUpdate = (parent->openFlags & OpenForUpdate) != 0;
  if (forUpdate) {
    tvrsMgr = std::make_unique<TVRS_FileWriter>();
    iptcMgr = std::make_unique<IPTC_Writer>();
  } else {
    tvrsMgr = std::make_unique<TVRS_MemoryReader>();
    iptcMgr = std::make_unique<IPTC_Reader>();
  }

  TIFF_TagRecord resources;
  const bool haveTVRS = tiffMgr.LookupTag(kTIFF_PrimaryIFD, kTIFF_TVRS, &resources);
  if (haveTVRS) {
    tvrsMgr->LoadBuffer(resources.valuePtr, resources.valueLen, true);
    TVRS_BlockRecord exif;
    if (tvrsMgr->FindBlock(kTVRS_Exif, &exif)) {
      // The Exif block must be merged before it is removed, since exif describes data held by
      // tvrsMgr, and before ImportAll, which reads the tags from tiffMgr.
      tiffMgr.MergeBuffer(exif.dataPtr, exif.dataLen);
      // The merged tags are the file's own now; a second copy would only go stale.
      if (forUpdate) tvrsMgr->RemoveBlock(kTVRS_Exif);
    }
  }

  TIFF_TagRecord iptc;
  const bool haveIPTC = tiffMgr.LookupTag(kTIFF_PrimaryIFD, kTIFF_IPTC, &iptc);
  int digestState = LegacyPhoto::kDigestMatches;
  XMP_OptionBits options = LegacyPhoto::kLegacyHadExif;
  if (haveIPTC) {
    options |= LegacyPhoto::kLegacyHadIPTC;
    // With an IPTC block the state is missing until a stored digest of exactly 16 bytes can be
    // compared.
    digestState = LegacyPhoto::kDigestMissing;
    TVRS_BlockRecord digest;
    if (haveTVRS && tvrsMgr->FindBlock(kTVRS_IPTCDigest, &digest) && digest.dataLen == 16) {
      digestState = LegacyPhoto::IPTCDigestMatches(iptc.valuePtr, iptc.valueLen, digest.dataPtr);
      const XMP_Uns32 unit = kTIFF_TypeSizes[iptc.type];
      if (digestState == LegacyPhoto::kDigestDiffers && unit > 1 && iptc.valueLen != 0) {
        // A block stored as LONG values was padded to whole units after its digest was taken.
        const auto* bytes = static_cast<const XMP_Uns8*>(iptc.valuePtr);
        XMP_Uns32 length = iptc.valueLen;
        // Drops at most one unit of trailing zeros and hashes again: a 12-byte LONG value ending
        // in three zeros is tried as 9 bytes. The shorter length serves the digest only; iptcMgr
        // still gets the whole value.
        for (XMP_Uns32 dropped = 0; dropped < unit && length > 0 && bytes[length - 1] == 0;
             ++dropped) {
          --length;
        }
        digestState = LegacyPhoto::IPTCDigestMatches(bytes, length, digest.dataPtr);
      }
    }
  }

  if (!xmpPacket.empty()) ParseFilePacket(parent, xmpPacket, &xmpObj);
  if (haveIPTC && iptc.valueLen != 0) iptcMgr->LoadBuffer(iptc.valuePtr, iptc.valueLen, true);
  // Here containsXMP still tells whether the file itself had a packet. It is set to true only
  // after the import, so the two steps cannot trade places.
  if (containsXMP) options |= LegacyPhoto::kLegacyHadXMP;
  // A matching digest says that the XMP already reflects the IPTC block. Without a packet that
  // cannot hold, so the digest is treated as missing.
  if (digestState == LegacyPhoto::kDigestMatches && haveIPTC && xmpPacket.empty()) {
    digestState = LegacyPhoto::kDigestMissing;
  }
  LegacyPhoto::ImportAll(tiffMgr, *iptcMgr, *tvrsMgr, digestState, xmpObj.GetInternalRef(),
                         options);
  containsXMP = true;
}

void TIFF_MetaHandler::UpdateFile(bool /*doSafeUpdate*/) {
  const XMP_Int64 oldOffset = std::max<XMP_Int64>(packetInfo.offset, 0);
  const XMP_Uns32 oldLength = static_cast<XMP_Uns32>(std::max(packetInfo.length, 0));
  const bool inPlacePossible = oldOffset != 0 && oldLength != 0;

  // The export comes before the choice below because it may change tags in tiffMgr, and
  // HasNonXMPEdits must see those changes.
  if (!OnlyXMPWanted(*parent)) {
    LegacyPhoto::ExportAll(LegacyPhoto::kFormatTIFF, xmpObj.GetInternalRef(), &tiffMgr,
                           iptcMgr.get(), tvrsMgr.get(), 0);
  }
  SerializeForUpdate(this, inPlacePossible ? oldLength : 0);

  // With an old length of 4096 a packet of up to 4096 bytes goes in place, provided no other tag
  // changed. One of 4097 bytes, or any other edit, takes the branch that saves through tiffMgr.
  if (inPlacePossible && xmpPacket.size() <= oldLength && !tiffMgr.HasNonXMPEdits()) {
    HandlerProgress work(parent, static_cast<float>(oldLength));
    WritePacketInPlace(this, oldOffset, oldLength);
    work.Finish();
  } else {
    tiffMgr.PutTag(kTIFF_PrimaryIFD, kTIFF_XMP, kTIFF_UndefinedType,
                   static_cast<XMP_Uns32>(xmpPacket.size()), xmpPacket.data());
    HandlerProgress work(parent, 0.0f);
    tiffMgr.SaveToFile(parent->ioRef, parent->progressTracker.get());
    work.Finish();
  }
  // Reached only when the write succeeded; an exception leaves the update pending.
  needsUpdate = false;
}

void TIFF_MetaHandler::WriteTempFile(XMP_IO* tempRef) {
  XMP_IO* fileRef = parent->ioRef;
  const XMP_Int64 fileLength = fileRef->CurrentLength();
  // Classic TIFF offsets have 32 bits, so a file of 2^32 bytes or more cannot be addressed.
  if (fileLength >= 0x100000000LL) {
    throw XMP_Error(kXMPErr_BadTIFF, "TIFF fles can't exceed 4GB");
  }
  HandlerProgress work(parent, static_cast<float>(fileLength));

  fileRef->Seek(0, kXMP_SeekFromStart);
  tempRef->Truncate(0);
  tempRef->Seek(0, kXMP_SeekFromStart);
  // The copy has the same bytes at the same offsets, so the packet position and the tag offsets
  // already loaded hold for it too.
  XIO::Copy(fileRef, tempRef, fileLength, parent->abortProc, parent->abortArg);

  // The update appends to the copy exactly as it would to the file.
  parent->ioRef = tempRef;
  try {
    UpdateFile(false);
  } catch (...) {
    // The original ioRef is put back on failure as well, so the parent does not keep pointing at
    // the temporary file.
    parent->ioRef = fileRef;
    throw;
  }
  parent->ioRef = fileRef;
  work.Finish();
}
