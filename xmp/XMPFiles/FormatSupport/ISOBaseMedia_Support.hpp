// Low-level helpers for ISO base media files (MPEG-4, QuickTime and their relatives): box
// headers read from memory or from a stream, box headers and 'free' boxes written to a stream,
// the runs of free space among the top-level boxes, and the box types this engine knows.
// Every number in a box is big-endian; four-character types are compared as 32-bit numbers.
#pragma once

#include <vector>

#include "xmpcore/XMP_Const.hpp"
#include "xmpcore/XMP_IO.hpp"
#include "xmpfiles/XMPFiles_Const.hpp"

// The extended type of the 'uuid' box that carries an XMP packet, in file order.
inline constexpr XMP_Uns8 XMP_UUID[16] = {0xBE, 0x7A, 0xCF, 0xCB, 0x97, 0xA9, 0x42, 0xE8,
                                          0x9C, 0x71, 0x99, 0x94, 0x91, 0xE3, 0xAF, 0xAC};

struct ISOMedia_BoxHeader {
  XMP_Uns32 boxType = 0;     // 0 when no header was read
  XMP_Uns32 headerSize = 0;  // 8, 16 or 24; below 8 when the range ended inside the header
  XMP_Uns64 contentSize = 0;
  XMP_Uns8 idUUID[16] = {};  // for 'uuid' boxes only
};

namespace ISOMedia {

// The box types and brands the handlers name.
enum : XMP_Uns32 {
  k_ftyp = MakeFileFormat("ftyp"),
  k_mp41 = MakeFileFormat("mp41"),
  k_mp42 = MakeFileFormat("mp42"),
  k_f4v = MakeFileFormat("f4v "),
  k_avc1 = MakeFileFormat("avc1"),
  k_qt = MakeFileFormat("qt  "),
  k_isom = MakeFileFormat("isom"),
  k_3gp4 = MakeFileFormat("3gp4"),
  k_3g2a = MakeFileFormat("3g2a"),
  k_3g2b = MakeFileFormat("3g2b"),
  k_3g2c = MakeFileFormat("3g2c"),
  k_moov = MakeFileFormat("moov"),
  k_mvhd = MakeFileFormat("mvhd"),
  k_hdlr = MakeFileFormat("hdlr"),
  k_udta = MakeFileFormat("udta"),
  k_cprt = MakeFileFormat("cprt"),
  k_uuid = MakeFileFormat("uuid"),
  k_free = MakeFileFormat("free"),
  k_mdat = MakeFileFormat("mdat"),
  k_trak = MakeFileFormat("trak"),
  k_edts = MakeFileFormat("edts"),
  k_elst = MakeFileFormat("elst"),
  k_mdia = MakeFileFormat("mdia"),
  k_tmcd = MakeFileFormat("tmcd"),
  k_minf = MakeFileFormat("minf"),
  k_stbl = MakeFileFormat("stbl"),
  k_stsd = MakeFileFormat("stsd"),
  k_stsc = MakeFileFormat("stsc"),
  k_stco = MakeFileFormat("stco"),
  k_co64 = MakeFileFormat("co64"),
  k_dinf = MakeFileFormat("dinf"),
  k_dref = MakeFileFormat("dref"),
  k_alis = MakeFileFormat("alis"),
  k_meta = MakeFileFormat("meta"),
  k_ilst = MakeFileFormat("ilst"),
  k_name = MakeFileFormat("name"),
  k_skip = MakeFileFormat("skip"),
  k_wide = MakeFileFormat("wide"),
  k_pnot = MakeFileFormat("pnot"),
  k_XMP_ = MakeFileFormat("XMP_"),
  k_Cr8r = MakeFileFormat("Cr8r"),
  k_ZqbK = MakeFileFormat("ZqbK"),
};

// The largest 'moov' box, and the largest content set into one, that the handlers accept.
inline constexpr XMP_Uns32 kMaxBoxSize = 100 * 1024 * 1024;

void WriteBoxHeader(XMP_IO* fileRef, XMP_Uns32 boxType, XMP_Uns64 boxSize);
// A zero-filled 'free' box of the size given at the offset; size 0 writes nothing.
void WriteFreeBox(XMP_IO* fileRef, XMP_Uns64 offset, XMP_Uns32 boxSize);
// Zeros over the range, so that replaced bytes never survive inside free space.
void WriteZeros(XMP_IO* fileRef, XMP_Uns64 offset, XMP_Uns64 length);

// A stretch of adjacent top-level boxes that may be overwritten.
struct FreeRun {
  XMP_Uns64 offset = 0;
  XMP_Uns64 length = 0;
};

// The runs of 'free' and 'skip' boxes, in file order; the box being replaced counts as free.
void CollectFreeRuns(XMP_IO* fileRef, XMP_Uns64 fileLength, XMP_Uns64 oldOffset, XMP_Uns64 oldSize,
                     std::vector<FreeRun>* runs);

bool IsRecognizedBoxType(XMP_Uns32 boxType);

// Reads the header at start and answers where the next box starts (never beyond limit). With
// throwErrors a malformed size throws; without it the damage shows as a short header or
// clipped content, so that a walker stops cleanly.
const XMP_Uns8* GetBoxInfo(const XMP_Uns8* boxPtr, const XMP_Uns8* boxLimit,
                           ISOMedia_BoxHeader* info, bool throwErrors = false);
// The same over a stream. Afterwards the stream stands just after the header.
XMP_Uns64 GetBoxInfo(XMP_IO* fileRef, XMP_Uns64 boxOffset, XMP_Uns64 boxLimit,
                     ISOMedia_BoxHeader* info, bool doSeek = true, bool throwErrors = false);

}  // namespace ISOMedia
