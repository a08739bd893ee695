// Format codes, option bits and the packet descriptor of the XMP file framework: what its clients
// and its format handlers name without needing a file object.
#pragma once

#include "xmpcore/XMP_Const.hpp"

// Four ASCII characters, the first in the most significant byte, so that the numeric order of
// codes is the order of their texts.
using XMP_FileFormat = XMP_Uns32;

constexpr XMP_FileFormat MakeFileFormat(const char (&text)[5]) {
  return (XMP_FileFormat(XMP_Uns8(text[0])) << 24) | (XMP_FileFormat(XMP_Uns8(text[1])) << 16) |
         (XMP_FileFormat(XMP_Uns8(text[2])) << 8) | XMP_FileFormat(XMP_Uns8(text[3]));
}

inline constexpr XMP_FileFormat kXMP_UnknownFile = MakeFileFormat("    ");
inline constexpr XMP_FileFormat kXMP_PDFFile = MakeFileFormat("PDF ");
inline constexpr XMP_FileFormat kXMP_PostScriptFile = MakeFileFormat("PS  ");
inline constexpr XMP_FileFormat kXMP_EPSFile = MakeFileFormat("EPS ");
inline constexpr XMP_FileFormat kXMP_JPEGFile = MakeFileFormat("JPEG");
inline constexpr XMP_FileFormat kXMP_JPEG2KFile = MakeFileFormat("JPX ");
inline constexpr XMP_FileFormat kXMP_TIFFFile = MakeFileFormat("TIFF");
inline constexpr XMP_FileFormat kXMP_GIFFile = MakeFileFormat("GIF ");
inline constexpr XMP_FileFormat kXMP_PNGFile = MakeFileFormat("PNG ");
inline constexpr XMP_FileFormat kXMP_SWFFile = MakeFileFormat("SWF ");
inline constexpr XMP_FileFormat kXMP_FLVFile = MakeFileFormat("FLV ");
inline constexpr XMP_FileFormat kXMP_AIFFFile = MakeFileFormat("AIFF");
inline constexpr XMP_FileFormat kXMP_MOVFile = MakeFileFormat("MOV ");
inline constexpr XMP_FileFormat kXMP_AVIFile = MakeFileFormat("AVI ");
inline constexpr XMP_FileFormat kXMP_CINFile = MakeFileFormat("CIN ");
inline constexpr XMP_FileFormat kXMP_WAVFile = MakeFileFormat("WAV ");
inline constexpr XMP_FileFormat kXMP_MP3File = MakeFileFormat("MP3 ");
inline constexpr XMP_FileFormat kXMP_MPEG4File = MakeFileFormat("MP4 ");
inline constexpr XMP_FileFormat kXMP_WMAVFile = MakeFileFormat("WMAV");
inline constexpr XMP_FileFormat kXMP_MXFFile = MakeFileFormat("MXF ");
inline constexpr XMP_FileFormat kXMP_REDFile = MakeFileFormat("RED ");
inline constexpr XMP_FileFormat kXMP_MPEGFile = MakeFileFormat("MPEG");
inline constexpr XMP_FileFormat kXMP_MPEG2File = MakeFileFormat("MP2 ");
inline constexpr XMP_FileFormat kXMP_HEIFFile = MakeFileFormat("HEIF");
inline constexpr XMP_FileFormat kXMP_HTMLFile = MakeFileFormat("HTML");
inline constexpr XMP_FileFormat kXMP_XMLFile = MakeFileFormat("XML ");
inline constexpr XMP_FileFormat kXMP_TextFile = MakeFileFormat("text");
inline constexpr XMP_FileFormat kXMP_SVGFile = MakeFileFormat("SVG ");
inline constexpr XMP_FileFormat kXMP_TVDFile = MakeFileFormat("TVD ");
inline constexpr XMP_FileFormat kXMP_UCFFile = MakeFileFormat("UCF ");
inline constexpr XMP_FileFormat kXMP_LorvemarkFile = MakeFileFormat("LVMD");
inline constexpr XMP_FileFormat kXMP_P2File = MakeFileFormat("P2  ");
inline constexpr XMP_FileFormat kXMP_SonyHDVFile = MakeFileFormat("SHDV");
inline constexpr XMP_FileFormat kXMP_XDCAM_FAMFile = MakeFileFormat("XDCF");
inline constexpr XMP_FileFormat kXMP_XDCAM_SAMFile = MakeFileFormat("XDCS");
inline constexpr XMP_FileFormat kXMP_XDCAM_EXFile = MakeFileFormat("XDCX");

// Start-up options.
enum : XMP_OptionBits {
  kXMPFiles_SkipLocalText = 0x00000002UL,
};

// Open flags.
enum : XMP_OptionBits {
  kXMPFiles_OpenForRead = 0x00000001UL,
  OpenForUpdate = 0x00000002UL,
  kXMPFiles_XMPOnly = 0x00000004UL,
  kXMPFiles_UseGivenHandler = 0x00000008UL,  // cleared before the flags are used
  kXMPFiles_StrictFormat = 0x00000010UL,
  kXMPFiles_RequireSmartHandler = 0x00000020UL,
  kXMPFiles_ForcePacketScan = 0x00000040UL,
  kXMPFiles_LimitPacketScan = 0x00000080UL,
  kXMPFiles_TolerateDamage = 0x00000100UL,
  OptimizeFileLayout = 0x00000200UL,  // requires OpenForUpdate
  // With OpenForUpdate, for CloseFileInto alone: the file itself is opened only for reading and
  // takes no lock, so nothing done through this object can write it.
  kXMPFiles_OpenForCopy = 0x00000400UL,
};

// Close flags.
enum : XMP_OptionBits {
  kXMPFiles_SafeUpdate = 0x00000001UL,
};

// What a handler can do; the handler's flags and those of its registration.
enum : XMP_OptionBits {
  kXMPFiles_CanInjectXMP = 0x00000001UL,
  kXMPFiles_CanExpand = 0x00000002UL,
  kXMPFiles_CanRewrite = 0x00000004UL,
  kXMPFiles_PrefersInPlace = 0x00000008UL,
  kXMPFiles_CanReconcile = 0x00000010UL,
  kXMPFiles_AllowsOnlyXMP = 0x00000020UL,
  kXMPFiles_ReturnsRawPacket = 0x00000040UL,
  kXMPFiles_HandlerOwnsFile = 0x00000100UL,
  kXMPFiles_AllowsSafeUpdate = 0x00000200UL,
  kXMPFiles_NeedsReadOnlyPacket = 0x00000400UL,
  kXMPFiles_UsesSidecarXMP = 0x00000800UL,
  kXMPFiles_FolderBasedFormat = 0x00001000UL,
  kXMPFiles_ReportsProgress = 0x00002000UL,
  kXMPFiles_NeedsPreloading = 0x00004000UL,
  // The handler reads its file until its metadata is processed, so a read-only open keeps the
  // file open until then.
  kXMPFiles_KeepsFileUntilProcessed = 0x00010000UL,
};

// Character forms of a packet; the numbers of the encoding options of serialisation.
enum : XMP_Uns8 {
  kXMP_Char8Bit = 0,
  kXMP_CharUnknown = 1,
  kXMP_Char16BitBig = 2,
  kXMP_Char16BitLittle = 3,
  kXMP_Char32BitBig = 4,
  kXMP_Char32BitLittle = 5,
};

// Where a packet lies in its file and what it looks like.
struct PacketDescriptor {
  XMP_Int64 offset = -1;  // -1: none or unknown
  XMP_Int32 length = -1;  // -1: none or unknown
  XMP_Int32 padSize = 0;  // bytes between the end of the XMP and the trailer
  XMP_Uns8 charForm = kXMP_Char8Bit;
  bool writeable = false;
  bool hasWrapper = false;
  XMP_Uns8 reserved = 0;
};
