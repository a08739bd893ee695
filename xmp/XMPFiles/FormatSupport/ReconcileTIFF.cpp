// TIFF, Exif and GPS tags to and from XMP: the mapping tables, and the coded rules for values
// that need structure, several tags or special text handling.
#include <algorithm>
#include <cinttypes>
#include <cmath>
#include <cstdio>
#include <cstring>

#include "XMPFiles/FormatSupport/LegacyText.hpp"
#include "XMPFiles/FormatSupport/ReconcileLegacy.hpp"
#include "xmpcore/UnicodeConversions.hpp"
#include "xmpcore/XMPUtils.hpp"

namespace {

using LegacyPhoto::Swallow;

// ------------------------------------------------------------------------------------------------
// The mapping tables

constexpr XMP_Uns16 kTIFF_ShortOrLongType = 0;
constexpr XMP_Uns32 kAnyCount = 0;

enum : XMP_Uns32 {
  kExport_Never = 0,       // imported only
  kExport_Always = 1,      // the tag goes when the property does
  kExport_NoDelete = 2,    // the tag stays when the property goes
  kExport_InjectOnly = 3,  // written only when the file lacks the tag
};

struct TIFF_MappingToXMP {
  XMP_Uns16 tag;
  XMP_Uns16 type;
  XMP_Uns32 count;
  XMP_Uns32 exportMode;
  XMP_StringPtr ns;
  XMP_StringPtr name;  // empty: a coded rule handles the tag
};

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

bool IsSingleRow(const TIFF_MappingToXMP& row) {
  return row.count == 1 || row.type == kTIFF_ASCIIType;
}

// Integer, rational and floating types stand in for one another; ASCII and UNDEFINED for none.
int TypeClass(XMP_Uns16 type) {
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

// ------------------------------------------------------------------------------------------------
// Small readers and writers

std::string ReadText(const XMPMeta& xmp, XMP_StringPtr ns, const std::string& path, bool* found,
                     XMP_OptionBits* options = nullptr) {
  XMP_StringPtr value = nullptr;
  XMP_StringLen length = 0;
  *found = xmp.ReadProperty(ns, path.c_str(), &value, &length, options);
  return *found ? std::string(value, length) : std::string();
}

bool HasTag(const TIFF_Manager& tiff, XMP_Uns8 ifd, XMP_Uns16 id) {
  return tiff.LookupTag(ifd, id, nullptr);
}

// The tag with a readable value of this type and at least `minCount` values.
bool TagOf(const TIFF_Manager& tiff, XMP_Uns8 ifd, XMP_Uns16 id, XMP_Uns16 type, XMP_Uns32 minCount,
           TIFF_TagRecord* info) {
  return tiff.LookupTag(ifd, id, info) && info->type == type && info->count >= minCount &&
         info->valuePtr != nullptr;
}

const XMP_Uns8* Bytes(const TIFF_TagRecord& info) {
  return static_cast<const XMP_Uns8*>(info.valuePtr);
}

std::string RationalText(XMP_Uns32 num, XMP_Uns32 denom) {
  return std::to_string(num) + "/" + std::to_string(denom);
}

std::string SRationalText(XMP_Int32 num, XMP_Int32 denom) {
  return std::to_string(num) + "/" + std::to_string(denom);
}

// The XMP text of an ASCII value: NUL and space bytes at the end go; text that is not UTF-8 is
// taken in the local code page, or not at all when local text is skipped.
bool TextFromASCII(const char* bytes, size_t length, std::string* text) {
  while (length > 0 && (bytes[length - 1] == 0 || bytes[length - 1] == ' ')) --length;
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
  const auto* bytes = static_cast<const char*>(info.valuePtr);
  const size_t length = std::find(bytes, bytes + info.valueLen, '\0') - bytes;
  return TextFromASCII(bytes, length, text);
}

// One value of a tag as XMP text, `index` counting values.
std::string ValueText(const TIFF_Manager& tiff, const TIFF_TagRecord& info, size_t index) {
  const XMP_Uns8* at = Bytes(info) + index * kTIFF_TypeSizes[info.type];
  switch (info.type) {
    case kTIFF_ByteType:
      return std::to_string(at[0]);
    case kTIFF_SByteType:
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
    default: {
      std::string text;
      const double value = (info.type == kTIFF_FloatType) ? tiff.FetchF32(at) : tiff.FetchF64(at);
      XMPUtils::FloatToText(value, "", &text);
      return text;
    }
  }
}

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
  xmp->RemoveProperty(ns, prop);
  for (size_t index = 0; index < info.count; ++index) {
    xmp->AddArrayItem(ns, prop, kXMP_PropArrayOrdered, ValueText(tiff, info, index).c_str(), 0);
  }
}

// A value that the stream's bytes hold wholly; values of the memory reader are checked, every
// other manager owns or has loaded its values.
bool ValueLiesInStream(const TIFF_Manager& tiff, const TIFF_TagRecord& info) {
  if (!tiff.ValuesInStream() || info.valueLen == 0) return true;
  const auto base = reinterpret_cast<std::uintptr_t>(tiff.StreamBytes());
  const auto at = reinterpret_cast<std::uintptr_t>(info.valuePtr);
  return at >= base && at - base <= tiff.StreamLength() &&
         tiff.StreamLength() - (at - base) >= info.valueLen;
}

// Parses the whole text with a scanf format whose last conversion is "%c": a character after
// the number makes the parse fail.
template <typename... Out>
int Scan(const std::string& text, const char* format, Out*... out) {
  char trailing = 0;
  return std::sscanf(text.c_str(), format, out..., &trailing);
}

void ExportSingleValue(const TIFF_MappingToXMP& row, TIFF_Manager* tiff, XMP_Uns8 ifd,
                       const std::string& value) {
  unsigned long number = 0;
  unsigned long denom = 1;
  long sNumber = 0;
  long sDenom = 1;
  switch (row.type) {
    case kTIFF_ShortOrLongType:
      if (Scan(value, "%lu%c", &number) != 1) return;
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
      tiff->PutTag(ifd, row.tag, kTIFF_ASCIIType, static_cast<XMP_Uns32>(value.size() + 1),
                   value.c_str());
      break;
    case kTIFF_RationalType: {
      const int items = Scan(value, "%lu/%lu%c", &number, &denom);
      if (items != 1 && items != 2) return;
      if (items == 1) denom = 1;
      tiff->PutRationalTag(ifd, row.tag, static_cast<XMP_Uns32>(number),
                           static_cast<XMP_Uns32>(denom));
      break;
    }
    case kTIFF_SRationalType: {
      const int items = Scan(value, "%ld/%ld%c", &sNumber, &sDenom);
      if (items != 1 && items != 2) return;
      if (items == 1) sDenom = 1;
      tiff->PutSRationalTag(ifd, row.tag, static_cast<XMP_Int32>(sNumber),
                            static_cast<XMP_Int32>(sDenom));
      break;
    }
    default:
      break;
  }
}

void ExportArrayValues(const TIFF_MappingToXMP& row, TIFF_Manager* tiff, XMP_Uns8 ifd,
                       const XMPMeta& xmp) {
  const XMP_Index itemCount = xmp.ArrayItemCount(row.ns, row.name);
  if (itemCount == 0) return tiff->RemoveTag(ifd, row.tag);
  const auto itemPath = [&](XMP_Index index) {
    XMP_VarString path;
    XMPUtils::MakeArrayItemPath(row.ns, row.name, index, &path);
    return path;
  };

  std::vector<XMP_Uns8> values;
  if (row.type == kTIFF_ShortType) {
    values.resize(2 * static_cast<size_t>(itemCount));
    for (XMP_Index index = 1; index <= itemCount; ++index) {
      XMP_Int32 number = 0;
      xmp.ReadProperty_Int(row.ns, itemPath(index).c_str(), &number, nullptr);
      tiff->StoreU16(static_cast<XMP_Uns16>(number), &values[2 * (index - 1)]);
    }
  } else if (row.type == kTIFF_RationalType) {
    values.resize(8 * static_cast<size_t>(itemCount));
    for (XMP_Index index = 1; index <= itemCount; ++index) {
      bool found = false;
      const std::string item = ReadText(xmp, row.ns, itemPath(index), &found);
      unsigned long number = 0;
      unsigned long denom = 1;
      const int items = Scan(item, "%lu/%lu%c", &number, &denom);
      if (items != 1 && items != 2) return;
      if (items == 1) denom = 1;
      tiff->StoreU32(static_cast<XMP_Uns32>(number), &values[8 * (index - 1)]);
      tiff->StoreU32(static_cast<XMP_Uns32>(denom), &values[8 * (index - 1) + 4]);
    }
  } else {
    return;
  }
  tiff->PutTag(ifd, row.tag, row.type, static_cast<XMP_Uns32>(itemCount), values.data());
}

// ------------------------------------------------------------------------------------------------
// Dates

struct DateCompanions {
  XMP_Uns16 subSecTime;
  XMP_Uns16 offsetTime;
};

DateCompanions CompanionsOf(XMP_Uns16 dateID) {
  switch (dateID) {
    case kTIFF_DateTime:
      return {kTIFF_SubSecTime, kTIFF_OffsetTime};
    case kTIFF_DateTimeOriginal:
      return {kTIFF_SubSecTimeOriginal, kTIFF_OffsetTimeOriginal};
    default:
      return {kTIFF_SubSecTimeDigitized, kTIFF_OffsetTimeDigitized};
  }
}

bool ExifVersionAtLeast(const TIFF_Manager& tiff, const char* version) {
  TIFF_TagRecord info;
  return tiff.LookupTag(kTIFF_ExifIFD, kTIFF_ExifVersion, &info) &&
         info.type == kTIFF_UndefinedType && info.count == 4 && info.valuePtr != nullptr &&
         std::memcmp(info.valuePtr, version, 4) >= 0;
}

// Decimal digits from `pos`, at most `count`, stopping at the first other character.
int DigitsAt(const char* text, size_t pos, size_t count) {
  int value = 0;
  for (size_t i = pos; i < pos + count && text[i] >= '0' && text[i] <= '9'; ++i) {
    value = value * 10 + (text[i] - '0');
  }
  return value;
}

// ------------------------------------------------------------------------------------------------
// Coded imports

void ImportEncodedText(const TIFF_Manager& tiff, XMP_Uns8 ifd, XMP_Uns16 tag, XMPMeta* xmp,
                       XMP_StringPtr prop, bool isLangAlt) {
  std::string text;
  if (!tiff.ReadEncodedText(ifd, tag, &text)) return;
  while (!text.empty() && (text.back() == '\0' || text.back() == ' ')) text.pop_back();
  if (text.empty()) return;
  if (isLangAlt) {
    xmp->WriteLocalizedText(kXMP_NS_EXIF, prop, "", "x-default", text.c_str(), 0);
  } else {
    xmp->WriteProperty(kXMP_NS_EXIF, prop, text.c_str(), 0);
  }
}

void ImportFlash(const TIFF_Manager& tiff, const TIFF_TagRecord& info, XMPMeta* xmp) {
  const XMP_Uns16 flash = tiff.FetchU16(info.valuePtr) & 0xFF;
  const auto flag = [](bool set) { return set ? "True" : "False"; };
  const auto field = [&](XMP_StringPtr name, const std::string& value) {
    xmp->WriteStructField(kXMP_NS_EXIF, "Flash", kXMP_NS_EXIF, name, value.c_str(), 0);
  };
  field("Fired", flag(flash & 0x01));
  field("Return", std::to_string((flash >> 1) & 3));
  field("Mode", std::to_string((flash >> 3) & 3));
  field("Function", flag(flash & 0x20));
  field("RedEyeMode", flag(flash & 0x40));
}

// Writes the Columns and Rows fields of a structure that begins with them.
void WriteDimensions(const TIFF_Manager& tiff, const TIFF_TagRecord& info, XMPMeta* xmp,
                     XMP_StringPtr prop, XMP_Uns32* columns, XMP_Uns32* rows) {
  if (info.valueLen < 4) throw XMP_Error(kXMPErr_BadValue, "OECF-SFR data overflow");
  *columns = tiff.FetchU16(Bytes(info));
  *rows = tiff.FetchU16(Bytes(info) + 2);
  xmp->WriteStructField(kXMP_NS_EXIF, prop, kXMP_NS_EXIF, "Columns",
                        std::to_string(*columns).c_str(), 0);
  xmp->WriteStructField(kXMP_NS_EXIF, prop, kXMP_NS_EXIF, "Rows", std::to_string(*rows).c_str(), 0);
}

std::string FieldPath(XMP_StringPtr prop, XMP_StringPtr field) {
  XMP_VarString path;
  XMPUtils::MakeStructFieldPath(kXMP_NS_EXIF, prop, kXMP_NS_EXIF, field, &path);
  return path;
}

// A structure that cannot be completed is removed as a whole.
template <typename Build>
void ImportStruct(XMPMeta* xmp, XMP_StringPtr prop, Build build) {
  xmp->RemoveProperty(kXMP_NS_EXIF, prop);
  try {
    build();
  } catch (const XMP_Error&) {
    xmp->RemoveProperty(kXMP_NS_EXIF, prop);
  }
}

void ImportOECF(const TIFF_Manager& tiff, const TIFF_TagRecord& info, XMPMeta* xmp,
                XMP_StringPtr prop) {
  ImportStruct(xmp, prop, [&] {
    XMP_Uns32 columns = 0;
    XMP_Uns32 rows = 0;
    WriteDimensions(tiff, info, xmp, prop, &columns, &rows);
    const std::string names = FieldPath(prop, "Names");
    const std::string values = FieldPath(prop, "Values");
    const auto* bytes = reinterpret_cast<const char*>(Bytes(info));
    size_t pos = 4;
    for (XMP_Uns32 column = 0; column < columns; ++column) {
      const char* end = std::find(bytes + pos, bytes + info.valueLen, '\0');
      if (end == bytes + info.valueLen) throw XMP_Error(kXMPErr_BadValue, "OECF-SFR name overflow");
      const size_t nameLen = static_cast<size_t>(end - (bytes + pos));
      if (!LegacyText::IsUTF8(bytes + pos, nameLen)) {
        throw XMP_Error(kXMPErr_BadValue, "OECF-SFR name error");
      }
      xmp->AddArrayItem(kXMP_NS_EXIF, names.c_str(), kXMP_PropArrayOrdered,
                        std::string(bytes + pos, nameLen).c_str(), 0);
      pos += nameLen + 1;
    }
    const XMP_Uns64 cells = XMP_Uns64{columns} * rows;
    if (info.valueLen - pos != cells * 8)
      throw XMP_Error(kXMPErr_BadValue, "OECF-SFR data overflow");
    const bool isSigned = (info.id == kTIFF_OECF);
    for (XMP_Uns64 cell = 0; cell < cells; ++cell, pos += 8) {
      const XMP_Uns32 num = tiff.FetchU32(Bytes(info) + pos);
      const XMP_Uns32 denom = tiff.FetchU32(Bytes(info) + pos + 4);
      if (denom == 0 && num != 0) throw XMP_Error(kXMPErr_BadValue, "OECF-SFR data overflow");
      const std::string text =
          isSigned ? SRationalText(static_cast<XMP_Int32>(num), static_cast<XMP_Int32>(denom))
                   : RationalText(num, denom);
      xmp->AddArrayItem(kXMP_NS_EXIF, values.c_str(), kXMP_PropArrayOrdered, text.c_str(), 0);
    }
  });
}

void ImportCFAPattern(const TIFF_Manager& tiff, const TIFF_TagRecord& info, XMPMeta* xmp) {
  constexpr XMP_StringPtr kProp = "CFAPattern";
  ImportStruct(xmp, kProp, [&] {
    XMP_Uns32 columns = 0;
    XMP_Uns32 rows = 0;
    WriteDimensions(tiff, info, xmp, kProp, &columns, &rows);
    if (info.valueLen != XMP_Uns64{columns} * rows + 4) {
      throw XMP_Error(kXMPErr_BadValue, "CFA pattern size");
    }
    const std::string values = FieldPath(kProp, "Values");
    for (XMP_Uns32 i = 0; i < columns * rows; ++i) {
      xmp->AddArrayItem(kXMP_NS_EXIF, values.c_str(), kXMP_PropArrayOrdered,
                        std::to_string(Bytes(info)[4 + i]).c_str(), 0);
    }
  });
}

void ImportDeviceSettings(const TIFF_Manager& tiff, const TIFF_TagRecord& info, XMPMeta* xmp) {
  constexpr XMP_StringPtr kProp = "DeviceSettingDescription";
  ImportStruct(xmp, kProp, [&] {
    XMP_Uns32 columns = 0;
    XMP_Uns32 rows = 0;
    WriteDimensions(tiff, info, xmp, kProp, &columns, &rows);
    const std::string settings = FieldPath(kProp, "Settings");
    // The strings are UTF-16 in the stream's order; the converters read aligned units.
    std::vector<UTF16Unit> units((info.valueLen - 4) / 2);
    std::memcpy(units.data(), Bytes(info) + 4, units.size() * 2);
    for (size_t start = 0; start < units.size();) {
      const auto end = std::find(units.begin() + static_cast<long>(start), units.end(), 0);
      if (end == units.end()) throw XMP_Error(kXMPErr_BadValue, "Unterminated device setting");
      const size_t length = static_cast<size_t>(end - units.begin()) - start;
      std::string utf8;
      ConvertUTF16ToUTF8(units.data() + start, length, &utf8, tiff.IsBigEndian());
      xmp->AddArrayItem(kXMP_NS_EXIF, settings.c_str(), kXMP_PropArrayOrdered, utf8.c_str(), 0);
      start += length + 1;
    }
  });
}

// Decimal places that show a denominator's precision: 1 up to 10, 2 up to 100, and so on.
int DecimalsFor(XMP_Uns32 denom) {
  int places = 1;
  while (denom > 10) {
    denom /= 10;
    ++places;
  }
  return places;
}

void ImportGPSCoordinate(const TIFF_Manager& tiff, XMP_Uns16 tag, XMPMeta* xmp,
                         XMP_StringPtr prop) {
  TIFF_TagRecord value;
  TIFF_TagRecord ref;
  if (!TagOf(tiff, kTIFF_GPSInfoIFD, tag, kTIFF_RationalType, 1, &value)) return;
  if (!tiff.LookupTag(kTIFF_GPSInfoIFD, tag - 1, &ref) || ref.count < 1 ||
      ref.valuePtr == nullptr || ref.valueLen < 1) {
    return;
  }
  const char refChar = static_cast<const char*>(ref.valuePtr)[0];
  if (refChar != 'E' && refChar != 'N' && refChar != 'S' && refChar != 'W') return;

  const auto rational = [&](XMP_Uns32 index) -> TIFF_Rational {
    if (index >= value.count) return {0, 1};
    return {tiff.FetchU32(Bytes(value) + 8 * index), tiff.FetchU32(Bytes(value) + 8 * index + 4)};
  };
  const TIFF_Rational deg = rational(0);
  const TIFF_Rational min = rational(1);
  const TIFF_Rational sec = rational(2);

  char buffer[128];
  if (deg.denom == 1 && min.denom == 1 && sec.denom == 1) {
    std::snprintf(buffer, sizeof(buffer), "%" PRIu32 ",%" PRIu32 ",%" PRIu32 "%c", deg.num, min.num,
                  sec.num, refChar);
  } else {
    for (const TIFF_Rational& part : {deg, min, sec}) {
      if (part.denom == 0 && part.num != 0) return;
    }
    const auto ratio = [](const TIFF_Rational& r) {
      return (r.denom == 0) ? 0.0 : static_cast<double>(r.num) / r.denom;
    };
    const double degrees = ratio(deg);
    const double wholeDegrees = std::trunc(degrees);
    double minutes = ratio(min) + (degrees - wholeDegrees) * 60.0;
    if (sec.num != 0 && sec.denom != 0) minutes += ratio(sec) / 60.0;
    const int places = DecimalsFor(std::max({deg.denom, min.denom, sec.denom}));
    std::snprintf(buffer, sizeof(buffer), "%.0f,%.*f%c", wholeDegrees, places, minutes, refChar);
  }
  xmp->WriteProperty(kXMP_NS_EXIF, prop, buffer, 0);
}

void ImportGPSTimeStamp(const TIFF_Manager& tiff, const TIFF_TagRecord& info, XMPMeta* xmp) {
  TIFF_TagRecord dateInfo;
  const bool haveDate = tiff.LookupTag(kTIFF_GPSInfoIFD, kTIFF_GPSDateStamp, &dateInfo) ||
                        tiff.LookupTag(kTIFF_ExifIFD, kTIFF_DateTimeOriginal, &dateInfo) ||
                        tiff.LookupTag(kTIFF_ExifIFD, kTIFF_DateTimeDigitized, &dateInfo);
  // Eleven bytes are looked at; a shorter value carries no date.
  if (!haveDate || dateInfo.valuePtr == nullptr || dateInfo.valueLen < 11) return;
  const auto* date = static_cast<const char*>(dateInfo.valuePtr);
  const auto isDateSeparator = [](char ch) { return ch == ':' || ch == '-'; };
  if (!isDateSeparator(date[4]) || !isDateSeparator(date[7]) ||
      (date[10] != 0 && date[10] != ' ')) {
    return;
  }

  double parts[3];
  for (int i = 0; i < 3; ++i) {
    const XMP_Uns32 num = tiff.FetchU32(Bytes(info) + 8 * i);
    const XMP_Uns32 denom = tiff.FetchU32(Bytes(info) + 8 * i + 4);
    // A zero denominator gives no time at all.
    if (denom == 0) return;
    parts[i] = static_cast<double>(num) / denom;
  }
  const double hours = parts[0];
  const double minutes = parts[1];
  const double seconds =
      parts[2] + (minutes - std::trunc(minutes)) * 60.0 + (hours - std::trunc(hours)) * 3600.0;
  // Clock values far out of range cannot be a time of day.
  if (hours >= 1e6 || minutes >= 1e6 || seconds >= 1e8) return;

  DateTimeRecord stamp;
  stamp.year = DigitsAt(date, 0, 4);
  stamp.month = DigitsAt(date, 5, 2);
  stamp.day = DigitsAt(date, 8, 2);
  stamp.hour = static_cast<XMP_Int32>(std::trunc(hours));
  stamp.minute = static_cast<XMP_Int32>(std::trunc(minutes));
  stamp.second = static_cast<XMP_Int32>(std::trunc(seconds));
  stamp.nanoSecond = static_cast<XMP_Int32>(std::trunc((seconds - stamp.second) * 1e9 + 0.5));
  if (stamp.nanoSecond >= 1000000000) {
    stamp.nanoSecond -= 1000000000;
    ++stamp.second;
  }
  stamp.hasTimeZone = true;
  stamp.tzSign = kXMP_TimeIsUTC;
  xmp->WriteProperty_Date(kXMP_NS_EXIF, "GPSTimeStamp", stamp, 0);
}

// "Set ISOSpeedRatings to v": an ordered array of that one value.
void SetISOSpeedRatings(XMPMeta* xmp, XMP_Uns32 value) {
  xmp->RemoveProperty(kXMP_NS_EXIF, "ISOSpeedRatings");
  xmp->AddArrayItem(kXMP_NS_EXIF, "ISOSpeedRatings", kXMP_PropArrayOrdered,
                    std::to_string(value).c_str(), 0);
}

void ImportISOSpeeds(const TIFF_Manager& tiff, XMPMeta* xmp) {
  XMP_Uns32 iso = 0;
  const bool haveISO = tiff.ReadInteger(kTIFF_ExifIFD, kTIFF_PhotographicSensitivity, &iso);
  if (!ExifVersionAtLeast(tiff, "0230")) {
    if (!haveISO) return;
    if (iso >= 65535 && xmp->HasProperty(kXMP_NS_EXIF, "ISOSpeedRatings")) return;
    return SetISOSpeedRatings(xmp, iso);
  }

  XMP_Uns16 fallbackTag = 0;
  XMP_Uns32 sensitivityType = 0;
  if (tiff.ReadInteger(kTIFF_ExifIFD, kTIFF_SensitivityType, &sensitivityType)) {
    xmp->WriteProperty_Int64(kXMP_NS_ExifEX, "SensitivityType", sensitivityType, 0);
    switch (sensitivityType) {
      case 1:
      case 4:
        fallbackTag = kTIFF_StandardOutputSensitivity;
        break;
      case 2:
        fallbackTag = kTIFF_RecommendedExposureIndex;
        break;
      case 3:
      case 5:
      case 6:
      case 7:
        fallbackTag = kTIFF_ISOSpeed;
        break;
      default:
        break;
    }
  }
  const std::pair<XMP_Uns16, XMP_StringPtr> kSpeeds[] = {
      {kTIFF_StandardOutputSensitivity, "StandardOutputSensitivity"},
      {kTIFF_RecommendedExposureIndex, "RecommendedExposureIndex"},
      {kTIFF_ISOSpeed, "ISOSpeed"},
      {kTIFF_ISOSpeedLatitudeyyy, "ISOSpeedLatitudeyyy"},
      {kTIFF_ISOSpeedLatitudezzz, "ISOSpeedLatitudezzz"},
  };
  for (const auto& [tag, prop] : kSpeeds) {
    XMP_Uns32 speed = 0;
    if (tiff.ReadInteger(kTIFF_ExifIFD, tag, &speed)) {
      xmp->WriteProperty_Int64(kXMP_NS_ExifEX, prop, speed, 0);
    }
  }
  if (haveISO && iso < 65535) {
    SetISOSpeedRatings(xmp, iso);
    xmp->WriteProperty_Int64(kXMP_NS_ExifEX, "PhotographicSensitivity", iso, 0);
    return;
  }
  if (haveISO) xmp->WriteProperty_Int64(kXMP_NS_ExifEX, "PhotographicSensitivity", iso, 0);
  XMP_Uns32 fallback = 0;
  if (fallbackTag != 0 && tiff.ReadLong(kTIFF_ExifIFD, fallbackTag, &fallback)) {
    SetISOSpeedRatings(xmp, fallback);
  }
}

// ------------------------------------------------------------------------------------------------
// Coded exports

bool ReadInt64(const XMPMeta& xmp, XMP_StringPtr ns, XMP_StringPtr path, XMP_Int64* value) {
  try {
    return xmp.ReadProperty_Int64(ns, path, value, nullptr);
  } catch (const XMP_Error&) {
    return false;
  }
}

void ExportLocalizedText(const XMPMeta& xmp, XMP_StringPtr ns, XMP_StringPtr prop,
                         TIFF_Manager* tiff, XMP_Uns8 ifd, XMP_Uns16 tag) {
  Swallow([&] {
    std::string value;
    if (!LegacyPhoto::ReadXDefault(xmp, ns, prop, &value)) return tiff->RemoveTag(ifd, tag);
    tiff->PutTag(ifd, tag, kTIFF_ASCIIType, static_cast<XMP_Uns32>(value.size() + 1),
                 value.c_str());
  });
}

void ExportTextArray(const XMPMeta& xmp, XMP_StringPtr ns, XMP_StringPtr prop, TIFF_Manager* tiff,
                     XMP_Uns8 ifd, XMP_Uns16 tag) {
  Swallow([&] {
    XMP_OptionBits options = 0;
    if (!xmp.ReadProperty(ns, prop, nullptr, nullptr, &options)) return tiff->RemoveTag(ifd, tag);
    if ((options & kXMP_PropValueIsArrayNode) == 0) return;
    XMP_VarString joined;
    XMPUtils::JoinArrayItems(xmp, ns, prop, "; ", "\"", LegacyPhoto::kCreatorJoinOptions, &joined);
    tiff->PutTag(ifd, tag, kTIFF_ASCIIType, static_cast<XMP_Uns32>(joined.size() + 1),
                 joined.c_str());
  });
}

void ExportEncodedText(const XMPMeta& xmp, XMP_StringPtr prop, TIFF_Manager* tiff, XMP_Uns8 ifd,
                       XMP_Uns16 tag) {
  Swallow([&] {
    bool found = false;
    XMP_OptionBits options = 0;
    std::string value = ReadText(xmp, kXMP_NS_EXIF, prop, &found, &options);
    if (!found) return tiff->RemoveTag(ifd, tag);
    if (options & kXMP_PropArrayAltText) {
      if (!LegacyPhoto::ReadXDefault(xmp, kXMP_NS_EXIF, prop, &value)) return;
    } else if (options & kXMP_PropCompositeBits) {
      return;
    }
    const bool ascii = LegacyText::IsASCII(value.data(), value.size());
    tiff->PutEncodedText(ifd, tag, value, ascii ? kTIFF_EncodeASCII : kTIFF_EncodeUnicode);
  });
}

// Degrees, minutes and seconds or decimal minutes, then E, N, S or W. Blanks and one ',' or ';'
// separate the parts.
struct GPSCoordinate {
  XMP_Uns32 degrees = 0;
  XMP_Uns32 minutesNum = 0;
  XMP_Uns32 minutesDenom = 1;
  XMP_Uns32 seconds = 0;
  char ref = 0;
};

bool ParseGPSCoordinate(const std::string& text, GPSCoordinate* coord) {
  size_t pos = 0;
  const auto isBlank = [&](size_t at) {
    return at < text.size() && (text[at] == ' ' || text[at] == '\t');
  };
  const auto isDigit = [&](size_t at) {
    return at < text.size() && text[at] >= '0' && text[at] <= '9';
  };
  const auto skipSeparator = [&] {
    while (isBlank(pos)) ++pos;
    if (pos < text.size() && (text[pos] == ',' || text[pos] == ';')) ++pos;
    while (isBlank(pos)) ++pos;
  };
  const auto number = [&](XMP_Uns32* value) {
    XMP_Uns64 total = 0;
    for (; isDigit(pos); ++pos) {
      total = total * 10 + static_cast<XMP_Uns64>(text[pos] - '0');
      if (total > 0xFFFFFFFFULL) return false;
    }
    *value = static_cast<XMP_Uns32>(total);
    return true;
  };

  while (isBlank(pos)) ++pos;
  if (!isDigit(pos) || !number(&coord->degrees)) return false;
  skipSeparator();
  if (isDigit(pos)) {
    if (!number(&coord->minutesNum)) return false;
    if (pos < text.size() && text[pos] == '.') {
      for (++pos; isDigit(pos); ++pos) {
        if (coord->minutesDenom > 100000) continue;
        coord->minutesNum = coord->minutesNum * 10 + static_cast<XMP_Uns32>(text[pos] - '0');
        coord->minutesDenom *= 10;
      }
    } else {
      skipSeparator();
      if (isDigit(pos) && !number(&coord->seconds)) return false;
    }
  }
  skipSeparator();
  if (pos >= text.size()) return false;
  char ref = text[pos];
  if (ref >= 'a' && ref <= 'z') ref = static_cast<char>(ref - 'a' + 'A');
  if (ref != 'E' && ref != 'N' && ref != 'S' && ref != 'W') return false;
  coord->ref = ref;
  return true;
}

void ExportGPSCoordinate(const XMPMeta& xmp, XMP_StringPtr prop, TIFF_Manager* tiff,
                         XMP_Uns16 tag) {
  Swallow([&] {
    bool found = false;
    XMP_OptionBits options = 0;
    const std::string value = ReadText(xmp, kXMP_NS_EXIF, prop, &found, &options);
    if (!found) {
      tiff->RemoveTag(kTIFF_GPSInfoIFD, tag - 1);
      tiff->RemoveTag(kTIFF_GPSInfoIFD, tag);
      return;
    }
    GPSCoordinate coord;
    if ((options & kXMP_PropCompositeBits) != 0 || !ParseGPSCoordinate(value, &coord)) return;
    const char ref[2] = {coord.ref, 0};
    tiff->PutTag(kTIFF_GPSInfoIFD, tag - 1, kTIFF_ASCIIType, 2, ref);
    XMP_Uns8 rationals[24];
    const XMP_Uns32 parts[6] = {coord.degrees, 1, coord.minutesNum, coord.minutesDenom,
                                coord.seconds, 1};
    for (int i = 0; i < 6; ++i) tiff->StoreU32(parts[i], rationals + 4 * i);
    tiff->PutTag(kTIFF_GPSInfoIFD, tag, kTIFF_RationalType, 3, rationals);
  });
}

void ExportGPSTimeStamp(const XMPMeta& xmp, TIFF_Manager* tiff) {
  Swallow([&] {
    DateTimeRecord stamp;
    bool isDate = false;
    try {
      isDate = xmp.ReadProperty_Date(kXMP_NS_EXIF, "GPSTimeStamp", &stamp, nullptr);
    } catch (const XMP_Error&) {
    }
    if (!isDate) {
      tiff->RemoveTag(kTIFF_GPSInfoIFD, kTIFF_GPSTimeStamp);
      tiff->RemoveTag(kTIFF_GPSInfoIFD, kTIFF_GPSDateStamp);
      return;
    }
    XMPUtils::ToUTCTime(&stamp);

    XMP_Uns32 secondsNum = static_cast<XMP_Uns32>(stamp.second);
    XMP_Uns32 secondsDenom = 1;
    if (stamp.nanoSecond != 0) {
      XMP_Uns64 denom = 1000000;
      TIFF_TagRecord old;
      if (TagOf(*tiff, kTIFF_GPSInfoIFD, kTIFF_GPSTimeStamp, kTIFF_RationalType, 3, &old) &&
          old.count == 3) {
        // The precision the file already uses, when it says one.
        const XMP_Uns32 oldDenom = tiff->FetchU32(Bytes(old) + 20);
        if (oldDenom > 1) denom = oldDenom;
      }
      auto num = static_cast<XMP_Uns64>(
          static_cast<double>(denom) * (stamp.second + stamp.nanoSecond / 1e9) + 0.5);
      while (num > 3999999999ULL) {
        num /= 10;
        denom /= 10;
      }
      secondsNum = static_cast<XMP_Uns32>(num);
      secondsDenom = static_cast<XMP_Uns32>(denom);
    }
    XMP_Uns8 rationals[24];
    const XMP_Uns32 parts[6] = {static_cast<XMP_Uns32>(stamp.hour),
                                1,
                                static_cast<XMP_Uns32>(stamp.minute),
                                1,
                                secondsNum,
                                secondsDenom};
    for (int i = 0; i < 6; ++i) tiff->StoreU32(parts[i], rationals + 4 * i);
    tiff->PutTag(kTIFF_GPSInfoIFD, kTIFF_GPSTimeStamp, kTIFF_RationalType, 3, rationals);

    char date[12];
    if (std::snprintf(date, sizeof(date), "%04d:%02d:%02d", stamp.year, stamp.month, stamp.day) ==
        10) {
      tiff->PutTag(kTIFF_GPSInfoIFD, kTIFF_GPSDateStamp, kTIFF_ASCIIType, 11, date);
    }
  });
}

void ExportISOSpeeds(XMPMeta* xmp, TIFF_Manager* tiff) {
  const auto lacks = [&](XMP_Uns16 tag) { return !HasTag(*tiff, kTIFF_ExifIFD, tag); };
  if (!ExifVersionAtLeast(*tiff, "0230")) {
    Swallow([&] {
      XMP_Int64 value = 0;
      bool haveValue = false;
      XMP_OptionBits options = 0;
      if (!xmp->ReadProperty(kXMP_NS_EXIF, "ISOSpeedRatings", nullptr, nullptr, &options)) {
        haveValue = ReadInt64(*xmp, kXMP_NS_ExifEX, "PhotographicSensitivity", &value);
      } else if ((options & kXMP_PropValueIsArrayNode) &&
                 xmp->ArrayItemCount(kXMP_NS_EXIF, "ISOSpeedRatings") > 0) {
        haveValue = ReadInt64(*xmp, kXMP_NS_EXIF, "ISOSpeedRatings[1]", &value) ||
                    ReadInt64(*xmp, kXMP_NS_ExifEX, "PhotographicSensitivity", &value);
      }
      if (!haveValue || value < 0 || value >= 65536) return;
      xmp->RemoveProperty(kXMP_NS_EXIF, "ISOSpeedRatings");
      if (lacks(kTIFF_PhotographicSensitivity)) {
        tiff->PutShortTag(kTIFF_ExifIFD, kTIFF_PhotographicSensitivity,
                          static_cast<XMP_Uns16>(value));
      }
    });
    return;
  }

  Swallow([&] {
    bool found = false;
    if (!xmp->HasProperty(kXMP_NS_ExifEX, "PhotographicSensitivity")) {
      const std::string first = ReadText(*xmp, kXMP_NS_EXIF, "ISOSpeedRatings[1]", &found);
      if (found) {
        xmp->WriteProperty(kXMP_NS_ExifEX, "PhotographicSensitivity", first.c_str(), 0);
      }
    }
    xmp->RemoveProperty(kXMP_NS_EXIF, "ISOSpeedRatings");
  });
  Swallow([&] {
    XMP_Int64 sensitivity = 0;
    if (!ReadInt64(*xmp, kXMP_NS_ExifEX, "PhotographicSensitivity", &sensitivity) ||
        sensitivity < 0) {
      return;
    }
    if (sensitivity >= 65536) {
      if (lacks(kTIFF_PhotographicSensitivity) && lacks(kTIFF_SensitivityType) &&
          lacks(kTIFF_ISOSpeed)) {
        tiff->PutShortTag(kTIFF_ExifIFD, kTIFF_PhotographicSensitivity, 65535);
        if (!xmp->HasProperty(kXMP_NS_ExifEX, "SensitivityType") &&
            !xmp->HasProperty(kXMP_NS_ExifEX, "ISOSpeed")) {
          xmp->WriteProperty(kXMP_NS_ExifEX, "SensitivityType", "3", 0);
          xmp->WriteProperty_Int64(kXMP_NS_ExifEX, "ISOSpeed", sensitivity, 0);
        }
      }
    } else if (lacks(kTIFF_PhotographicSensitivity)) {
      tiff->PutShortTag(kTIFF_ExifIFD, kTIFF_PhotographicSensitivity,
                        static_cast<XMP_Uns16>(sensitivity));
    }
  });
  Swallow([&] {
    XMP_Int64 type = 0;
    if (lacks(kTIFF_SensitivityType) && ReadInt64(*xmp, kXMP_NS_ExifEX, "SensitivityType", &type) &&
        type >= 0 && type < 65536) {
      tiff->PutShortTag(kTIFF_ExifIFD, kTIFF_SensitivityType, static_cast<XMP_Uns16>(type));
    }
  });
  const std::pair<XMP_Uns16, XMP_StringPtr> kSpeeds[] = {
      {kTIFF_StandardOutputSensitivity, "StandardOutputSensitivity"},
      {kTIFF_RecommendedExposureIndex, "RecommendedExposureIndex"},
      {kTIFF_ISOSpeed, "ISOSpeed"},
      {kTIFF_ISOSpeedLatitudeyyy, "ISOSpeedLatitudeyyy"},
      {kTIFF_ISOSpeedLatitudezzz, "ISOSpeedLatitudezzz"},
  };
  for (const auto& [tag, prop] : kSpeeds) {
    Swallow([&] {
      XMP_Int64 speed = 0;
      if (lacks(tag) && ReadInt64(*xmp, kXMP_NS_ExifEX, prop, &speed) && speed >= 0 &&
          speed <= 0xFFFFFFFFLL) {
        tiff->PutLongTag(kTIFF_ExifIFD, tag, static_cast<XMP_Uns32>(speed));
      }
    });
  }
}

}  // namespace

namespace LegacyPhoto {

// ------------------------------------------------------------------------------------------------
// Tables

void ImportTableTags(XMP_Uns8 ifd, const TIFF_Manager& tiff, XMPMeta* xmp) {
  for (const TIFF_MappingToXMP* row = MappingsOf(ifd); row->tag != 0xFFFF; ++row) {
    if (*row->name == 0) continue;
    TIFF_TagRecord info;
    if (!tiff.LookupTag(ifd, row->tag, &info) || info.valuePtr == nullptr) continue;
    if (!ValueLiesInStream(tiff, info)) continue;
    if (info.type == kTIFF_UndefinedType || !IsKnownTIFFType(info.type)) continue;
    if (info.type != row->type &&
        (TypeClass(info.type) == 0 || TypeClass(info.type) != TypeClass(row->type))) {
      continue;
    }
    if (row->count == 1 && info.count != 1) continue;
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
      if (row->exportMode == kExport_InjectOnly && haveTag) return;
      bool found = false;
      XMP_OptionBits options = 0;
      const std::string value = ReadText(xmp, row->ns, row->name, &found, &options);
      if (!found) {
        if (haveTag && row->exportMode == kExport_Always) tiff->RemoveTag(ifd, row->tag);
        return;
      }
      if (haveTag && info.type == kTIFF_UndefinedType) return;
      if (IsSingleRow(*row)) {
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
  date.hasDate = date.year != 0 || date.month != 0 || date.day != 0;
  date.hasTime = date.hour != 0 || date.minute != 0 || date.second != 0;

  const DateCompanions companions = CompanionsOf(dateInfo.id);
  TIFF_TagRecord subSec;
  if (TagOf(tiff, kTIFF_ExifIFD, companions.subSecTime, kTIFF_ASCIIType, 1, &subSec)) {
    const auto* digits = static_cast<const char*>(subSec.valuePtr);
    // Nine digits are nanoseconds; more say nothing finer.
    size_t count = 0;
    XMP_Int32 fraction = 0;
    while (count < subSec.valueLen && count < 9 && digits[count] >= '0' && digits[count] <= '9') {
      fraction = fraction * 10 + (digits[count] - '0');
      ++count;
    }
    for (size_t scale = count; scale < 9 && count != 0; ++scale) fraction *= 10;
    if (fraction != 0) {
      date.nanoSecond = fraction;
      date.hasTime = true;
    }
  }

  TIFF_TagRecord offset;
  if (ExifVersionAtLeast(tiff, "0231") &&
      TagOf(tiff, kTIFF_ExifIFD, companions.offsetTime, kTIFF_ASCIIType, 7, &offset) &&
      offset.count == 7) {
    const auto* zone = static_cast<const char*>(offset.valuePtr);
    if ((zone[0] == '+' || zone[0] == '-') && zone[3] == ':') {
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
  if (!found) {
    tiff->RemoveTag(ifd, dateID);
    tiff->RemoveTag(kTIFF_ExifIFD, companions.subSecTime);
    tiff->RemoveTag(kTIFF_ExifIFD, companions.offsetTime);
    return;
  }
  DateTimeRecord date;
  try {
    XMPUtils::TextToDate(value.c_str(), &date);
  } catch (const XMP_Error&) {
    return;
  }

  char text[64];
  // Only a four-digit year makes the twenty bytes the tag has.
  if (std::snprintf(text, sizeof(text), "%04d:%02d:%02d %02d:%02d:%02d", date.year, date.month,
                    date.day, date.hour, date.minute, date.second) != 19) {
    return;
  }
  // What the XMP text did not carry is left blank.
  const size_t length = value.size();
  const auto blank = [&](size_t from) { std::memset(text + from, ' ', 2); };
  if (length < 18) blank(17);
  if (length < 15) blank(14);
  if (length < 12) blank(11);
  if (length < 9) blank(8);
  if (length < 6) blank(5);
  if (length == 0) std::memset(text, ' ', 4);
  tiff->PutAsciiTag(ifd, dateID, text);

  if (date.nanoSecond != 0) {
    char fraction[16];
    std::snprintf(fraction, sizeof(fraction), "%09d", date.nanoSecond);
    for (size_t end = std::strlen(fraction); end > 1 && fraction[end - 1] == '0'; --end) {
      fraction[end - 1] = 0;
    }
    tiff->PutAsciiTag(kTIFF_ExifIFD, companions.subSecTime, fraction);
  } else {
    tiff->RemoveTag(kTIFF_ExifIFD, companions.subSecTime);
  }

  if (ExifVersionAtLeast(*tiff, "0231")) {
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
  for (const XMP_Uns8 ifd : {kTIFF_PrimaryIFD, kTIFF_ExifIFD, kTIFF_GPSInfoIFD}) {
    ImportTableTags(ifd, tiff, xmp);
  }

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
    if (!xmp->ReadProperty(kXMP_NS_ExifEX, "LensSpecification", nullptr, nullptr, &options) ||
        (options & kXMP_PropValueIsArrayNode) == 0) {
      return;
    }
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
    XMP_Int64 num = static_cast<XMP_Int32>(tiff.FetchU32(Bytes(info)));
    XMP_Int64 denom = static_cast<XMP_Int32>(tiff.FetchU32(Bytes(info) + 4));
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

  TIFF_TagRecord info;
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
      const std::string version(static_cast<const char*>(info.valuePtr), 4);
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
  if (TagOf(tiff, kTIFF_ExifIFD, kTIFF_SpatialFrequencyResponse, kTIFF_UndefinedType, 0, &info)) {
    ImportOECF(tiff, info, xmp, "SpatialFrequencyResponse");
  }
  const std::pair<XMP_Uns16, XMP_StringPtr> kSources[] = {
      {kTIFF_FileSource, "FileSource"},
      {kTIFF_SceneType, "SceneType"},
  };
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
    if (found && version.size() == 4 && !HasTag(*tiff, kTIFF_ExifIFD, kTIFF_ExifVersion)) {
      tiff->PutTag(kTIFF_ExifIFD, kTIFF_ExifVersion, kTIFF_UndefinedType, 4, version.data());
    }
  });

  ExportISOSpeeds(xmp, tiff);

  Swallow([&] {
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
    XMP_Uns16 flash = 0;
    const auto readBool = [&](XMP_StringPtr path, XMP_Uns16 bit) {
      bool value = false;
      try {
        if (xmp->ReadProperty_Bool(kXMP_NS_EXIF, path, &value, nullptr) && value) flash |= bit;
      } catch (const XMP_Error&) {
      }
    };
    const auto readBits = [&](XMP_StringPtr path, int shift) {
      XMP_Int32 value = 0;
      try {
        if (xmp->ReadProperty_Int(kXMP_NS_EXIF, path, &value, nullptr)) {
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
    if (std::sscanf(version.c_str(), "%u.%u.%u.%u", &parts[0], &parts[1], &parts[2], &parts[3]) !=
        4) {
      return;
    }
    XMP_Uns8 bytes[4];
    for (int i = 0; i < 4; ++i) {
      if (parts[i] > 255) return;
      bytes[i] = static_cast<XMP_Uns8>(parts[i]);
    }
    tiff->PutTag(kTIFF_GPSInfoIFD, kTIFF_GPSVersionID, kTIFF_ByteType, 4, bytes);
  });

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
    if (!found || HasTag(*tiff, kTIFF_GPSInfoIFD, tag)) continue;
    if (tag == kTIFF_GPSDestLatitude || tag == kTIFF_GPSDestLongitude) {
      ExportGPSCoordinate(*xmp, prop, tiff, tag);
    } else if (!value.empty()) {
      ExportEncodedText(*xmp, prop, tiff, kTIFF_GPSInfoIFD, tag);
    }
  }
}

}  // namespace LegacyPhoto
