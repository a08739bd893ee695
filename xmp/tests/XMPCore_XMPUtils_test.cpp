/*
 * Checks the conversions between text and values, mainly dates, and the date arithmetic behind
 * them. Parse turns text into a DateTimeRecord; Render shows its raw fields and flags, and Text
 * writes it back as a date string, so a test can look at either side. Most tests walk a table
 * whose outcome is empty on success and "code message" on failure. Parsing, writing and
 * normalising treat values out of range differently: they are clamped, carried into the next unit
 * or refused, depending on the call. The time zone test changes the TZ setting of the process and
 * puts it back at the end.
 */
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <optional>
#include <string>

#include "XMPCore/XMPCore_Impl.hpp"
#include "xmp_test_support.hpp"
#include "xmpcore/XMPUtils.hpp"

namespace {

using xmp_test::Outcome;

class XMPUtilsTest : public xmp_test::CoreTest {};

// A record as "Y-M-D h:m:s.ns zone flags", the zone as sign, hour and minute.
std::string Render(const DateTimeRecord& dt) {
  // Ten integers of at most 11 characters, with separators, flags and the final zero, stay below
  // 130 bytes, so nothing is cut.
  char text[160];
  // Sign and hour are printed without a gap: "+15:0" means sign +1, hour 5, minute 0, "-18:0"
  // means eight hours west, and "+00:0" means no zone values. The fraction is the plain count of
  // nanoseconds, so half a second shows as 500000000.
  std::snprintf(text, sizeof(text), "%d-%d-%d %d:%d:%d.%d %+d%d:%d %s%s%s", dt.year, dt.month,
                dt.day, dt.hour, dt.minute, dt.second, dt.nanoSecond, dt.tzSign, dt.tzHour,
                dt.tzMinute, dt.hasDate ? "D" : "", dt.hasTime ? "T" : "",
                dt.hasTimeZone ? "Z" : "");
  return text;
}

DateTimeRecord Parse(const char* text) {
  DateTimeRecord dt;
  XMPUtils::TextToDate(text, &dt);
  return dt;
}

std::string Text(const DateTimeRecord& dt) {
  std::string text;
  XMPUtils::DateToText(dt, &text);
  return text;
}

TEST(ValueConversions, TextToBool) {
  struct Case {
    const char* text;
    bool value;
    std::string outcome;
  } const kCases[] = {
      {"TRUE", true, ""},
      {"t", true, ""},
      {"1", true, ""},
      {"False", false, ""},
      {"F", false, ""},
      {"0", false, ""},
      {"yes", false, "4 Invalid Boolean string"},
      {" true", false, "4 Invalid Boolean string"},
      {"", false, "5 Empty convert-from string"},
      {nullptr, false, "5 Empty convert-from string"},
  };
  for (const auto& c : kCases) {
    // Starts as the opposite of the expected value, so a call that returned without a proper
    // result could not pass by chance.
    bool value = !c.value;
    EXPECT_EQ(Outcome([&] { value = XMPUtils::TextToBool(c.text); }), c.outcome)
        << (c.text ? c.text : "(null)");
    if (c.outcome.empty()) {
      EXPECT_EQ(value, c.value) << c.text;
    }
  }
}

// Hexadecimal needs a lowercase 0x and takes no sign: 0x1f is 16 + 15 = 31. Leading blanks are
// skipped, but anything left after the digits, even a blank, is an error.
TEST(ValueConversions, TextToInt) {
  struct Case {
    const char* text;
    XMP_Int64 value;
    std::string outcome;
  } const kCases[] = {
      {"0x1f", 31, ""},
      {" 12", 12, ""},
      {"-7", -7, ""},
      {"+7", 7, ""},
      {"9000000000", 9000000000LL, ""},
      {"0X1F", 0, "4 Invalid integer string"},
      {"12a", 0, "4 Invalid integer string"},
      {"12 ", 0, "4 Invalid integer string"},
      {"-0x1f", 0, "4 Invalid integer string"},
      {"abc", 0, "4 Invalid integer string"},
      {"", 0, "5 Empty convert-from string"},
  };
  for (const auto& c : kCases) {
    XMP_Int64 value = 0;
    EXPECT_EQ(Outcome([&] { value = XMPUtils::TextToInt64(c.text); }), c.outcome) << c.text;
    if (c.outcome.empty()) {
      EXPECT_EQ(value, c.value) << c.text;
    }
    // The 32-bit call gets only the rows whose value survives the cast. 9000000000 would become
    // 410065408 and is left out, while failing rows carry 0 and are tried with both calls.
    if (c.value == static_cast<XMP_Int32>(c.value)) {
      XMP_Int32 value32 = 0;
      EXPECT_EQ(Outcome([&] { value32 = XMPUtils::TextToInt(c.text); }), c.outcome) << c.text;
      if (c.outcome.empty()) {
        EXPECT_EQ(value32, c.value) << c.text;
      }
    }
  }
}

TEST(ValueConversions, ValueToText) {
  std::string text;
  // The format is applied in printf style. An empty or null one selects a default, as the calls
  // below show.
  XMPUtils::IntToText(42, "%05d", &text);
  EXPECT_EQ(text, "00042");
  XMPUtils::IntToText(-3, "", &text);
  EXPECT_EQ(text, "-3");
  // The full text would be 39 zeros and a 1. The cut keeps the front, so the only significant
  // digit is lost.
  XMPUtils::IntToText(1, "%040d", &text);  // cut at 31 characters
  EXPECT_EQ(text, std::string(31, '0'));
  XMPUtils::Int64ToText(-9000000000LL, nullptr, &text);
  EXPECT_EQ(text, "-9000000000");
  XMPUtils::FloatToText(1.5, "", &text);
  EXPECT_EQ(text, "1.500000");
  // Padded to 70 characters, the number is 67 zeros and then "2.0", so the cut leaves zeros here
  // too.
  XMPUtils::FloatToText(2.0, "%070.1f", &text);  // cut at 63 characters
  EXPECT_EQ(text, std::string(63, '0'));
  XMPUtils::BoolToText(true, &text);
  EXPECT_EQ(text, "True");
}

// Most rows set no flags: a field that is not zero is enough for its part to be written. Year 0
// has no such field, so that row must set hasDate to give "0000", and plain UTC needs hasTimeZone
// for the same reason.
TEST(Dates, DateToText) {
  // A date without a time is clamped field by field, so month 13 becomes 12 and February 31 is
  // allowed. With a time the record is normalised: 75 seconds after 23:59 on December 31 give
  // 00:00:15 on January 1, and February 31, 2020 becomes March 2, as that February has 29 days.
  struct Case {
    const char* what;
    DateTimeRecord dt;
    std::string text;
    std::string outcome;
  } const kCases[] = {
      {"year only", {.year = 2020}, "2020", ""},
      {"year 0", {.hasDate = true}, "0000", ""},
      {"negative year", {.year = -5}, "-0005", ""},
      {"month clamped", {.year = 2020, .month = 13}, "2020-12", ""},
      {"day clamped to 31, not to the month",
       {.year = 2020, .month = 2, .day = 40},
       "2020-02-31",
       ""},
      {"day 0 with a time", {.year = 2020, .month = 5, .hour = 10}, "2020-05-01T10:00", ""},
      {"time without a date", {.hour = 10, .minute = 30}, "0000-01-01T10:30", ""},
      {"seconds",
       {.year = 2020, .month = 5, .day = 1, .hour = 10, .minute = 30, .second = 15},
       "2020-05-01T10:30:15",
       ""},
      {"fraction without trailing zeros",
       {.year = 2020, .month = 5, .day = 1, .hour = 10, .minute = 30, .nanoSecond = 500000000},
       "2020-05-01T10:30:00.5",
       ""},
      {"a time is normalised",
       {.year = 2020, .month = 12, .day = 31, .hour = 23, .minute = 59, .second = 75},
       "2021-01-01T00:00:15",
       ""},
      {"normalised past the month's end",
       {.year = 2020, .month = 2, .day = 31, .hour = 1},
       "2020-03-02T01:00",
       ""},
      {"UTC",
       {.year = 2020, .month = 5, .day = 1, .hour = 10, .hasTimeZone = true},
       "2020-05-01T10:00Z",
       ""},
      {"west of UTC",
       {.year = 2020, .month = 5, .day = 1, .hour = 10, .tzSign = -1, .tzHour = 8},
       "2020-05-01T10:00-08:00",
       ""},
      {"east of UTC",
       {.hour = 1, .tzSign = 1, .tzHour = 5, .tzMinute = 30},
       "0000-01-01T01:00+05:30",
       ""},
      {"zone hour without a sign",
       {.year = 2020, .hour = 10, .tzHour = 5},
       "",
       "4 Invalid time zone values"},
      {"zone hour 24",
       {.year = 2020, .hour = 10, .tzSign = 1, .tzHour = 24},
       "",
       "4 Invalid time zone values"},
      {"zone sign 2",
       {.year = 2020, .hour = 10, .tzSign = 2, .tzHour = 1},
       "",
       "4 Invalid time zone values"},
  };
  // Zone values are neither clamped nor carried. The sign must be -1, 0 or 1, a zone hour needs a
  // sign, and the hour must stay below 24.
  for (const auto& c : kCases) {
    std::string text;
    EXPECT_EQ(Outcome([&] { XMPUtils::DateToText(c.dt, &text); }), c.outcome) << c.what;
    if (c.outcome.empty()) {
      EXPECT_EQ(text, c.text) << c.what;
    }
  }
}

// A colon after the first number decides its meaning: "12" is a year, "12:30" is a time. A time
// needs its minutes, and so does a zone offset. The message names the part where reading stopped.
TEST(Dates, TextToDate) {
  // Dates and times out of range are clamped, so 24:61 becomes 23:59 with no carry into the next
  // day, but zone values out of range are refused. A month of 0 becomes 1 when the year is not 0;
  // 0000-00 stays as it is.
  struct Case {
    const char* text;
    std::string record;  // when it parses
    std::string outcome;
  } const kCases[] = {
      {"2020", "2020-0-0 0:0:0.0 +00:0 D", ""},
      {"2020-00", "2020-1-0 0:0:0.0 +00:0 D", ""},
      {"0000-00", "0-0-0 0:0:0.0 +00:0 D", ""},
      {"2020-05-40", "2020-5-31 0:0:0.0 +00:0 D", ""},
      {"-0005-03", "-5-3-0 0:0:0.0 +00:0 D", ""},
      {"12", "12-0-0 0:0:0.0 +00:0 D", ""},
      {"12:30", "0-0-0 12:30:0.0 +00:0 T", ""},
      {"T12:30", "0-0-0 12:30:0.0 +00:0 T", ""},
      {"2020-0-0T10:00", "2020-1-1 10:0:0.0 +00:0 DT", ""},
      {"0000-00-00T10:00", "0-0-0 10:0:0.0 +00:0 DT", ""},
      {"2020-05-01T24:61", "2020-5-1 23:59:0.0 +00:0 DT", ""},
      {"12:30:15.1234567891", "0-0-0 12:30:15.123456789 +00:0 T", ""},
      {"12:30:15.5", "0-0-0 12:30:15.500000000 +00:0 T", ""},
      {"12:30+5:00", "0-0-0 12:30:0.0 +15:0 TZ", ""},
      {"2003-12-31T23:59:59.25-08:00", "2003-12-31 23:59:59.250000000 -18:0 DTZ", ""},
      {"2020-05-01T10:00Z", "2020-5-1 10:0:0.0 +00:0 DTZ", ""},

      {"", "", "5 Empty convert-from string"},
      {"x", "", "4 Invalid year in date string"},
      {"99999999999", "", "5 Invalid year in date string"},
      {"2020x", "", "4 Invalid date string, after year"},
      {"2020-x", "", "4 Invalid month in date string"},
      {"2020-05x", "", "4 Invalid date string, after month"},
      {"2020-05-", "", "4 Invalid day in date string"},
      {"2020-05-01 12:30", "", "4 Invalid date string, after day"},
      {"T12", "", "4 Invalid date string, after hour"},
      {"T:30", "", "4 Invalid hour in date string"},
      {"12:x", "", "4 Invalid minute in date string"},
      {"12:30x", "", "4 Invalid date string, after minute"},
      {"12:30:x", "", "4 Invalid whole seconds in date string"},
      {"12:30:15x", "", "4 Invalid date string, after whole seconds"},
      {"12:30:15.x", "", "4 Invalid fractional seconds in date string"},
      {"12:30:15.5x", "", "4 Invalid date string, after fractional second"},
      {"12:30:15.99999999999", "", "5 Invalid fractional seconds in date string"},
      {"12:30Zx", "", "4 Invalid date string, extra chars at end"},
      {"12:30+x", "", "4 Invalid time zone hour in date string"},
      {"12:30+05", "", "4 Invalid date string, after time zone hour"},
      {"12:30+24:00", "", "4 Time zone hour is out of range"},
      {"12:30+05:x", "", "4 Invalid time zone minute in date string"},
      {"12:30+05:60", "", "4 Time zone minute is out of range"},
      {"12:30+05:00x", "", "4 Invalid date string, extra chars at end"},
  };
  for (const auto& c : kCases) {
    // Digits of the fraction beyond the ninth are dropped, so .1234567891 gives 123456789. Eleven
    // digits of 9 no longer fit a 32-bit integer and are reported with code 5, like a year of that
    // length.
    DateTimeRecord dt;
    EXPECT_EQ(Outcome([&] { XMPUtils::TextToDate(c.text, &dt); }), c.outcome) << c.text;
    if (c.outcome.empty()) {
      EXPECT_EQ(Render(dt), c.record) << c.text;
    }
  }
}

// Values out of range are carried here and not clamped. Month 0 is December of the year before,
// and day 0 is the last day of the month before, so day 0 of March 2020 is February 29.
TEST(Dates, Normalisation) {
  // Hour 24 with an empty date becomes hour 0 and day 1. Month 0 then counts as December, and year
  // 0 steps back to -1. Results end in a blank because normalising sets no flags.
  struct Case {
    const char* what;
    DateTimeRecord dt;
    std::string result;
  } const kCases[] = {
      {"month 0", {.year = 2020, .day = 1}, "2019-12-1 0:0:0.0 +00:0 "},
      {"day 0 of a leap March", {.year = 2020, .month = 3}, "2020-2-29 0:0:0.0 +00:0 "},
      {"1900 is no leap year", {.year = 1900, .month = 2, .day = 29}, "1900-3-1 0:0:0.0 +00:0 "},
      {"2000 is one", {.year = 2000, .month = 2, .day = 29}, "2000-2-29 0:0:0.0 +00:0 "},
      {"year 0 is one", {.month = 2, .day = 29}, "0-2-29 0:0:0.0 +00:0 "},
      {"year -1 is not", {.year = -1, .month = 2, .day = 29}, "-1-3-1 0:0:0.0 +00:0 "},
      {"year 0 month 0", {.day = 1}, "-1-12-1 0:0:0.0 +00:0 "},
      {"hours into the next year",
       {.year = 2020, .month = 12, .day = 31, .hour = 25},
       "2021-1-1 1:0:0.0 +00:0 "},
      {"a minute back into the last year",
       {.year = 2020, .month = 1, .day = 1, .minute = -1},
       "2019-12-31 23:59:0.0 +00:0 "},
      {"nanoseconds carry",
       {.year = 2020, .month = 1, .day = 1, .nanoSecond = 1500000000},
       "2020-1-1 0:0:1.500000000 +00:0 "},
      {"a day carried out of a time", {.hour = 24}, "-1-12-1 0:0:0.0 +00:0 "},
  };
  for (const auto& c : kCases) {
    // Normalising works in place and the table is constant, so it gets a copy.
    DateTimeRecord dt = c.dt;
    NormalizeDateTime(&dt);
    EXPECT_EQ(Render(dt), c.result) << c.what;
  }
}

TEST(Dates, ToUTCAndCompare) {
  struct Shift {
    const char* from;
    const char* to;
  } const kShifts[] = {
      {"2020-02-28T23:00+01:00", "2020-02-28T22:00Z"},
      {"2021-01-01T00:30+01:00", "2020-12-31T23:30Z"},
      {"2020-12-31T20:00-05:30", "2021-01-01T01:30Z"},
      {"2020-12-31T20:00", "2020-12-31T20:00"},
  };
  // Converting takes the offset away: 20:00-05:30 becomes 25:30, which is 01:30 on the next day
  // and here in the next year. A time without a zone stays unchanged and gets no Z.
  for (const auto& s : kShifts) {
    DateTimeRecord dt = Parse(s.from);
    XMPUtils::ToUTCTime(&dt);
    EXPECT_EQ(Text(dt), s.to) << s.from;
  }

  struct Comparison {
    const char* left;
    const char* right;
    int result;
  } const kComparisons[] = {
      {"2020-01-01", "2020-01-01T10:00", 0},
      {"2020-01-01", "10:00", 0},
      {"2019-12-31", "2020-01-01", -1},
      {"2020-01-02T00:00", "2020-01-01T23:00", 1},
      {"2020-01-01T10:00Z", "2020-01-01T11:00+01:00", 0},
      {"2020-01-01T10:00Z", "2020-01-01T10:30+01:00", 1},
      {"2020-01-01T10:00", "2020-01-01T10:30+01:00", -1},
      {"10:00:00.5", "10:00:00.25", 1},
  };
  // If one side lacks a date or a time, only the parts both have are compared, so a date alone
  // equals the same day at 10:00. Zones count only when both sides have one: 10:30+01:00 is 09:30
  // UTC and lies before 10:00Z, but against a plain 10:00 the clock values are compared as
  // written.
  for (const auto& c : kComparisons) {
    EXPECT_EQ(XMPUtils::CompareDates(Parse(c.left), Parse(c.right)), c.result)
        << c.left << " vs " << c.right;
  }
}

TEST(Dates, SetTimeZoneTakesTheLocalZone) {
  const char* saved = std::getenv("TZ");
  // The value is copied because the pointer from getenv may no longer be valid after setenv.
  const std::optional<std::string> previous =
      saved ? std::optional<std::string>(saved) : std::nullopt;

  // TZ counts hours west of UTC as positive, the reverse of the date text: EST5 gives -05:00 and
  // JST-9 gives +09:00. The 1950 row lies before 1970, and the last one has no date at all.
  struct Case {
    const char* tz;
    const char* date;
    const char* text;
  } const kCases[] = {
      {"UTC0", "2020-06-01T12:00", "2020-06-01T12:00Z"},
      {"EST5", "2020-06-01T12:00", "2020-06-01T12:00-05:00"},
      {"IST-5:30", "1950-06-01T12:00", "1950-06-01T12:00+05:30"},
      {"JST-9", "12:00", "0000-01-01T12:00+09:00"},
  };
  for (const auto& c : kCases) {
    setenv("TZ", c.tz, 1);
    // Makes the C library read TZ again after the change.
    tzset();
    DateTimeRecord dt = Parse(c.date);
    XMPUtils::SetTimeZone(&dt);
    EXPECT_EQ(Text(dt), c.text) << c.tz;
  }
  // A record that already has a zone is refused, so an existing offset is not overwritten.
  DateTimeRecord zoned = Parse("2020-06-01T12:00Z");
  EXPECT_EQ(Outcome([&] { XMPUtils::SetTimeZone(&zoned); }),
            "4 SetTimeZone can only be used on zone-less times");

  DateTimeRecord now;
  XMPUtils::CurrentTime(&now);
  EXPECT_TRUE(now.hasDate && now.hasTime && now.hasTimeZone);
  // TZ still has the value of the last row, JST-9, so the current time must carry +09. Another row
  // at the end of the table would change what these two lines must expect.
  EXPECT_EQ(now.tzSign, 1);
  EXPECT_EQ(now.tzHour, 9);

  // A variable that was not set before is removed and not set to empty, since the two can select
  // different zones.
  if (previous) {
    setenv("TZ", previous->c_str(), 1);
  } else {
    unsetenv("TZ");
  }
  tzset();
}

TEST(Dates, TrimWhitespace) {
  struct Case {
    std::string in;
    std::string out;
  } const kCases[] = {
      {" \t12\r\n", "12"}, {"a b", "a b"}, {" \n\t\r", ""}, {"", ""}, {"\v1", "\v1"},
  };
  for (const auto& c : kCases) {
    std::string text = c.in;
    // Blanks, tabs, carriage returns and line feeds are removed at both ends, while those inside
    // the text stay. A vertical tab does not count as whitespace here.
    TrimWhitespace(&text);
    EXPECT_EQ(text, c.out);
  }
}

}  // namespace
