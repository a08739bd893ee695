/*
 * Carries metadata between an XMP packet and the iXML, bext, cart, LIST:INFO and DISP values of a
 * WAVE file, in both directions. Row tables pair XMP properties with value ids for the shared
 * table routines, and code handles what a row cannot express: split numbers, keyword lists, post
 * timers, the UMID, track lists and the start time code. The order of the sources matters, since
 * several of them feed the same properties. On export, properties that merely mirror a chunk are
 * dropped from the packet, but not before the last reader has used them.
 */
#include "XMPFiles/FormatSupport/WAVE/WAVEReconcile.hpp"

#include <algorithm>
#include <cstdio>

#include "XMPFiles/FormatSupport/LegacyText.hpp"
#include "XMPFiles/FormatSupport/WAVE/BEXTMetadata.hpp"
#include "XMPFiles/FormatSupport/WAVE/CartMetadata.hpp"
#include "XMPFiles/FormatSupport/WAVE/DISPMetadata.hpp"
#include "XMPFiles/FormatSupport/WAVE/INFOMetadata.hpp"
#include "XMPFiles/FormatSupport/WAVE/Timecode.hpp"
#include "xmpcore/TXMPUtility.hpp"

namespace IFF_RIFF {

namespace {

constexpr XMP_StringPtr kDM = kXMP_NS_DM;
constexpr XMP_StringPtr kBWF = kXMP_NS_BWF;
constexpr XMP_StringPtr kCart = kXMP_NS_AEScart;
constexpr XMP_StringPtr kInfo = kXMP_NS_RIFFINFO;

// Keywords have no row, because dc:subject is an array that has to be split and joined in code.
// The name item maps to its own RIFFINFO property here; its use as a substitute for dc:title is
// handled in nativeToXMP.
constexpr PropertyMapRow kINFOTable[] = {
    {kDM, "artist", INFOMetadata::kArtist, kNativeType_StrUTF8, kXMPForm_Simple, false, true,
     kExport_Always},
    {kDM, "logComment", INFOMetadata::kComments, kNativeType_StrUTF8, kXMPForm_Simple, false, true,
     kExport_Always},
    {kXMP_NS_DC, "rights", INFOMetadata::kCopyright, kNativeType_StrUTF8, kXMPForm_Localized, false,
     true, kExport_Always},
    {kXMP_NS_XMP, "CreateDate", INFOMetadata::kCreationDate, kNativeType_StrUTF8, kXMPForm_Simple,
     false, true, kExport_Always},
    {kDM, "engineer", INFOMetadata::kEngineer, kNativeType_StrUTF8, kXMPForm_Simple, false, true,
     kExport_Always},
    {kDM, "genre", INFOMetadata::kGenre, kNativeType_StrUTF8, kXMPForm_Simple, false, true,
     kExport_Always},
    {kXMP_NS_XMP, "CreatorTool", INFOMetadata::kSoftware, kNativeType_StrUTF8, kXMPForm_Simple,
     false, true, kExport_Always},
    {kXMP_NS_DC, "source", INFOMetadata::kMedium, kNativeType_StrUTF8, kXMPForm_Simple, false,
     false, kExport_Always},
    {kXMP_NS_DC, "type", INFOMetadata::kSourceForm, kNativeType_StrUTF8, kXMPForm_Array, false,
     false, kExport_Always},
    {kInfo, "name", INFOMetadata::kName, kNativeType_StrUTF8, kXMPForm_Localized, true, false,
     kExport_Always},
    {kInfo, "archivalLocation", INFOMetadata::kArchivalLocation, kNativeType_StrUTF8,
     kXMPForm_Simple, true, false, kExport_Always},
    {kInfo, "commissioned", INFOMetadata::kCommissioned, kNativeType_StrUTF8, kXMPForm_Simple, true,
     false, kExport_Always},
    {kInfo, "product", INFOMetadata::kProduct, kNativeType_StrUTF8, kXMPForm_Simple, true, false,
     kExport_Always},
    {kXMP_NS_DC, "description", INFOMetadata::kSubject, kNativeType_StrUTF8, kXMPForm_Localized,
     false, false, kExport_Always},
    {kInfo, "source", INFOMetadata::kSource, kNativeType_StrUTF8, kXMPForm_Simple, true, false,
     kExport_Always},
    {kInfo, "technician", INFOMetadata::kTechnician, kNativeType_StrUTF8, kXMPForm_Simple, true,
     false, kExport_Always},
};

constexpr PropertyMapRow kDISPTable[] = {
    {kXMP_NS_DC, "title", DISPMetadata::kTitle, kNativeType_StrUTF8, kXMPForm_Localized, false,
     true, kExport_Always},
};

#define CART_ROW(id, name, type) \
  { kCart, name, CartMetadata::id, type, kXMPForm_Simple, true, false, kExport_Always }
// The post timers are missing here because they form an array of structs; ImportPostTimers and
// ExportPostTimers carry them. The level reference is the one number among text fields.
constexpr PropertyMapRow kCartTable[] = {
    CART_ROW(kVersion, "Version", kNativeType_StrLocal),
    CART_ROW(kTitle, "Title", kNativeType_StrLocal),
    CART_ROW(kArtist, "Artist", kNativeType_StrLocal),
    CART_ROW(kCutID, "CutID", kNativeType_StrLocal),
    CART_ROW(kClientID, "ClientID", kNativeType_StrLocal),
    CART_ROW(kCategory, "Category", kNativeType_StrLocal),
    CART_ROW(kClassification, "Classification", kNativeType_StrLocal),
    CART_ROW(kOutCue, "OutCue", kNativeType_StrLocal),
    CART_ROW(kStartDate, "StartDate", kNativeType_StrLocal),
    CART_ROW(kStartTime, "StartTime", kNativeType_StrLocal),
    CART_ROW(kEndDate, "EndDate", kNativeType_StrLocal),
    CART_ROW(kEndTime, "EndTime", kNativeType_StrLocal),
    CART_ROW(kProducerAppID, "ProducerAppID", kNativeType_StrLocal),
    CART_ROW(kProducerAppVersion, "ProducerAppVersion", kNativeType_StrLocal),
    CART_ROW(kUserDef, "UserDef", kNativeType_StrLocal),
    CART_ROW(kURL, "URL", kNativeType_StrLocal),
    CART_ROW(kTagText, "TagText", kNativeType_StrLocal),
    CART_ROW(kLevelReference, "LevelReference", kNativeType_Int32),
};
#undef CART_ROW

#define BEXT_ROW(id, name, type, policy) \
  { kBWF, name, BEXTMetadata::id, type, kXMPForm_Simple, false, false, policy }
// The UMID has no row since it is bytes in the chunk and hexadecimal text in XMP. The version row
// is not meant for export: xmpToNative sets that value itself.
constexpr PropertyMapRow kBEXTTable[] = {
    BEXT_ROW(kDescription, "description", kNativeType_StrLocal, kExport_Always),
    BEXT_ROW(kOriginator, "originator", kNativeType_StrLocal, kExport_Always),
    BEXT_ROW(kOriginatorReference, "originatorReference", kNativeType_StrLocal, kExport_Always),
    BEXT_ROW(kOriginationDate, "originationDate", kNativeType_StrLocal, kExport_Always),
    BEXT_ROW(kOriginationTime, "originationTime", kNativeType_StrLocal, kExport_Always),
    BEXT_ROW(kTimeReference, "timeReference", kNativeType_Uns64, kExport_Always),
    BEXT_ROW(kVersion, "version", kNativeType_Uns16, kExport_Never),
    BEXT_ROW(kCodingHistory, "codingHistory", kNativeType_StrLocal, kExport_Always),
};
#undef BEXT_ROW

#define IXML_ROW(ns, name, id, type, removeWhenAbsent, policy) \
  { ns, name, iXMLMetadata::id, type, kXMPForm_Simple, removeWhenAbsent, false, policy }
// Several bwf properties here also appear in the bext table, so both chunks read and write the
// same XMP. The time reference has no row because iXML keeps it as two 32-bit halves. nativeToXMP
// removes timeSampleRate from the packet after use, so its absence at export says nothing about
// the chunk; hence the differing policy of that row.
constexpr PropertyMapRow kiXMLTable[] = {
    IXML_ROW(kDM, "tapeName", kTape, kNativeType_StrUTF8, false, kExport_Always),
    IXML_ROW(kDM, "shotNumber", kTake, kNativeType_StrUTF8, false, kExport_Always),
    IXML_ROW(kDM, "scene", kScene, kNativeType_StrUTF8, false, kExport_Always),
    IXML_ROW(kDM, "logComment", kNote, kNativeType_StrUTF8, false, kExport_Always),
    IXML_ROW(kDM, "projectName", kProject, kNativeType_StrUTF8, false, kExport_Always),
    IXML_ROW(kDM, "good", kCircled, kNativeType_Bool, false, kExport_Always),
    IXML_ROW(kDM, "audioSampleRate", kFileSampleRate, kNativeType_Uns64, false, kExport_Always),
    IXML_ROW(kBWF, "description", kBWFDescription, kNativeType_StrUTF8, true, kExport_Always),
    IXML_ROW(kBWF, "originator", kBWFOriginator, kNativeType_StrUTF8, true, kExport_Always),
    IXML_ROW(kBWF, "originatorReference", kBWFOriginatorReference, kNativeType_StrUTF8, true,
             kExport_Always),
    IXML_ROW(kBWF, "originationDate", kBWFOriginationDate, kNativeType_StrUTF8, true,
             kExport_Always),
    IXML_ROW(kBWF, "originationTime", kBWFOriginationTime, kNativeType_StrUTF8, true,
             kExport_Always),
    IXML_ROW(kBWF, "version", kBWFVersion, kNativeType_Uns64, true, kExport_Never),
    IXML_ROW(kBWF, "codingHistory", kBWFCodingHistory, kNativeType_StrUTF8, true, kExport_Always),
    IXML_ROW(kBWF, "umid", kBWFUMID, kNativeType_StrASCII, true, kExport_Always),
    IXML_ROW(kBWF, "timeSampleRate", kTimeStampSampleRate, kNativeType_Uns64, false,
             kExport_NoDelete),
};
#undef IXML_ROW

struct BitDepth {
  XMP_Uns64 depth;
  const char* sampleType;
};
// Read in both directions. A depth that is not listed, such as 20, has no sample type and is
// passed over by the import and kept by the export.
constexpr BitDepth kBitDepths[] = {{8, "8Int"}, {16, "16Int"}, {24, "24Int"}, {32, "32Float"}};

struct TimecodeRow {
  const char* formatName;
  const char* rate;
  const char* flag;
};
// Rate and flag together identify a format: 30000/1001 is 2997DropTimecode with DF and
// 2997NonDropTimecode with NDF. The names must also exist in the format table of Timecode.cpp, or
// no time code can be computed for them.
constexpr TimecodeRow kTimecodeRows[] = {
    {"24Timecode", "24/1", "NDF"},
    {"25Timecode", "25/1", "NDF"},
    {"2997DropTimecode", "30000/1001", "DF"},
    {"2997NonDropTimecode", "30000/1001", "NDF"},
    {"30Timecode", "30/1", "NDF"},
    {"50Timecode", "50/1", "NDF"},
    {"5994DropTimecode", "60000/1001", "DF"},
    {"5994NonDropTimecode", "60000/1001", "NDF"},
    {"60Timecode", "60/1", "NDF"},
    {"23976Timecode", "24000/1001", "NDF"},
};

std::string Unsigned(XMP_Uns64 value) { return std::to_string(value); }

// The UMID as 128 upper-case hexadecimal digits, and whether every byte is zero.
std::string UMIDText(const std::vector<XMP_Uns8>& umid, bool* allZero) {
  static constexpr char kDigits[] = "0123456789ABCDEF";
  std::string text;
  *allZero = true;
  // Bytes past the 64th are ignored, and a shorter array gives fewer digits. An empty one counts
  // as all zero.
  for (size_t i = 0; i < std::min<size_t>(umid.size(), 64); ++i) {
    text += kDigits[umid[i] >> 4];
    text += kDigits[umid[i] & 0x0F];
    *allZero = *allZero && umid[i] == 0;
  }
  return text;
}

std::string ItemPath(XMP_StringPtr ns, XMP_StringPtr array, XMP_Index index) {
  std::string path;
  TXMPUtility::MakeArrayItemPath(ns, array, index, &path);
  return path;
}

// The time-reference text as exactly one unsigned decimal number.
bool ReadSampleCount(const std::string& text, XMP_Uns64* value) {
  unsigned long long number = 0;
  char extra = 0;
  // The extra character catches trailing text: "123" converts one item and passes, "123x" converts
  // two and fails, and an empty text converts none.
  if (std::sscanf(text.c_str(), "%llu%c", &number, &extra) != 1) return false;
  *value = number;
  return true;
}

// Replaces the whole array in the packet, so timers from an earlier import cannot remain behind
// the new ones.
void ImportPostTimers(const CartMetadata& cart, TXMPMeta& xmp) {
  const auto& timers = cart.getArray<CartMetadata::StoredCartTimer>(CartMetadata::kPostTimer);
  xmp.RemoveProperty(kCart, "PostTimer");
  xmp.AddArrayItem(kCart, "PostTimer", kXMP_PropArrayOrdered, nullptr, kXMP_PropValueIsStruct);
  for (size_t i = 0; i < std::min(timers.size(), CartMetadata::kTimerCount); ++i) {
    const std::string item = ItemPath(kCart, "PostTimer", static_cast<XMP_Index>(i + 1));
    std::string usage(4, '\0');
    BigEndian::getInstance().storeUns32(timers[i].usage, usage.data());
    // Usage codes shorter than four characters end at their first zero byte: 0x454F4400 becomes
    // "EOD". Without a zero, find returns npos and the minimum keeps all four.
    usage.resize(std::min(usage.size(), usage.find('\0')));
    xmp.WriteStructField(kCart, item.c_str(), kCart, "Usage", usage);
    xmp.WriteStructField(kCart, item.c_str(), kCart, "Value", Unsigned(timers[i].value));
  }
}

// A missing property removes the stored timers, while an array of any length other than eight
// leaves them alone. The timers are collected locally and stored in one step at the end, so an
// early return changes nothing.
void ExportPostTimers(const TXMPMeta& xmp, CartMetadata& cart) {
  if (!xmp.HasProperty(kCart, "PostTimer")) {
    cart.removeValue(CartMetadata::kPostTimer);
    return;
  }
  if (xmp.ArrayItemCount(kCart, "PostTimer") != CartMetadata::kTimerCount) return;
  CartMetadata::StoredCartTimer timers[CartMetadata::kTimerCount] = {};
  for (size_t i = 0; i < CartMetadata::kTimerCount; ++i) {
    const std::string item = ItemPath(kCart, "PostTimer", static_cast<XMP_Index>(i + 1));
    XMP_OptionBits options = 0;
    xmp.ReadArrayItem(kCart, "PostTimer", static_cast<XMP_Index>(i + 1), nullptr, &options);
    std::string usage;
    std::string value;
    // A malformed item leaves the stored timers as they were.
    if (options != kXMP_PropValueIsStruct ||
        !xmp.ReadStructField(kCart, item.c_str(), kCart, "Usage", &usage, nullptr) ||
        !xmp.ReadStructField(kCart, item.c_str(), kCart, "Value", &value, nullptr)) {
      return;
    }
    usage = IReconcile::convertText(usage);
    // An item whose usage is not four bytes after conversion leaves its slot zeroed, value
    // included.
    if (usage.size() != 4) continue;
    timers[i].usage = BigEndian::getInstance().loadUns32(usage.data());
    if (value.empty()) continue;
    const XMP_Int64 number = TXMPUtility::TextToInt64(value.c_str());
    // The stored value is an unsigned 32-bit number. A number outside 1 to 4294967295 leaves the
    // slot's value at zero while its usage is kept.
    if (number >= 1 && number <= 0xFFFFFFFF) timers[i].value = static_cast<XMP_Uns32>(number);
  }
  cart.setCartTimers(CartMetadata::kPostTimer, timers, CartMetadata::kTimerCount);
}

// Needs the time reference together with the format and sample rate that the iXML import leaves in
// the packet. With 172800000 samples at 48000 per second and 25Timecode, 90000 frames result and
// the time value is 01:00:00:00.
void ImportStartTimecode(TXMPMeta& xmp) {
  if (!xmp.HasProperty(kBWF, "timeReference") || !xmp.HasProperty(kBWF, "timeFormat") ||
      !xmp.HasProperty(kBWF, "timeSampleRate")) {
    return;
  }
  std::string reference;
  std::string format;
  XMP_Int64 rate = 0;
  XMP_Uns64 samples = 0;
  xmp.ReadProperty(kBWF, "timeReference", &reference, nullptr);
  // Read as text and parsed as unsigned, since a count may exceed the range of a signed 64-bit
  // number.
  const bool counted = ReadSampleCount(reference, &samples);
  xmp.ReadProperty_Int64(kBWF, "timeSampleRate", &rate, nullptr);
  xmp.ReadProperty(kBWF, "timeFormat", &format, nullptr);
  std::string timecode;
  // A zero rate is refused here because TimecodeToString would accept it and return 00:00:00:00.
  if (counted && rate != 0 && !format.empty() &&
      TimecodeFormatName(&timecode, samples, static_cast<XMP_Uns64>(rate), format)) {
    xmp.WriteStructField(kDM, "startTimecode", kDM, "timeValue", timecode);
    xmp.WriteStructField(kDM, "startTimecode", kDM, "timeFormat", format);
  }
}

// A new time value for the start time code when the iXML time stamp changed.
void RefreshStartTimecode(const iXMLMetadata& ixml, TXMPMeta& xmp) {
  // These four values must be present, or the time code stays as it is. The flag is optional, so
  // it is looked at separately and matters just when it exists and has changed.
  const XMP_Uns32 needed[] = {
      iXMLMetadata::kTimeStampSampleRate, iXMLMetadata::kTimeStampSampleSinceMidnightHigh,
      iXMLMetadata::kTimeStampSampleSinceMidnightLow, iXMLMetadata::kTimeCodeRate};
  bool changed = false;
  for (XMP_Uns32 id : needed) {
    if (!ixml.containsValue(id)) return;
    changed = changed || ixml.isValueChanged(id);
  }
  changed = changed || (ixml.containsValue(iXMLMetadata::kTimeCodeFlag) &&
                        ixml.isValueChanged(iXMLMetadata::kTimeCodeFlag));
  if (!changed) return;
  // The reference comes from the packet, so this has to run before xmpToNative drops the bwf
  // properties. The format is taken from the existing start time code, and just the time value is
  // rewritten.
  XMP_Int64 reference = 0;
  std::string format;
  const bool hasReference = xmp.ReadProperty_Int64(kBWF, "timeReference", &reference, nullptr);
  const bool hasFormat =
      xmp.ReadStructField(kDM, "startTimecode", kDM, "timeFormat", &format, nullptr);
  const XMP_Uns64 rate = ixml.getUns64Value(iXMLMetadata::kTimeStampSampleRate);
  std::string timecode;
  if (hasReference && hasFormat && rate != 0 && !format.empty() &&
      TimecodeFormatName(&timecode, static_cast<XMP_Uns64>(reference), rate, format)) {
    xmp.WriteStructField(kDM, "startTimecode", kDM, "timeValue", timecode);
  }
}

}  // namespace

// Accepts upper-case digits only, the form UMIDText produces. "0A1F" gives the bytes 0x0A and
// 0x1F; an odd length, a lower-case letter or any other character gives no result, while an empty
// text gives an empty vector.
std::optional<std::vector<XMP_Uns8>> WAVEReconcile::EncodeFromHexString(const std::string& text) {
  if (text.size() % 2 != 0) return std::nullopt;
  const auto nibble = [](char c) -> int {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
  };
  std::vector<XMP_Uns8> bytes;
  for (size_t i = 0; i < text.size(); i += 2) {
    const int high = nibble(text[i]);
    const int low = nibble(text[i + 1]);
    if (high < 0 || low < 0) return std::nullopt;
    bytes.push_back(static_cast<XMP_Uns8>(high << 4 | low));
  }
  return bytes;
}

namespace {

// The keywords item as an import splits it into dc:subject, joined again as an export joins them.
std::string ImportedKeywords(const std::string& item) {
  std::string text;
  LegacyText::EnsureUTF8(item, &text);
  // A scratch packet keeps the split away from the caller's dc:subject. Passing the item through
  // the same split and join evens out differences in separators, so that only a real change of
  // keywords shows in the comparison.
  TXMPMeta split;
  TXMPUtility::SplitArrayItems(&split, kXMP_NS_DC, "subject", kXMP_PropValueIsArrayNode,
                               text.c_str());
  std::string joined;
  if (split.HasProperty(kXMP_NS_DC, "subject")) {
    TXMPUtility::JoinArrayItems(split, kXMP_NS_DC, "subject", nullptr, nullptr, 0, &joined);
  }
  return joined;
}

// Whether the title is still the one an import took from the name item for want of a DISP title:
// that gives no reason to add a DISP chunk.
bool TitleStandsInForName(const TXMPMeta& xmp, const DISPMetadata& disp, const INFOMetadata* info) {
  // With a DISP title present the answer is no, so the ordinary table export runs and can update
  // or remove that title.
  if (disp.containsValue(DISPMetadata::kTitle) || info == nullptr ||
      !info->containsValue(INFOMetadata::kName)) {
    return false;
  }
  std::string name;
  LegacyText::EnsureUTF8(info->getStringValue(INFOMetadata::kName), &name);
  // An item's value may include its terminating zero, which the imported title does not have;
  // uncut, the two would never compare equal.
  name.resize(std::min(name.size(), name.find('\0')));
  std::string title;
  return !name.empty() &&
         xmp.ReadLocalizedText(kXMP_NS_DC, "title", "", "x-default", nullptr, &title, nullptr) &&
         title == name;
}

}  // namespace

bool WAVEReconcile::nativeToXMP(TXMPMeta& xmp, const MetadataList& metadata) {
  bool changed = false;
  // The digest's presence is noted before the property goes, because the INFO and DISP table
  // imports take it as an argument. The iXML, bext and cart imports pass false instead.
  const bool digest = xmp.HasProperty(kXMP_NS_WAV, "NativeDigest");
  if (digest) xmp.RemoveProperty(kXMP_NS_WAV, "NativeDigest");

  if (!SkipLocalText) {
    // iXML is imported before bext, so where both chunks supply a bwf property, the bext value is
    // the later one written.
    if (const iXMLMetadata* ixml = find<iXMLMetadata>(metadata)) {
      changed |= tableNativeToXMP(xmp, *ixml, kiXMLTable, false);
      changed |= importCodeMappedValues(*ixml, xmp);
    }
    if (const BEXTMetadata* bext = find<BEXTMetadata>(metadata)) {
      changed |= tableNativeToXMP(xmp, *bext, kBEXTTable, false);
      if (bext->containsValue(BEXTMetadata::kUMID)) {
        bool allZero = true;
        const std::string umid = UMIDText(bext->getArray<XMP_Uns8>(BEXTMetadata::kUMID), &allZero);
        // An all-zero UMID counts as none, which leaves a umid that iXML may have supplied in
        // place.
        if (!allZero) {
          xmp.WriteProperty(kBWF, "umid", umid);
          changed = true;
        }
      }
    }
    if (const CartMetadata* cart = find<CartMetadata>(metadata)) {
      if (cart->containsValue(CartMetadata::kPostTimer)) {
        ImportPostTimers(*cart, xmp);
        changed = true;
      }
      changed |= tableNativeToXMP(xmp, *cart, kCartTable, false);
    }
  }

  const INFOMetadata* info = find<INFOMetadata>(metadata);
  // Asks just for the x-default title; a title in other languages alone does not count here.
  const bool hasTitle =
      xmp.ReadLocalizedText(kXMP_NS_DC, "title", "", "x-default", nullptr, nullptr, nullptr);
  const bool hasName = info != nullptr && info->containsValue(INFOMetadata::kName);
  if (info != nullptr) {
    if (info->containsValue(INFOMetadata::kKeywords)) {
      // The old subject is removed first so that the result holds the keywords of the item and
      // nothing left from the packet.
      xmp.RemoveProperty(kXMP_NS_DC, "subject");
      std::string keywords;
      LegacyText::EnsureUTF8(info->getStringValue(INFOMetadata::kKeywords), &keywords);
      TXMPUtility::SplitArrayItems(&xmp, kXMP_NS_DC, "subject", kXMP_PropValueIsArrayNode,
                                   keywords.c_str());
      changed = true;
    }
    changed |= tableNativeToXMP(xmp, *info, kINFOTable, digest);
  }

  const DISPMetadata* disp = find<DISPMetadata>(metadata);
  if (disp != nullptr && disp->containsValue(DISPMetadata::kTitle)) {
    changed |= tableNativeToXMP(xmp, *disp, kDISPTable, digest);
  } else if (!hasTitle && hasName) {
    // The information item stands in for a missing title; that alone is no change.
    std::string name;
    LegacyText::EnsureUTF8(info->getStringValue(INFOMetadata::kName), &name);
    // An item made of nothing but its terminator begins with a zero byte and must not create an
    // empty title.
    if (!name.empty() && name.front() != '\0') {
      xmp.WriteLocalizedText(kXMP_NS_DC, "title", nullptr, "x-default", name.c_str());
    }
  }

  // Has to follow the iXML and bext imports, which supply the properties it combines, and precede
  // the removal of two of them below.
  ImportStartTimecode(xmp);
  // These two only carry the iXML values to the start time code.
  xmp.RemoveProperty(kBWF, "timeSampleRate");
  xmp.RemoveProperty(kBWF, "timeFormat");
  return changed;
}

bool WAVEReconcile::xmpToNative(const MetadataList& metadata, TXMPMeta& xmp) {
  bool changed = false;
  DISPMetadata* disp = find<DISPMetadata>(metadata);
  // Must run before the INFO export further down: the comparison needs the name item as it was
  // read, and that export may replace it.
  if (disp != nullptr && !TitleStandsInForName(xmp, *disp, find<INFOMetadata>(metadata))) {
    changed = tableXMPToNative(*disp, xmp, kDISPTable);
  }

  if (!SkipLocalText) {
    iXMLMetadata* ixml = find<iXMLMetadata>(metadata);
    if (ixml != nullptr) {
      // The table's own result is ignored, since anyValueChanged below covers both the table
      // values and those mapped in code.
      tableXMPToNative(*ixml, xmp, kiXMLTable);
      exportCodeMappedValues(xmp, *ixml);
      changed |= ixml->anyValueChanged();
      // Comes after the export, whose change flags it tests, and before the bwf properties it
      // reads are dropped.
      RefreshStartTimecode(*ixml, xmp);
    }
    BEXTMetadata* bext = find<BEXTMetadata>(metadata);
    if (bext != nullptr) {
      tableXMPToNative(*bext, xmp, kBEXTTable);
      std::string umid;
      if (xmp.ReadProperty(kBWF, "umid", &umid, nullptr)) {
        // A umid that is not valid hexadecimal leaves the stored bytes alone; just a missing
        // property removes them.
        if (const auto bytes = EncodeFromHexString(umid)) {
          bext->setByteArray(BEXTMetadata::kUMID, bytes->data(), bytes->size());
        }
      } else {
        bext->removeValue(BEXTMetadata::kUMID);
      }
      // Only version 1 is written, whatever the XMP says.
      if (xmp.HasProperty(kBWF, "version")) {
        bext->setUns16Value(BEXTMetadata::kVersion, 1);
      } else {
        bext->removeValue(BEXTMetadata::kVersion);
      }
      changed |= bext->anyValueChanged();
    }
    // The drop waits until both chunks have been served, as they read the same properties. With
    // neither object present, the properties stay in the packet.
    if (ixml != nullptr || bext != nullptr) {
      TXMPUtility::DropProperties(&xmp, kBWF, nullptr, kXMP_UtilAllProperties);
    }
    if (CartMetadata* cart = find<CartMetadata>(metadata)) {
      tableXMPToNative(*cart, xmp, kCartTable);
      // Reads the post timers from the packet, so it has to come before the cart properties are
      // dropped.
      ExportPostTimers(xmp, *cart);
      TXMPUtility::DropProperties(&xmp, kCart, nullptr, kXMP_UtilAllProperties);
      changed |= cart->anyValueChanged();
    }
  }

  if (INFOMetadata* info = find<INFOMetadata>(metadata)) {
    tableXMPToNative(*info, xmp, kINFOTable);
    if (xmp.HasProperty(kXMP_NS_DC, "subject")) {
      std::string keywords;
      // Joined with the same arguments as in ImportedKeywords; the comparison below relies on both
      // texts being formed alike.
      TXMPUtility::JoinArrayItems(xmp, kXMP_NS_DC, "subject", nullptr, nullptr, 0, &keywords);
      // Keywords that are still what the import split from the item keep the item's bytes.
      if (!info->containsValue(INFOMetadata::kKeywords) ||
          keywords != ImportedKeywords(info->getStringValue(INFOMetadata::kKeywords))) {
        info->setStringValue(INFOMetadata::kKeywords, keywords);
      }
    } else {
      info->removeValue(INFOMetadata::kKeywords);
    }
    TXMPUtility::DropProperties(&xmp, kInfo, nullptr, kXMP_UtilAllProperties);
    changed |= info->anyValueChanged();
  }

  // Removed even when no value changed, so the digest does not survive an export.
  xmp.RemoveProperty(kXMP_NS_WAV, "NativeDigest");
  return changed;
}

// ------------------------------------------------------------------------------------------------
// iXML values mapped in code

bool WAVEReconcile::importCodeMappedValues(const iXMLMetadata& ixml, TXMPMeta& xmp) {
  // Becomes true once any part writes a property, whether or not its value differs from the one
  // before.
  bool written = false;
  if (ixml.containsValue(iXMLMetadata::kAudioBitDepth)) {
    const XMP_Uns64 depth = ixml.getUns64Value(iXMLMetadata::kAudioBitDepth);
    // A depth without a row leaves an existing audioSampleType in the packet untouched.
    for (const BitDepth& row : kBitDepths) {
      if (row.depth == depth) {
        xmp.WriteProperty(kDM, "audioSampleType", row.sampleType);
        written = true;
        break;
      }
    }
  }
  // Of the two sample counts since midnight the BWF pair is written last and wins.
  const std::pair<XMP_Uns32, XMP_Uns32> halves[] = {
      {iXMLMetadata::kTimeStampSampleSinceMidnightHigh,
       iXMLMetadata::kTimeStampSampleSinceMidnightLow},
      {iXMLMetadata::kBWFTimeReferenceHigh, iXMLMetadata::kBWFTimeReferenceLow},
  };
  for (const auto& [high, low] : halves) {
    // A pair counts only when both halves are there. A high half of 1 and a low half of 5 give
    // 4294967301.
    if (ixml.containsValue(high) && ixml.containsValue(low)) {
      const XMP_Uns64 samples = (ixml.getUns64Value(high) << 32) + ixml.getUns64Value(low);
      xmp.WriteProperty(kBWF, "timeReference", Unsigned(samples));
      written = true;
    }
  }
  if (ixml.containsValue(iXMLMetadata::kTimeCodeRate)) {
    const std::string& rate = ixml.getStringValue(iXMLMetadata::kTimeCodeRate);
    // A missing flag is taken as NDF, so a bare rate of 30000/1001 is imported as
    // 2997NonDropTimecode.
    const std::string flag = ixml.containsValue(iXMLMetadata::kTimeCodeFlag)
                                 ? ixml.getStringValue(iXMLMetadata::kTimeCodeFlag)
                                 : "NDF";
    for (const TimecodeRow& row : kTimecodeRows) {
      if (rate == row.rate && flag == row.flag) {
        xmp.WriteProperty(kBWF, "timeFormat", row.formatName);
        written = true;
        break;
      }
    }
  }
  if (ixml.containsValue(iXMLMetadata::kTrackList)) {
    const auto& tracks = ixml.getArray<iXMLMetadata::TrackListInfo>(iXMLMetadata::kTrackList);
    // An empty list leaves any trackList already in the packet; a filled one replaces it as a
    // whole.
    if (!tracks.empty()) {
      xmp.RemoveProperty(kXMP_NS_iXML, "trackList");
      xmp.WriteProperty(kXMP_NS_iXML, "trackList", nullptr, kXMP_PropValueIsArrayNode);
      for (size_t i = 0; i < tracks.size(); ++i) {
        const std::string item = ItemPath(kXMP_NS_iXML, "trackList", static_cast<XMP_Index>(i + 1));
        const std::pair<const char*, const std::string*> fields[] = {
            {"channelIndex", &tracks[i].mChannelIndex},
            {"interleaveIndex", &tracks[i].mInterleaveIndex},
            {"name", &tracks[i].mName},
            {"function", &tracks[i].mFunction},
        };
        for (const auto& [field, text] : fields) {
          // Blank fields are not written. The export reads a missing field as an empty text, so
          // the round trip gives the same track.
          if (!text->empty()) {
            xmp.WriteStructField(kXMP_NS_iXML, item.c_str(), kXMP_NS_iXML, field, *text);
          }
        }
      }
      written = true;
    }
  }
  return written;
}

void WAVEReconcile::exportCodeMappedValues(TXMPMeta& xmp, iXMLMetadata& ixml) {
  // Each part runs on its own: a value that does not convert, or a refusal the client turns into
  // an error, ends only that part.
  const auto part = [](auto&& body) {
    // Swallowing the error here lets the parts after it run. Values that a part set before the
    // error stay set.
    try {
      body();
    } catch (const XMP_Error&) {
    }
  };

  part([&] {
    std::string sampleType;
    if (xmp.ReadProperty(kDM, "audioSampleType", &sampleType, nullptr)) {
      for (const BitDepth& row : kBitDepths) {
        if (sampleType == row.sampleType)
          return ixml.setUns64Value(iXMLMetadata::kAudioBitDepth, row.depth);
      }
    }
    // Reached when the packet names no known sample type. A stored depth is removed only if the
    // table knows it: 16 goes, since an import would have made a property of it, while 20 stays
    // because the packet could never have shown it.
    if (!ixml.containsValue(iXMLMetadata::kAudioBitDepth)) return;
    const XMP_Uns64 depth = ixml.getUns64Value(iXMLMetadata::kAudioBitDepth);
    for (const BitDepth& row : kBitDepths) {
      if (row.depth == depth) return ixml.removeValue(iXMLMetadata::kAudioBitDepth);
    }
  });

  part([&] {
    // The presence of the property is what counts: any version in the packet is stored as 1, as
    // for bext.
    if (xmp.HasProperty(kBWF, "version")) {
      ixml.setUns64Value(iXMLMetadata::kBWFVersion, 1);
    } else {
      ixml.removeValue(iXMLMetadata::kBWFVersion);
    }
  });

  part([&] {
    std::string format;
    if (xmp.ReadStructField(kDM, "startTimecode", kDM, "timeFormat", &format, nullptr)) {
      for (const TimecodeRow& row : kTimecodeRows) {
        if (format == row.formatName) {
          ixml.setStringValue(iXMLMetadata::kTimeCodeRate, row.rate);
          ixml.setStringValue(iXMLMetadata::kTimeCodeFlag, row.flag);
          return;
        }
      }
    }
    // Without a known format in the packet, a stored rate is removed if the table lists it. Unlike
    // on import, the flag plays no part in the match, and a rate the table does not know is kept
    // with its flag.
    if (!ixml.containsValue(iXMLMetadata::kTimeCodeRate)) return;
    const std::string& rate = ixml.getStringValue(iXMLMetadata::kTimeCodeRate);
    for (const TimecodeRow& row : kTimecodeRows) {
      if (rate == row.rate) {
        ixml.removeValue(iXMLMetadata::kTimeCodeRate);
        ixml.removeValue(iXMLMetadata::kTimeCodeFlag);
        // Leaves at once, because rate may refer to the string whose value was just removed.
        return;
      }
    }
  });

  part([&] {
    XMP_Int64 reference = 0;
    bool known = false;
    // Caught here and not in the outer handler, so that a reference that does not convert acts
    // like a missing one and clears the stored halves instead of leaving old ones behind.
    try {
      known = xmp.ReadProperty_Int64(kBWF, "timeReference", &reference, nullptr);
    } catch (const XMP_Error&) {
    }
    // High and low ids alternate, and the loop relies on it: even indexes get the upper 32 bits,
    // odd ones the lower. A count of 4294967301 stores 1 and 5 in both pairs.
    const XMP_Uns32 ids[] = {iXMLMetadata::kBWFTimeReferenceHigh,
                             iXMLMetadata::kBWFTimeReferenceLow,
                             iXMLMetadata::kTimeStampSampleSinceMidnightHigh,
                             iXMLMetadata::kTimeStampSampleSinceMidnightLow};
    const auto samples = static_cast<XMP_Uns64>(reference);
    for (size_t i = 0; i < 4; ++i) {
      if (known) {
        ixml.setUns64Value(ids[i], i % 2 == 0 ? samples >> 32 : samples & 0xFFFFFFFF);
      } else {
        ixml.removeValue(ids[i]);
      }
    }
  });

  part([&] {
    XMP_OptionBits options = 0;
    // The count describes the list, so both go together.
    if (!xmp.ReadProperty(kXMP_NS_iXML, "trackList", nullptr, &options)) {
      ixml.removeValue(iXMLMetadata::kTrackList);
      ixml.removeValue(iXMLMetadata::kTrackCount);
      return;
    }
    // A trackList that is not an array cannot be read item by item, so the stored tracks stay.
    if ((options & kXMP_PropValueIsArrayNode) == 0) return;
    std::vector<iXMLMetadata::TrackListInfo> tracks;
    const XMP_Index count = xmp.ArrayItemCount(kXMP_NS_iXML, "trackList");
    for (XMP_Index i = 1; i <= count; ++i) {
      const std::string item = ItemPath(kXMP_NS_iXML, "trackList", i);
      iXMLMetadata::TrackListInfo info;
      // The result of the read is not checked: a field the item lacks leaves its member empty.
      const auto read = [&](const char* field, std::string* text) {
        xmp.ReadStructField(kXMP_NS_iXML, item.c_str(), kXMP_NS_iXML, field, text, nullptr);
      };
      read("channelIndex", &info.mChannelIndex);
      read("interleaveIndex", &info.mInterleaveIndex);
      read("name", &info.mName);
      read("function", &info.mFunction);
      // Items without any of the four fields are skipped, so the tracks after them move up.
      if (!(info == iXMLMetadata::TrackListInfo{})) tracks.push_back(std::move(info));
    }
    ixml.setArray(iXMLMetadata::kTrackList, tracks.data(), tracks.size());
    // Counts the tracks kept, not the array items: three items of which one is blank give 2.
    ixml.setUns64Value(iXMLMetadata::kTrackCount, tracks.size());
    // The track list lives in the chunk; the packet keeps no copy.
    xmp.RemoveProperty(kXMP_NS_iXML, "trackList");
  });
}

}  // namespace IFF_RIFF
