// TIFF, Exif and GPS tags to and from XMP: the mapping tables, the dates, and the order in which
// the table and the coded rules run.
#include <algorithm>
#include <cstdio>
#include <cstring>
#include <string>
#include <tuple>

#include "XMPFiles/FormatSupport/LegacyText.hpp"
#include "XMPFiles/FormatSupport/ReconcileLegacy.hpp"
#include "XMPFiles/FormatSupport/ReconcileTIFF_Coded.hpp"
#include "xmpcore/XMPUtils.hpp"

namespace {

using namespace LegacyPhoto;

// ------------------------------------------------------------------------------------------------
// The mapping tables

constexpr XMP_Uns16 kTIFF_ShortOrLongType = 0;
// The import compares a row's count with 1 and with nothing else, so rows with this or any larger
// count accept whatever number of values the file's tag holds.
constexpr XMP_Uns32 kAnyCount = 0;

enum : XMP_Uns32 {
  kExport_Never = 0,       // imported only
  kExport_Always = 1,      // the tag goes when the property does
  kExport_NoDelete = 2,    // the tag stays when the property goes
  kExport_InjectOnly = 3,  // written only when the file lacks the tag
};

// One row ties a tag to one property. ImportTableTags and ExportTableTags walk a table until the
// row with tag 0xFFFF, so every table must end with that row. New tags with a plain one-to-one
// mapping need a row and nothing else; a tag that needs its own code gets an empty name here and a
// step in ImportExif and ExportExif.
struct TIFF_MappingToXMP {
  XMP_Uns16 tag;
  // The type the export writes. The import also accepts other types of the same TypeClass, because
  // files do not keep strictly to the declared one.
  XMP_Uns16 type;
  // A count of 1 makes the row a single value and makes the import refuse tags with any other
  // count. A larger count makes the property an ordered array, unless the type is ASCII, where the
  // count is in bytes.
  XMP_Uns32 count;
  XMP_Uns32 exportMode;
  XMP_StringPtr ns;
  XMP_StringPtr name;  // empty: a coded rule handles the tag
};

// Short aliases keep each table row on one line. SL is not a type found in files: it marks rows
// whose export picks SHORT or LONG by the size of the number.
constexpr XMP_Uns16 S = kTIFF_ShortType;
constexpr XMP_Uns16 L = kTIFF_LongType;
constexpr XMP_Uns16 SL = kTIFF_ShortOrLongType;
constexpr XMP_Uns16 R = kTIFF_RationalType;
constexpr XMP_Uns16 SR = kTIFF_SRationalType;
constexpr XMP_Uns16 A = kTIFF_ASCIIType;
constexpr XMP_Uns16 U = kTIFF_UndefinedType;
constexpr XMP_Uns16 B = kTIFF_ByteType;
constexpr XMP_Uns32 N = kAnyCount;

constexpr XMP_StringPtr kTIFF = kXMP_NS_TIFF;
constexpr XMP_StringPtr kEXIF = kXMP_NS_EXIF;
constexpr XMP_StringPtr kEXEX = kXMP_NS_ExifEX;

// Rows that describe the pixels, such as the image size or the bits per sample, are imported but
// not exported, since they must agree with the image data and not with the metadata. Resolution
// and orientation can be changed through the XMP, but survive when the property is missing.
const TIFF_MappingToXMP kPrimaryIFDMappings[] = {
    {256, SL, 1, kExport_Never, kTIFF, "ImageWidth"},
    {257, SL, 1, kExport_Never, kTIFF, "ImageLength"},
    {258, S, 3, kExport_Never, kTIFF, "BitsPerSample"},
    {259, S, 1, kExport_Never, kTIFF, "Compression"},
    {262, S, 1, kExport_Never, kTIFF, "PhotometricInterpretation"},
    {274, S, 1, kExport_NoDelete, kTIFF, "Orientation"},
    {277, S, 1, kExport_Never, kTIFF, "SamplesPerPixel"},
    {284, S, 1, kExport_Never, kTIFF, "PlanarConfiguration"},
    {529, R, 3, kExport_Never, kTIFF, "YCbCrCoefficients"},
    {530, S, 2, kExport_Never, kTIFF, "YCbCrSubSampling"},
    {282, R, 1, kExport_NoDelete, kTIFF, "XResolution"},
    {283, R, 1, kExport_NoDelete, kTIFF, "YResolution"},
    {296, S, 1, kExport_NoDelete, kTIFF, "ResolutionUnit"},
    {301, S, 768, kExport_Never, kTIFF, "TransferFunction"},
    {318, R, 2, kExport_Never, kTIFF, "WhitePoint"},
    {319, R, 6, kExport_Never, kTIFF, "PrimaryChromaticities"},
    {531, S, 1, kExport_Never, kTIFF, "YCbCrPositioning"},
    {532, R, 6, kExport_Never, kTIFF, "ReferenceBlackWhite"},
    {306, A, 20, kExport_Always, kTIFF, ""},
    {270, A, N, kExport_Always, kTIFF, ""},
    {271, A, N, kExport_InjectOnly, kTIFF, "Make"},
    {272, A, N, kExport_InjectOnly, kTIFF, "Model"},
    {305, A, N, kExport_Always, kTIFF, "Software"},
    {315, A, N, kExport_Always, kTIFF, ""},
    {33432, A, N, kExport_Always, kTIFF, ""},
    {0xFFFF, 0, 0, 0, nullptr, nullptr},
};

// Most rows are inject-only: what the camera recorded stays, and the XMP merely fills gaps.
// UNDEFINED tags have empty names throughout, because their bytes have no general reading and the
// table code refuses that type.
const TIFF_MappingToXMP kExifIFDMappings[] = {
    {36864, U, 4, kExport_InjectOnly, kEXIF, ""},
    {40960, U, 4, kExport_Never, kEXIF, ""},
    {40961, S, 1, kExport_InjectOnly, kEXIF, "ColorSpace"},
    {42240, R, 1, kExport_InjectOnly, kEXEX, "Gamma"},
    {37121, U, 4, kExport_InjectOnly, kEXIF, ""},
    {37122, R, 1, kExport_InjectOnly, kEXIF, "CompressedBitsPerPixel"},
    {40962, SL, 1, kExport_InjectOnly, kEXIF, "PixelXDimension"},
    {40963, SL, 1, kExport_InjectOnly, kEXIF, "PixelYDimension"},
    {37510, U, N, kExport_Always, kEXIF, ""},
    {40964, A, N, kExport_Always, kEXIF, "RelatedSoundFile"},
    {36867, A, 20, kExport_Always, kEXIF, ""},
    {36868, A, 20, kExport_Always, kEXIF, ""},
    {36880, A, 7, kExport_Always, kEXIF, ""},
    {36881, A, 7, kExport_Always, kEXIF, ""},
    {36882, A, 7, kExport_Always, kEXIF, ""},
    {42016, A, 33, kExport_InjectOnly, kEXIF, "ImageUniqueID"},
    {42032, A, N, kExport_InjectOnly, kEXEX, "CameraOwnerName"},
    {42033, A, N, kExport_InjectOnly, kEXEX, "BodySerialNumber"},
    {42034, R, 4, kExport_InjectOnly, kEXEX, "LensSpecification"},
    {42035, A, N, kExport_InjectOnly, kEXEX, "LensMake"},
    {42036, A, N, kExport_InjectOnly, kEXEX, "LensModel"},
    {42037, A, N, kExport_InjectOnly, kEXEX, "LensSerialNumber"},
    {33434, R, 1, kExport_InjectOnly, kEXIF, "ExposureTime"},
    {33437, R, 1, kExport_InjectOnly, kEXIF, "FNumber"},
    {34850, S, 1, kExport_InjectOnly, kEXIF, "ExposureProgram"},
    {34852, A, N, kExport_InjectOnly, kEXIF, "SpectralSensitivity"},
    {34855, S, 1, kExport_InjectOnly, kEXIF, ""},
    {34856, U, N, kExport_Never, kEXIF, ""},
    {34864, S, 1, kExport_InjectOnly, kEXIF, ""},
    {34865, L, 1, kExport_InjectOnly, kEXIF, ""},
    {34866, L, 1, kExport_InjectOnly, kEXIF, ""},
    {34867, L, 1, kExport_InjectOnly, kEXIF, ""},
    {34868, L, 1, kExport_InjectOnly, kEXIF, ""},
    {34869, L, 1, kExport_InjectOnly, kEXIF, ""},
    {37377, SR, 1, kExport_InjectOnly, kEXIF, "ShutterSpeedValue"},
    {37378, R, 1, kExport_InjectOnly, kEXIF, "ApertureValue"},
    {37379, SR, 1, kExport_InjectOnly, kEXIF, "BrightnessValue"},
    {37380, SR, 1, kExport_InjectOnly, kEXIF, "ExposureBiasValue"},
    {37381, R, 1, kExport_InjectOnly, kEXIF, "MaxApertureValue"},
    {37382, R, 1, kExport_InjectOnly, kEXIF, "SubjectDistance"},
    {37383, S, 1, kExport_InjectOnly, kEXIF, "MeteringMode"},
    {37384, S, 1, kExport_InjectOnly, kEXIF, "LightSource"},
    {37385, S, 1, kExport_InjectOnly, kEXIF, ""},
    {37386, R, 1, kExport_InjectOnly, kEXIF, "FocalLength"},
    {37396, S, N, kExport_Never, kEXIF, "SubjectArea"},
    {41483, R, 1, kExport_InjectOnly, kEXIF, "FlashEnergy"},
    {41484, U, N, kExport_InjectOnly, kEXIF, ""},
    {41486, R, 1, kExport_InjectOnly, kEXIF, "FocalPlaneXResolution"},
    {41487, R, 1, kExport_InjectOnly, kEXIF, "FocalPlaneYResolution"},
    {41488, S, 1, kExport_InjectOnly, kEXIF, "FocalPlaneResolutionUnit"},
    {41492, S, 2, kExport_Never, kEXIF, "SubjectLocation"},
    {41493, R, 1, kExport_InjectOnly, kEXIF, "ExposureIndex"},
    {41495, S, 1, kExport_InjectOnly, kEXIF, "SensingMethod"},
    {41728, U, 1, kExport_InjectOnly, kEXIF, ""},
    {41729, U, 1, kExport_InjectOnly, kEXIF, ""},
    {41730, U, N, kExport_InjectOnly, kEXIF, ""},
    {41985, S, 1, kExport_Never, kEXIF, "CustomRendered"},
    {41986, S, 1, kExport_InjectOnly, kEXIF, "ExposureMode"},
    {41987, S, 1, kExport_InjectOnly, kEXIF, "WhiteBalance"},
    {41988, R, 1, kExport_InjectOnly, kEXIF, "DigitalZoomRatio"},
    {41989, S, 1, kExport_InjectOnly, kEXIF, "FocalLengthIn35mmFilm"},
    {41990, S, 1, kExport_InjectOnly, kEXIF, "SceneCaptureType"},
    {41991, S, 1, kExport_InjectOnly, kEXIF, "GainControl"},
    {41992, S, 1, kExport_InjectOnly, kEXIF, "Contrast"},
    {41993, S, 1, kExport_InjectOnly, kEXIF, "Saturation"},
    {41994, S, 1, kExport_InjectOnly, kEXIF, "Sharpness"},
    {41995, U, N, kExport_InjectOnly, kEXIF, ""},
    {41996, S, 1, kExport_InjectOnly, kEXIF, "SubjectDistanceRange"},
    {0xFFFF, 0, 0, 0, nullptr, nullptr},
};

// Tags 5 and 6, the altitude and its reference, are ordinary rows, but ImportExif and ExportExif
// correct them after the table has run when the stored numbers turn out to be negative.
const TIFF_MappingToXMP kGPSInfoIFDMappings[] = {
    {0, B, 4, kExport_InjectOnly, kEXIF, ""},
    {2, R, 3, kExport_Always, kEXIF, ""},
    {4, R, 3, kExport_Always, kEXIF, ""},
    {5, B, 1, kExport_Always, kEXIF, "GPSAltitudeRef"},
    {6, R, 1, kExport_Always, kEXIF, "GPSAltitude"},
    {7, R, 3, kExport_Always, kEXIF, ""},
    {8, A, N, kExport_InjectOnly, kEXIF, "GPSSatellites"},
    {9, A, 2, kExport_InjectOnly, kEXIF, "GPSStatus"},
    {10, A, 2, kExport_InjectOnly, kEXIF, "GPSMeasureMode"},
    {11, R, 1, kExport_InjectOnly, kEXIF, "GPSDOP"},
    {12, A, 2, kExport_InjectOnly, kEXIF, "GPSSpeedRef"},
    {13, R, 1, kExport_InjectOnly, kEXIF, "GPSSpeed"},
    {14, A, 2, kExport_InjectOnly, kEXIF, "GPSTrackRef"},
    {15, R, 1, kExport_InjectOnly, kEXIF, "GPSTrack"},
    {16, A, 2, kExport_InjectOnly, kEXIF, "GPSImgDirectionRef"},
    {17, R, 1, kExport_InjectOnly, kEXIF, "GPSImgDirection"},
    {18, A, N, kExport_InjectOnly, kEXIF, "GPSMapDatum"},
    {20, R, 3, kExport_InjectOnly, kEXIF, ""},
    {22, R, 3, kExport_InjectOnly, kEXIF, ""},
    {23, A, 2, kExport_InjectOnly, kEXIF, "GPSDestBearingRef"},
    {24, R, 1, kExport_InjectOnly, kEXIF, "GPSDestBearing"},
    {25, A, 2, kExport_InjectOnly, kEXIF, "GPSDestDistanceRef"},
    {26, R, 1, kExport_InjectOnly, kEXIF, "GPSDestDistance"},
    {27, U, N, kExport_InjectOnly, kEXIF, ""},
    {28, U, N, kExport_InjectOnly, kEXIF, ""},
    {30, S, 1, kExport_InjectOnly, kEXIF, "GPSDifferential"},
    {31, R, 1, kExport_InjectOnly, kEXEX, "GPSHPositioningError"},
    {0xFFFF, 0, 0, 0, nullptr, nullptr},
};

// The throw for an unknown IFD happens outside the Swallow of the table loops, so a wrong argument
// reaches the caller instead of being ignored like a bad value.
const TIFF_MappingToXMP* MappingsOf(XMP_Uns8 ifd) {
  switch (ifd) {
    case kTIFF_PrimaryIFD:
      return kPrimaryIFDMappings;
    case kTIFF_ExifIFD:
      return kExifIFDMappings;
    case kTIFF_GPSInfoIFD:
      return kGPSInfoIFDMappings;
    default:
      throw XMP_Error(kXMPErr_InternalFailure, "Invalid IFD for standard mappings");
  }
}

// An ASCII tag counts bytes, not values, so its row is one text whatever the count says. Tag 271
// with any count is single, while tag 258 with a count of 3 and tag 42034 with 4 are arrays.
bool IsSingleRow(const TIFF_MappingToXMP& row) {
  return row.count == 1 || row.type == kTIFF_ASCIIType;
}

// Integer, rational and floating types stand in for one another; ASCII and UNDEFINED for none.
int TypeClass(XMP_Uns16 type) {
  // Substitution works within a class, not across classes: a LONG is accepted where the row says
  // SHORT, both being class 1, but a SHORT is refused for a RATIONAL row, 1 against 2. Class 0
  // matches nothing, so those types must equal the row's type exactly.
  switch (type) {
    case kTIFF_ShortOrLongType:
    case kTIFF_ByteType:
    case kTIFF_ShortType:
    case kTIFF_LongType:
    case kTIFF_SByteType:
    case kTIFF_SShortType:
    case kTIFF_SLongType:
      return 1;
    case kTIFF_RationalType:
    case kTIFF_SRationalType:
      return 2;
    case kTIFF_FloatType:
    case kTIFF_DoubleType:
      return 3;
    default:
      return 0;
  }
}

// The XMP text of an ASCII value: NUL and space bytes at the end go; text that is not UTF-8 is
// taken in the local code page, or not at all when local text is skipped.
bool TextFromASCII(const char* bytes, size_t length, std::string* text) {
  while (length > 0 && (bytes[length - 1] == 0 || bytes[length - 1] == ' ')) --length;
  // A value made up of padding alone counts as no value, so callers write no empty property for
  // it.
  if (length == 0) return false;
  if (LegacyText::IsUTF8(bytes, length)) {
    text->assign(bytes, length);
  } else if (SkipLocalText) {
    return false;
  } else {
    LegacyText::LocalToUTF8(bytes, length, text);
  }
  return true;
}

// The text up to its first NUL, by the rule above.
bool SingleTextOf(const TIFF_TagRecord& info, std::string* text) {
  // The search for the NUL is bounded by valueLen, because a file may hold a text without its
  // terminator; the whole value is then taken. The bytes "AB", NUL, "CD" give "AB".
  const auto* bytes = static_cast<const char*>(info.valuePtr);
  const size_t length = std::find(bytes, bytes + info.valueLen, '\0') - bytes;
  return TextFromASCII(bytes, length, text);
}

// One value of a tag as XMP text, `index` counting values.
std::string ValueText(const TIFF_Manager& tiff, const TIFF_TagRecord& info, size_t index) {
  // The caller must have checked that the type is a known one, since it indexes the size table,
  // and that index is below the tag's count. For a RATIONAL of 8 bytes, index 2 starts at byte 16,
  // with its denominator at byte 20.
  const XMP_Uns8* at = Bytes(info) + index * kTIFF_TypeSizes[info.type];
  switch (info.type) {
    case kTIFF_ByteType:
      return std::to_string(at[0]);
    case kTIFF_SByteType:
      // The signed types go through a cast of the same width first, so that a byte of 0xFF comes
      // out as -1 and not as 255.
      return std::to_string(static_cast<XMP_Int8>(at[0]));
    case kTIFF_ShortType:
      return std::to_string(tiff.FetchU16(at));
    case kTIFF_SShortType:
      return std::to_string(static_cast<XMP_Int16>(tiff.FetchU16(at)));
    case kTIFF_LongType:
      return std::to_string(tiff.FetchU32(at));
    case kTIFF_SLongType:
      return std::to_string(static_cast<XMP_Int32>(tiff.FetchU32(at)));
    case kTIFF_RationalType:
      return RationalText(tiff.FetchU32(at), tiff.FetchU32(at + 4));
    case kTIFF_SRationalType:
      return SRationalText(static_cast<XMP_Int32>(tiff.FetchU32(at)),
                           static_cast<XMP_Int32>(tiff.FetchU32(at + 4)));
    // FLOAT and DOUBLE are the types meant to arrive here. ASCII is taken by the callers before
    // they ask for a value text, and UNDEFINED is dropped by ImportTableTags; anything else would
    // be read as eight bytes of a double.
    default: {
      std::string text;
      const double value = (info.type == kTIFF_FloatType) ? tiff.FetchF32(at) : tiff.FetchF64(at);
      XMPUtils::FloatToText(value, "", &text);
      return text;
    }
  }
}

// The type found in the file decides how the value is read, not the type of the row;
// ImportTableTags has already made sure that the two are compatible. An ASCII value that yields no
// text leaves the property as it was.
void ImportSingleValue(const TIFF_Manager& tiff, const TIFF_TagRecord& info, XMPMeta* xmp,
                       XMP_StringPtr ns, XMP_StringPtr prop) {
  if (info.type == kTIFF_ASCIIType) {
    std::string text;
    if (SingleTextOf(info, &text)) xmp->WriteProperty(ns, prop, text.c_str(), 0);
  } else if (info.type == kTIFF_FloatType) {
    xmp->WriteProperty_Float(ns, prop, tiff.FetchF32(info.valuePtr), 0);
  } else if (info.type == kTIFF_DoubleType) {
    xmp->WriteProperty_Float(ns, prop, tiff.FetchF64(info.valuePtr), 0);
  } else {
    xmp->WriteProperty(ns, prop, ValueText(tiff, info, 0).c_str(), 0);
  }
}

void ImportArrayValues(const TIFF_Manager& tiff, const TIFF_TagRecord& info, XMPMeta* xmp,
                       XMP_StringPtr ns, XMP_StringPtr prop) {
  if (info.type == kTIFF_ASCIIType) {
    std::string text;
    if (!TextFromASCII(static_cast<const char*>(info.valuePtr), info.valueLen, &text)) return;
    xmp->RemoveProperty(ns, prop);
    for (size_t start = 0; start <= text.size();) {
      const size_t end = std::min(text.find('\0', start), text.size());
      xmp->AddArrayItem(ns, prop, kXMP_PropArrayOrdered, text.substr(start, end - start).c_str(),
                        0);
      start = end + 1;
    }
    return;
  }
  // Items are appended, so the old array has to go first; otherwise importing over existing XMP
  // would double it. Three values of 8 in tag 258 leave exactly three items "8".
  xmp->RemoveProperty(ns, prop);
  // The number of items comes from the file's tag, not from the row, so a tag 258 with four values
  // gives four items.
  for (size_t index = 0; index < info.count; ++index) {
    xmp->AddArrayItem(ns, prop, kXMP_PropArrayOrdered, ValueText(tiff, info, index).c_str(), 0);
  }
}

// A value that the stream's bytes hold wholly; values of the memory reader are checked, every
// other manager owns or has loaded its values.
bool ValueLiesInStream(const TIFF_Manager& tiff, const TIFF_TagRecord& info) {
  // An empty value has no bytes to lie outside the stream and passes as well.
  if (!tiff.ValuesInStream() || info.valueLen == 0) return true;
  // The addresses are compared as integers because C++ gives no dependable order to pointers into
  // different objects, and the value pointer may lie outside the buffer.
  const auto base = reinterpret_cast<std::uintptr_t>(tiff.StreamBytes());
  const auto at = reinterpret_cast<std::uintptr_t>(info.valuePtr);
  // The order of the tests keeps the unsigned subtractions from wrapping: first the start is not
  // before the base, then the offset is within the length, then the rest is long enough. In a
  // stream of 100 bytes, a value of 8 bytes at offset 96 fails, as 4 bytes remain.
  return at >= base && at - base <= tiff.StreamLength() &&
         tiff.StreamLength() - (at - base) >= info.valueLen;
}

// Parses the whole text with a scanf format whose last conversion is "%c": a character after
// the number makes the parse fail.
template <typename... Out>
int Scan(const std::string& text, const char* format, Out*... out) {
  // Callers compare the result with the number of values they expect, which is how the extra
  // conversion is noticed. With "%lu%c", the text "12" returns 1, "12x" returns 2 and "x" returns
  // 0, so a test for 1 accepts just the first.
  char trailing = 0;
  return std::sscanf(text.c_str(), format, out..., &trailing);
}

// Writes the property in the row's declared type, whatever type a tag already in the file has. A
// number that cannot be parsed returns before any Put call and leaves the tag untouched.
void ExportSingleValue(const TIFF_MappingToXMP& row, TIFF_Manager* tiff, XMP_Uns8 ifd,
                       const std::string& value) {
  unsigned long number = 0;
  unsigned long denom = 1;
  long sNumber = 0;
  long sDenom = 1;
  switch (row.type) {
    case kTIFF_ShortOrLongType:
      if (Scan(value, "%lu%c", &number) != 1) return;
      // The smaller type is used where the number fits: 4000 is written as a SHORT, 70000 as a
      // LONG.
      if (number > 0xFFFF) {
        tiff->PutLongTag(ifd, row.tag, static_cast<XMP_Uns32>(number));
      } else {
        tiff->PutShortTag(ifd, row.tag, static_cast<XMP_Uns16>(number));
      }
      break;
    case kTIFF_ByteType: {
      unsigned short byte = 0;
      if (Scan(value, "%hu%c", &byte) != 1) return;
      tiff->PutByteTag(ifd, row.tag, static_cast<XMP_Uns8>(byte));
      break;
    }
    case kTIFF_ShortType:
      if (Scan(value, "%lu%c", &number) != 1) return;
      tiff->PutShortTag(ifd, row.tag, static_cast<XMP_Uns16>(number));
      break;
    case kTIFF_LongType:
      if (Scan(value, "%lu%c", &number) != 1) return;
      tiff->PutLongTag(ifd, row.tag, static_cast<XMP_Uns32>(number));
      break;
    case kTIFF_ASCIIType:
      // TIFF counts the terminating NUL of a text as part of the value, so "abc" has a count of 4.
      // The string's c_str supplies that fourth byte.
      tiff->PutTag(ifd, row.tag, kTIFF_ASCIIType, static_cast<XMP_Uns32>(value.size() + 1),
                   value.c_str());
      break;
    case kTIFF_RationalType: {
      // Both spellings of a rational are accepted: "1/60" fills two values, while a plain "7"
      // fills one and is written as 7/1.
      const int items = Scan(value, "%lu/%lu%c", &number, &denom);
      if (items != 1 && items != 2) return;
      if (items == 1) denom = 1;
      tiff->PutRationalTag(ifd, row.tag, static_cast<XMP_Uns32>(number),
                           static_cast<XMP_Uns32>(denom));
      break;
    }
    case kTIFF_SRationalType: {
      // The signed form, used by rows such as 37380, where "-1/3" is an ordinary value.
      const int items = Scan(value, "%ld/%ld%c", &sNumber, &sDenom);
      if (items != 1 && items != 2) return;
      if (items == 1) sDenom = 1;
      tiff->PutSRationalTag(ifd, row.tag, static_cast<XMP_Int32>(sNumber),
                            static_cast<XMP_Int32>(sDenom));
      break;
    }
    // UNDEFINED is the row type left over, and the tables give such rows no name, so
    // ExportTableTags does not bring them here.
    default:
      break;
  }
}

// Collects the items in a buffer and writes the tag in one call at the end. An error or an
// unreadable item on the way therefore leaves the file's tag as it was, not half replaced. Among
// the present rows, tag 42034 is the one that is exported as an array.
void ExportArrayValues(const TIFF_MappingToXMP& row, TIFF_Manager* tiff, XMP_Uns8 ifd,
                       const XMPMeta& xmp) {
  const XMP_Index itemCount = xmp.ArrayItemCount(row.ns, row.name);
  // An array without items is treated like a missing value, since a tag needs at least one.
  if (itemCount == 0) return tiff->RemoveTag(ifd, row.tag);
  const auto itemPath = [&](XMP_Index index) {
    XMP_VarString path;
    XMPUtils::MakeArrayItemPath(row.ns, row.name, index, &path);
    return path;
  };

  std::vector<XMP_Uns8> values;
  if (row.type == kTIFF_ShortType) {
    // XMP items count from 1 and buffer positions from 0, hence the index - 1 below. A SHORT takes
    // 2 bytes, so item 3 goes to bytes 4 and 5.
    values.resize(2 * static_cast<size_t>(itemCount));
    for (XMP_Index index = 1; index <= itemCount; ++index) {
      XMP_Int32 number = 0;
      xmp.ReadProperty_Int(row.ns, itemPath(index).c_str(), &number, nullptr);
      tiff->StoreU16(static_cast<XMP_Uns16>(number), &values[2 * (index - 1)]);
    }
  } else if (row.type == kTIFF_RationalType) {
    // Eight bytes for each item, the numerator in the first four: item 2 has its numerator at byte
    // 8 and its denominator at byte 12.
    values.resize(8 * static_cast<size_t>(itemCount));
    for (XMP_Index index = 1; index <= itemCount; ++index) {
      bool found = false;
      const std::string item = ReadText(xmp, row.ns, itemPath(index), &found);
      unsigned long number = 0;
      unsigned long denom = 1;
      const int items = Scan(item, "%lu/%lu%c", &number, &denom);
      // One item that is no rational gives up the whole array, because leaving it out would shift
      // the meaning of the items after it.
      if (items != 1 && items != 2) return;
      if (items == 1) denom = 1;
      tiff->StoreU32(static_cast<XMP_Uns32>(number), &values[8 * (index - 1)]);
      tiff->StoreU32(static_cast<XMP_Uns32>(denom), &values[8 * (index - 1) + 4]);
    }
  } else {
    return;
  }
  // The numbers were stored through the manager's own StoreU16 and StoreU32, so that the buffer
  // can be handed over as raw bytes.
  tiff->PutTag(ifd, row.tag, row.type, static_cast<XMP_Uns32>(itemCount), values.data());
}

// ------------------------------------------------------------------------------------------------
// Dates

struct DateCompanions {
  // Both companions are looked up in the Exif IFD, even those of tag 306, which itself lies in IFD
  // 0.
  XMP_Uns16 subSecTime;
  XMP_Uns16 offsetTime;
};

DateCompanions CompanionsOf(XMP_Uns16 dateID) {
  switch (dateID) {
    case kTIFF_DateTime:
      return {kTIFF_SubSecTime, kTIFF_OffsetTime};
    case kTIFF_DateTimeOriginal:
      return {kTIFF_SubSecTimeOriginal, kTIFF_OffsetTimeOriginal};
    // Stands for tag 36868, the third date. Any other ID would also land here, so callers must
    // pass one of the three.
    default:
      return {kTIFF_SubSecTimeDigitized, kTIFF_OffsetTimeDigitized};
  }
}

// Turns the engine's exception for text that is no date into a result that can be tested. After
// false, the record must not be used.
bool DateOf(const std::string& text, DateTimeRecord* date) {
  try {
    XMPUtils::TextToDate(text.c_str(), date);
    return true;
  } catch (const XMP_Error&) {
    return false;
  }
}

// The flags and the zone take part, so this asks whether two records are written the same, not
// whether they mean the same instant: 10:00 UTC and 11:00 at +01:00 differ, and so do a bare date
// and that date with a time.
bool SameDate(const DateTimeRecord& a, const DateTimeRecord& b) {
  const auto fields = [](const DateTimeRecord& d) {
    return std::tuple(d.year, d.month, d.day, d.hour, d.minute, d.second, d.nanoSecond, d.hasDate,
                      d.hasTime, d.hasTimeZone, d.tzSign, d.tzHour, d.tzMinute);
  };
  return fields(a) == fields(b);
}

}  // namespace

namespace LegacyPhoto {

// ------------------------------------------------------------------------------------------------
// Tables

void ImportTableTags(XMP_Uns8 ifd, const TIFF_Manager& tiff, XMPMeta* xmp) {
  // Tags missing from the file leave their properties alone; a tag that passes the checks
  // overwrites what the XMP held.
  for (const TIFF_MappingToXMP* row = MappingsOf(ifd); row->tag != 0xFFFF; ++row) {
    if (*row->name == 0) continue;
    TIFF_TagRecord info;
    if (!tiff.LookupTag(ifd, row->tag, &info) || info.valuePtr == nullptr) continue;
    // The value is checked against the stream before anything reads it, since in the memory reader
    // a damaged offset can point past the end of the data.
    if (!ValueLiesInStream(tiff, info)) continue;
    // The type must be known before ValueText uses it as an index into the size table.
    if (info.type == kTIFF_UndefinedType || !IsKnownTIFFType(info.type)) continue;
    // Equal types pass at once; different ones need a common class other than 0. A BYTE in tag 256
    // is accepted, an ASCII text there is not.
    if (info.type != row->type &&
        (TypeClass(info.type) == 0 || TypeClass(info.type) != TypeClass(row->type))) {
      continue;
    }
    // A property of one value cannot say which of several was meant, so an Orientation tag with
    // two values is ignored.
    if (row->count == 1 && info.count != 1) continue;
    // The Swallow encloses one row, so a value the engine refuses costs that property and not the
    // rows after it.
    Swallow([&] {
      if (IsSingleRow(*row)) {
        ImportSingleValue(tiff, info, xmp, row->ns, row->name);
      } else {
        ImportArrayValues(tiff, info, xmp, row->ns, row->name);
      }
    });
  }
}

void ExportTableTags(XMP_Uns8 ifd, TIFF_Manager* tiff, const XMPMeta& xmp) {
  for (const TIFF_MappingToXMP* row = MappingsOf(ifd); row->tag != 0xFFFF; ++row) {
    if (row->exportMode == kExport_Never || *row->name == 0) continue;
    Swallow([&] {
      TIFF_TagRecord info;
      const bool haveTag = tiff->LookupTag(ifd, row->tag, &info);
      // The file's own value wins for these rows, and the XMP is not even read.
      if (row->exportMode == kExport_InjectOnly && haveTag) return;
      bool found = false;
      XMP_OptionBits options = 0;
      const std::string value = ReadText(xmp, row->ns, row->name, &found, &options);
      if (!found) {
        // Inject-only rows with a tag have already returned, so the choice left is between rows
        // whose tag follows the property and rows that keep it: a deleted Software property
        // removes tag 305, a deleted Orientation leaves tag 274.
        if (haveTag && row->exportMode == kExport_Always) tiff->RemoveTag(ifd, row->tag);
        return;
      }
      // An existing tag of type UNDEFINED was not imported, so the property does not stem from it,
      // and it is not replaced.
      if (haveTag && info.type == kTIFF_UndefinedType) return;
      if (IsSingleRow(*row)) {
        // The shape of the property has to suit the row. A structure or array where one value
        // belongs, or a simple value where an array belongs, is passed over and the tag stays.
        if ((options & kXMP_PropCompositeBits) == 0) ExportSingleValue(*row, tiff, ifd, value);
      } else if (options & kXMP_PropValueIsArrayNode) {
        ExportArrayValues(*row, tiff, ifd, xmp);
      }
    });
  }
}

// ------------------------------------------------------------------------------------------------
// Dates

void ImportTIFFDate(const TIFF_Manager& tiff, const TIFF_TagRecord& dateInfo, XMPMeta* xmp,
                    XMP_StringPtr xmpNS, XMP_StringPtr xmpProp) {
  // Twenty bytes are the 19 characters of "2021:06:05 14:30:00" and the NUL. The fixed count also
  // makes the fixed positions read below lie inside the value.
  if (dateInfo.type != kTIFF_ASCIIType || dateInfo.count != 20 || dateInfo.valuePtr == nullptr) {
    return;
  }
  const auto* text = static_cast<const char*>(dateInfo.valuePtr);
  if (text[4] != ':' || text[7] != ':' || text[10] != ' ' || text[13] != ':' || text[16] != ':') {
    return;
  }
  DateTimeRecord date;
  date.year = DigitsAt(text, 0, 4);
  date.month = DigitsAt(text, 5, 2);
  date.day = DigitsAt(text, 8, 2);
  date.hour = DigitsAt(text, 11, 2);
  date.minute = DigitsAt(text, 14, 2);
  date.second = DigitsAt(text, 17, 2);
  // Fields that are all zero stand for an absent part. "2021:06:05 00:00:00" thus imports as a
  // bare date, and ExportTIFFDate relies on seeing the same result when it compares.
  date.hasDate = date.year != 0 || date.month != 0 || date.day != 0;
  date.hasTime = date.hour != 0 || date.minute != 0 || date.second != 0;

  const DateCompanions companions = CompanionsOf(dateInfo.id);
  TIFF_TagRecord subSec;
  if (TagOf(tiff, kTIFF_ExifIFD, companions.subSecTime, kTIFF_ASCIIType, 1, &subSec)) {
    const auto* digits = static_cast<const char*>(subSec.valuePtr);
    // Nine digits are nanoseconds; more say nothing finer.
    size_t count = 0;
    XMP_Int32 fraction = 0;
    // Stops at the first character that is no digit, which covers the NUL and padding, and at
    // valueLen if there is neither. Nine digits also keep the number within 32 bits.
    while (count < subSec.valueLen && count < 9 && digits[count] >= '0' && digits[count] <= '9') {
      fraction = fraction * 10 + (digits[count] - '0');
      ++count;
    }
    // Pads the digits to nanoseconds, as they are a decimal fraction: "25" is read as 25 and
    // multiplied by ten seven times, giving 250000000, a quarter of a second.
    for (size_t scale = count; scale < 9 && count != 0; ++scale) fraction *= 10;
    // A fraction proves that there is a time even when hour, minute and second are zero, so
    // midnight with a fraction keeps its time.
    if (fraction != 0) {
      date.nanoSecond = fraction;
      date.hasTime = true;
    }
  }

  TIFF_TagRecord offset;
  // The offset tags came with Exif 2.31, so in a file of an older version they are not trusted to
  // mean a zone. Seven bytes are "+02:00" and its NUL.
  if (ExifVersionAtLeast(tiff, "0231") &&
      TagOf(tiff, kTIFF_ExifIFD, companions.offsetTime, kTIFF_ASCIIType, 7, &offset) &&
      offset.count == 7) {
    const auto* zone = static_cast<const char*>(offset.valuePtr);
    if ((zone[0] == '+' || zone[0] == '-') && zone[3] == ':') {
      // The sign is kept apart from the numbers, which stay positive: "-05:30" becomes west, 5
      // hours, 30 minutes.
      date.tzSign = (zone[0] == '-') ? kXMP_TimeWestOfUTC : kXMP_TimeEastOfUTC;
      date.tzHour = DigitsAt(zone, 1, 2);
      date.tzMinute = DigitsAt(zone, 4, 2);
      date.hasTimeZone = true;
    }
  }
  Swallow([&] { xmp->WriteProperty_Date(xmpNS, xmpProp, date, 0); });
}

void ExportTIFFDate(const XMPMeta& xmp, XMP_StringPtr xmpNS, XMP_StringPtr xmpProp,
                    TIFF_Manager* tiff, XMP_Uns16 dateID) {
  const XMP_Uns8 ifd = (dateID == kTIFF_DateTime) ? kTIFF_PrimaryIFD : kTIFF_ExifIFD;
  const DateCompanions companions = CompanionsOf(dateID);
  bool found = false;
  const std::string value = ReadText(xmp, xmpNS, xmpProp, &found);
  // The companions go together with the date, since a fraction or an offset left behind would
  // attach itself to whatever date is written later.
  if (!found) {
    tiff->RemoveTag(ifd, dateID);
    tiff->RemoveTag(kTIFF_ExifIFD, companions.subSecTime);
    tiff->RemoveTag(kTIFF_ExifIFD, companions.offsetTime);
    return;
  }
  DateTimeRecord date;
  // A property that is no date is not taken for a deleted one; the tags stay.
  if (!DateOf(value, &date)) return;
  // A date that is still what the import made of the tags leaves them as they are: the import
  // drops zero seconds and the companions' own spelling, which the tags keep.
  TIFF_TagRecord dateInfo;
  if (tiff->LookupTag(ifd, dateID, &dateInfo)) {
    // Runs the real import into a scratch object, so the comparison follows every rule of
    // ImportTIFFDate without restating it. For a tag "2021:06:05 00:00:00" and the XMP date
    // 2021-06-05 both records agree and the tag keeps its zeros, where a rewrite would blank them.
    XMPMeta imported;
    ImportTIFFDate(*tiff, dateInfo, &imported, xmpNS, xmpProp);
    bool wasImported = false;
    DateTimeRecord fromTags;
    // wasImported is set by the ReadText inside the first operand, so it has to be tested after
    // it. It is false when the import rejected the tag, and the tag is then rewritten.
    if (DateOf(ReadText(imported, xmpNS, xmpProp, &wasImported), &fromTags) && wasImported &&
        SameDate(date, fromTags)) {
      return;
    }
  }

  // The buffer is longer than the tag so that snprintf can report the full length; year 12345
  // gives 20 characters instead of 19 and the export stops with the tags unchanged.
  char text[64];
  // Only a four-digit year makes the twenty bytes the tag has.
  if (std::snprintf(text, sizeof(text), "%04d:%02d:%02d %02d:%02d:%02d", date.year, date.month,
                    date.day, date.hour, date.minute, date.second) != 19) {
    return;
  }
  // What the XMP text did not carry is left blank. A time is written whole: XMP leaves out
  // seconds that are zero, and a time without them is no valid tag.
  const auto blank = [&](size_t from, size_t count) { std::memset(text + from, ' ', count); };
  // The separators stay in place when fields are blanked, so the tag keeps its length and layout
  // for readers that go by position.
  if (!date.hasDate) {
    blank(0, 4);
    blank(5, 2);
    blank(8, 2);
  } else if (!date.hasTime) {
    // The record does not say whether month and day were given, so the length of the XMP text
    // decides. "2021-06" has 7 characters and loses the day; "2021" has 4 and loses the day and
    // the month; a full date has 10 and loses neither.
    const size_t length = value.size();
    if (length < 9) blank(8, 2);
    if (length < 6) blank(5, 2);
  }
  if (!date.hasTime) {
    blank(11, 2);
    blank(14, 2);
    blank(17, 2);
  }
  tiff->PutAsciiTag(ifd, dateID, text);

  // The reverse of the import: nine digits with leading zeros kept and trailing zeros cut.
  // 250000000 becomes "25" and 5000000 becomes "005", where the zeros in front carry the value.
  if (date.nanoSecond != 0) {
    char fraction[16];
    std::snprintf(fraction, sizeof(fraction), "%09d", date.nanoSecond);
    for (size_t end = std::strlen(fraction); end > 1 && fraction[end - 1] == '0'; --end) {
      fraction[end - 1] = 0;
    }
    tiff->PutAsciiTag(kTIFF_ExifIFD, companions.subSecTime, fraction);
  } else {
    // The date is being replaced, so a fraction from the old date must not remain beside it.
    tiff->RemoveTag(kTIFF_ExifIFD, companions.subSecTime);
  }

  // In a file of an older Exif version an offset tag is neither written nor removed, just as the
  // import does not read it there.
  if (ExifVersionAtLeast(*tiff, "0231")) {
    // The tag is written for a zone east or west of UTC. Without a zone, or with plain UTC, an
    // offset left from the previous date is removed.
    if (date.hasTimeZone && date.tzSign != kXMP_TimeIsUTC) {
      char zone[16];
      std::snprintf(zone, sizeof(zone), "%c%02d:%02d", (date.tzSign < 0) ? '-' : '+', date.tzHour,
                    date.tzMinute);
      tiff->PutAsciiTag(kTIFF_ExifIFD, companions.offsetTime, zone);
    } else {
      tiff->RemoveTag(kTIFF_ExifIFD, companions.offsetTime);
    }
  }
}

// ------------------------------------------------------------------------------------------------
// The whole Exif side

void ImportExif(const TIFF_Manager& tiff, XMPMeta* xmp) {
  // The tables run first because steps below build on their results: the lens text reads the array
  // they wrote, and the altitude step replaces their value.
  for (const XMP_Uns8 ifd : {kTIFF_PrimaryIFD, kTIFF_ExifIFD, kTIFF_GPSInfoIFD}) {
    ImportTableTags(ifd, tiff, xmp);
  }

  // These three tags go to two places: the table has put them into the ExifEX namespace, and here
  // they are repeated under the older auxiliary names. ExportExif takes the auxiliary ones as a
  // fallback.
  const std::pair<XMP_Uns16, XMP_StringPtr> kAuxTexts[] = {
      {kTIFF_CameraOwnerName, "OwnerName"},
      {kTIFF_BodySerialNumber, "SerialNumber"},
      {kTIFF_LensModel, "Lens"},
  };
  for (const auto& [tag, prop] : kAuxTexts) {
    Swallow([&] {
      TIFF_TagRecord info;
      std::string text;
      if (TagOf(tiff, kTIFF_ExifIFD, tag, kTIFF_ASCIIType, 1, &info) && SingleTextOf(info, &text)) {
        xmp->WriteProperty(kXMP_NS_EXIF_Aux, prop, text.c_str(), 0);
      }
    });
  }

  Swallow([&] {
    XMP_OptionBits options = 0;
    // Reads the array that the Exif table wrote from tag 42034, or one the XMP already had;
    // without such an array there is nothing to join.
    if (!xmp->ReadProperty(kXMP_NS_ExifEX, "LensSpecification", nullptr, nullptr, &options) ||
        (options & kXMP_PropValueIsArrayNode) == 0) {
      return;
    }
    // The auxiliary namespace has the lens data as one text with spaces between the items: "24/1"
    // and "70/1" become "24/1 70/1". ExportExif splits it at the same spaces.
    std::string joined;
    const XMP_Index count = xmp->ArrayItemCount(kXMP_NS_ExifEX, "LensSpecification");
    for (XMP_Index index = 1; index <= count; ++index) {
      XMP_StringPtr item = nullptr;
      XMP_StringLen length = 0;
      xmp->ReadArrayItem(kXMP_NS_ExifEX, "LensSpecification", index, &item, &length, nullptr);
      if (index > 1) joined += ' ';
      joined.append(item, length);
    }
    xmp->WriteProperty(kXMP_NS_EXIF_Aux, "LensInfo", joined.c_str(), kXMP_ReplaceExisting);
  });

  Swallow([&] {
    TIFF_TagRecord info;
    if (!TagOf(tiff, kTIFF_GPSInfoIFD, kTIFF_GPSAltitude, kTIFF_RationalType, 1, &info) ||
        info.count != 1) {
      return;
    }
    // Some files store a height below sea level as a negative number in this unsigned tag. Read as
    // signed, 0xFFFFFF9C over 1 is -100/1 and becomes reference "1" with altitude "100/1". The
    // 64-bit variables leave room for negating the smallest 32-bit number.
    XMP_Int64 num = static_cast<XMP_Int32>(tiff.FetchU32(Bytes(info)));
    XMP_Int64 denom = static_cast<XMP_Int32>(tiff.FetchU32(Bytes(info) + 4));
    // A minus in the denominator is moved to the numerator, so -100/-1 becomes 100/1 and is
    // written without touching the reference. When neither number is negative, the values from the
    // table stand.
    const bool negatedDenom = denom < 0;
    if (negatedDenom) {
      num = -num;
      denom = -denom;
    }
    if (num < 0) {
      xmp->WriteProperty(kXMP_NS_EXIF, "GPSAltitudeRef", "1", 0);
      xmp->WriteProperty(kXMP_NS_EXIF, "GPSAltitude",
                         (std::to_string(-num) + "/" + std::to_string(denom)).c_str(), 0);
    } else if (negatedDenom) {
      xmp->WriteProperty(kXMP_NS_EXIF, "GPSAltitude",
                         (std::to_string(num) + "/" + std::to_string(denom)).c_str(), 0);
    }
  });

  // This one record serves the steps that follow, through the reference captures of their lambdas.
  // Every step must fill it with its own TagOf call before reading it, because it still holds the
  // previous step's tag.
  TIFF_TagRecord info;
  // Dates fill gaps, unlike the table values: a date already in the XMP stays. Tag 36868 is
  // missing here because xmp:CreateDate is among the fields of ImportSharedFields.
  if (TagOf(tiff, kTIFF_ExifIFD, kTIFF_DateTimeOriginal, kTIFF_ASCIIType, 0, &info) &&
      !xmp->HasProperty(kXMP_NS_EXIF, "DateTimeOriginal")) {
    ImportTIFFDate(tiff, info, xmp, kXMP_NS_EXIF, "DateTimeOriginal");
  }
  if (TagOf(tiff, kTIFF_PrimaryIFD, kTIFF_DateTime, kTIFF_ASCIIType, 0, &info) &&
      !xmp->HasProperty(kXMP_NS_XMP, "ModifyDate")) {
    ImportTIFFDate(tiff, info, xmp, kXMP_NS_XMP, "ModifyDate");
  }

  Swallow([&] { ImportISOSpeeds(tiff, xmp); });

  Swallow([&] {
    // The camera owner becomes the creator as a last resort. An Artist tag blocks this even if it
    // has not reached dc:creator, and so does any creator in the XMP.
    TIFF_TagRecord owner;
    std::string text;
    if (!HasTag(tiff, kTIFF_PrimaryIFD, kTIFF_Artist) && !xmp->HasProperty(kXMP_NS_DC, "creator") &&
        tiff.LookupTag(kTIFF_ExifIFD, kTIFF_CameraOwnerName, &owner) && owner.valuePtr != nullptr &&
        SingleTextOf(owner, &text)) {
      xmp->AddArrayItem(kXMP_NS_DC, "creator", kXMP_PropArrayOrdered, text.c_str(), 0);
    }
  });

  const std::pair<XMP_Uns16, XMP_StringPtr> kVersions[] = {
      {kTIFF_ExifVersion, "ExifVersion"},
      {kTIFF_FlashpixVersion, "FlashpixVersion"},
  };
  for (const auto& [tag, prop] : kVersions) {
    Swallow([&] {
      if (!TagOf(tiff, kTIFF_ExifIFD, tag, kTIFF_UndefinedType, 4, &info) || info.count != 4)
        return;
      // The four version bytes, such as "0231", carry no NUL, so the string is built with an
      // explicit length.
      const std::string version(static_cast<const char*>(info.valuePtr), 4);
      // The bytes come from the file and may be anything, while XMP text must be UTF-8.
      if (LegacyText::IsUTF8(version.data(), version.size())) {
        xmp->WriteProperty(kXMP_NS_EXIF, prop, version.c_str(), 0);
      }
    });
  }

  Swallow([&] {
    if (!TagOf(tiff, kTIFF_ExifIFD, kTIFF_ComponentsConfiguration, kTIFF_UndefinedType, 4, &info) ||
        info.count != 4) {
      return;
    }
    // As with the table arrays, the old items must go before new ones are appended. The bytes 1,
    // 2, 3, 0 become the items "1", "2", "3" and "0".
    xmp->RemoveProperty(kXMP_NS_EXIF, "ComponentsConfiguration");
    for (int i = 0; i < 4; ++i) {
      xmp->AddArrayItem(kXMP_NS_EXIF, "ComponentsConfiguration", kXMP_PropArrayOrdered,
                        std::to_string(Bytes(info)[i]).c_str(), 0);
    }
  });

  Swallow(
      [&] { ImportEncodedText(tiff, kTIFF_ExifIFD, kTIFF_UserComment, xmp, "UserComment", true); });
  if (TagOf(tiff, kTIFF_ExifIFD, kTIFF_OECF, kTIFF_UndefinedType, 0, &info)) {
    ImportOECF(tiff, info, xmp, "OECF");
  }
  Swallow([&] {
    if (TagOf(tiff, kTIFF_ExifIFD, kTIFF_Flash, kTIFF_ShortType, 1, &info) && info.count == 1) {
      ImportFlash(tiff, info, xmp);
    }
  });
  // The same reader serves this tag and the OECF tag above, with the property name as the
  // difference.
  if (TagOf(tiff, kTIFF_ExifIFD, kTIFF_SpatialFrequencyResponse, kTIFF_UndefinedType, 0, &info)) {
    ImportOECF(tiff, info, xmp, "SpatialFrequencyResponse");
  }
  const std::pair<XMP_Uns16, XMP_StringPtr> kSources[] = {
      {kTIFF_FileSource, "FileSource"},
      {kTIFF_SceneType, "SceneType"},
  };
  // These are codes of a single byte, written as decimal numbers: a byte of 3 becomes "3", not the
  // character with that code.
  for (const auto& [tag, prop] : kSources) {
    Swallow([&] {
      if (TagOf(tiff, kTIFF_ExifIFD, tag, kTIFF_UndefinedType, 1, &info) && info.count == 1) {
        xmp->WriteProperty(kXMP_NS_EXIF, prop, std::to_string(Bytes(info)[0]).c_str(), 0);
      }
    });
  }
  if (TagOf(tiff, kTIFF_ExifIFD, kTIFF_CFAPattern, kTIFF_UndefinedType, 0, &info)) {
    ImportCFAPattern(tiff, info, xmp);
  }
  if (TagOf(tiff, kTIFF_ExifIFD, kTIFF_DeviceSettingDescription, kTIFF_UndefinedType, 0, &info)) {
    ImportDeviceSettings(tiff, info, xmp);
  }

  Swallow([&] {
    if (!TagOf(tiff, kTIFF_GPSInfoIFD, kTIFF_GPSVersionID, kTIFF_ByteType, 4, &info) ||
        info.count != 4) {
      return;
    }
    const XMP_Uns8* v = Bytes(info);
    const std::string version = std::to_string(v[0]) + "." + std::to_string(v[1]) + "." +
                                std::to_string(v[2]) + "." + std::to_string(v[3]);
    xmp->WriteProperty(kXMP_NS_EXIF, "GPSVersionID", version.c_str(), 0);
  });
  const std::pair<XMP_Uns16, XMP_StringPtr> kCoordinates[] = {
      {kTIFF_GPSLatitude, "GPSLatitude"},
      {kTIFF_GPSLongitude, "GPSLongitude"},
  };
  for (const auto& [tag, prop] : kCoordinates) {
    Swallow([&] { ImportGPSCoordinate(tiff, tag, xmp, prop); });
  }
  Swallow([&] {
    if (TagOf(tiff, kTIFF_GPSInfoIFD, kTIFF_GPSTimeStamp, kTIFF_RationalType, 3, &info) &&
        info.count == 3) {
      ImportGPSTimeStamp(tiff, info, xmp);
    }
  });
  const std::pair<XMP_Uns16, XMP_StringPtr> kDestinations[] = {
      {kTIFF_GPSDestLatitude, "GPSDestLatitude"},
      {kTIFF_GPSDestLongitude, "GPSDestLongitude"},
  };
  for (const auto& [tag, prop] : kDestinations) {
    Swallow([&] { ImportGPSCoordinate(tiff, tag, xmp, prop); });
  }
  Swallow([&] {
    ImportEncodedText(tiff, kTIFF_GPSInfoIFD, kTIFF_GPSProcessingMethod, xmp, "GPSProcessingMethod",
                      false);
  });
  Swallow([&] {
    ImportEncodedText(tiff, kTIFF_GPSInfoIFD, kTIFF_GPSAreaInformation, xmp, "GPSAreaInformation",
                      false);
  });
}

void ExportExif(XMPMeta* xmp, TIFF_Manager* tiff) {
  // Fills the newer ISO property from the older array, whose first item is number 1 in an XMP
  // path. This and the two steps after it must precede the tables and the ISO export, which are to
  // see the completed metadata.
  Swallow([&] {
    bool found = false;
    if (xmp->HasProperty(kXMP_NS_ExifEX, "PhotographicSensitivity")) return;
    XMP_OptionBits options = 0;
    if (!xmp->ReadProperty(kXMP_NS_EXIF, "ISOSpeedRatings", nullptr, nullptr, &options) ||
        (options & kXMP_PropValueIsArrayNode) == 0) {
      return;
    }
    const std::string first = ReadText(*xmp, kXMP_NS_EXIF, "ISOSpeedRatings[1]", &found);
    if (found) xmp->WriteProperty(kXMP_NS_ExifEX, "PhotographicSensitivity", first.c_str(), 0);
  });

  // The table rows for tags 42032, 42033 and 42036 read the ExifEX names, so values known just
  // under the auxiliary names are copied there first. An ExifEX value already present wins over
  // the auxiliary one.
  const std::pair<XMP_StringPtr, XMP_StringPtr> kAuxMoves[] = {
      {"OwnerName", "CameraOwnerName"},
      {"SerialNumber", "BodySerialNumber"},
      {"Lens", "LensModel"},
  };
  for (const auto& [auxProp, exifEXProp] : kAuxMoves) {
    Swallow([&] {
      bool found = false;
      const std::string value = ReadText(*xmp, kXMP_NS_EXIF_Aux, auxProp, &found);
      if (found && !xmp->HasProperty(kXMP_NS_ExifEX, exifEXProp)) {
        xmp->WriteProperty(kXMP_NS_ExifEX, exifEXProp, value.c_str(), 0);
      }
    });
  }
  Swallow([&] {
    bool found = false;
    const std::string lensInfo = ReadText(*xmp, kXMP_NS_EXIF_Aux, "LensInfo", &found);
    if (!found || xmp->HasProperty(kXMP_NS_ExifEX, "LensSpecification")) return;
    // Undoes the joining in ImportExif. Several spaces in a row produce empty pieces, which are
    // skipped, and the last piece ends at the end of the text. ExportArrayValues then turns the
    // items into tag 42034.
    for (size_t start = 0; start < lensInfo.size();) {
      const size_t end = std::min(lensInfo.find(' ', start), lensInfo.size());
      if (end > start) {
        xmp->AddArrayItem(kXMP_NS_ExifEX, "LensSpecification", kXMP_PropArrayOrdered,
                          lensInfo.substr(start, end - start).c_str(), 0);
      }
      start = end + 1;
    }
  });

  for (const XMP_Uns8 ifd : {kTIFF_PrimaryIFD, kTIFF_ExifIFD, kTIFF_GPSInfoIFD}) {
    ExportTableTags(ifd, tiff, *xmp);
  }

  // Must follow the tables, which may just have written the altitude. A property "-100/1" passes
  // through the unsigned parse as 0xFFFFFF9C, which reads back here as -100; the tag is then
  // rewritten as 100/1 with reference 1. A negative value already in the file is put right in the
  // same way.
  TIFF_Rational altitude;
  if (tiff->ReadRational(kTIFF_GPSInfoIFD, kTIFF_GPSAltitude, &altitude)) {
    XMP_Int64 num = static_cast<XMP_Int32>(altitude.num);
    XMP_Int64 denom = static_cast<XMP_Int32>(altitude.denom);
    const bool negatedDenom = denom < 0;
    if (negatedDenom) {
      num = -num;
      denom = -denom;
    }
    if (num < 0) {
      tiff->PutByteTag(kTIFF_GPSInfoIFD, kTIFF_GPSAltitudeRef, 1);
      tiff->PutRationalTag(kTIFF_GPSInfoIFD, kTIFF_GPSAltitude, static_cast<XMP_Uns32>(-num),
                           static_cast<XMP_Uns32>(denom));
    } else if (negatedDenom) {
      tiff->PutRationalTag(kTIFF_GPSInfoIFD, kTIFF_GPSAltitude, static_cast<XMP_Uns32>(num),
                           static_cast<XMP_Uns32>(denom));
    }
  }

  ExportLocalizedText(*xmp, kXMP_NS_DC, "description", tiff, kTIFF_PrimaryIFD,
                      kTIFF_ImageDescription);
  ExportEncodedText(*xmp, "UserComment", tiff, kTIFF_ExifIFD, kTIFF_UserComment);
  // xmp:CreateDate may update or remove tag 36868 but does not create it, since a creation date in
  // the XMP need not be the moment of digitizing. The two dates below have no such condition and
  // are added when missing.
  if (HasTag(*tiff, kTIFF_ExifIFD, kTIFF_DateTimeDigitized)) {
    ExportTIFFDate(*xmp, kXMP_NS_XMP, "CreateDate", tiff, kTIFF_DateTimeDigitized);
  }
  ExportTIFFDate(*xmp, kXMP_NS_EXIF, "DateTimeOriginal", tiff, kTIFF_DateTimeOriginal);
  ExportTIFFDate(*xmp, kXMP_NS_XMP, "ModifyDate", tiff, kTIFF_DateTime);
  ExportTextArray(*xmp, kXMP_NS_DC, "creator", tiff, kTIFF_PrimaryIFD, kTIFF_Artist);
  ExportLocalizedText(*xmp, kXMP_NS_DC, "rights", tiff, kTIFF_PrimaryIFD, kTIFF_Copyright);

  Swallow([&] {
    bool found = false;
    const std::string version = ReadText(*xmp, kXMP_NS_EXIF, "ExifVersion", &found);
    // The tag has exactly four bytes without a NUL, so a version text of another length is not
    // written. A version already in the file stays.
    if (found && version.size() == 4 && !HasTag(*tiff, kTIFF_ExifIFD, kTIFF_ExifVersion)) {
      tiff->PutTag(kTIFF_ExifIFD, kTIFF_ExifVersion, kTIFF_UndefinedType, 4, version.data());
    }
  });

  ExportISOSpeeds(xmp, tiff);

  Swallow([&] {
    // The tag is written whole or not at all: with three or five items there would be no telling
    // which component each byte means.
    if (HasTag(*tiff, kTIFF_ExifIFD, kTIFF_ComponentsConfiguration) ||
        xmp->ArrayItemCount(kXMP_NS_EXIF, "ComponentsConfiguration") != 4) {
      return;
    }
    XMP_Uns8 components[4];
    for (int i = 0; i < 4; ++i) {
      XMP_Int32 value = 0;
      xmp->ReadProperty_Int(kXMP_NS_EXIF,
                            ("ComponentsConfiguration[" + std::to_string(i + 1) + "]").c_str(),
                            &value, nullptr);
      components[i] = static_cast<XMP_Uns8>(value);
    }
    tiff->PutTag(kTIFF_ExifIFD, kTIFF_ComponentsConfiguration, kTIFF_UndefinedType, 4, components);
  });

  Swallow([&] {
    if (!xmp->HasProperty(kXMP_NS_EXIF, "Flash") || HasTag(*tiff, kTIFF_ExifIFD, kTIFF_Flash)) {
      return;
    }
    // Packs the structure into the bits of the Exif flash value: fired in bit 0, return in bits 1
    // and 2, mode in 3 and 4, function in 5, red eye in 6. Fired with return 3 and mode 1 gives 1
    // + 6 + 8 = 15.
    XMP_Uns16 flash = 0;
    const auto readBool = [&](XMP_StringPtr path, XMP_Uns16 bit) {
      bool value = false;
      // The error is caught per field, so one malformed field counts as zero and the others still
      // reach the tag.
      try {
        if (xmp->ReadProperty_Bool(kXMP_NS_EXIF, path, &value, nullptr) && value) flash |= bit;
      } catch (const XMP_Error&) {
      }
    };
    const auto readBits = [&](XMP_StringPtr path, int shift) {
      XMP_Int32 value = 0;
      try {
        if (xmp->ReadProperty_Int(kXMP_NS_EXIF, path, &value, nullptr)) {
          // The mask keeps a value out of range from spilling into the neighbouring bits: a mode
          // of 5 is stored as 1.
          flash |= static_cast<XMP_Uns16>((value & 3) << shift);
        }
      } catch (const XMP_Error&) {
      }
    };
    readBool("Flash/exif:Fired", 0x01);
    readBits("Flash/exif:Return", 1);
    readBits("Flash/exif:Mode", 3);
    readBool("Flash/exif:Function", 0x20);
    readBool("Flash/exif:RedEyeMode", 0x40);
    tiff->PutShortTag(kTIFF_ExifIFD, kTIFF_Flash, flash);
  });

  for (const auto& [tag, prop] :
       {std::pair<XMP_Uns16, XMP_StringPtr>{kTIFF_FileSource, "FileSource"},
        std::pair<XMP_Uns16, XMP_StringPtr>{kTIFF_SceneType, "SceneType"}}) {
    Swallow([&] {
      XMP_Int32 value = 0;
      // As for most camera data, the file's own byte has precedence, and the property is read only
      // if the tag is missing.
      if (!HasTag(*tiff, kTIFF_ExifIFD, tag) &&
          xmp->ReadProperty_Int(kXMP_NS_EXIF, prop, &value, nullptr)) {
        const auto byte = static_cast<XMP_Uns8>(value);
        tiff->PutTag(kTIFF_ExifIFD, tag, kTIFF_UndefinedType, 1, &byte);
      }
    });
  }

  Swallow([&] {
    bool found = false;
    const std::string version = ReadText(*xmp, kXMP_NS_EXIF, "GPSVersionID", &found);
    if (!found || HasTag(*tiff, kTIFF_GPSInfoIFD, kTIFF_GPSVersionID)) return;
    unsigned int parts[4] = {};
    // All four numbers are required, since the tag has a fixed length of four bytes; "2.3" gives
    // two and writes nothing.
    if (std::sscanf(version.c_str(), "%u.%u.%u.%u", &parts[0], &parts[1], &parts[2], &parts[3]) !=
        4) {
      return;
    }
    XMP_Uns8 bytes[4];
    for (int i = 0; i < 4; ++i) {
      // A part above 255 does not fit its byte. The whole version is dropped, because cutting the
      // number down would name a different version.
      if (parts[i] > 255) return;
      bytes[i] = static_cast<XMP_Uns8>(parts[i]);
    }
    tiff->PutTag(kTIFF_GPSInfoIFD, kTIFF_GPSVersionID, kTIFF_ByteType, 4, bytes);
  });

  // The position and the time stamp are handed over whether or not the file has the tags, in
  // contrast to the destinations below.
  ExportGPSCoordinate(*xmp, "GPSLatitude", tiff, kTIFF_GPSLatitude);
  ExportGPSCoordinate(*xmp, "GPSLongitude", tiff, kTIFF_GPSLongitude);
  ExportGPSTimeStamp(*xmp, tiff);
  // Destinations and the GPS texts are only ever added.
  const std::pair<XMP_Uns16, XMP_StringPtr> kInjectedGPS[] = {
      {kTIFF_GPSDestLatitude, "GPSDestLatitude"},
      {kTIFF_GPSDestLongitude, "GPSDestLongitude"},
      {kTIFF_GPSProcessingMethod, "GPSProcessingMethod"},
      {kTIFF_GPSAreaInformation, "GPSAreaInformation"},
  };
  for (const auto& [tag, prop] : kInjectedGPS) {
    bool found = false;
    const std::string value = ReadText(*xmp, kXMP_NS_EXIF, prop, &found);
    // A tag in the file is left alone here, and a missing property does not delete it.
    if (!found || HasTag(*tiff, kTIFF_GPSInfoIFD, tag)) continue;
    // Two of the four entries are coordinates and two are encoded texts, so the tag decides which
    // writer takes the property. An empty text is passed over and adds no tag.
    if (tag == kTIFF_GPSDestLatitude || tag == kTIFF_GPSDestLongitude) {
      ExportGPSCoordinate(*xmp, prop, tiff, tag);
    } else if (!value.empty()) {
      ExportEncodedText(*xmp, prop, tiff, kTIFF_GPSInfoIFD, tag);
    }
  }
}

}  // namespace LegacyPhoto
