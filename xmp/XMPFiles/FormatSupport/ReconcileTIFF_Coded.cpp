/*
 * Converts Exif values that pack several parts into one tag, or spread one fact over several tags,
 * to XMP properties and back. The imports read tags through a TIFF_Manager and write XMP
 * properties, and the three structured ones build inside ImportStruct, which undoes a half-written
 * structure. The exports read XMP first and then put, remove or leave the tags. Both GPS
 * coordinate directions share GPSCoordinateText, so an export can tell an untouched value from an
 * edited one. The ISO functions share the kSpeeds table and branch on the Exif version, and the
 * steps of the ISO export must keep their order because later ones read properties that earlier
 * ones set.
 */
#include "XMPFiles/FormatSupport/ReconcileTIFF_Coded.hpp"

#include <algorithm>
#include <cinttypes>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <optional>
#include <string>

#include "XMPFiles/FormatSupport/LegacyText.hpp"
#include "XMPFiles/FormatSupport/ReconcileLegacy.hpp"
#include "xmpcore/UnicodeConversions.hpp"
#include "xmpcore/XMPUtils.hpp"

namespace {

using namespace LegacyPhoto;

// The Exif sensitivity tags and the exifEX properties that mirror them, in both directions.
constexpr std::pair<XMP_Uns16, XMP_StringPtr> kSpeeds[] = {
    {kTIFF_StandardOutputSensitivity, "StandardOutputSensitivity"},
    {kTIFF_RecommendedExposureIndex, "RecommendedExposureIndex"},
    {kTIFF_ISOSpeed, "ISOSpeed"},
    {kTIFF_ISOSpeedLatitudeyyy, "ISOSpeedLatitudeyyy"},
    {kTIFF_ISOSpeedLatitudezzz, "ISOSpeedLatitudezzz"},
};

// Writes the Columns and Rows fields of a structure that begins with them.
void WriteDimensions(const TIFF_Manager& tiff, const TIFF_TagRecord& info, XMPMeta* xmp,
                     XMP_StringPtr prop, XMP_Uns32* columns, XMP_Uns32* rows) {
  // Beyond guarding the two reads below, this check lets callers subtract the 4 header bytes from
  // valueLen without wrapping around.
  if (info.valueLen < 4) throw XMP_Error(kXMPErr_BadValue, "OECF-SFR data overflow");
  *columns = tiff.FetchU16(Bytes(info));
  *rows = tiff.FetchU16(Bytes(info) + 2);
  xmp->WriteStructField(kXMP_NS_EXIF, prop, kXMP_NS_EXIF, "Columns",
                        std::to_string(*columns).c_str(), 0);
  xmp->WriteStructField(kXMP_NS_EXIF, prop, kXMP_NS_EXIF, "Rows", std::to_string(*rows).c_str(), 0);
}

// AddArrayItem takes a property path, so appending to an array inside a structure needs the
// field's composed path instead of its bare name.
std::string FieldPath(XMP_StringPtr prop, XMP_StringPtr field) {
  XMP_VarString path;
  XMPUtils::MakeStructFieldPath(kXMP_NS_EXIF, prop, kXMP_NS_EXIF, field, &path);
  return path;
}

// A structure that cannot be completed is removed as a whole.
template <typename Build>
void ImportStruct(XMPMeta* xmp, XMP_StringPtr prop, Build build) {
  // Builders append array items, so items left from an earlier import would otherwise stay in
  // front of the new ones.
  xmp->RemoveProperty(kXMP_NS_EXIF, prop);
  try {
    build();
  } catch (const XMP_Error&) {
    // The dimensions and some items may already be written when build throws, and a reader could
    // not tell such a fragment from a complete structure.
    xmp->RemoveProperty(kXMP_NS_EXIF, prop);
  }
}

// Decimal places that show a denominator's precision: 1 up to 10, 2 up to 100, and so on.
int DecimalsFor(XMP_Uns32 denom) {
  int places = 1;
  // For example, 1000 shrinks to 100 and then 10, which gives 3 places; 0 and 1 skip the loop and
  // give 1.
  while (denom > 10) {
    denom /= 10;
    ++places;
  }
  return places;
}

// "Set ISOSpeedRatings to v": an ordered array of that one value.
void SetISOSpeedRatings(XMPMeta* xmp, XMP_Uns32 value) {
  // AddArrayItem appends, so without this removal the new value would become a second item behind
  // the old one.
  xmp->RemoveProperty(kXMP_NS_EXIF, "ISOSpeedRatings");
  xmp->AddArrayItem(kXMP_NS_EXIF, "ISOSpeedRatings", kXMP_PropArrayOrdered,
                    std::to_string(value).c_str(), 0);
}

// A value that cannot be read as an integer counts the same as a missing one, which lets callers
// chain several sources with ||.
bool ReadInt64(const XMPMeta& xmp, XMP_StringPtr ns, XMP_StringPtr path, XMP_Int64* value) {
  try {
    return xmp.ReadProperty_Int64(ns, path, value, nullptr);
  } catch (const XMP_Error&) {
    return false;
  }
}

// Degrees, minutes and seconds or decimal minutes, then E, N, S or W. Blanks and one ',' or ';'
// separate the parts.
struct GPSCoordinate {
  XMP_Uns32 degrees = 0;
  // The minutes are minutesNum / minutesDenom, so 30.5 minutes is held as 305 over 10. With
  // decimal minutes the seconds stay 0.
  XMP_Uns32 minutesNum = 0;
  XMP_Uns32 minutesDenom = 1;
  XMP_Uns32 seconds = 0;
  char ref = 0;
};

// Moves one cursor, pos, through the text; the lambdas share and advance it. "40,26.767N" gives
// degrees 40, minutes 26767 over 1000 and ref N. On false, coord may be partly filled and must not
// be used. Text after the direction letter is ignored.
bool ParseGPSCoordinate(const std::string& text, GPSCoordinate* coord) {
  size_t pos = 0;
  const auto isBlank = [&](size_t at) {
    return at < text.size() && (text[at] == ' ' || text[at] == '\t');
  };
  const auto isDigit = [&](size_t at) {
    return at < text.size() && text[at] >= '0' && text[at] <= '9';
  };
  // May match nothing at all, so "40N" parses as well as "40, N".
  const auto skipSeparator = [&] {
    while (isBlank(pos)) ++pos;
    if (pos < text.size() && (text[pos] == ',' || text[pos] == ';')) ++pos;
    while (isBlank(pos)) ++pos;
  };
  // Also succeeds with 0 when there is no digit, so callers test isDigit first.
  const auto number = [&](XMP_Uns32* value) {
    XMP_Uns64 total = 0;
    for (; isDigit(pos); ++pos) {
      total = total * 10 + static_cast<XMP_Uns64>(text[pos] - '0');
      // Checked after each digit, so the 64-bit total cannot itself overflow however long the
      // digit run is.
      if (total > 0xFFFFFFFFULL) return false;
    }
    *value = static_cast<XMP_Uns32>(total);
    return true;
  };

  while (isBlank(pos)) ++pos;
  if (!isDigit(pos) || !number(&coord->degrees)) return false;
  skipSeparator();
  // Minutes may be absent, in which case the defaults 0/1 stand.
  if (isDigit(pos)) {
    if (!number(&coord->minutesNum)) return false;
    if (pos < text.size() && text[pos] == '.') {
      for (++pos; isDigit(pos); ++pos) {
        // Digits past the sixth are stepped over without rounding, so that the cursor still
        // reaches the direction letter: 26.1234567 becomes 26123456 over 1000000.
        if (coord->minutesDenom > 100000) continue;
        coord->minutesNum = coord->minutesNum * 10 + static_cast<XMP_Uns32>(text[pos] - '0');
        coord->minutesDenom *= 10;
      }
    } else {
      skipSeparator();
      // Seconds are whole numbers only. In "40,26,46.5N" the point ends up at the letter test
      // below, and the whole text is refused.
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

}  // namespace

namespace LegacyPhoto {

// ------------------------------------------------------------------------------------------------
// Coded imports

void ImportEncodedText(const TIFF_Manager& tiff, XMP_Uns8 ifd, XMP_Uns16 tag, XMPMeta* xmp,
                       XMP_StringPtr prop, bool isLangAlt) {
  std::string text;
  if (!tiff.ReadEncodedText(ifd, tag, &text)) return;
  while (!text.empty() && (text.back() == '\0' || text.back() == ' ')) text.pop_back();
  // A value of nothing but blanks and nulls writes nothing, so a property already in the XMP
  // stays.
  if (text.empty()) return;
  if (isLangAlt) {
    xmp->WriteLocalizedText(kXMP_NS_EXIF, prop, "", "x-default", text.c_str(), 0);
  } else {
    xmp->WriteProperty(kXMP_NS_EXIF, prop, text.c_str(), 0);
  }
}

void ImportFlash(const TIFF_Manager& tiff, const TIFF_TagRecord& info, XMPMeta* xmp) {
  // Only the low byte carries the flags read below. For example, 0x59 gives Fired True, Return 0,
  // Mode 3, Function False and RedEyeMode True.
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

void ImportOECF(const TIFF_Manager& tiff, const TIFF_TagRecord& info, XMPMeta* xmp,
                XMP_StringPtr prop) {
  // The value holds the dimensions, then one null-terminated name per column, then 8 bytes per
  // cell. The names have no stored length, so the cells can only be found by walking over all the
  // names first.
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
      // A name without a terminator inside the value would make the search run into the cells or
      // past the end, so the structure is given up.
      if (end == bytes + info.valueLen) throw XMP_Error(kXMPErr_BadValue, "OECF-SFR name overflow");
      const size_t nameLen = static_cast<size_t>(end - (bytes + pos));
      if (!LegacyText::IsUTF8(bytes + pos, nameLen)) {
        throw XMP_Error(kXMPErr_BadValue, "OECF-SFR name error");
      }
      xmp->AddArrayItem(kXMP_NS_EXIF, names.c_str(), kXMP_PropArrayOrdered,
                        std::string(bytes + pos, nameLen).c_str(), 0);
      // Steps over the terminator too. As the terminator was found inside the value, pos is at
      // most valueLen, and the subtraction below cannot wrap.
      pos += nameLen + 1;
    }
    // The product needs 64 bits, because the largest 16-bit dimensions times 8 bytes exceed 32
    // bits.
    const XMP_Uns64 cells = XMP_Uns64{columns} * rows;
    // The rest must match exactly, which also bounds the reads in the loop. Two columns named A
    // and B with 3 rows need 4 + 2 + 2 + 48 = 56 bytes.
    if (info.valueLen - pos != cells * 8)
      throw XMP_Error(kXMPErr_BadValue, "OECF-SFR data overflow");
    // The same layout serves two kinds of tag: kTIFF_OECF holds signed rationals, and other ids
    // are read as unsigned.
    const bool isSigned = (info.id == kTIFF_OECF);
    for (XMP_Uns64 cell = 0; cell < cells; ++cell, pos += 8) {
      const XMP_Uns32 num = tiff.FetchU32(Bytes(info) + pos);
      const XMP_Uns32 denom = tiff.FetchU32(Bytes(info) + pos + 4);
      // A nonzero number over zero has no value and drops the whole structure, while 0/0 is let
      // through to the text conversion.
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
    // One byte per cell follows the 4 header bytes, so a 2 by 2 pattern takes 8 bytes. The exact
    // match keeps the loop below inside the value.
    if (info.valueLen != XMP_Uns64{columns} * rows + 4) {
      throw XMP_Error(kXMPErr_BadValue, "CFA pattern size");
    }
    const std::string values = FieldPath(kProp, "Values");
    // This 32-bit product cannot overflow, since 65535 * 65535 still fits.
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
    // A value of the dimensions alone has no strings, and an empty vector may hold no storage.
    if (!units.empty()) std::memcpy(units.data(), Bytes(info) + 4, units.size() * 2);
    // Splits the units at each zero. A, B, 0, C, 0 gives "AB" and "C", with start going from 0 to
    // 3 to 5. Two zeros in a row give an empty item, which keeps the position of later settings.
    for (size_t start = 0; start < units.size();) {
      const auto end = std::find(units.begin() + static_cast<long>(start), units.end(), 0);
      // The last string needs its terminator as well; without it the settings read so far are
      // dropped with the structure.
      if (end == units.end()) throw XMP_Error(kXMPErr_BadValue, "Unterminated device setting");
      const size_t length = static_cast<size_t>(end - units.begin()) - start;
      std::string utf8;
      ConvertUTF16ToUTF8(units.data() + start, length, &utf8, tiff.IsBigEndian());
      xmp->AddArrayItem(kXMP_NS_EXIF, settings.c_str(), kXMP_PropArrayOrdered, utf8.c_str(), 0);
      start += length + 1;
    }
  });
}

namespace {

// Decimal minutes are read back with at most this many places.
constexpr int kMaxMinutePlaces = 6;

// The coordinate of the tag and its reference tag as XMP text; nothing when they hold none.
std::optional<std::string> GPSCoordinateText(const TIFF_Manager& tiff, XMP_Uns16 tag) {
  // Runs for the import and again for the export's comparison, so a change to the format here
  // affects which tags an export rewrites.
  TIFF_TagRecord value;
  TIFF_TagRecord ref;
  if (!TagOf(tiff, kTIFF_GPSInfoIFD, tag, kTIFF_RationalType, 1, &value)) return std::nullopt;
  // The reference tag has the id just below its coordinate, hence tag - 1.
  if (!tiff.LookupTag(kTIFF_GPSInfoIFD, tag - 1, &ref) || ref.count < 1 ||
      ref.valuePtr == nullptr || ref.valueLen < 1) {
    return std::nullopt;
  }
  const char refChar = static_cast<const char*>(ref.valuePtr)[0];
  if (refChar != 'E' && refChar != 'N' && refChar != 'S' && refChar != 'W') return std::nullopt;

  const auto rational = [&](XMP_Uns32 index) -> TIFF_Rational {
    // Parts the tag does not hold read as 0/1, so a value with degrees alone can still take the
    // whole-number form below.
    if (index >= value.count) return {0, 1};
    return {tiff.FetchU32(Bytes(value) + 8 * index), tiff.FetchU32(Bytes(value) + 8 * index + 4)};
  };
  const TIFF_Rational deg = rational(0);
  const TIFF_Rational min = rational(1);
  const TIFF_Rational sec = rational(2);

  char buffer[128];
  // Whole parts keep degrees, minutes and seconds, as in "40,26,46N". Anything else is written
  // with decimal minutes.
  if (deg.denom == 1 && min.denom == 1 && sec.denom == 1) {
    std::snprintf(buffer, sizeof(buffer), "%" PRIu32 ",%" PRIu32 ",%" PRIu32 "%c", deg.num, min.num,
                  sec.num, refChar);
  } else {
    for (const TIFF_Rational& part : {deg, min, sec}) {
      // A nonzero number over zero makes the coordinate unusable, but 0/0 passes and counts as
      // zero.
      if (part.denom == 0 && part.num != 0) return std::nullopt;
    }
    const auto ratio = [](const TIFF_Rational& r) {
      return (r.denom == 0) ? 0.0 : static_cast<double>(r.num) / r.denom;
    };
    const double degrees = ratio(deg);
    const double wholeDegrees = std::trunc(degrees);
    // A fraction of a degree moves into the minutes: 405/10 degrees gives 40 degrees and 30
    // minutes.
    double minutes = ratio(min) + (degrees - wholeDegrees) * 60.0;
    if (sec.num != 0 && sec.denom != 0) minutes += ratio(sec) / 60.0;
    // Seconds become a fraction of a minute with more places than they had themselves
    // (23.76" is 0.396'): as many as the value needs to be exact, up to what an export reads.
    int places = DecimalsFor(std::max({deg.denom, min.denom, sec.denom}));
    for (; places < kMaxMinutePlaces; ++places) {
      const double scaled = minutes * std::pow(10.0, places);
      // Binary doubles seldom hit a whole number exactly, so a small tolerance decides. With 26
      // minutes and 2376/100 seconds, places starts at 2, where 2639.6 is not whole, and stops at
      // 3 with 26396, giving "40,26.396N" for 40 degrees north.
      if (std::abs(scaled - std::round(scaled)) < 1e-6) break;
    }
    std::snprintf(buffer, sizeof(buffer), "%.0f,%.*f%c", wholeDegrees, places, minutes, refChar);
  }
  return std::string(buffer);
}

}  // namespace

void ImportGPSCoordinate(const TIFF_Manager& tiff, XMP_Uns16 tag, XMPMeta* xmp,
                         XMP_StringPtr prop) {
  if (const auto text = GPSCoordinateText(tiff, tag)) {
    xmp->WriteProperty(kXMP_NS_EXIF, prop, text->c_str(), 0);
  }
}

// The time tag has no date, so one is borrowed from another tag; without a usable date nothing is
// written. The caller must pass a value of three rationals, as 24 bytes are read.
void ImportGPSTimeStamp(const TIFF_Manager& tiff, const TIFF_TagRecord& info, XMPMeta* xmp) {
  TIFF_TagRecord dateInfo;
  // The first tag found is the one used. If its text turns out malformed, the later ones are not
  // tried.
  const bool haveDate = tiff.LookupTag(kTIFF_GPSInfoIFD, kTIFF_GPSDateStamp, &dateInfo) ||
                        tiff.LookupTag(kTIFF_ExifIFD, kTIFF_DateTimeOriginal, &dateInfo) ||
                        tiff.LookupTag(kTIFF_ExifIFD, kTIFF_DateTimeDigitized, &dateInfo);
  // Eleven bytes are looked at; a shorter value carries no date.
  if (!haveDate || dateInfo.valuePtr == nullptr || dateInfo.valueLen < 11) return;
  const auto* date = static_cast<const char*>(dateInfo.valuePtr);
  const auto isDateSeparator = [](char ch) { return ch == ':' || ch == '-'; };
  // Accepts "2024:05:17" and "2024-05-17", ended by a null or by the blank before a time of day.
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
  // The fractions of hours and minutes are gathered into the seconds, so 12.5 minutes adds 30
  // seconds, and the whole parts are cut out below.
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
  // The limits above keep these conversions within the 32-bit range.
  stamp.hour = static_cast<XMP_Int32>(std::trunc(hours));
  stamp.minute = static_cast<XMP_Int32>(std::trunc(minutes));
  stamp.second = static_cast<XMP_Int32>(std::trunc(seconds));
  stamp.nanoSecond = static_cast<XMP_Int32>(std::trunc((seconds - stamp.second) * 1e9 + 0.5));
  // Rounding to the nearest nanosecond can reach a full second, which must carry over to keep the
  // field below 1000000000.
  if (stamp.nanoSecond >= 1000000000) {
    stamp.nanoSecond -= 1000000000;
    ++stamp.second;
  }
  // GPS time stamps are in UTC, so the zone is set outright and not taken from the camera's clock.
  stamp.hasTimeZone = true;
  stamp.tzSign = kXMP_TimeIsUTC;
  xmp->WriteProperty_Date(kXMP_NS_EXIF, "GPSTimeStamp", stamp, 0);
}

void ImportISOSpeeds(const TIFF_Manager& tiff, XMPMeta* xmp) {
  XMP_Uns32 iso = 0;
  const bool haveISO = tiff.ReadInteger(kTIFF_ExifIFD, kTIFF_PhotographicSensitivity, &iso);
  if (!ExifVersionAtLeast(tiff, "0230")) {
    if (!haveISO) return;
    // 65535 is the most a 16-bit tag can hold and may stand for a larger speed, so a rating
    // already in the XMP is preferred to it.
    if (iso >= 65535 && xmp->HasProperty(kXMP_NS_EXIF, "ISOSpeedRatings")) return;
    return SetISOSpeedRatings(xmp, iso);
  }

  XMP_Uns16 fallbackTag = 0;
  XMP_Uns32 sensitivityType = 0;
  if (tiff.ReadInteger(kTIFF_ExifIFD, kTIFF_SensitivityType, &sensitivityType)) {
    xmp->WriteProperty_Int64(kXMP_NS_ExifEX, "SensitivityType", sensitivityType, 0);
    // Picks the one wider tag that can supply the real speed if the 16-bit one is at its limit or
    // absent. An unknown type leaves no fallback.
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
  // With a 16-bit value of 65535, type 3 and an ISOSpeed of 102400, ISOSpeedRatings becomes 102400
  // while PhotographicSensitivity keeps 65535. Without a readable fallback an existing
  // ISOSpeedRatings is left alone.
  if (fallbackTag != 0 && tiff.ReadLong(kTIFF_ExifIFD, fallbackTag, &fallback)) {
    SetISOSpeedRatings(xmp, fallback);
  }
}

// ------------------------------------------------------------------------------------------------
// Coded exports
void ExportLocalizedText(const XMPMeta& xmp, XMP_StringPtr ns, XMP_StringPtr prop,
                         TIFF_Manager* tiff, XMP_Uns8 ifd, XMP_Uns16 tag) {
  Swallow([&] {
    std::string value;
    if (!LegacyPhoto::ReadXDefault(xmp, ns, prop, &value)) return tiff->RemoveTag(ifd, tag);
    // The count includes the terminating null, as TIFF ASCII values require.
    tiff->PutTag(ifd, tag, kTIFF_ASCIIType, static_cast<XMP_Uns32>(value.size() + 1),
                 value.c_str());
  });
}

void ExportTextArray(const XMPMeta& xmp, XMP_StringPtr ns, XMP_StringPtr prop, TIFF_Manager* tiff,
                     XMP_Uns8 ifd, XMP_Uns16 tag) {
  Swallow([&] {
    XMP_OptionBits options = 0;
    if (!xmp.ReadProperty(ns, prop, nullptr, nullptr, &options)) return tiff->RemoveTag(ifd, tag);
    // A property that exists but is not an array leaves the tag unchanged; only a missing property
    // removes it.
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
      // An alternative without a default text leaves the tag as it is, unlike a property that is
      // missing altogether.
      if (!LegacyPhoto::ReadXDefault(xmp, kXMP_NS_EXIF, prop, &value)) return;
    } else if (options & kXMP_PropCompositeBits) {
      return;
    }
    const bool ascii = LegacyText::IsASCII(value.data(), value.size());
    tiff->PutEncodedText(ifd, tag, value, ascii ? kTIFF_EncodeASCII : kTIFF_EncodeUnicode);
  });
}

void ExportGPSCoordinate(const XMPMeta& xmp, XMP_StringPtr prop, TIFF_Manager* tiff,
                         XMP_Uns16 tag) {
  Swallow([&] {
    bool found = false;
    XMP_OptionBits options = 0;
    const std::string value = ReadText(xmp, kXMP_NS_EXIF, prop, &found, &options);
    if (!found) {
      // The direction letter means nothing without its coordinate, so both tags go together.
      tiff->RemoveTag(kTIFF_GPSInfoIFD, tag - 1);
      tiff->RemoveTag(kTIFF_GPSInfoIFD, tag);
      return;
    }
    // A value that is still what the import made of the tags leaves them as they are: their own
    // form is as exact as the text or more.
    if (GPSCoordinateText(*tiff, tag) == value) return;
    GPSCoordinate coord;
    // Text that does not parse leaves both tags untouched, so a bad edit does not destroy the
    // stored position.
    if ((options & kXMP_PropCompositeBits) != 0 || !ParseGPSCoordinate(value, &coord)) return;
    const char ref[2] = {coord.ref, 0};
    tiff->PutTag(kTIFF_GPSInfoIFD, tag - 1, kTIFF_ASCIIType, 2, ref);
    XMP_Uns8 rationals[24];
    // Three rationals of 8 bytes each. "40,26.396N" is stored as 40/1, 26396/1000 and 0/1.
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
    // A date that cannot be read counts as missing here, so it also removes both tags.
    if (!isDate) {
      tiff->RemoveTag(kTIFF_GPSInfoIFD, kTIFF_GPSTimeStamp);
      tiff->RemoveTag(kTIFF_GPSInfoIFD, kTIFF_GPSDateStamp);
      return;
    }
    // Must come before any field is used, since the conversion can change the day as well as the
    // hour.
    XMPUtils::ToUTCTime(&stamp);

    XMP_Uns32 secondsNum = static_cast<XMP_Uns32>(stamp.second);
    XMP_Uns32 secondsDenom = 1;
    if (stamp.nanoSecond != 0) {
      XMP_Uns64 denom = 1000000;
      // The denominator of the seconds is at byte 20 of the old value: two rationals of 8 bytes,
      // then the 4-byte numerator of the third.
      TIFF_TagRecord old;
      if (TagOf(*tiff, kTIFF_GPSInfoIFD, kTIFF_GPSTimeStamp, kTIFF_RationalType, 3, &old) &&
          old.count == 3) {
        // The precision the file already uses, when it says one.
        const XMP_Uns32 oldDenom = tiff->FetchU32(Bytes(old) + 20);
        if (oldDenom > 1) denom = oldDenom;
      }
      // Adding 0.5 rounds to the nearest step: 30.25 seconds with a denominator of 100 becomes
      // 3025/100.
      auto num = static_cast<XMP_Uns64>(
          static_cast<double>(denom) * (stamp.second + stamp.nanoSecond / 1e9) + 0.5);
      // Both numbers must fit 32 bits, so precision is given up in tenths. With a denominator of
      // 1000000000, 30.25 seconds starts as 30250000000 and ends as 3025000000/100000000.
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
    // snprintf returns the full length even when it cuts the text, so a five-digit year gives 11
    // and the date tag is left as it was.
    if (std::snprintf(date, sizeof(date), "%04d:%02d:%02d", stamp.year, stamp.month, stamp.day) ==
        10) {
      tiff->PutTag(kTIFF_GPSInfoIFD, kTIFF_GPSDateStamp, kTIFF_ASCIIType, 11, date);
    }
  });
}

void ExportISOSpeeds(XMPMeta* xmp, TIFF_Manager* tiff) {
  // The ISO export fills in absent tags only; a sensitivity tag already in the file is not
  // overwritten.
  const auto lacks = [&](XMP_Uns16 tag) { return !HasTag(*tiff, kTIFF_ExifIFD, tag); };
  if (!ExifVersionAtLeast(*tiff, "0230")) {
    Swallow([&] {
      XMP_Int64 value = 0;
      bool haveValue = false;
      XMP_OptionBits options = 0;
      // An ISOSpeedRatings that exists but is empty or not an array yields no value, and the
      // exifEX property is then not consulted either.
      if (!xmp->ReadProperty(kXMP_NS_EXIF, "ISOSpeedRatings", nullptr, nullptr, &options)) {
        haveValue = ReadInt64(*xmp, kXMP_NS_ExifEX, "PhotographicSensitivity", &value);
      } else if ((options & kXMP_PropValueIsArrayNode) &&
                 xmp->ArrayItemCount(kXMP_NS_EXIF, "ISOSpeedRatings") > 0) {
        haveValue = ReadInt64(*xmp, kXMP_NS_EXIF, "ISOSpeedRatings[1]", &value) ||
                    ReadInt64(*xmp, kXMP_NS_ExifEX, "PhotographicSensitivity", &value);
      }
      // Returning before the removal keeps a speed such as 102400 in the XMP, because the 16-bit
      // tag could not carry it.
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
    // Moves the first rating to the exifEX property unless that is already set. The next step
    // reads only the exifEX property, so this must run before it.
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
    // A speed of 102400 is stored as 65535 in the 16-bit tag, and the real number goes to ISOSpeed
    // with type 3. These two are set as XMP properties here, and the steps below turn them into
    // tags. The import reverses this through its fallback tag.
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
  // Comes last so that an ISOSpeed set above is picked up. These tags are 32 bits wide, hence the
  // larger limit.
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

}  // namespace LegacyPhoto
