#include "XMPFiles/FormatSupport/ASF_LegacyManager.hpp"

#include <algorithm>
#include <vector>

#include "xmpcore/EndianUtils.hpp"
#include "xmpcore/MD5.hpp"
#include "xmpcore/TXMPUtility.hpp"
#include "xmpcore/UnicodeConversions.hpp"

namespace {

constexpr XMP_Int64 kTicksPerSecond = 10000000;
constexpr XMP_Int64 kTicksPerDay = 86400 * kTicksPerSecond;
// The stored date counts from the start of this year. Later than the last year, four-digit
// years end and the signed reading of the count would soon overflow.
constexpr XMP_Int32 kFirstYear = 1601;
constexpr XMP_Int32 kLastYear = 9999;

constexpr size_t kMaxTextField = 0xFFFF;  // the u16 lengths of the Content Description Object

struct TextProperty {
  int index;
  XMP_StringPtr name;  // an alt-text array of the dc namespace
};
constexpr TextProperty kTextProperties[] = {
    {ASF_LegacyManager::fieldTitle, "title"},
    {ASF_LegacyManager::fieldCopyright, "rights"},
    {ASF_LegacyManager::fieldDescription, "description"},
};

bool IsLeapYear(XMP_Int32 year) { return year % 4 == 0 && (year % 100 != 0 || year % 400 == 0); }

// The stored text up to its zero unit, in UTF-8. What follows a terminator is never shown, so it
// is not converted either.
std::string UTF16LEToUTF8(const std::string& stored) {
  std::vector<UTF16Unit> units;
  for (size_t at = 0; at + 1 < stored.size(); at += 2) {
    const UTF16Unit unit = GetUns16LE(stored.data() + at);
    if (unit == 0) break;
    units.push_back(unit);
  }
  std::string utf8;
  ConvertNativeUTF16ToUTF8(units.data(), units.size(), &utf8);
  return utf8;
}

// The text with one zero byte at its end, as the fields store their terminator; an empty text
// stays empty.
std::string Terminated(std::string text) {
  if (!text.empty() && text.back() != '\0') text.push_back('\0');
  return text;
}

std::string UTF8ToUTF16LE(const std::string& text) {
  std::string utf16;
  ConvertUTF8ToUTF16(text.data(), text.size(), &utf16, false);
  return utf16;
}

// The date as the stored little-endian tick count; false for a date the field cannot hold.
bool DateToTicks(const DateTimeRecord& date, std::string* stored) {
  if (date.year < kFirstYear || date.year > kLastYear) return false;
  static constexpr XMP_Int64 kMonthDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  // A year or a year and month alone stand for their first day.
  const XMP_Int32 month = std::clamp(date.month, 1, 12);
  XMP_Int64 days = std::max(date.day, 1) - 1;
  for (XMP_Int32 m = 1; m < month; ++m) {
    days += kMonthDays[m - 1] + ((m == 2 && IsLeapYear(date.year)) ? 1 : 0);
  }
  for (XMP_Int32 y = kFirstYear; y < date.year; ++y) days += IsLeapYear(y) ? 366 : 365;
  const XMP_Int64 seconds = (XMP_Int64(date.hour) * 60 + date.minute) * 60 + date.second;
  const XMP_Uns64 ticks = static_cast<XMP_Uns64>(seconds * kTicksPerSecond + date.nanoSecond / 100 +
                                                 days * kTicksPerDay);
  stored->resize(8);
  PutUns64LE(ticks, stored->data());
  return true;
}

DateTimeRecord TicksToDate(XMP_Int64 ticks) {
  DateTimeRecord date;
  date.year = kFirstYear;
  date.month = 1;
  date.day = static_cast<XMP_Int32>(ticks / kTicksPerDay + 1);
  const XMP_Int64 seconds = ticks / kTicksPerSecond - (ticks / kTicksPerDay) * 86400;
  date.hour = static_cast<XMP_Int32>(seconds / 3600);
  date.minute = static_cast<XMP_Int32>((seconds % 3600) / 60);
  date.second = static_cast<XMP_Int32>(seconds % 60);
  date.nanoSecond = static_cast<XMP_Int32>((ticks % kTicksPerSecond) * 100);
  date.hasTimeZone = true;
  date.tzSign = kXMP_TimeIsUTC;
  return date;
}

}  // namespace

bool ASF_LegacyManager::SetField(int index, const std::string& value) {
  if (index < 0 || index >= fieldLast) return false;
  const size_t maximum = index == fieldCreationDate   ? 8
                         : index == fieldCopyrightURL ? std::string::npos
                                                      : kMaxTextField;
  std::string& field = fields[index];
  field = value.substr(0, maximum);
  if (index == fieldCopyrightURL) {
    for (char& c : field) {
      const auto byte = static_cast<XMP_Uns8>(c);
      if (byte != 0 && (byte < 33 || byte > 126)) c = '?';
    }
  }
  digestComputed = false;
  return true;
}

std::string ASF_LegacyManager::GetField(int index) const {
  if (index < 0 || index >= fieldLast) return {};
  return fields[index];
}

void ASF_LegacyManager::ComputeDigest() {
  MD5Context context;
  MD5Init(&context);
  std::string text;
  for (int index = 0; index < fieldLast; ++index) {
    const std::string& field = fields[index];
    if (field.empty()) continue;
    text += std::to_string(index) + ",";
    // The copyright URL has no length limit of its own, so it is fed in pieces.
    for (size_t at = 0; at < field.size();) {
      const size_t piece = std::min<size_t>(field.size() - at, 0x40000000);
      MD5Update(&context, reinterpret_cast<const XMP_Uns8*>(field.data() + at),
                static_cast<XMP_Uns32>(piece));
      at += piece;
    }
  }
  if (!text.empty()) text.back() = ';';
  XMP_Uns8 md5[16];
  MD5Final(md5, &context);
  static constexpr char kHex[] = "0123456789ABCDEF";
  for (const XMP_Uns8 byte : md5) {
    text += kHex[byte >> 4];
    text += kHex[byte & 0xF];
  }
  digest = text;
  digestComputed = true;
}

bool ASF_LegacyManager::CheckDigest(const TXMPMeta& xmp) {
  if (!digestComputed) ComputeDigest();
  std::string stored;
  return xmp.ReadProperty(kXMP_NS_ASF, "NativeDigest", &stored, nullptr) && stored == digest;
}

void ASF_LegacyManager::SetDigest(TXMPMeta* xmp) {
  if (!digestComputed) ComputeDigest();
  xmp->WriteProperty(kXMP_NS_ASF, "NativeDigest", digest, 0);
}

void ASF_LegacyManager::ImportLegacy(TXMPMeta* xmp) {
  if (!broadcast) {
    std::string stored = fields[fieldCreationDate];
    stored.resize(8, '\0');
    DateTimeRecord date = TicksToDate(static_cast<XMP_Int64>(GetUns64LE(stored.data())));
    TXMPUtility::ToUTCTime(&date);
    std::string text;
    TXMPUtility::DateToText(date, &text);
    if (!text.empty()) xmp->WriteProperty(kXMP_NS_XMP, "CreateDate", text, kXMP_ReplaceExisting);
  }

  for (const TextProperty& property : kTextProperties) {
    const std::string text = UTF16LEToUTF8(fields[property.index]);
    if (!text.empty()) {
      xmp->WriteLocalizedText(kXMP_NS_DC, property.name, "", "x-default", text,
                              kXMP_ReplaceExisting);
    }
  }

  xmp->RemoveProperty(kXMP_NS_DC, "creator");
  const std::string author = UTF16LEToUTF8(fields[fieldAuthor]);
  if (!author.empty()) {
    TXMPUtility::SplitArrayItems(xmp, kXMP_NS_DC, "creator",
                                 XMP_OptionBits(kXMP_UtilCommasInItems) | kXMP_PropArrayOrdered,
                                 author.c_str());
  }

  const std::string& url = fields[fieldCopyrightURL];
  if (!url.empty()) {
    xmp->WriteProperty(kXMP_NS_XMP_Rights, "WebStatement", url.c_str(), kXMP_ReplaceExisting);
  }
}

bool ASF_LegacyManager::ChangeField(int index, const std::string& value, XMP_Uns32 bit) {
  const size_t oldLength = fields[index].size();
  if (value == fields[index]) return false;
  SetField(index, value);
  // Counted as stored, so that a value cut to its field's limit does not inflate the delta.
  sizeDelta += static_cast<XMP_Int64>(fields[index].size()) - static_cast<XMP_Int64>(oldLength);
  objectsChanged |= bit;
  return true;
}

int ASF_LegacyManager::ExportLegacy(const TXMPMeta& xmp) {
  objectsChanged = 0;
  sizeDelta = 0;
  int changed = 0;

  std::string text;
  if (!broadcast && xmp.ReadProperty(kXMP_NS_XMP, "CreateDate", &text, nullptr)) {
    DateTimeRecord date;
    TXMPUtility::TextToDate(text.c_str(), &date);
    TXMPUtility::ToUTCTime(&date);
    std::string stored;
    if (DateToTicks(date, &stored)) {
      changed += ChangeField(fieldCreationDate, stored, objectFileProperties);
    }
  }

  for (const TextProperty& property : kTextProperties) {
    if (xmp.ReadLocalizedText(kXMP_NS_DC, property.name, "", "x-default", nullptr, &text,
                              nullptr)) {
      changed +=
          ChangeField(property.index, UTF8ToUTF16LE(Terminated(text)), objectContentDescription);
    }
  }

  TXMPUtility::JoinArrayItems(xmp, kXMP_NS_DC, "creator", nullptr, nullptr, kXMP_UtilCommasInItems,
                              &text);
  if (!text.empty()) {
    changed += ChangeField(fieldAuthor, UTF8ToUTF16LE(Terminated(text)), objectContentDescription);
  }

  if (xmp.ReadProperty(kXMP_NS_XMP_Rights, "WebStatement", &text, nullptr)) {
    changed += ChangeField(fieldCopyrightURL, Terminated(text), objectContentBranding);
  }

  // An object that must be created costs its fixed part as well.
  const XMP_Uns32 created = objectsChanged & ~objectsExisting;
  if ((created & objectContentDescription) != 0) sizeDelta += 34;
  if ((created & objectContentBranding) != 0) sizeDelta += 40;

  ComputeDigest();
  return changed;
}
