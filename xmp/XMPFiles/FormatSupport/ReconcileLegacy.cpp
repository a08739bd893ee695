// The entry points of the photo reconciliation, the IPTC digest, the rights resources and the
// text fields that TIFF, IPTC and XMP share.
#include "XMPFiles/FormatSupport/ReconcileLegacy.hpp"

#include <algorithm>
#include <array>
#include <cstring>

#include "XMPFiles/FormatSupport/LegacyText.hpp"
#include "XMPFiles/FormatSupport/ReconcileTIFF_Coded.hpp"
#include "xmpcore/MD5.hpp"
#include "xmpcore/XMPUtils.hpp"

namespace {

// Properties that an older packet keeps through the import although their namespaces are
// cleared: the Exif block may lack them.
struct SavedProperty {
  XMP_StringPtr ns;
  XMP_StringPtr prop;
};
// ExportAll picks ISOSpeedRatings by its position, index 6, so a new row belongs after it.
constexpr SavedProperty kKeptExifProperties[] = {
    {kXMP_NS_EXIF, "DateTimeOriginal"}, {kXMP_NS_EXIF, "GPSLatitude"},
    {kXMP_NS_EXIF, "GPSLongitude"},     {kXMP_NS_EXIF, "GPSTimeStamp"},
    {kXMP_NS_EXIF, "GPSAltitude"},      {kXMP_NS_EXIF, "GPSAltitudeRef"},
    {kXMP_NS_EXIF, "ISOSpeedRatings"},
};

// Copies the whole subtree, so an array such as ISOSpeedRatings keeps its items. Where the source
// lacks the property, the target isn't touched.
void CopyIfPresent(const XMPMeta& from, XMPMeta* to, const SavedProperty& property) {
  if (from.HasProperty(property.ns, property.prop)) {
    XMPUtils::CopySubtree(from, to, property.ns, property.prop, property.ns, property.prop, 0);
  }
}

// The tiff and exif namespaces, and exifEX for Exif 2.3 files, are the Exif block's.
void DropExifNamespaces(XMPMeta* xmp, bool exif23) {
  XMPUtils::DropProperties(xmp, kXMP_NS_TIFF, nullptr, kXMP_UtilAllProperties);
  XMPUtils::DropProperties(xmp, kXMP_NS_EXIF, nullptr, kXMP_UtilAllProperties);
  if (exif23) XMPUtils::DropProperties(xmp, kXMP_NS_ExifEX, nullptr, kXMP_UtilAllProperties);
}

// Without a TIFF manager the answer is false, and the exifEX properties then stay in the XMP.
bool IsExif23(const TIFF_Manager* tiff) {
  return tiff != nullptr && LegacyPhoto::ExifVersionAtLeast(*tiff, "0230");
}

// Both the check and the storing of the IPTC digest go through here, so the two can't drift apart
// in how they hash the block.
std::array<XMP_Uns8, 16> DigestOf(const void* data, XMP_Uns32 length) {
  MD5Context context;
  std::array<XMP_Uns8, 16> digest;
  MD5Init(&context);
  MD5Update(&context, static_cast<const XMP_Uns8*>(data), length);
  MD5Final(digest.data(), &context);
  return digest;
}

// A TIFF text tag's value as XMP text: trailing NUL and space bytes go, text that is not UTF-8
// is taken in the local code page or dropped. False when nothing is left.
bool TIFFTextOf(const TIFF_Manager& tiff, XMP_Uns16 tag, std::string* text) {
  XMP_StringPtr value = nullptr;
  XMP_StringLen length = 0;
  if (!tiff.ReadASCII(kTIFF_PrimaryIFD, tag, &value, &length)) return false;
  while (length > 0 && (value[length - 1] == 0 || value[length - 1] == ' ')) --length;
  if (length == 0) return false;
  std::string raw(value, length);
  if (tag == kTIFF_Copyright) std::replace(raw.begin(), raw.end(), '\0', '\n');
  if (LegacyText::IsUTF8(raw.data(), raw.size())) {
    *text = std::move(raw);
  } else if (!SkipLocalText) {
    LegacyText::LocalToUTF8(raw.data(), raw.size(), text);
  } else {
    return false;
  }
  return !text->empty();
}

// Ties one XMP property to the TIFF tag and the IPTC DataSet that carry the same text, so that
// ImportSharedField can choose among the three.
struct SharedField {
  XMP_StringPtr ns;
  XMP_StringPtr prop;
  XMP_Uns16 tiffTag;
  XMP_Uns8 iptcID;
};
constexpr SharedField kSharedFields[] = {
    {kXMP_NS_DC, "rights", kTIFF_Copyright, kIPTC_CopyrightNotice},
    {kXMP_NS_DC, "description", kTIFF_ImageDescription, kIPTC_Description},
    {kXMP_NS_DC, "creator", kTIFF_Artist, kIPTC_Creator},
};

// IPTC comes first if it has importable text: it replaces the XMP value when the digest differs
// and otherwise only fills a gap. The TIFF tag is consulted only when neither of the others has a
// value.
void ImportSharedField(const SharedField& field, const TIFF_Manager& tiff, const IPTC_Manager& iptc,
                       XMPMeta* xmp, int iptcDigestState) {
  const bool isCreator = field.iptcID == kIPTC_Creator;
  std::string current;
  // The creator is an array and counts as present as a whole. The other two are language
  // alternatives, for which only the default item counts.
  const bool xmpHas = isCreator ? xmp->HasProperty(field.ns, field.prop)
                                : LegacyPhoto::ReadXDefault(*xmp, field.ns, field.prop, &current);
  const size_t iptcCount = LegacyPhoto::CountImportable(iptc, field.iptcID);

  if (iptcCount > 0) {
    if (iptcDigestState != LegacyPhoto::kDigestDiffers && xmpHas) return;
    if (isCreator) {
      // AddArrayItem appends, so the old creators must go first or the list would hold both sets.
      xmp->RemoveProperty(field.ns, field.prop);
      for (size_t index = 0; index < iptcCount; ++index) {
        const std::string item = LegacyPhoto::IPTCTextOf(iptc, field.iptcID, index);
        xmp->AddArrayItem(field.ns, field.prop, kXMP_PropArrayOrdered, item.c_str(), 0);
      }
    } else {
      const std::string text = LegacyPhoto::IPTCTextOf(iptc, field.iptcID, 0);
      xmp->WriteLocalizedText(field.ns, field.prop, "", "x-default", text.c_str(), 0);
    }
    return;
  }
  if (xmpHas) return;

  std::string text;
  if (!TIFFTextOf(tiff, field.tiffTag, &text)) return;
  if (isCreator) {
    // TIFF keeps all creators in one string, which is split here into separate array items.
    XMPUtils::SplitArrayItems(xmp, field.ns, field.prop, LegacyPhoto::kCreatorJoinOptions,
                              text.c_str());
    return;
  }
  // Other language items may stand in for the missing default one.
  XMP_StringPtr otherValue = nullptr;
  XMP_StringLen otherLength = 0;
  // If the text is already there under another language, adding it again as the default item would
  // only duplicate it.
  if (xmp->ReadLocalizedText(field.ns, field.prop, "", "x-default", nullptr, nullptr, &otherValue,
                             &otherLength, nullptr) &&
      text == std::string(otherValue, otherLength)) {
    return;
  }
  xmp->WriteLocalizedText(field.ns, field.prop, "", "x-default", text.c_str(), 0);
}

void ImportCreateDate(const TIFF_Manager& tiff, const IPTC_Manager& iptc, XMPMeta* xmp,
                      int iptcDigestState) {
  const bool iptcHas = LegacyPhoto::CountImportable(iptc, kIPTC_DigitalCreateDate) > 0;
  // An existing XMP date gives way only to IPTC with a differing digest. The Exif date is reached
  // when both the XMP and the IPTC lack one.
  if (xmp->HasProperty(kXMP_NS_XMP, "CreateDate")) {
    if (iptcHas && iptcDigestState == LegacyPhoto::kDigestDiffers) {
      LegacyPhoto::ImportIPTC_Date(kIPTC_DigitalCreateDate, iptc, xmp);
    }
    return;
  }
  if (iptcHas) return LegacyPhoto::ImportIPTC_Date(kIPTC_DigitalCreateDate, iptc, xmp);

  TIFF_TagRecord dateInfo;
  // The value is read as characters below, so a tag of another type is turned away first.
  if (!tiff.LookupTag(kTIFF_ExifIFD, kTIFF_DateTimeDigitized, &dateInfo) ||
      dateInfo.type != kTIFF_ASCIIType || dateInfo.valuePtr == nullptr) {
    return;
  }
  const auto* date = static_cast<const char*>(dateInfo.valuePtr);
  // Exif writers fill an unknown date with blanks. An empty value also counts as blank, since
  // all_of is true for an empty range.
  const bool blank =
      std::all_of(date, date + dateInfo.valueLen, [](char ch) { return ch == 0 || ch == ' '; });
  // The XMP lacks the date, so whatever the tag holds differs from what it would export.
  if (!blank) LegacyPhoto::ImportTIFFDate(tiff, dateInfo, xmp, kXMP_NS_XMP, "CreateDate");
}

// The tags of all directories of the TIFF stream.
size_t TagCount(const TIFF_Manager& tiff) {
  // A directory that can't be read adds nothing, so an empty stream gives 0, which is how
  // ExportAll recognizes a new Exif block.
  size_t count = 0;
  for (XMP_Uns8 ifd = kTIFF_PrimaryIFD; ifd <= kTIFF_LastRealIFD; ++ifd) {
    TIFF_Manager::TagInfoMap tags;
    if (tiff.ReadDirectory(ifd, &tags)) count += tags.size();
  }
  return count;
}

// An Exif block made for the creator tool alone would be a first directory without the fields
// that readers require of one; the packet keeps the tool's name, so none is made.
void DropLoneSoftwareTag(TIFF_Manager* tiff) {
  // ExportAll calls this only if there were no tags before its export. The tag goes only when it
  // is the single one in all directories; next to any other tag it stays.
  constexpr XMP_Uns16 kSoftwareTag = 305;
  if (TagCount(*tiff) == 1 && tiff->LookupTag(kTIFF_PrimaryIFD, kSoftwareTag, nullptr)) {
    tiff->RemoveTag(kTIFF_PrimaryIFD, kSoftwareTag);
  }
}

}  // namespace

namespace LegacyPhoto {

// digestPtr must lead to at least 16 bytes, the length of an MD5 digest. The result is one of two
// states; a file without a stored digest has to be handled by the caller.
int IPTCDigestMatches(const void* iptcPtr, XMP_Uns32 iptcLen, const void* digestPtr) {
  const std::array<XMP_Uns8, 16> digest = DigestOf(iptcPtr, iptcLen);
  return std::memcmp(digest.data(), digestPtr, digest.size()) == 0 ? kDigestMatches
                                                                   : kDigestDiffers;
}

void StoreIPTCDigest(const void* iptcPtr, XMP_Uns32 iptcLen, TVRS_Manager* tvrs) {
  const std::array<XMP_Uns8, 16> digest = DigestOf(iptcPtr, iptcLen);
  tvrs->PutBlock(kTVRS_IPTCDigest, digest.data(), static_cast<XMP_Uns32>(digest.size()));
}

void ImportRightsBlocks(const TVRS_Manager& tvrs, XMPMeta* xmp, int iptcDigestState) {
  // A matching digest means that the IPTC hasn't changed since the digest was stored, and the XMP
  // is then taken as current for these blocks too.
  if (iptcDigestState == kDigestMatches) return;
  LegacyPhoto::Swallow([&] {
    TVRS_BlockRecord flag;
    // Only a one-byte, non-zero flag says something. A zero flag writes nothing, so the import
    // never sets Marked to false, and an existing Marked is kept in either case.
    if (tvrs.FindBlock(kTVRS_CopyrightFlag, &flag) && flag.dataLen == 1 &&
        flag.dataPtr != nullptr && *static_cast<const XMP_Uns8*>(flag.dataPtr) != 0 &&
        !xmp->HasProperty(kXMP_NS_XMP_Rights, "Marked")) {
      xmp->WriteProperty_Bool(kXMP_NS_XMP_Rights, "Marked", true, 0);
    }
  });
  LegacyPhoto::Swallow([&] {
    TVRS_BlockRecord url;
    if (!tvrs.FindBlock(kTVRS_CopyrightURL, &url) || url.dataPtr == nullptr ||
        xmp->HasProperty(kXMP_NS_XMP_Rights, "WebStatement")) {
      return;
    }
    // The text is built from the block's length, since the data need not end in a NUL.
    std::string text(static_cast<const char*>(url.dataPtr), url.dataLen);
    if (!LegacyText::IsUTF8(text.data(), text.size())) {
      if (SkipLocalText) return;
      std::string utf8;
      LegacyText::LocalToUTF8(text.data(), text.size(), &utf8);
      text = std::move(utf8);
    }
    xmp->WriteProperty(kXMP_NS_XMP_Rights, "WebStatement", text.c_str(), 0);
  });
}

void ExportRightsBlocks(const XMPMeta& xmp, TVRS_Manager* tvrs) {
  LegacyPhoto::Swallow([&] {
    XMP_StringPtr marked = nullptr;
    // The flag has three states: no Marked property removes the block, true writes 1 and false
    // writes 0.
    if (!xmp.ReadProperty(kXMP_NS_XMP_Rights, "Marked", &marked, nullptr, nullptr)) {
      tvrs->RemoveBlock(kTVRS_CopyrightFlag);
      return;
    }
    const XMP_Uns8 flag = XMPUtils::TextToBool(marked) ? 1 : 0;
    tvrs->PutBlock(kTVRS_CopyrightFlag, &flag, 1);
  });
  LegacyPhoto::Swallow([&] {
    XMP_StringPtr url = nullptr;
    XMP_StringLen length = 0;
    if (!xmp.ReadProperty(kXMP_NS_XMP_Rights, "WebStatement", &url, &length, nullptr)) {
      tvrs->RemoveBlock(kTVRS_CopyrightURL);
      return;
    }
    std::string local;
    if (!SkipLocalText) {
      LegacyText::UTF8ToLocal(url, length, &local);
    } else if (LegacyText::IsASCII(url, length)) {
      local.assign(url, length);
    } else {
      // Text that can't be stored removes the block, so the file doesn't keep an old address that
      // contradicts the XMP.
      tvrs->RemoveBlock(kTVRS_CopyrightURL);
      return;
    }
    tvrs->PutBlock(kTVRS_CopyrightURL, local.data(), static_cast<XMP_Uns32>(local.size()));
  });
}

void ImportSharedFields(const TIFF_Manager& tiff, const IPTC_Manager& iptc, XMPMeta* xmp,
                        int iptcDigestState) {
  for (const SharedField& field : kSharedFields) {
    ImportSharedField(field, tiff, iptc, xmp, iptcDigestState);
  }
  ImportCreateDate(tiff, iptc, xmp, iptcDigestState);
}

void ImportAll(const TIFF_Manager& tiff, const IPTC_Manager& iptc, const TVRS_Manager& tvrs,
               int iptcDigestState, XMPMeta* xmp, XMP_OptionBits options) {
  const bool exif23 = IsExif23(&tiff);
  XMPMeta saved;
  // The kept properties are set aside before the namespaces are cleared and put back before
  // ImportExif runs. Clearing first would leave nothing to copy.
  for (const SavedProperty& property : kKeptExifProperties) CopyIfPresent(*xmp, &saved, property);
  DropExifNamespaces(xmp, exif23);
  for (const SavedProperty& property : kKeptExifProperties) CopyIfPresent(saved, xmp, property);

  ImportRightsBlocks(tvrs, xmp, iptcDigestState);
  if (options & kLegacyHadIPTC) ImportIPTC(iptc, xmp, iptcDigestState);
  if (options & kLegacyHadExif) ImportExif(tiff, xmp);
  // Either kind of legacy data is reason enough to run this, since each shared field weighs the
  // IPTC and TIFF values against each other.
  if (options & (kLegacyHadIPTC | kLegacyHadExif)) {
    ImportSharedFields(tiff, iptc, xmp, iptcDigestState);
  }

  XMP_StringPtr original = nullptr;
  // Comes last so that a creation date from the IPTC takes precedence. ExportIPTC_Date later
  // recognizes this copy by its being equal to DateTimeOriginal.
  if (!xmp->HasProperty(kXMP_NS_Tessivane, "DateCreated") &&
      xmp->ReadProperty(kXMP_NS_EXIF, "DateTimeOriginal", &original, nullptr, nullptr)) {
    // Copied first because the pointer refers to text held by the object that the next line
    // changes.
    const std::string text = original;
    xmp->WriteProperty(kXMP_NS_Tessivane, "DateCreated", text.c_str(), 0);
  }
}

void ExportAll(XMP_Uns32 format, XMPMeta* xmp, TIFF_Manager* tiff, IPTC_Manager* iptc,
               TVRS_Manager* tvrs, XMP_OptionBits) {
  const bool isDNG = format == kFormatTIFF && tiff != nullptr &&
                     tiff->LookupTag(kTIFF_PrimaryIFD, kTIFF_DNGVersion, nullptr);
  if (isDNG) {
    // Raw files keep their metadata in the Exif side only.
    tiff->RemoveTag(kTIFF_PrimaryIFD, kTIFF_IPTC);
    // The tag is removed along with the IPTC one, and the whole branch for IPTC, digest and rights
    // is skipped for these files.
    tiff->RemoveTag(kTIFF_PrimaryIFD, kTIFF_TVRS);
    ExportExif(xmp, tiff);
  } else {
    bool iptcRebuilt = false;
    const void* iptcBlock = nullptr;
    XMP_Uns32 iptcLength = 0;
    if (iptc != nullptr) {
      ExportIPTC(*xmp, iptc);
      // The block is rebuilt only after a real edit, and iptcRebuilt later decides whether it is
      // written into its container. The digest below is taken from the block as it stands after
      // this step.
      if (iptc->HasEdits()) {
        iptc->RebuildBlock();
        iptcRebuilt = true;
      }
      iptcLength = iptc->GetBlock(&iptcBlock);
      // A file without IPTC gets no digest of nothing; one whose IPTC went keeps its digest true.
      if (tvrs != nullptr && (iptcLength != 0 || tvrs->FindBlock(kTVRS_IPTCDigest, nullptr))) {
        StoreIPTCDigest(iptcBlock, iptcLength, tvrs);
      }
    }
    if (tiff != nullptr) {
      // Must be asked before ExportExif adds its tags. TIFF files are left out because their
      // directories describe the image itself.
      const bool newExif = format != kFormatTIFF && TagCount(*tiff) == 0;
      ExportExif(xmp, tiff);
      if (newExif) DropLoneSoftwareTag(tiff);
    }
    if (tvrs != nullptr) ExportRightsBlocks(*xmp, tvrs);

    if (format == kFormatJPEG || format == kFormatTVD) {
      // JPEG and TVD files carry the IPTC block inside the TVRS blocks. Only for TVD is the Exif
      // stored there too, and only if it was edited.
      if (iptcRebuilt && tvrs != nullptr) tvrs->PutBlock(kTVRS_IPTC, iptcBlock, iptcLength);
      if (format == kFormatTVD && tiff != nullptr && tvrs != nullptr && tiff->HasEdits()) {
        const void* exifBlock = nullptr;
        const XMP_Uns32 exifLength = tiff->SaveToBuffer(&exifBlock);
        if (exifLength != 0) tvrs->PutBlock(kTVRS_Exif, exifBlock, exifLength);
      }
    } else if (format == kFormatTIFF && tiff != nullptr) {
      if (iptcRebuilt) {
        tiff->PutTag(kTIFF_PrimaryIFD, kTIFF_IPTC, kTIFF_UndefinedType, iptcLength, iptcBlock);
      }
      // Follows the digest and rights updates, because SaveToBuffer has to see all changes to the
      // blocks before they become a single tag.
      if (tvrs != nullptr && tvrs->HasEdits()) {
        const void* blocks = nullptr;
        const XMP_Uns32 blocksLength = tvrs->SaveToBuffer(&blocks);
        tiff->PutTag(kTIFF_PrimaryIFD, kTIFF_TVRS, kTIFF_UndefinedType, blocksLength, blocks);
      }
    }
  }

  // Asked again after the export, so the answer reflects the Exif version that the block holds
  // now.
  const bool exif23 = IsExif23(tiff);
  XMPMeta saved;
  const SavedProperty isoSpeeds = kKeptExifProperties[6];
  CopyIfPresent(*xmp, &saved, isoSpeeds);
  // The clearing has to wait until here: ExportExif works from this XMP, and ExportIPTC_Date
  // compares against its DateTimeOriginal. Of the listed properties only ISOSpeedRatings survives
  // into the packet.
  DropExifNamespaces(xmp, exif23);
  CopyIfPresent(saved, xmp, isoSpeeds);
}

}  // namespace LegacyPhoto
