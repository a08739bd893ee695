// Reconciliation of XMP with the legacy photo metadata of JPEG, layered image documents and TIFF
// files: TIFF, Exif and GPS tags, IPTC DataSets and image resources. ImportAll runs when a file
// is read, ExportAll before it is written; the rest are their steps.
#pragma once

#include <string>

#include "XMPFiles/FormatSupport/IPTC_Support.hpp"
#include "XMPFiles/FormatSupport/TIFF_Support.hpp"
#include "XMPFiles/FormatSupport/TVRS_Support.hpp"
#include "xmpcore/XMPMeta.hpp"

namespace LegacyPhoto {

// The state of a file's IPTC digest (image resource 1061) against its IPTC block.
enum : int {
  kDigestMissing = -1,  // no usable digest, or the file has no XMP packet
  kDigestDiffers = 0,   // another program changed the IPTC without updating the XMP
  kDigestMatches = 1,   // unchanged since the XMP was written, or there is no IPTC
};

// What the file held, for ImportAll.
enum : XMP_OptionBits {
  kLegacyHadXMP = 1,
  kLegacyHadIPTC = 2,
  kLegacyHadExif = 4,
};

// How dc:creator is joined into tag 315 and split from it again.
inline constexpr XMP_OptionBits kCreatorJoinOptions =
    XMP_OptionBits{kXMP_UtilCommasInItems} | XMP_OptionBits{kXMP_PropArrayOrdered};

// The formats whose legacy blocks ExportAll places.
inline constexpr XMP_Uns32 kFormatJPEG = 0x4A504547;  // 'JPEG'
inline constexpr XMP_Uns32 kFormatTIFF = 0x54494646;  // 'TIFF'
inline constexpr XMP_Uns32 kFormatTVD = 0x54564420;   // 'TVD '

void ImportAll(const TIFF_Manager& tiff, const IPTC_Manager& iptc, const TVRS_Manager& tvrs,
               int iptcDigestState, XMPMeta* xmp, XMP_OptionBits options);
// Any manager may be null. The XMP keeps only exif:ISOSpeedRatings of the tiff and exif
// namespaces afterwards: the rest lives in the Exif block.
void ExportAll(XMP_Uns32 format, XMPMeta* xmp, TIFF_Manager* tiff, IPTC_Manager* iptc,
               TVRS_Manager* tvrs, XMP_OptionBits options);

int IPTCDigestMatches(const void* iptcPtr, XMP_Uns32 iptcLen, const void* digestPtr);
void StoreIPTCDigest(const void* iptcPtr, XMP_Uns32 iptcLen, TVRS_Manager* tvrs);

void ImportIPTC(const IPTC_Manager& iptc, XMPMeta* xmp, int iptcDigestState);
void ExportIPTC(const XMPMeta& xmp, IPTC_Manager* iptc);

void ImportRightsBlocks(const TVRS_Manager& tvrs, XMPMeta* xmp, int iptcDigestState);
void ExportRightsBlocks(const XMPMeta& xmp, TVRS_Manager* tvrs);

// dc:rights, dc:description, dc:creator and xmp:CreateDate, held by TIFF, IPTC and XMP alike.
void ImportSharedFields(const TIFF_Manager& tiff, const IPTC_Manager& iptc, XMPMeta* xmp,
                        int iptcDigestState);

void ImportExif(const TIFF_Manager& tiff, XMPMeta* xmp);
// Also moves owner, lens and ISO values between namespaces of the metadata.
void ExportExif(XMPMeta* xmp, TIFF_Manager* tiff);

// The table-driven part of the Exif mapping, for IFD 0, 2 or 3.
void ImportTableTags(XMP_Uns8 ifd, const TIFF_Manager& tiff, XMPMeta* xmp);
void ExportTableTags(XMP_Uns8 ifd, TIFF_Manager* tiff, const XMPMeta& xmp);

// Tag 306, 36867 or 36868 with its SubSecTime and OffsetTime companions.
void ImportTIFFDate(const TIFF_Manager& tiff, const TIFF_TagRecord& dateInfo, XMPMeta* xmp,
                    XMP_StringPtr xmpNS, XMP_StringPtr xmpProp);
void ExportTIFFDate(const XMPMeta& xmp, XMP_StringPtr xmpNS, XMP_StringPtr xmpProp,
                    TIFF_Manager* tiff, XMP_Uns16 dateID);

// Shared by the IPTC import and the shared fields.

// The occurrences of a DataSet that can be imported: none when local text is skipped and every
// occurrence is text outside ASCII in a block not marked UTF-8.
size_t CountImportable(const IPTC_Manager& iptc, XMP_Uns8 dataSetNumber);
// Occurrence `index` as XMP text (CR becomes LF).
std::string IPTCTextOf(const IPTC_Manager& iptc, XMP_Uns8 dataSetNumber, size_t index);
// DataSet 55 (time 60) into tessivane:DateCreated, or 62 (time 63) into xmp:CreateDate.
void ImportIPTC_Date(XMP_Uns8 dateID, const IPTC_Manager& iptc, XMPMeta* xmp);

// Runs one step whose engine errors must not stop the steps after it.
template <typename Step>
void Swallow(Step step) {
  try {
    step();
  } catch (const XMP_Error&) {
  }
}

// The x-default item of a language alternative, when there is one.
bool ReadXDefault(const XMPMeta& xmp, XMP_StringPtr xmpNS, XMP_StringPtr xmpProp,
                  std::string* value);

}  // namespace LegacyPhoto
