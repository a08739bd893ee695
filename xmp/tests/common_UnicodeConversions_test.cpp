/*
 * Checks the conversions between UTF-8, UTF-16 and UTF-32 in both byte orders, for good and for
 * broken input. FromUTF8 and FromUTF16 wrap the functions that fill a whole string, and Bulk wraps
 * the lower-level converters that fill a fixed buffer and report how far they got. All three
 * return the error text and hand back the output separately, so a row can also say what remains
 * after a failure. Input and expected output are written as raw bytes, which keeps the tests
 * independent of the host's own byte order.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "xmp_test_support.hpp"
#include "xmpcore/UnicodeConversions.hpp"

namespace {

using namespace std::string_literals;
using xmp_test::Outcome;

enum class Target { UTF16BE, UTF16LE, UTF32BE, UTF32LE };

std::string FromUTF8(const std::string& input, Target target, std::string* output) {
  return Outcome([&] {
    switch (target) {
      case Target::UTF16BE:
        return ConvertUTF8ToUTF16(input.data(), input.size(), output, true);
      case Target::UTF16LE:
        return ConvertUTF8ToUTF16(input.data(), input.size(), output, false);
      case Target::UTF32BE:
        return ConvertUTF8ToUTF32(input.data(), input.size(), output, true);
      case Target::UTF32LE:
        return ConvertUTF8ToUTF32(input.data(), input.size(), output, false);
    }
  });
}

// Units are given as bytes in the order the conversion reads them.
std::string FromUTF16(const std::string& bytes, bool bigEndian, std::string* output) {
  // The bytes are copied into real units for alignment, with their order untouched. Their number
  // must be even.
  std::vector<UTF16Unit> units(bytes.size() / 2);
  std::memcpy(units.data(), bytes.data(), bytes.size());
  return Outcome([&] { ConvertUTF16ToUTF8(units.data(), units.size(), output, bigEndian); });
}

// Runs one bulk converter of the table over the whole input, which must fit into 64 units.
template <typename In, typename Out>
std::string Bulk(void (*proc)(const In*, size_t, Out*, size_t, size_t*, size_t*),
                 const std::string& bytes, std::string* output) {
  std::vector<In> units(bytes.size() / sizeof(In));
  std::memcpy(units.data(), bytes.data(), bytes.size());
  Out buffer[64];
  // Both counts start at zero, so a converter that throws before setting them yields an empty
  // output.
  size_t read = 0;
  size_t written = 0;
  output->clear();
  const std::string outcome =
      Outcome([&] { proc(units.data(), units.size(), buffer, 64, &read, &written); });
  output->assign(reinterpret_cast<const char*>(buffer), written * sizeof(Out));
  // Stopping early without an error is a result of its own, counted in input units: "A" followed
  // by a lone high surrogate gives "stopped after 1".
  if (outcome.empty() && read != units.size()) return "stopped after " + std::to_string(read);
  return outcome;
}

struct FromUTF8Case {
  const char* what;
  std::string input;
  Target target;
  std::string output;  // also what is left after a failure
  std::string outcome;
};

// The astral sample is U+1F600. Less 0x10000 that is 0xF600, whose upper ten bits 0x3D give the
// high surrogate D83D and whose lower ten bits 0x200 give the low one DE00. The s suffix is needed
// wherever a literal contains a zero byte, which would otherwise end the string. A truncated
// sequence keeps what was converted before it, "AB" in the last row.
const FromUTF8Case kFromUTF8Cases[] = {
    {"astral code point to UTF-16 BE", "\xF0\x9F\x98\x80"s, Target::UTF16BE, "\xD8\x3D\xDE\x00"s,
     ""},
    {"astral code point to UTF-32 LE", "\xF0\x9F\x98\x80"s, Target::UTF32LE, "\x00\xF6\x01\x00"s,
     ""},
    {"ASCII, two and three bytes to UTF-16 LE", "A\xC3\xA9\xE2\x82\xAC"s, Target::UTF16LE,
     "A\x00\xE9\x00\xAC\x20"s, ""},
    {"ASCII to UTF-32 BE", "Hi", Target::UTF32BE, "\x00\x00\x00H\x00\x00\x00i"s, ""},
    {"a zero byte is a zero unit", "\x00"s, Target::UTF16BE, "\x00\x00"s, ""},
    {"overlong C0 80 is U+0000", "\xC0\x80"s, Target::UTF16BE, "\x00\x00"s, ""},
    {"empty input", "", Target::UTF32LE, "", ""},
    {"encoded surrogate", "\xED\xA0\x80"s, Target::UTF16BE, "",
     "4 Bad UTF-8 - surrogate code point"},
    {"beyond U+10FFFF", "\xF4\x90\x80\x80"s, Target::UTF32BE, "", "4 Bad UTF-8 - out of range"},
    {"lead byte F8", "\xF8"s, Target::UTF16LE, "", "4 Invalid UTF-8 sequence length"},
    {"lone continuation byte", "\x80"s, Target::UTF16LE, "", "4 Invalid UTF-8 sequence length"},
    {"bad continuation byte", "\xC3\x41"s, Target::UTF16LE, "", "4 Invalid UTF-8 data byte"},
    {"ends inside a sequence", "AB\xE2\x82"s, Target::UTF16BE, "\x00\x41\x00\x42"s,
     "205 Incomplete Unicode at end of string"},
};

TEST(UnicodeConversions, FromUTF8) {
  for (const FromUTF8Case& c : kFromUTF8Cases) {
    // The old content must be gone in every row, also for empty input and after an error.
    std::string output = "stale";
    EXPECT_EQ(FromUTF8(c.input, c.target, &output), c.outcome) << c.what;
    EXPECT_EQ(output, c.output) << c.what;
  }
}

struct FromUTF16Case {
  const char* what;
  std::string units;
  bool bigEndian;
  std::string output;
  std::string outcome;
};

// A high surrogate at the very end is incomplete input, error 205, while one followed by an
// ordinary unit is bad input, error 4. The byte-order mark does not switch the byte order; it is
// converted to its three UTF-8 bytes like other characters.
const FromUTF16Case kFromUTF16Cases[] = {
    {"surrogate pair, big-endian", "\xD8\x3D\xDE\x00"s, true, "\xF0\x9F\x98\x80"s, ""},
    {"surrogate pair, little-endian", "\x3D\xD8\x00\xDE"s, false, "\xF0\x9F\x98\x80"s, ""},
    {"byte-order mark is a character", "\xFE\xFF"s, true, "\xEF\xBB\xBF"s, ""},
    {"two- and three-byte results", "\x00\xE9\x20\xAC"s, true, "\xC3\xA9\xE2\x82\xAC"s, ""},
    {"lone high surrogate at the end", "\x00\x41\xD8\x3D"s, true, "A",
     "205 Incomplete Unicode at end of string"},
    {"leading low surrogate", "\xDC\x00"s, true, "", "4 Bad UTF-16 - leading low surrogate"},
    {"high surrogate without low", "\x00\xD8\x41\x00"s, false, "",
     "4 Bad UTF-16 - missing low surrogate"},
};

TEST(UnicodeConversions, FromUTF16) {
  for (const FromUTF16Case& c : kFromUTF16Cases) {
    std::string output = "stale";
    EXPECT_EQ(FromUTF16(c.units, c.bigEndian, &output), c.outcome) << c.what;
    EXPECT_EQ(output, c.output) << c.what;
  }
}

// UTF-32 to UTF-16 only checks the range; to UTF-8 it refuses surrogates too.
TEST(UnicodeConversions, BulkConvertersBetweenUTF16AndUTF32) {
  std::string output;
  // The lone surrogate D800 passes through as a single unit, and 1F600 behind it becomes the pair
  // D83D DE00, low byte first.
  EXPECT_EQ(Bulk(UTF32BE_to_UTF16LE, "\x00\x00\xD8\x00\x00\x01\xF6\x00"s, &output), "");
  EXPECT_EQ(output, "\x00\xD8\x3D\xD8\x00\xDE"s);

  // 0x110000 is the first value beyond the Unicode range, so the "A" before it is fine and the
  // second unit fails.
  EXPECT_EQ(Bulk(UTF32LE_to_UTF16BE, "A\x00\x00\x00\x00\x00\x11\x00"s, &output),
            "4 Bad UTF-32 - out of range");

  EXPECT_EQ(Bulk(UTF32LE_to_UTF8, "\x00\xD8\x00\x00"s, &output),
            "4 Bad UTF-32 - surrogate code point");

  EXPECT_EQ(Bulk(UTF16BE_to_UTF32LE, "\x00\x41\xD8\x3D\xDE\x00"s, &output), "");
  EXPECT_EQ(output, "A\x00\x00\x00\x00\xF6\x01\x00"s);

  // A pair cut off at the end is left for the next call, not an error here.
  EXPECT_EQ(Bulk(UTF16LE_to_UTF32BE, "A\x00\x3D\xD8"s, &output), "stopped after 1");
  EXPECT_EQ(output, "\x00\x00\x00\x41"s);
}

TEST(UnicodeConversions, LongTextConvertsAcrossWorkBuffers) {
  // One ASCII byte first, so that a surrogate pair meets the end of the 8192-unit work buffer.
  std::string utf8 = "A";
  std::string utf16 = "\x00\x41"s;
  // The text comes to 10,001 UTF-16 units. Pair n, counted from 0, starts at unit 1 + 2n, so pair
  // 4095 has its high half in unit 8191 and its low half in unit 8192, on either side of the
  // buffer's end.
  for (int i = 0; i < 5000; ++i) {
    utf8 += "\xF0\x9F\x98\x80"s;
    utf16 += "\xD8\x3D\xDE\x00"s;
  }
  std::string output;
  ConvertUTF8ToUTF16(utf8.data(), utf8.size(), &output, true);
  // Comparing inside EXPECT_TRUE keeps a failure from printing some 20,000 bytes twice; the sizes
  // are shown instead.
  EXPECT_TRUE(output == utf16) << output.size() << " bytes instead of " << utf16.size();

  std::string back;
  EXPECT_EQ(FromUTF16(output, true, &back), "");
  EXPECT_TRUE(back == utf8) << back.size() << " bytes instead of " << utf8.size();
}

}  // namespace
