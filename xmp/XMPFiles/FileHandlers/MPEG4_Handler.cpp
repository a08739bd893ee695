/*
 * Recognises MPEG-4 and QuickTime files by their boxes, loads the 'moov' box and the XMP packet,
 * and writes both back. The format check leaves the kind of file in the parent for the
 * constructor, and that kind decides where the packet belongs: a top-level 'uuid' box for ISO
 * files, 'moov/udta/XMP_' for QuickTime. Reading caches raw bytes first and parses them in
 * ProcessXMP, which must run before an update can export legacy values. An update overwrites the
 * packet in place or rearranges boxes in a temporary copy, leaving other top-level boxes at their
 * offsets.
 */
#include "XMPFiles/FileHandlers/MPEG4_Handler.hpp"

#include <cstring>

#include "XMPFiles/XMPFiles.hpp"
#include "xmpcore/EndianUtils.hpp"
#include "xmpcore/XIO.hpp"

#define XMP_ENFORCE_FILE "external/mosslane/XMPFiles/source/FileHandlers/MPEG4_Handler"

namespace {

using namespace ISOMedia;

// The error goes to the client's callback before it is thrown, unlike the plain XMP_Error throws
// elsewhere in this handler. The closing throw keeps the [[noreturn]] promise.
[[noreturn]] void ReportFatal(XMPFiles* parent, XMP_Int32 id, XMP_StringPtr message) {
  XMP_Error error(id, message);
  GenericErrorCallback::ReportError(&parent->errorCallback, kXMPErrSev_FileFatal, error);
  throw error;  // not reached: a fatal report always throws
}

bool IsMPEG4Brand(XMP_Uns32 brand) {
  switch (brand) {
    case k_mp41:
    case k_mp42:
    case k_f4v:
    case k_avc1:
    case k_isom:
    case k_3gp4:
    case k_3g2a:
    case k_3g2b:
    case k_3g2c:
      return true;
    default:
      return false;
  }
}

// A box that may stand at the top of a classic QuickTime movie.
bool IsTraditionalQTBox(XMP_Uns32 boxType) {
  if (boxType == k_mdat || boxType == k_pnot || boxType == k_free || boxType == k_skip ||
      boxType == k_wide) {
    return true;
  }
  for (int shift = 24; shift >= 0; shift -= 8) {
    const XMP_Uns8 ch = static_cast<XMP_Uns8>(boxType >> shift);
    if ((ch < 0x20 || ch > 0x7E) && ch != 0xA9) return false;
  }
  return true;
}

// tempUI32 carries the file kind from the check to the constructor, which takes it and resets it
// to 0, so the handler must be made from the same parent after a successful check.
bool Accept(XMPFiles* parent, XMP_FileFormat format, XMP_Uns8 fileKind) {
  parent->format = format;
  parent->tempUI32 = fileKind;
  return true;
}

// Judges by the compatible brands alone and expects the file position at the start of the 'ftyp'
// content. With strict set, a result other than the requested format is a refusal; otherwise the
// format found replaces the parent's.
bool CheckBrands(XMP_FileFormat format, XMP_IO* fileRef, XMP_Uns64 contentSize, bool strict,
                 XMPFiles* parent) {
  constexpr XMP_Uns32 kBrandsPerRead = 4096 / 4;
  fileRef->Seek(8, kXMP_SeekFromCurrent);  // the major brand and the minor version
  XMP_Uns8 buffer[4096];
  bool isMPEG4 = false;
  // The caller ensures at least 12 bytes of content, so the subtraction cannot wrap. A content
  // size of 20 gives (20 - 8) / 4 = 3 brands, and a remainder of less than four bytes is ignored.
  for (XMP_Uns64 left = (contentSize - 8) / 4; left > 0;) {
    CheckAbort(*parent, "MPEG4_CheckFormat - User abort");
    const auto count = static_cast<XMP_Uns32>(std::min<XMP_Uns64>(left, kBrandsPerRead));
    fileRef->Read(buffer, count * 4, true);
    for (XMP_Uns32 i = 0; i < count; ++i) {
      const XMP_Uns32 brand = GetUns32BE(&buffer[i * 4]);
      // QuickTime wins wherever it stands in the list: 'mp42' followed by 'qt' is still a
      // QuickTime file. That is why an MPEG-4 brand is only remembered until the whole list has
      // been read.
      if (brand == k_qt) {
        if (strict && format != kXMP_MOVFile) return false;
        return Accept(parent, kXMP_MOVFile, ISOBaseMedia_Manager::kFileIsModernQT);
      }
      if (IsMPEG4Brand(brand)) isMPEG4 = true;
    }
    left -= count;
  }
  if (!isMPEG4 || (strict && format != kXMP_MPEG4File)) return false;
  return Accept(parent, kXMP_MPEG4File, ISOBaseMedia_Manager::kFileIsNormalISO);
}

}  // namespace

// The walk stops with null at the first type that has no match. An empty list returns the starting
// node itself.
ISOBaseMedia_Manager::BoxRef MPEG4_FindBelow(const MOOV_Manager& moovMgr,
                                             ISOBaseMedia_Manager::BoxRef node,
                                             std::initializer_list<XMP_Uns32> types) {
  for (const XMP_Uns32 type : types) {
    if (node == nullptr) break;
    node = moovMgr.ChildOfType(node, type);
  }
  return node;
}

// ------------------------------------------------------------------------------------------------
// Format check and factory

bool MPEG4_CheckFormat(XMP_FileFormat format, XMP_StringPtr /*filePath*/, XMP_IO* fileRef,
                       XMPFiles* parent) {
  const bool strict = (parent->openFlags & kXMPFiles_StrictFormat) != 0;
  const auto fileLength = static_cast<XMP_Uns64>(fileRef->CurrentLength());
  if (fileLength < 8) return false;

  ISOMedia_BoxHeader info;
  GetBoxInfo(fileRef, 0, fileLength, &info, true, false);
  if (info.headerSize < 8) return false;

  if (info.boxType == k_ftyp) {
    // Twelve bytes hold the major brand, the minor version and one compatible brand. A file that
    // starts with 'ftyp' but fails here is refused without trying the classic QuickTime walk
    // below.
    if (info.contentSize < 12 || info.contentSize > 1024 * 1024) return false;
    return CheckBrands(format, fileRef, info.contentSize, strict, parent);
  }

  // Without 'ftyp' only a classic QuickTime movie is possible, so the top-level boxes are walked
  // until 'moov' turns up. An 8-byte 'wide' and a 5000-byte 'mdat' before it put it at offset
  // 5008. An implausible type or the end of the file means no match.
  for (XMP_Uns64 offset = 0;;) {
    if (info.boxType == k_moov) {
      if (strict && format != kXMP_MOVFile) return false;
      return Accept(parent, kXMP_MOVFile, ISOBaseMedia_Manager::kFileIsTraditionalQT);
    }
    if (!IsTraditionalQTBox(info.boxType)) return false;
    offset += info.headerSize + info.contentSize;
    if (offset >= fileLength) return false;
    CheckAbort(*parent, "MPEG4_CheckFormat - User abort");
    GetBoxInfo(fileRef, offset, fileLength, &info, true, false);
  }
}

MPEG4_MetaHandler::MPEG4_MetaHandler(XMPFiles* parent) : XMPFileHandler(parent) {
  handlerFlags = kMPEG4_HandlerFlags;
  stdCharForm = kXMP_Char8Bit;
  fileKind = static_cast<XMP_Uns8>(parent->tempUI32);
  parent->tempUI32 = 0;
}

std::unique_ptr<XMPFileHandler> MPEG4_MakeHandler(XMPFiles* parent) {
  return std::make_unique<MPEG4_MetaHandler>(parent);
}

// ------------------------------------------------------------------------------------------------
// Reading

void MPEG4_MetaHandler::CacheFileData() {
  XMP_IO* fileRef = parent->ioRef;
  const XMP_OptionBits openFlags = parent->openFlags;

  // The nesting check runs only for updates, since it may lead to changes in the file. Without
  // permission to repair, stray bytes at an inner or outer tail are tolerated and other damage is
  // fatal.
  if ((openFlags & OpenForUpdate) != 0) {
    fileRef->Seek(0, kXMP_SeekFromStart);
    const MPEG4_QTCheckResult result =
        MPEG4_CheckQuickTimeNesting(fileRef, fileRef->CurrentLength(), 0);
    if ((openFlags & kXMPFiles_TolerateDamage) != 0) {
      MPEG4_RepairQuickTime(fileRef, fileRef->CurrentLength(), result, &parent->errorCallback);
    } else if (result != kQTCheck_OK && result != kQTCheck_InnerTail &&
               result != kQTCheck_OuterTail) {
      // Stray bytes are left where they are: the caller did not allow any part of the file
      // to be cut off.
      ReportFatal(parent, kXMPErr_BadFileFormat, "Ill-formed QuickTime file");
    }
  }

  const bool isQT = fileKind != ISOBaseMedia_Manager::kFileIsNormalISO;
  // Each flag starts as true when its box is not wanted: 'moov' for an XMP-only read of an ISO
  // file, the 'uuid' box for QuickTime, whose packet lies inside 'moov'.
  bool moovFound = !isQT && (openFlags & kXMPFiles_XMPOnly) != 0;
  bool xmpFound = isQT;
  // Taken after the repair above, which may have changed the length.
  const auto fileLength = static_cast<XMP_Uns64>(fileRef->CurrentLength());
  ISOMedia_BoxHeader info;
  for (XMP_Uns64 offset = 0; offset < fileLength;) {
    CheckAbort(*parent, "MPEG4_MetaHandler::CacheFileData - User abort");
    const XMP_Uns64 next = GetBoxInfo(fileRef, offset, fileLength, &info, true, false);
    const XMP_Uns64 boxLength = info.headerSize + info.contentSize;
    if (info.boxType == k_moov && !moovFound) {
      // The limit is checked before the buffer is sized from a length that comes from the file.
      if (boxLength > kMaxBoxSize) throw XMP_Error(kXMPErr_EnforceFailure, "Oversize 'moov' box");
      moovMgr.fullSubtree.resize(boxLength);
      fileRef->Seek(static_cast<XMP_Int64>(offset), kXMP_SeekFromStart);
      fileRef->Read(moovMgr.fullSubtree.data(), static_cast<XMP_Uns32>(boxLength), true);
      moovBoxOffset = offset;
      moovBoxLength = static_cast<XMP_Uns32>(boxLength);
      moovFound = true;
      // QuickTime needs nothing beyond 'moov'. An ISO file is walked to its end, because the
      // 'uuid' box may stand on either side of 'moov'; the first box of each kind counts.
      if (isQT) break;
    } else if (info.boxType == k_uuid && !xmpFound && std::memcmp(info.idUUID, XMP_UUID, 16) == 0) {
      if (boxLength > kMaxBoxSize) {
        throw XMP_Error(kXMPErr_EnforceFailure, "Oversize XMP 'uuid' box");
      }
      packetInfo.offset = static_cast<XMP_Int64>(offset + info.headerSize);
      packetInfo.length = static_cast<XMP_Int32>(info.contentSize);
      xmpPacket.assign(info.contentSize, ' ');
      // No seek is needed, because GetBoxInfo leaves the position at the start of the box content.
      fileRef->Read(xmpPacket.data(), static_cast<XMP_Uns32>(info.contentSize), true);
      xmpBoxOffset = offset;
      xmpBoxLength = static_cast<XMP_Uns32>(boxLength);
      xmpFound = true;
    }
    offset = next;
  }
  if (!moovFound) ReportFatal(parent, kXMPErr_BadFileFormat, "No 'moov' box");
}

void MPEG4_MetaHandler::ParsePacket() {
  DescribePacket(xmpPacket, &packetInfo);
  ParseFilePacket(parent, xmpPacket, &xmpObj);
  xmpObj.RemoveProperty(kXMP_NS_XMP, "NativeDigests");
}

void MPEG4_MetaHandler::ProcessXMP() {
  if (processedXMP) return;
  // Set before the work, so a later call returns at once even if this one throws.
  processedXMP = true;
  const bool isQT = fileKind != ISOBaseMedia_Manager::kFileIsNormalISO;
  const bool xmpOnly = (parent->openFlags & kXMPFiles_XMPOnly) != 0;

  if (!isQT && xmpOnly) {
    // In this mode 'moov' was not loaded, so only a packet from the 'uuid' box is seen and no
    // legacy values are imported.
    containsXMP = xmpInHomeBox = !xmpPacket.empty();
    if (containsXMP) ParsePacket();
    return;
  }

  if (moovMgr.fullSubtree.empty()) {
    ReportFatal(parent, kXMPErr_BadFileFormat, "No 'moov' box");
  }
  moovMgr.ParseMemoryTree(fileKind);
  treeParsed = true;

  // In an ISO file the 'uuid' packet takes precedence, and the one inside 'moov' is only a
  // fallback.
  if (xmpBoxLength == 0 || isQT) {
    ISOMedia_BoxRecord xmpBox;
    MOOV_Manager::BoxRef node = moovMgr.FindBox("moov/udta/XMP_", &xmpBox);
    if (node != nullptr && xmpBox.contentSize != 0) {
      // Offsets in the tree are relative to 'moov'. With 'moov' at 4096, the box at 300 inside it
      // and an 8-byte header, the box is at 4396 and the packet at 4404. xmpBoxLength stays 0, so
      // a later 'uuid' box is written as a new one.
      xmpBoxOffset = moovBoxOffset + moovMgr.OriginalOffset(node);
      packetInfo.offset = static_cast<XMP_Int64>(xmpBoxOffset + moovMgr.OriginalHeaderSize(node));
      packetInfo.length = static_cast<XMP_Int32>(xmpBox.contentSize);
      xmpPacket.assign(reinterpret_cast<const char*>(xmpBox.content), xmpBox.contentSize);
      xmpInHomeBox = isQT;
    }
  }
  // Zero can stand for "no packet": an ISO file begins with 'ftyp', and a box inside 'moov' comes
  // after the header of 'moov'.
  if (xmpBoxOffset != 0) {
    containsXMP = true;
    ParsePacket();
  }
  if (xmpOnly) return;
  MPEG4_ImportLegacy(this);
}

// ------------------------------------------------------------------------------------------------
// Writing

void MPEG4_MetaHandler::UpdateFile(bool /*doSafeUpdate*/) {
  const bool optimize = (parent->openFlags & OptimizeFileLayout) != 0;
  if (!needsUpdate) {
    if (optimize) MPEG4_PlaceMetadataFirst(this);
    return;
  }
  needsUpdate = false;
  // Exporting may change the 'moov' tree, so it must come before the IsChanged tests that choose
  // how to write. It is skipped when the tree was never parsed.
  if (treeParsed && !OnlyXMPWanted(*parent)) MPEG4_ExportLegacy(this);

  ProgressTracker* progress = parent->progressTracker.get();
  bool startedWork = false;
  if (progress != nullptr) {
    // WriteTempFile may already have started the tracker. The work is then added to its total, and
    // finishing is left to the one that started it.
    if (progress->WorkInProgress()) {
      progress->AddToTotal(static_cast<float>(xmpPacket.size()));
    } else {
      progress->StartWork(static_cast<float>(xmpPacket.size()));
      startedWork = true;
    }
  }

  XMP_IO* fileRef = parent->ioRef;
  // The sign is tested first, because a negative length would become a huge size_t.
  const bool sameLength =
      packetInfo.length >= 0 && xmpPacket.size() == static_cast<size_t>(packetInfo.length);
  const bool inPlace =
      sameLength && ((xmpInHomeBox && fileKind == ISOBaseMedia_Manager::kFileIsNormalISO) ||
                     !moovMgr.IsChanged());
  if (inPlace) {
    // With an equal length no box size or offset changes, so only the packet bytes are
    // overwritten.
    fileRef->Seek(packetInfo.offset, kXMP_SeekFromStart);
    fileRef->Write(xmpPacket.data(), static_cast<XMP_Uns32>(xmpPacket.size()));
    WriteTimecodeSample();
  } else if (writingTemp) {
    UpdateBoxes();
  } else {
    // Boxes move, grow and shrink: the work is done on a copy that takes the file's place only
    // when it is complete, so that a failure leaves the file as it was.
    XMP_IO* tempRef = fileRef->DeriveTemp();
    if (tempRef == nullptr) {
      throw XMP_Error(kXMPErr_InternalFailure, "MPEG4_MetaHandler::UpdateFile, cannot create temp");
    }
    fileRef->Seek(0, kXMP_SeekFromStart);
    tempRef->Seek(0, kXMP_SeekFromStart);
    XIO::Copy(fileRef, tempRef, fileRef->CurrentLength(), parent->abortProc, parent->abortArg);
    parent->ioRef = tempRef;
    writingTemp = true;
    try {
      UpdateBoxes();
    } catch (...) {
      // The original is put back before the temporary copy is discarded, so the parent is not left
      // pointing at a discarded file.
      parent->ioRef = fileRef;
      writingTemp = false;
      fileRef->DiscardTemp();
      throw;
    }
    parent->ioRef = fileRef;
    writingTemp = false;
    fileRef->AbsorbTemp();
  }

  if (optimize) MPEG4_PlaceMetadataFirst(this);
  if (startedWork) progress->FinishWork();
}

void MPEG4_MetaHandler::UpdateBoxes() {
  XMP_IO* fileRef = parent->ioRef;
  const auto packetLength = static_cast<XMP_Uns32>(xmpPacket.size());
  const bool isQT = fileKind != ISOBaseMedia_Manager::kFileIsNormalISO;

  if (!isQT) {
    // The packet goes into a top-level box; a copy inside 'moov' would go stale.
    if (MOOV_Manager::BoxRef udta = moovMgr.FindBox("moov/udta"); udta != nullptr) {
      // Removing the box marks the tree as changed, so this must come before the IsChanged test
      // that decides whether 'moov' is written.
      moovMgr.RemoveChildOfType(udta, k_XMP_);
    }
  } else {
    if (!xmpInHomeBox && xmpBoxLength != 0) WriteFreeBox(fileRef, xmpBoxOffset, xmpBoxLength);
    moovMgr.SetBox("moov/udta/XMP_", xmpPacket.data(), packetLength);
  }

  if (moovMgr.IsChanged()) {
    // fullSubtree holds the old bytes until this call, so its size and data are read only
    // afterwards.
    moovMgr.UpdateMemoryTree();
    const auto newLength = static_cast<XMP_Uns32>(moovMgr.fullSubtree.size());
    if (parent->progressTracker != nullptr) {
      parent->progressTracker->AddToTotal(static_cast<float>(newLength));
    }
    MPEG4_WriteTopLevelBox(this, moovBoxOffset, moovBoxLength, moovMgr.fullSubtree.data(),
                           newLength);
  }

  WriteTimecodeSample();

  if (!isQT) {
    XMP_Enforce(packetLength <= kMaxBoxSize);
    // The header is 4 bytes of size, 4 of type and 16 of UUID. A 2000-byte packet gives a box size
    // of 2024.
    std::string box(24, '\0');
    PutUns32BE(packetLength + 24, box.data());
    PutUns32BE(k_uuid, box.data() + 4);
    std::memcpy(box.data() + 8, XMP_UUID, 16);
    box += xmpPacket;
    MPEG4_WriteTopLevelBox(this, xmpBoxOffset, xmpBoxLength, box.data(), packetLength + 24);
  }
}

void MPEG4_MetaHandler::WriteTimecodeSample() {
  // An offset of 0 means there is no timecode sample to write. The offset is absolute in the file
  // and relies on the media data staying where it was.
  if (tmcdInfo.sampleOffset == 0) return;
  XMP_Uns8 sample[4];
  PutUns32BE(tmcdInfo.startSample, sample);
  parent->ioRef->Seek(static_cast<XMP_Int64>(tmcdInfo.sampleOffset), kXMP_SeekFromStart);
  parent->ioRef->Write(sample, 4);
}

void MPEG4_MetaHandler::WriteTempFile(XMP_IO* tempRef) {
  XMP_IO* originalRef = parent->ioRef;
  ProgressTracker* progress = parent->progressTracker.get();
  originalRef->Seek(0, kXMP_SeekFromStart);
  tempRef->Seek(0, kXMP_SeekFromStart);
  if (progress != nullptr) progress->StartWork(static_cast<float>(originalRef->CurrentLength()));
  XIO::Copy(originalRef, tempRef, originalRef->CurrentLength(), parent->abortProc,
            parent->abortArg);
  // UpdateFile writes to parent->ioRef, and writingTemp tells it that this is already a copy, so
  // it does not derive a second one. Both are restored on success and on failure.
  parent->ioRef = tempRef;
  writingTemp = true;
  try {
    UpdateFile(false);
  } catch (...) {
    parent->ioRef = originalRef;
    writingTemp = false;
    throw;
  }
  parent->ioRef = originalRef;
  writingTemp = false;
  if (progress != nullptr) progress->FinishWork();
}

// Tries the cheapest place first: the same space, the end of the file, the old space with its
// remainder freed, the old space joined with a following free box, the first free run that fits,
// and finally an append. Space given up becomes a 'free' box, so the boxes behind it keep their
// offsets.
void MPEG4_WriteTopLevelBox(MPEG4_MetaHandler* handler, XMP_Uns64 oldOffset, XMP_Uns32 oldLength,
                            const void* newBytes, XMP_Uns32 newLength) {
  if (oldLength == 0 && newLength == 0) return;
  XMPFiles* parent = handler->parent;
  XMP_IO* fileRef = parent->ioRef;
  const auto fileLength = static_cast<XMP_Uns64>(fileRef->CurrentLength());
  const auto writeAt = [&](XMP_Uns64 offset) {
    fileRef->Seek(static_cast<XMP_Int64>(offset), kXMP_SeekFromStart);
    fileRef->Write(newBytes, newLength);
  };
  // Room for the new box, with any rest big enough for a 'free' box.
  const auto fits = [&](XMP_Uns64 room) {
    // A box header takes 8 bytes. For a new box of 100 bytes, room for 100 or 108 will do, but 104
    // would leave 4 bytes that no box could cover.
    return room == newLength || room >= XMP_Uns64(newLength) + 8;
  };

  if (oldLength == newLength) {
    writeAt(oldOffset);
    return;
  }

  if (oldLength != 0) {
    const XMP_Uns64 oldEnd = oldOffset + oldLength;
    // Nothing follows the last box, so it can grow or shrink freely; truncating drops what is left
    // of a longer old one.
    if (oldEnd == fileLength) {
      writeAt(oldOffset);
      fileRef->Truncate(static_cast<XMP_Int64>(oldOffset + newLength));
      return;
    }
    if (XMP_Uns64(newLength) + 8 <= oldLength) {
      writeAt(oldOffset);
      WriteFreeBox(fileRef, oldOffset + newLength, oldLength - newLength);
      return;
    }
    ISOMedia_BoxHeader nextBox;
    GetBoxInfo(fileRef, oldEnd, fileLength, &nextBox, true, false);
    if (nextBox.boxType == k_free || nextBox.boxType == k_skip) {
      // An old box of 100 bytes and a free one of 50 give 150. A new box of 120 leaves a free box
      // of 30, while one of 145 would leave 5 and is refused.
      const XMP_Uns64 combined = oldLength + nextBox.headerSize + nextBox.contentSize;
      if (fits(combined)) {
        writeAt(oldOffset);
        if (combined > newLength) WriteBoxHeader(fileRef, k_free, combined - newLength);
        return;
      }
    }
  }

  std::vector<FreeRun> runs;
  // The old box is passed along so that its own space can count as free, which is why the chosen
  // run may overlap it.
  CollectFreeRuns(fileRef, fileLength, oldOffset, oldLength, &runs);
  const FreeRun* chosen = nullptr;
  for (const FreeRun& run : runs) {
    if (fits(run.length)) {
      chosen = &run;
      break;
    }
  }

  if (chosen == nullptr) {
    // A final box of size 0 runs to the end of the file and would swallow the appended box, so it
    // must get an explicit size first. The old box is freed only after the new one is written.
    handler->CheckFinalBox(fileRef, parent->abortProc, parent->abortArg);
    writeAt(static_cast<XMP_Uns64>(fileRef->CurrentLength()));
    if (oldLength != 0) WriteFreeBox(fileRef, oldOffset, oldLength);
    return;
  }

  writeAt(chosen->offset);
  const XMP_Uns64 rest = chosen->length - newLength;
  if (rest != 0) WriteBoxHeader(fileRef, k_free, rest);
  const XMP_Uns64 runEnd = chosen->offset + chosen->length;
  const XMP_Uns64 oldEnd = oldOffset + oldLength;
  const bool overlaps = oldLength != 0 && chosen->offset < oldEnd && oldOffset < runEnd;
  if (!overlaps) {
    if (oldLength != 0) WriteFreeBox(fileRef, oldOffset, oldLength);
    return;
  }
  const XMP_Uns64 freeHeader = rest == 0 ? 0 : (rest > 0xFFFFFFFFULL ? 16 : 8);
  // Clears what remains of the old box inside the new free box, without touching the new box or
  // the free header. For a run of 500 at 1000, a new box of 200 and an old one of 100 at 1300, the
  // header ends at 1208 and bytes 1300 to 1399 are zeroed.
  const XMP_Uns64 zeroStart = std::max(chosen->offset + newLength + freeHeader, oldOffset);
  const XMP_Uns64 zeroEnd = std::min(runEnd, oldEnd);
  if (zeroStart < zeroEnd) WriteZeros(fileRef, zeroStart, zeroEnd - zeroStart);
}

void MPEG4_MetaHandler::CheckFinalBox(XMP_IO* fileRef, XMP_AbortProc abortProc, void* abortArg) {
  struct Box {
    XMP_Uns64 offset = 0;
    ISOMedia_BoxHeader info;
  };
  Box last;
  Box before;
  bool any = false;
  const auto fileLength = static_cast<XMP_Uns64>(fileRef->CurrentLength());
  for (XMP_Uns64 offset = 0; offset < fileLength;) {
    if (abortProc != nullptr && abortProc(abortArg)) {
      throw XMP_Error(kXMPErr_UserAbort, "MPEG4_MetaHandler::CheckFinalBox - User abort");
    }
    // Keeps the last two boxes, since the one before the last may have to give up its space below.
    before = last;
    last.offset = offset;
    offset = GetBoxInfo(fileRef, offset, fileLength, &last.info, true, false);
    any = true;
  }
  if (!any || last.info.headerSize < 8) {
    throw XMP_Error(kXMPErr_EnforceFailure, "MPEG-4 final box is invalid");
  }

  XMP_Uns8 sizeField[4];
  fileRef->Seek(static_cast<XMP_Int64>(last.offset), kXMP_SeekFromStart);
  fileRef->Read(sizeField, 4, true);
  if (GetUns32BE(sizeField) != 0) return;

  const XMP_Uns64 length = last.info.headerSize + last.info.contentSize;
  // The length fits the existing 32-bit field, so only those four bytes change.
  if (length <= 0xFFFFFFFFULL) {
    PutUns32BE(static_cast<XMP_Uns32>(length), sizeField);
    fileRef->Seek(static_cast<XMP_Int64>(last.offset), kXMP_SeekFromStart);
    fileRef->Write(sizeField, 4);
    return;
  }
  // A 64-bit size needs 8 more header bytes, which only an empty 'wide' box before can give.
  if (before.info.boxType != k_wide || before.info.headerSize != 8 ||
      before.info.contentSize != 0 || before.offset + 8 != last.offset) {
    throw XMP_Error(kXMPErr_EnforceFailure, "Can't expand final box header");
  }
  XMP_Uns8 header[16];
  PutUns32BE(1, &header[0]);
  PutUns32BE(last.info.boxType, &header[4]);
  // The header now starts 8 bytes earlier and the content stays put, so the size grows by 8. With
  // 'wide' at 1000 and the last box at 1008, the 16-byte header fills 1000 to 1015 and the content
  // still starts at 1016.
  PutUns64BE(length + 8, &header[8]);
  fileRef->Seek(static_cast<XMP_Int64>(before.offset), kXMP_SeekFromStart);
  fileRef->Write(header, 16);
}
