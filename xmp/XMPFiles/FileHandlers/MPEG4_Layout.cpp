// The file-level work of the MPEG-4 handler beyond single boxes: the structure check and repair
// before a file is changed, and the reorder that puts the metadata before the media data.
#include <algorithm>
#include <cstring>
#include <map>

#include "XMPFiles/FileHandlers/MPEG4_Handler.hpp"
#include "XMPFiles/XMPFiles.hpp"
#include "xmpcore/EndianUtils.hpp"
#include "xmpcore/XIO.hpp"

// Works on a file's top-level boxes: judges whether they fit together, cuts off a bad end, or
// reorders them. The nesting check walks forward from the current position and returns a code; the
// repair takes that code and walks again from the start to find the place to cut. The reorder
// stands apart from both: it plans a new offset for each kept box, copies the boxes to a temporary
// file and patches the chunk offset tables there. Cut and reorder touch the original only by the
// final swap, so an exception before it leaves the file as it was.
#define XMP_ENFORCE_FILE "external/mosslane/XMPFiles/source/FileHandlers/MPEG4_Handler"

namespace {

using namespace ISOMedia;

// Tells the callback first and then throws, unless the error is recoverable. The callers rely on
// this: their fatal branches have no return of their own, and the code after them assumes that the
// bad case is gone.
void Report(GenericErrorCallback* errorCallback, XMP_ErrorSeverity severity, XMP_Int32 id,
            XMP_StringPtr message) {
  XMP_Error error(id, message);
  GenericErrorCallback::ReportError(errorCallback, severity, error);
  if (severity != kXMPErrSev_Recoverable) throw error;
}

// Keeps the first length bytes of the file. The cut is made on a copy that then takes the
// file's place, so that the file is never shortened in place.
void CutFileAt(XMP_IO* fileRef, XMP_Int64 length) {
  XMP_IO* tempRef = fileRef->DeriveTemp();
  if (tempRef == nullptr) {
    throw XMP_Error(kXMPErr_InternalFailure, "MPEG4_RepairQuickTime, cannot create temp");
  }
  try {
    // The copy runs from the current position of both files, so both have to stand at the start
    // for the result to be a true prefix.
    fileRef->Seek(0, kXMP_SeekFromStart);
    tempRef->Seek(0, kXMP_SeekFromStart);
    XIO::Copy(fileRef, tempRef, length);
  } catch (...) {
    fileRef->DiscardTemp();
    throw;
  }
  fileRef->AbsorbTemp();
}

}  // namespace

// ------------------------------------------------------------------------------------------------
// Structure check and repair

MPEG4_QTCheckResult MPEG4_ReadQuickTimeBoxHeader(XMP_IO* fileRef, XMP_Int64 remaining, bool nested,
                                                 MPEG4_QTBoxHeader* header) {
  // The caller must know that at least 8 bytes are left. On success the position is just behind
  // the header, 8 bytes on, or 16 when a size of 1 announces a 64-bit length. The length is
  // returned as read; comparing it with the header size and the remaining range is left to the
  // callers.
  XMP_Uns8 head[8];
  fileRef->Read(head, 8, true);
  const XMP_Uns32 size = GetUns32BE(&head[0]);
  header->boxType = GetUns32BE(&head[4]);
  header->is64Bit = false;
  // A size of 0 means that the box runs to the end of the file, so it takes all that remains.
  // Inside another box it has no such meaning and counts as damage.
  if (size == 0) {
    if (nested) return kQTCheck_Broken;
    header->length = static_cast<XMP_Uns64>(remaining);
  } else if (size == 1) {
    if (remaining < 16) return nested ? kQTCheck_Broken : kQTCheck_BadOuterBox;
    XMP_Uns8 large[8];
    fileRef->Read(large, 8, true);
    header->length = GetUns64BE(large);
    header->is64Bit = true;
  } else {
    header->length = size;
  }
  return kQTCheck_OK;
}

// The boxes must be laid end to end. When the result is OK or a tail, the position is exactly at
// the end of the range, which lets the outer call go on with its next box; after a bad box the
// position is of no use and the code goes straight up.
MPEG4_QTCheckResult MPEG4_CheckQuickTimeNesting(XMP_IO* fileRef, XMP_Int64 length, int depth) {
  const bool nested = depth > 0;
  const MPEG4_QTCheckResult bad = nested ? kQTCheck_Broken : kQTCheck_BadOuterBox;
  XMP_Int64 remaining = length;
  MPEG4_QTCheckResult kept = kQTCheck_OK;
  MPEG4_QTBoxHeader box;
  while (remaining >= 8) {
    const MPEG4_QTCheckResult read = MPEG4_ReadQuickTimeBoxHeader(fileRef, remaining, nested, &box);
    if (read != kQTCheck_OK) return read;
    const XMP_Uns64 headerLength = box.is64Bit ? 16 : 8;
    // A length below its own header size would wrap in the subtraction that follows. With a size
    // field of 5, for instance, the 8-byte header alone is already longer than the box, so it is
    // refused.
    if (box.length < headerLength || box.length > static_cast<XMP_Uns64>(remaining)) return bad;
    const auto contentLength = static_cast<XMP_Int64>(box.length - headerLength);
    if ((depth == 0 && box.boxType == k_moov) || (depth == 1 && box.boxType == k_udta)) {
      const MPEG4_QTCheckResult inner =
          MPEG4_CheckQuickTimeNesting(fileRef, contentLength, depth + 1);
      // The comparison uses the numeric order of the result codes: all above the inner tail end
      // the walk. An inner tail is merely remembered, so that a worse fault in a later box still
      // decides the result.
      if (inner > kQTCheck_InnerTail) return inner;
      if (inner == kQTCheck_InnerTail && kept == kQTCheck_OK) kept = inner;
    } else {
      fileRef->Seek(contentLength, kXMP_SeekFromCurrent);
    }
    remaining -= static_cast<XMP_Int64>(box.length);
  }
  if (remaining > 0) {
    // A 'udta' box that ends with the 32-bit zero QuickTime permits there leaves 4 bytes, too few
    // for a header, and is reported as an inner tail. Skipping them puts the position where the
    // parent expects its next box.
    fileRef->Seek(remaining, kXMP_SeekFromCurrent);
    return nested ? kQTCheck_InnerTail : kQTCheck_OuterTail;
  }
  return kept;
}

void MPEG4_RepairQuickTime(XMP_IO* fileRef, XMP_Int64 fileLength, MPEG4_QTCheckResult result,
                           GenericErrorCallback* errorCallback) {
  // Stray bytes inside 'moov' are covered by the size of the box around them, so the boxes after
  // it still line up and nothing has to be cut.
  if (result == kQTCheck_OK || result == kQTCheck_InnerTail) return;
  if (result == kQTCheck_Broken) {
    Report(errorCallback, kXMPErrSev_FileFatal, kXMPErr_BadFileFormat,
           "Can't repair QuickTime file");
  }
  if (result != kQTCheck_OuterTail && result != kQTCheck_BadOuterBox) {
    Report(errorCallback, kXMPErrSev_FileFatal, kXMPErr_InternalFailure,
           "Invalid QuickTime error mode");
  }

  // The result code tells that something is wrong but not where, so the boxes are walked again.
  // Throughout the walk boxStart plus remaining equals fileLength.
  fileRef->Seek(0, kXMP_SeekFromStart);
  XMP_Int64 boxStart = 0;
  XMP_Int64 remaining = fileLength;
  MPEG4_QTBoxHeader box;
  while (remaining >= 8) {
    const MPEG4_QTCheckResult read = MPEG4_ReadQuickTimeBoxHeader(fileRef, remaining, false, &box);
    const XMP_Uns64 headerLength = box.is64Bit ? 16 : 8;
    const bool good = read == kQTCheck_OK && box.length >= headerLength &&
                      box.length <= static_cast<XMP_Uns64>(remaining);
    if (good) {
      fileRef->Seek(static_cast<XMP_Int64>(box.length - headerLength), kXMP_SeekFromCurrent);
      boxStart += static_cast<XMP_Int64>(box.length);
      remaining -= static_cast<XMP_Int64>(box.length);
      continue;
    }
    // The cut drops this box and everything after it. That is accepted for a type nobody
    // recognises and for 'XMP_'; a recognised type may hold content that cannot be replaced.
    bool cut = !IsRecognizedBoxType(box.boxType) || box.boxType == k_XMP_;
    if (!cut && box.boxType == k_uuid && remaining - 8 >= 16) {
      XMP_Uns8 uuid[16];
      fileRef->Seek(boxStart + 8, kXMP_SeekFromStart);
      fileRef->Read(uuid, 16, true);
      cut = std::memcmp(uuid, XMP_UUID, 16) == 0;
    }
    if (!cut) {
      Report(errorCallback, kXMPErrSev_FileFatal, kXMPErr_BadFileFormat, "Missing box Data at EOF");
    }
    Report(errorCallback, kXMPErrSev_Recoverable, kXMPErr_BadFileFormat,
           "Truncate outer EOF Garbage");
    CutFileAt(fileRef, boxStart);
    return;
  }
  if (remaining > 0) {
    Report(errorCallback, kXMPErrSev_Recoverable, kXMPErr_BadFileFormat,
           "Truncate outer EOF Garbage");
    // boxStart is the sum of the good boxes. With boxes of 24 and 1000 bytes and 5 stray bytes in
    // a file of 1029, the first 1024 bytes are kept.
    CutFileAt(fileRef, boxStart);
  }
}

// ------------------------------------------------------------------------------------------------
// Metadata first

namespace {

// A top-level box that survives the reorder, with its place before and after. The offsets are all
// the patching needs, since a box moves as a whole and its inner distances stay the same.
struct KeptBox {
  XMP_Uns32 boxType = 0;
  XMP_Uns64 length = 0;
  XMP_Uns64 oldOffset = 0;
  XMP_Uns64 newOffset = 0;
  bool fragment = false;  // stray bytes too short for a box header
};

bool IsFreeSpace(XMP_Uns32 boxType) {
  return boxType == k_free || boxType == k_skip || boxType == k_wide;
}

bool IsXMPBox(const ISOMedia_BoxHeader& info) {
  return info.boxType == k_uuid && std::memcmp(info.idUUID, XMP_UUID, 16) == 0;
}

}  // namespace

// Returns without touching the file unless the first 'moov' or the first XMP box lies behind an
// 'mdat'. Otherwise the work goes in a fixed order: read the tree, plan the offsets, copy the
// boxes, then patch the copied chunk offset tables.
void MPEG4_PlaceMetadataFirst(MPEG4_MetaHandler* handler) {
  XMPFiles* parent = handler->parent;
  XMP_IO* fileRef = parent->ioRef;
  const auto fileLength = static_cast<XMP_Uns64>(fileRef->CurrentLength());

  // Is any metadata behind media data?
  bool mdatSeen = false;
  bool moovFound = false;
  bool xmpFound = false;
  bool needed = false;
  XMP_Uns64 moovOffset = 0;
  XMP_Uns64 moovLength = 0;
  ISOMedia_BoxHeader info;
  for (XMP_Uns64 offset = 0; offset < fileLength && !(moovFound && xmpFound);) {
    const XMP_Uns64 next = GetBoxInfo(fileRef, offset, fileLength, &info, true, false);
    if (info.boxType == k_mdat) {
      mdatSeen = true;
    } else if (info.boxType == k_moov && !moovFound) {
      moovFound = true;
      moovOffset = offset;
      moovLength = info.headerSize + info.contentSize;
      needed = needed || mdatSeen;
    } else if (IsXMPBox(info) && !xmpFound) {
      xmpFound = true;
      needed = needed || mdatSeen;
    }
    offset = next;
  }
  if (!needed) return;

  // The chunk offsets come from the 'moov' box as it now stands in the file, whatever this
  // open has or has not parsed.
  MOOV_Manager moovMgr;
  if (moovFound) {
    if (moovLength > kMaxBoxSize) throw XMP_Error(kXMPErr_EnforceFailure, "Oversize 'moov' box");
    moovMgr.fullSubtree.resize(moovLength);
    fileRef->Seek(static_cast<XMP_Int64>(moovOffset), kXMP_SeekFromStart);
    fileRef->Read(moovMgr.fullSubtree.data(), static_cast<XMP_Uns32>(moovLength), true);
    moovMgr.ParseMemoryTree(handler->fileKind);
  }

  MOOV_Manager::BoxRef moovRef = moovMgr.FindBox("moov");
  const auto chunkOffsetTable = [&](MOOV_Manager::BoxRef trak, ISOMedia_BoxRecord* table) {
    MOOV_Manager::BoxRef stbl = MPEG4_FindBelow(moovMgr, trak, {k_mdia, k_minf, k_stbl});
    if (stbl == nullptr) return static_cast<MOOV_Manager::BoxRef>(nullptr);
    MOOV_Manager::BoxRef found = moovMgr.ChildOfType(stbl, k_stco, table);
    return found != nullptr ? found : moovMgr.ChildOfType(stbl, k_co64, table);
  };

  // A 'stco' entry has 32 bits, so it cannot be trusted to hold every offset in a file of this
  // size. Below the limit it can: each box is copied at most once and free space is dropped, so no
  // new offset exceeds the old file length.
  if (fileLength >= 0xFFFFFFFFULL) {
    XMP_Enforce(moovRef != 0);
    for (const auto& trak : moovRef->children) {
      if (trak->boxType != k_trak) continue;
      if (MPEG4_FindBelow(moovMgr, trak.get(), {k_mdia, k_minf, k_stbl, k_stco}) != nullptr) {
        Report(&parent->errorCallback, kXMPErrSev_FileFatal, kXMPErr_BadFileFormat,
               "Large MPEG-4 file must use 'co64' boxes");
      }
    }
  }

  std::vector<KeptBox> boxes;
  XMP_Int64 moovIndex = -1;
  XMP_Int64 xmpIndex = -1;
  for (XMP_Uns64 offset = 0; offset < fileLength;) {
    const XMP_Uns64 next = GetBoxInfo(fileRef, offset, fileLength, &info, true, false);
    if (!IsFreeSpace(info.boxType)) {
      if (info.boxType == k_moov && moovIndex < 0) moovIndex = XMP_Int64(boxes.size());
      if (IsXMPBox(info) && xmpIndex < 0) xmpIndex = XMP_Int64(boxes.size());
      boxes.push_back(
          {info.boxType, info.headerSize + info.contentSize, offset, 0, info.headerSize < 8});
    }
    offset = next;
  }

  // The order holds indices into boxes. A file of 'ftyp' (24 bytes), 'free' (8), 'mdat' (1000) and
  // 'moov' (200) becomes 'ftyp' at 0, 'moov' at 24 and 'mdat' at 224.
  std::vector<size_t> order;
  if (!boxes.empty() && boxes.front().boxType == k_ftyp) order.push_back(0);
  if (moovIndex >= 0) order.push_back(size_t(moovIndex));
  if (xmpIndex >= 0) order.push_back(size_t(xmpIndex));
  for (size_t i = 0; i < boxes.size(); ++i) {
    if (std::find(order.begin(), order.end(), i) == order.end() && boxes[i].boxType != k_mdat &&
        !boxes[i].fragment) {
      order.push_back(i);
    }
  }
  for (size_t i = 0; i < boxes.size(); ++i) {
    if (boxes[i].boxType == k_mdat && !boxes[i].fragment) order.push_back(i);
  }
  // Stray bytes at the end stay at the end, where they cannot split two boxes.
  for (size_t i = 0; i < boxes.size(); ++i) {
    if (boxes[i].fragment) order.push_back(i);
  }
  XMP_Uns64 newLength = 0;
  for (const size_t i : order) {
    boxes[i].newOffset = newLength;
    newLength += boxes[i].length;
  }

  if (parent->progressTracker != nullptr) {
    parent->progressTracker->AddToTotal(static_cast<float>(newLength));
  }
  XMP_IO* tempFile = fileRef->DeriveTemp();
  XMP_Enforce(tempFile != 0);
  try {
    tempFile->Seek(0, kXMP_SeekFromStart);
    for (const size_t i : order) {
      fileRef->Seek(static_cast<XMP_Int64>(boxes[i].oldOffset), kXMP_SeekFromStart);
      XIO::Copy(fileRef, tempFile, static_cast<XMP_Int64>(boxes[i].length), parent->abortProc,
                parent->abortArg);
    }

    XMP_Enforce(moovRef != 0);
    // Keyed by last byte, lower_bound finds the first box that ends at or after an offset. An
    // empty box has no last byte and would claim the byte before it, so it is left out.
    std::map<XMP_Uns64, const KeptBox*> byLastByte;
    for (const KeptBox& box : boxes) {
      if (box.length != 0) byLastByte[box.oldOffset + box.length - 1] = &box;
    }
    const XMP_Uns64 newMoovOffset = boxes[size_t(moovIndex)].newOffset;
    for (const auto& trak : moovRef->children) {
      if (trak->boxType != k_trak) continue;
      ISOMedia_BoxRecord table;
      MOOV_Manager::BoxRef tableRef = chunkOffsetTable(trak.get(), &table);
      if (tableRef == nullptr) continue;
      const XMP_Uns32 width = table.boxType == k_stco ? 4 : 8;
      // A table too short for its count field gets a count of 0 and still fails the size test
      // below, which asks for 8 bytes at least. The product is taken in 64 bits so that a huge
      // count cannot wrap past the test.
      const XMP_Uns32 count = table.contentSize >= 8 ? GetUns32BE(table.content + 4) : 0;
      if (table.contentSize < XMP_Uns64(count) * width + 8) {
        Report(&parent->errorCallback, kXMPErrSev_FileFatal, kXMPErr_BadFileFormat,
               "Bad 'stco' size or count");
      }
      if (count == 0) continue;
      // Version, flags and count take the first 8 bytes of the content, so the entries begin
      // behind them. Their place within 'moov' is unchanged by the move; only the start of 'moov'
      // differs.
      tempFile->Seek(static_cast<XMP_Int64>(newMoovOffset + moovMgr.OriginalOffset(tableRef) +
                                            moovMgr.OriginalHeaderSize(tableRef) + 8),
                     kXMP_SeekFromStart);
      std::vector<XMP_Uns8> entries(table.content + 8, table.content + 8 + count * width);
      for (XMP_Uns32 n = 0; n < count; ++n) {
        XMP_Uns8* entry = &entries[n * width];
        const XMP_Uns64 oldValue = width == 4 ? GetUns32BE(entry) : GetUns64BE(entry);
        const auto holder = byLastByte.lower_bound(oldValue);
        // The box found may begin after the offset, which then points into dropped free space or a
        // gap. No new position exists for such a chunk, so the whole reorder is given up.
        if (holder == byLastByte.end() || holder->second->oldOffset > oldValue) {
          Report(&parent->errorCallback, kXMPErrSev_FileFatal, kXMPErr_BadFileFormat,
                 "Offset from 'stco' or 'co64' is not into kept box");
        }
        // In the example above 'mdat' moves from 32 to 224, so a chunk at 40 lies 8 bytes into it
        // and gets 40 - 32 + 224 = 232.
        const XMP_Uns64 newValue = oldValue - holder->second->oldOffset + holder->second->newOffset;
        if (width == 4) {
          PutUns32BE(static_cast<XMP_Uns32>(newValue), entry);
        } else {
          PutUns64BE(newValue, entry);
        }
      }
      if (!entries.empty()) tempFile->Write(entries.data(), static_cast<XMP_Uns32>(entries.size()));
    }
  } catch (...) {
    fileRef->DiscardTemp();
    throw;
  }
  fileRef->AbsorbTemp();
}
