// The coded rules of the TIFF, Exif and GPS reconciliation: values that need structure, several
// tags or special text handling, and the small readers they share with the table walk.
#pragma once

#include <cstring>
#include <string>

#include "XMPFiles/FormatSupport/TIFF_Support.hpp"
#include "xmpcore/XMPMeta.hpp"

namespace LegacyPhoto {

inline std::string ReadText(const XMPMeta& xmp, XMP_StringPtr ns, const std::string& path,
                            bool* found, XMP_OptionBits* options = nullptr) {
  XMP_StringPtr value = nullptr;
  XMP_StringLen length = 0;
  *found = xmp.ReadProperty(ns, path.c_str(), &value, &length, options);
  return *found ? std::string(value, length) : std::string();
}

inline bool HasTag(const TIFF_Manager& tiff, XMP_Uns8 ifd, XMP_Uns16 id) {
  return tiff.LookupTag(ifd, id, nullptr);
}

// The tag with a readable value of this type and at least `minCount` values.
inline bool TagOf(const TIFF_Manager& tiff, XMP_Uns8 ifd, XMP_Uns16 id, XMP_Uns16 type,
                  XMP_Uns32 minCount, TIFF_TagRecord* info) {
  return tiff.LookupTag(ifd, id, info) && info->type == type && info->count >= minCount &&
         info->valuePtr != nullptr;
}

inline const XMP_Uns8* Bytes(const TIFF_TagRecord& info) {
  return static_cast<const XMP_Uns8*>(info.valuePtr);
}

inline std::string RationalText(XMP_Uns32 num, XMP_Uns32 denom) {
  return std::to_string(num) + "/" + std::to_string(denom);
}

inline std::string SRationalText(XMP_Int32 num, XMP_Int32 denom) {
  return std::to_string(num) + "/" + std::to_string(denom);
}

// Whether IFD 2 names an Exif version not below `version` (four characters).
inline bool ExifVersionAtLeast(const TIFF_Manager& tiff, const char* version) {
  TIFF_TagRecord info;
  return tiff.LookupTag(kTIFF_ExifIFD, kTIFF_ExifVersion, &info) &&
         info.type == kTIFF_UndefinedType && info.count == 4 && info.valuePtr != nullptr &&
         std::memcmp(info.valuePtr, version, 4) >= 0;
}

// Decimal digits from `pos`, at most `count`, stopping at the first other character.
inline int DigitsAt(const char* text, size_t pos, size_t count) {
  int value = 0;
  for (size_t i = pos; i < pos + count && text[i] >= '0' && text[i] <= '9'; ++i) {
    value = value * 10 + (text[i] - '0');
  }
  return value;
}

// Legacy to XMP; each swallows its own failures.
void ImportEncodedText(const TIFF_Manager& tiff, XMP_Uns8 ifd, XMP_Uns16 tag, XMPMeta* xmp,
                       XMP_StringPtr prop, bool isLangAlt);
void ImportFlash(const TIFF_Manager& tiff, const TIFF_TagRecord& info, XMPMeta* xmp);
void ImportOECF(const TIFF_Manager& tiff, const TIFF_TagRecord& info, XMPMeta* xmp,
                XMP_StringPtr prop);
void ImportCFAPattern(const TIFF_Manager& tiff, const TIFF_TagRecord& info, XMPMeta* xmp);
void ImportDeviceSettings(const TIFF_Manager& tiff, const TIFF_TagRecord& info, XMPMeta* xmp);
void ImportGPSCoordinate(const TIFF_Manager& tiff, XMP_Uns16 tag, XMPMeta* xmp, XMP_StringPtr prop);
void ImportGPSTimeStamp(const TIFF_Manager& tiff, const TIFF_TagRecord& info, XMPMeta* xmp);
void ImportISOSpeeds(const TIFF_Manager& tiff, XMPMeta* xmp);

// XMP to legacy; each swallows its own failures.
void ExportLocalizedText(const XMPMeta& xmp, XMP_StringPtr ns, XMP_StringPtr prop,
                         TIFF_Manager* tiff, XMP_Uns8 ifd, XMP_Uns16 tag);
void ExportTextArray(const XMPMeta& xmp, XMP_StringPtr ns, XMP_StringPtr prop, TIFF_Manager* tiff,
                     XMP_Uns8 ifd, XMP_Uns16 tag);
void ExportEncodedText(const XMPMeta& xmp, XMP_StringPtr prop, TIFF_Manager* tiff, XMP_Uns8 ifd,
                       XMP_Uns16 tag);
void ExportGPSCoordinate(const XMPMeta& xmp, XMP_StringPtr prop, TIFF_Manager* tiff, XMP_Uns16 tag);
void ExportGPSTimeStamp(const XMPMeta& xmp, TIFF_Manager* tiff);
void ExportISOSpeeds(XMPMeta* xmp, TIFF_Manager* tiff);

}  // namespace LegacyPhoto
