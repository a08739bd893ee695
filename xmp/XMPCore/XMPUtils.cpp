/*
 * Builds XMP path strings, converts booleans, numbers and dates to and from text, and does
 * calendar arithmetic on date records. Parsing and formatting meet in DateTimeRecord: text is read
 * field by field into it, while the formatting, comparing and zone code first derives its presence
 * flags from non-zero fields, then carries out-of-range values between units. Comparison goes
 * through UTC conversion when both sides have a zone, and reading the clock ends by attaching the
 * local zone. Bad input is reported by throwing XMP_Error. The code keeps no mutable state of its
 * own; results go into objects the caller supplies.
 */
#include "xmpcore/XMPUtils.hpp"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <ctime>

#include "XMPCore/XMPCore_Impl.hpp"
#include "xmpcore/XMP_Error.hpp"

namespace {

constexpr char kWhitespaceChars[] = " \t\n\r";

bool IsDigit(char ch) { return '0' <= ch && ch <= '9'; }

// ------------------------------------------------------------------------------------------------
// Path composers

// The parent's path, the separator and the child's expanded name, which must be a single step
// after its schema.
void ComposeChildPath(XMP_StringPtr schemaNS, XMP_StringPtr parentName, XMP_StringPtr childNS,
                      XMP_StringPtr childName, XMP_StringPtr separator, XMP_StringPtr message,
                      XMP_VarString* fullPath) {
  // The expanded parent is not used again: the result takes parentName's text as given, and only
  // the child contributes its expanded form. Output is written after both parses and the size
  // check, so a throw from any of them leaves *fullPath untouched.
  XMP_ExpandedXPath parentPath;
  ParseXPath(schemaNS, parentName, &parentPath);
  XMP_ExpandedXPath childPath;
  ParseXPath(childNS, childName, &childPath);
  if (childPath.size() != 2) throw XMP_Error(kXMPErr_BadXPath, message);
  *fullPath = parentName;
  *fullPath += separator;
  *fullPath += childPath[1].text;
}

// ------------------------------------------------------------------------------------------------
// Dates

// A record that holds a date or time field carries a date or time; a zone implies a time.
void ApplyPresenceRule(DateTimeRecord* dt) {
  // Flags are only raised here, never cleared. Midnight has all time fields at zero, so it counts
  // as a time only if the caller set hasTime.
  if (dt->year != 0 || dt->month != 0 || dt->day != 0) dt->hasDate = true;
  if (dt->hour != 0 || dt->minute != 0 || dt->second != 0 || dt->nanoSecond != 0) {
    dt->hasTime = true;
  }
  // The zone has to be examined before the next test, which passes its result on to hasTime.
  if (dt->tzSign != 0 || dt->tzHour != 0 || dt->tzMinute != 0) dt->hasTimeZone = true;
  if (dt->hasTimeZone) dt->hasTime = true;
}

// Century years are leap only when divisible by 400: 2000 is, 1900 is not. The 64-bit parameter
// keeps the negation below from overflowing for the lowest 32-bit year.
bool IsLeapYear(XMP_Int64 year) {
  if (year < 0) year = 1 - year;  // years 0 and -1 fold to 1 and 2
  return (year % 4 == 0) && ((year % 100 != 0) || (year % 400 == 0));
}

// The month must already be in 1 to 12, because it indexes the table directly. NormalizeDate
// therefore settles the month before asking for a length.
XMP_Int32 DaysInMonth(XMP_Int32 year, XMP_Int32 month) {
  static constexpr XMP_Int32 kDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  return (month == 2 && IsLeapYear(year)) ? 29 : kDays[month - 1];
}

// Tests the fields and not hasDate, so a record flagged as dated but holding only zeros still
// answers false.
bool HasDateFields(const DateTimeRecord& dt) {
  return dt.year != 0 || dt.month != 0 || dt.day != 0;
}

// Brings month and day into calendar range, months first because the day loops need a valid month.
// 2023-02-30 becomes 2023-03-02.
void NormalizeDate(DateTimeRecord* dt) {
  while (dt->month < 1) {
    dt->month += 12;
    --dt->year;
  }
  while (dt->month > 12) {
    dt->month -= 12;
    ++dt->year;
  }
  // Borrowing steps back a month first and then adds that month's length: day 0 of March 2024
  // becomes February 29.
  while (dt->day < 1) {
    if (--dt->month < 1) {
      dt->month = 12;
      --dt->year;
    }
    dt->day += DaysInMonth(dt->year, dt->month);
  }
  // Going forward, the current month's length is subtracted before the month advances; the reverse
  // order would use the wrong length.
  while (dt->day > DaysInMonth(dt->year, dt->month)) {
    dt->day -= DaysInMonth(dt->year, dt->month);
    if (++dt->month > 12) {
      dt->month = 1;
      ++dt->year;
    }
  }
}

// Carries *low into *high so that *low ends in [0, base).
void Carry(XMP_Int32* low, XMP_Int32* high, XMP_Int32 base) {
  // C++ division truncates toward zero, so a negative value leaves a negative remainder and needs
  // one more borrow. With base 60, -1 gives carry 0 and remainder -1, corrected to 59 with a carry
  // of -1.
  XMP_Int32 carry = *low / base;
  *low %= base;
  if (*low < 0) {
    *low += base;
    --carry;
  }
  *high += carry;
}

// Reads the digits at *pos: a missing number is 4, one above 2147483647 is 5, both with the
// field's message.
XMP_Int32 GatherInt(XMP_StringPtr text, size_t* pos, XMP_StringPtr message) {
  // On return *pos stands on the first non-digit. No sign is accepted, so callers consume one
  // themselves.
  const size_t start = *pos;
  XMP_Int64 total = 0;
  for (; IsDigit(text[*pos]); ++*pos) {
    total = total * 10 + (text[*pos] - '0');
    // Checking after each digit keeps the 64-bit total far from overflow, however long the digit
    // run is.
    if (total > 2147483647) throw XMP_Error(kXMPErr_BadValue, message);
  }
  if (*pos == start) throw XMP_Error(kXMPErr_BadParam, message);
  return static_cast<XMP_Int32>(total);
}

// strchr also matches the terminating null, so the end of the text has to be excluded explicitly.
bool IsOneOf(char ch, XMP_StringPtr set) { return ch != 0 && std::strchr(set, ch) != nullptr; }

// The end of the text passes too. Afterwards text[pos] is either null or one of the allowed
// characters, and callers branch on just those cases.
void RequireNext(XMP_StringPtr text, size_t pos, XMP_StringPtr allowed, XMP_StringPtr message) {
  if (text[pos] != 0 && !IsOneOf(text[pos], allowed)) throw XMP_Error(kXMPErr_BadParam, message);
}

[[noreturn]] void ThrowTimeFailure() {
  throw XMP_Error(kXMPErr_ExternalFailure, "Failure from ANSI C time function");
}
[[noreturn]] void ThrowMktimeFailure() {
  throw XMP_Error(kXMPErr_ExternalFailure, "Failure from ANSI C mktime function");
}

// Local minus UTC, in seconds, at the given instant; false when the C library cannot say.
bool LocalOffsetAt(std::time_t instant, double* offset) {
  std::tm local{};
  std::tm utc{};
  if (localtime_r(&instant, &local) == nullptr || gmtime_r(&instant, &utc) == nullptr) {
    return false;
  }
  // mktime reads both broken-down times as local, so their difference is the zone offset. Clearing
  // the daylight flag on both stops it from cancelling a summer hour: local 14:00 against UTC
  // 12:00 must yield 7200 seconds.
  local.tm_isdst = 0;
  utc.tm_isdst = 0;
  const std::time_t localTime = std::mktime(&local);
  const std::time_t utcTime = std::mktime(&utc);
  if (localTime == -1 || utcTime == -1) return false;
  *offset = std::difftime(localTime, utcTime);
  return true;
}

// A null or empty format selects the default. The format must hold a single conversion that suits
// Value, since it goes straight to snprintf. The limit counts characters without the terminator,
// so it may be at most 63 for this buffer; longer output is cut off there.
template <typename Value>
void FormatValue(XMP_StringPtr format, XMP_StringPtr defaultFormat, Value value, size_t limit,
                 XMP_VarString* text) {
  text->clear();
  if (format == nullptr || *format == 0) format = defaultFormat;
  char buffer[64];
  std::snprintf(buffer, limit + 1, format, value);
  text->assign(buffer);
}

void CheckConvertFrom(XMP_StringPtr text) {
  if (text == nullptr || *text == 0) throw XMP_Error(kXMPErr_BadValue, "Empty convert-from string");
}

// Text beginning "0x" is read as hexadecimal, any other as decimal. Exactly one scanned item means
// nothing follows the number, not even a blank.
template <typename Value, typename Hex, typename Dec>
Value ScanInteger(XMP_StringPtr text, XMP_StringPtr hexFormat, XMP_StringPtr decFormat) {
  CheckConvertFrom(text);
  // The trailing %c catches any leftover character: "12" scans one item, "12a" two and "abc" none,
  // so only the first is accepted. The prefix test is case-sensitive, so "0X1F" is read as decimal
  // 0 followed by a stray X and rejected.
  char next = 0;
  int items = 0;
  Value value = 0;
  if (std::strncmp(text, "0x", 2) == 0) {
    Hex hex = 0;
    items = std::sscanf(text, hexFormat, &hex, &next);
    value = static_cast<Value>(hex);
  } else {
    Dec dec = 0;
    items = std::sscanf(text, decFormat, &dec, &next);
    value = static_cast<Value>(dec);
  }
  if (items != 1) throw XMP_Error(kXMPErr_BadParam, "Invalid integer string");
  return value;
}

}  // namespace

// ------------------------------------------------------------------------------------------------

// The whitespace set is a constant; nothing is left to create at start-up.
bool XMPUtils::Initialize() { return true; }

void TrimWhitespace(std::string* text) {
  const size_t last = text->find_last_not_of(kWhitespaceChars);
  // No such character means the string is empty or entirely whitespace.
  if (last == std::string::npos) {
    text->clear();
    return;
  }
  // The tail goes first because erasing the front would shift the position held in last. A
  // non-whitespace character is known to exist, so the second search succeeds.
  text->erase(last + 1);
  text->erase(0, text->find_first_not_of(kWhitespaceChars));
}

// Index -1 stands for the last item: "ns:List" gives "ns:List[last()]", while index 3 gives
// "ns:List[3]". Lower values throw. The parsed path is not used in the result.
void XMPUtils::MakeArrayItemPath(XMP_StringPtr schemaNS, XMP_StringPtr arrayName,
                                 XMP_Index itemIndex, XMP_VarString* fullPath) {
  XMP_ExpandedXPath expPath;
  ParseXPath(schemaNS, arrayName, &expPath);
  if (itemIndex < -1) throw XMP_Error(kXMPErr_BadParam, "Array index out of bounds");
  *fullPath = arrayName;
  *fullPath += (itemIndex == -1) ? std::string("[last()]") : '[' + std::to_string(itemIndex) + ']';
}

void XMPUtils::MakeStructFieldPath(XMP_StringPtr schemaNS, XMP_StringPtr structName,
                                   XMP_StringPtr fieldNS, XMP_StringPtr fieldName,
                                   XMP_VarString* fullPath) {
  ComposeChildPath(schemaNS, structName, fieldNS, fieldName, "/", "The fieldName must be simple",
                   fullPath);
}

void XMPUtils::MakeQualifierPath(XMP_StringPtr schemaNS, XMP_StringPtr propName,
                                 XMP_StringPtr qualNS, XMP_StringPtr qualName,
                                 XMP_VarString* fullPath) {
  ComposeChildPath(schemaNS, propName, qualNS, qualName, "/?", "The qualifier name must be simple",
                   fullPath);
}

// ------------------------------------------------------------------------------------------------
// Value to text

void XMPUtils::BoolToText(bool value, XMP_VarString* text) { *text = value ? "True" : "False"; }

void XMPUtils::IntToText(XMP_Int32 value, XMP_StringPtr format, XMP_VarString* text) {
  FormatValue(format, "%d", value, 31, text);
}

// The cast makes the argument match %lld whichever 64-bit type XMP_Int64 names.
void XMPUtils::Int64ToText(XMP_Int64 value, XMP_StringPtr format, XMP_VarString* text) {
  FormatValue(format, "%lld", static_cast<long long>(value), 31, text);
}

void XMPUtils::FloatToText(double value, XMP_StringPtr format, XMP_VarString* text) {
  FormatValue(format, "%f", value, 63, text);
}

// Writes the shortest form the record supports, from a bare year to nanoseconds, working on a copy
// so the caller's record stays unchanged.
void XMPUtils::DateToText(const DateTimeRecord& value, XMP_VarString* text) {
  DateTimeRecord dt = value;
  ApplyPresenceRule(&dt);

  // A day or time cannot be written without the parts before it, so missing ones become 1: a
  // time-only 10:30 is written "0000-01-01T10:30". Clamping comes before any carrying, so month 14
  // becomes 12 and does not run into the next year.
  if (dt.month != 0) {
    dt.month = std::clamp(dt.month, 1, 12);
  } else if (dt.day != 0 || dt.hasTime) {
    dt.month = 1;
  }
  if (dt.day != 0) {
    dt.day = std::clamp(dt.day, 1, 31);
  } else if (dt.hasTime) {
    dt.day = 1;
  }

  char buffer[100];
  // Month 0 can remain only when there is neither day nor time, so a zero record gives "0000".
  if (dt.month == 0) {
    std::snprintf(buffer, sizeof(buffer), "%.4d", dt.year);
  } else if (dt.day == 0 && !dt.hasTime) {
    std::snprintf(buffer, sizeof(buffer), "%.4d-%02d", dt.year, dt.month);
  } else if (!dt.hasTime) {
    std::snprintf(buffer, sizeof(buffer), "%.4d-%02d-%02d", dt.year, dt.month, dt.day);
  } else {
    // Only values with a time are normalized: April 31 with a time becomes May 1, but without one
    // it is printed as it stands. This must precede the tests on seconds, since carrying can
    // change them.
    NormalizeDateTime(&dt);
    if (dt.second == 0 && dt.nanoSecond == 0) {
      std::snprintf(buffer, sizeof(buffer), "%.4d-%02d-%02dT%02d:%02d", dt.year, dt.month, dt.day,
                    dt.hour, dt.minute);
    } else if (dt.nanoSecond == 0) {
      std::snprintf(buffer, sizeof(buffer), "%.4d-%02d-%02dT%02d:%02d:%02d", dt.year, dt.month,
                    dt.day, dt.hour, dt.minute, dt.second);
    } else {
      std::snprintf(buffer, sizeof(buffer), "%.4d-%02d-%02dT%02d:%02d:%02d.%09d", dt.year, dt.month,
                    dt.day, dt.hour, dt.minute, dt.second, dt.nanoSecond);
      // A non-zero nanosecond guarantees a non-zero digit after the point, which stops the loop.
      // 500000000 prints as ".5" and 5000000 as ".005".
      for (size_t end = std::strlen(buffer); buffer[end - 1] == '0'; --end) buffer[end - 1] = 0;
    }
  }
  *text = buffer;

  if (dt.hasTimeZone) {
    // Sign 0 means UTC and is valid only with a zero offset. A zero offset with a non-zero sign is
    // kept as "+00:00" or "-00:00", not turned into Z.
    const bool goodZone = dt.tzHour >= 0 && dt.tzHour <= 23 && dt.tzMinute >= 0 &&
                          dt.tzMinute <= 59 && dt.tzSign >= -1 && dt.tzSign <= 1 &&
                          (dt.tzSign != 0 || (dt.tzHour == 0 && dt.tzMinute == 0));
    if (!goodZone) throw XMP_Error(kXMPErr_BadParam, "Invalid time zone values");
    if (dt.tzSign == 0) {
      *text += 'Z';
    } else {
      std::snprintf(buffer, sizeof(buffer), "%c%02d:%02d", (dt.tzSign < 0) ? '-' : '+', dt.tzHour,
                    dt.tzMinute);
      *text += buffer;
    }
  }
}

// ------------------------------------------------------------------------------------------------
// Text to value

bool XMPUtils::TextToBool(XMP_StringPtr text) {
  // Matching ignores ASCII case and needs the whole string, so surrounding blanks are rejected.
  CheckConvertFrom(text);
  std::string lower(text);
  for (char& ch : lower) {
    if ('A' <= ch && ch <= 'Z') ch = static_cast<char>(ch - 'A' + 'a');
  }
  if (lower == "true" || lower == "t" || lower == "1") return true;
  if (lower == "false" || lower == "f" || lower == "0") return false;
  throw XMP_Error(kXMPErr_BadParam, "Invalid Boolean string");
}

// Hexadecimal goes through an unsigned type, so "0xFFFFFFFF" is accepted and becomes -1.
XMP_Int32 XMPUtils::TextToInt(XMP_StringPtr text) {
  return ScanInteger<XMP_Int32, unsigned int, int>(text, "%x%c", "%d%c");
}

XMP_Int64 XMPUtils::TextToInt64(XMP_StringPtr text) {
  return ScanInteger<XMP_Int64, unsigned long long, long long>(text, "%llx%c", "%lld%c");
}

// Parses left to right and returns early once the text ends after a complete part, so "2023"
// leaves month and day at 0. The record is reset first, and a later throw can leave it partly
// filled.
void XMPUtils::TextToDate(XMP_StringPtr text, DateTimeRecord* dt) {
  CheckConvertFrom(text);
  *dt = DateTimeRecord{};
  size_t pos = 0;

  const size_t length = std::strlen(text);
  // A leading T or a colon at index 1 or 2, as in "9:30" or "10:30", marks a time without a date.
  // The length tests keep the lookups inside the string.
  const bool hasDatePart =
      !(text[0] == 'T' || (length >= 2 && text[1] == ':') || (length >= 3 && text[2] == ':'));
  if (hasDatePart) {
    dt->hasDate = true;

    const bool negative = (text[pos] == '-');
    if (negative) ++pos;
    dt->year = GatherInt(text, &pos, "Invalid year in date string");
    RequireNext(text, pos, "-", "Invalid date string, after year");
    if (negative) dt->year = -dt->year;
    if (text[pos] == 0) return;

    ++pos;
    dt->month = GatherInt(text, &pos, "Invalid month in date string");
    RequireNext(text, pos, "-", "Invalid date string, after month");
    // Oversized months and days are clamped, not rejected: 13 becomes 12. Month 0 is raised to 1
    // only beside a non-zero year, so "0000-00" keeps its zeros.
    dt->month = std::min(dt->month, 12);
    if (dt->month == 0 && dt->year != 0) dt->month = 1;
    if (text[pos] == 0) return;

    ++pos;
    dt->day = GatherInt(text, &pos, "Invalid day in date string");
    RequireNext(text, pos, "T", "Invalid date string, after day");
    dt->day = std::min(dt->day, 31);
    if (text[pos] == 0) return;

    // A time after a real date needs a real month and day, so zeros are raised to 1. A date of all
    // zeros stays as it is.
    if (HasDateFields(*dt)) {
      dt->month = std::max(dt->month, 1);
      dt->day = std::max(dt->day, 1);
    }
    ++pos;  // the "T"
  } else if (text[pos] == 'T') {
    ++pos;
  }

  dt->hasTime = true;
  // Time fields above their range are clamped too, so a leap second of 60 is stored as 59. The
  // minute is mandatory: an hour alone throws.
  dt->hour = std::min(GatherInt(text, &pos, "Invalid hour in date string"), 23);
  if (text[pos] != ':') throw XMP_Error(kXMPErr_BadParam, "Invalid date string, after hour");
  ++pos;
  dt->minute = std::min(GatherInt(text, &pos, "Invalid minute in date string"), 59);
  RequireNext(text, pos, "+-:Z", "Invalid date string, after minute");

  if (text[pos] == ':') {
    ++pos;
    dt->second = std::min(GatherInt(text, &pos, "Invalid whole seconds in date string"), 59);
    RequireNext(text, pos, "+-.Z", "Invalid date string, after whole seconds");
    if (text[pos] == '.') {
      ++pos;
      const size_t digitsBegin = pos;
      XMP_Int32 fraction = GatherInt(text, &pos, "Invalid fractional seconds in date string");
      RequireNext(text, pos, "+-Z", "Invalid date string, after fractional second");
      // Scales by the number of digits read, leading zeros included, to reach nanoseconds: ".005"
      // reads 5 from three digits and becomes 5000000. Digits past the ninth are dropped, though
      // the whole run must still fit GatherInt's limit.
      for (size_t digits = pos - digitsBegin; digits > 9; --digits) fraction /= 10;
      for (size_t digits = pos - digitsBegin; digits < 9; ++digits) fraction *= 10;
      dt->nanoSecond = fraction;
    }
  }

  if (text[pos] == 0) return;
  dt->hasTimeZone = true;
  if (text[pos] == 'Z') {
    ++pos;
  } else {
    // Only a plus or minus can be left here, given the earlier checks. Unlike the time fields,
    // zone values out of range throw instead of being clamped.
    dt->tzSign = (text[pos] == '+') ? kXMP_TimeEastOfUTC : kXMP_TimeWestOfUTC;
    ++pos;
    dt->tzHour = GatherInt(text, &pos, "Invalid time zone hour in date string");
    if (text[pos] != ':') {
      throw XMP_Error(kXMPErr_BadParam, "Invalid date string, after time zone hour");
    }
    if (dt->tzHour > 23) throw XMP_Error(kXMPErr_BadParam, "Time zone hour is out of range");
    ++pos;
    dt->tzMinute = GatherInt(text, &pos, "Invalid time zone minute in date string");
    if (dt->tzMinute > 59) throw XMP_Error(kXMPErr_BadParam, "Time zone minute is out of range");
  }
  if (text[pos] != 0) throw XMP_Error(kXMPErr_BadParam, "Invalid date string, extra chars at end");
}

// ------------------------------------------------------------------------------------------------
// Date arithmetic

void NormalizeDateTime(DateTimeRecord* dt) {
  // An all-zero date is skipped, since NormalizeDate would turn it into November 30 of year -1.
  if (HasDateFields(*dt)) NormalizeDate(dt);

  // The first pass reduces each unit, but a carry can push its larger neighbour out of range
  // again, so the second pass runs from seconds up to days. 23:59:59 plus 1000000000 nanoseconds
  // ripples through every unit into the next day.
  Carry(&dt->hour, &dt->day, 24);
  Carry(&dt->minute, &dt->hour, 60);
  Carry(&dt->second, &dt->minute, 60);
  Carry(&dt->nanoSecond, &dt->second, 1000000000);
  Carry(&dt->second, &dt->minute, 60);
  Carry(&dt->minute, &dt->hour, 60);
  Carry(&dt->hour, &dt->day, 24);

  // Hours may have moved the day past either end of its month: December 31 at hour 24 has to
  // become January 1 of the next year.
  if (HasDateFields(*dt)) NormalizeDate(dt);
}

// Returns -1, 0 or 1. A 0 can also mean the two cannot be ordered, as when only one has a date, or
// when the dates match and only one has a time, so it does not prove equality.
int XMPUtils::CompareDates(DateTimeRecord left, DateTimeRecord right) {
  ApplyPresenceRule(&left);
  ApplyPresenceRule(&right);
  if (left.hasDate != right.hasDate) return 0;
  // With a zone on just one side, the fields are compared as written. With two, 12:00+02:00 equals
  // 10:00Z.
  if (left.hasTimeZone && right.hasTimeZone) {
    ToUTCTime(&left);
    ToUTCTime(&right);
  }

  const auto compare = [](XMP_Int32 a, XMP_Int32 b) { return (a < b) ? -1 : (a > b) ? 1 : 0; };
  int result = 0;
  if (left.hasDate) {
    for (auto field : {&DateTimeRecord::year, &DateTimeRecord::month, &DateTimeRecord::day}) {
      if ((result = compare(left.*field, right.*field)) != 0) return result;
    }
  }
  if (!left.hasTime || !right.hasTime) return 0;
  for (auto field : {&DateTimeRecord::hour, &DateTimeRecord::minute, &DateTimeRecord::second,
                     &DateTimeRecord::nanoSecond}) {
    if ((result = compare(left.*field, right.*field)) != 0) return result;
  }
  return 0;
}

void XMPUtils::ToUTCTime(DateTimeRecord* time) {
  ApplyPresenceRule(time);
  if (!time->hasTimeZone) return;
  time->hasTime = true;
  // East of UTC local time runs ahead, so the offset is subtracted: 2023-03-01T01:30+02:00 reaches
  // hour -1 and normalizes to 2023-02-28T23:30.
  if (time->tzSign == kXMP_TimeEastOfUTC) {
    time->hour -= time->tzHour;
    time->minute -= time->tzMinute;
  } else if (time->tzSign == kXMP_TimeWestOfUTC) {
    time->hour += time->tzHour;
    time->minute += time->tzMinute;
  }
  NormalizeDateTime(time);
  // Clearing the offset keeps a second call from shifting the time again. hasTimeZone stays set,
  // so the result is still marked as zoned.
  time->tzSign = kXMP_TimeIsUTC;
  time->tzHour = 0;
  time->tzMinute = 0;
}

// Attaches the local zone in force at the given time without altering the date or clock fields. A
// record that already has a zone is refused.
void XMPUtils::SetTimeZone(DateTimeRecord* time) {
  ApplyPresenceRule(time);
  if (time->hasTimeZone) {
    throw XMP_Error(kXMPErr_BadParam, "SetTimeZone can only be used on zone-less times");
  }

  std::tm calendar{};
  // Without a date, today's is used to find the offset, but it is not stored in the record.
  if (!time->hasDate) {
    const std::time_t now = std::time(nullptr);
    if (now == -1 || localtime_r(&now, &calendar) == nullptr) ThrowTimeFailure();
  } else {
    // mktime may not reach before 1970; years four apart share their calendar.
    XMP_Int64 year = XMP_Int64{time->year} - 1900;
    // tm_year counts from 1900, so 70 is 1970. The year 1965 gives 65 plus 4 * 2, or 73, and is
    // looked up as 1973. Only this lookup value moves; time->year stays.
    if (year < 70) year += 4 * ((70 - year + 3) / 4);
    calendar.tm_year = static_cast<int>(year);
    calendar.tm_mon = time->month - 1;
    calendar.tm_mday = time->day;
  }
  calendar.tm_hour = time->hour;
  calendar.tm_min = time->minute;
  calendar.tm_sec = time->second;
  // A negative flag asks mktime to work out whether daylight saving applies.
  calendar.tm_isdst = -1;
  const std::time_t instant = std::mktime(&calendar);
  if (instant == -1) ThrowMktimeFailure();

  double offset = 0;
  // When no offset can be found for that instant, the present one is used instead.
  if (!LocalOffsetAt(instant, &offset)) {
    const std::time_t now = std::time(nullptr);
    if (now == -1) ThrowTimeFailure();
    if (!LocalOffsetAt(now, &offset)) ThrowMktimeFailure();
  }

  auto seconds = static_cast<XMP_Int64>(offset);
  if (seconds > 0) {
    time->tzSign = kXMP_TimeEastOfUTC;
  } else if (seconds < 0) {
    time->tzSign = kXMP_TimeWestOfUTC;
    seconds = -seconds;
  } else {
    time->tzSign = kXMP_TimeIsUTC;
  }
  // An offset of 19800 seconds splits into 5 hours and 330 - 300 = 30 minutes. The sign is held in
  // tzSign, so both parts are non-negative, and leftover seconds are dropped.
  time->tzHour = static_cast<XMP_Int32>(seconds / 3600);
  time->tzMinute = static_cast<XMP_Int32>(seconds / 60 - XMP_Int64{time->tzHour} * 60);
  time->hasTime = true;
  time->hasTimeZone = true;
}

void XMPUtils::CurrentTime(DateTimeRecord* time) {
  const std::time_t now = std::time(nullptr);
  std::tm calendar{};
  if (now == -1 || localtime_r(&now, &calendar) == nullptr) ThrowTimeFailure();
  *time = DateTimeRecord{};
  // The C calendar counts years from 1900 and months from 0. The clock is read in whole seconds,
  // so no nanoseconds are filled in.
  time->year = calendar.tm_year + 1900;
  time->month = calendar.tm_mon + 1;
  time->day = calendar.tm_mday;
  time->hour = calendar.tm_hour;
  time->minute = calendar.tm_min;
  time->second = calendar.tm_sec;
  time->hasDate = true;
  time->hasTime = true;
  // Comes last because SetTimeZone needs the finished local fields and hasDate to pick the offset,
  // and throws if a zone is already present.
  SetTimeZone(time);
}
