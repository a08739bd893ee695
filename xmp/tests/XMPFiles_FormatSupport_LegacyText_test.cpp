/*
 * Table-driven checks of how text bytes are classified as ASCII or UTF-8 and converted between
 * UTF-8 and older encodings. Test data is written as hex text; Unhex turns it into raw bytes for
 * the call, and Hex turns the result back into text, so a failure prints readable bytes. Tables
 * cover the regular conversions, and the last test covers an unknown code page and input that
 * raises an error. The tests share no data, and each row's label is printed when its check fails.
 */
#include <gtest/gtest.h>

#include <string>

#include "XMPFiles/FormatSupport/LegacyText.hpp"
#include "photo_test_support.hpp"
#include "support/bytes.hpp"
#include "xmp_test_support.hpp"

namespace {

using namespace std::string_literals;
using photo_test::SkipLocalTextScope;

std::string Hex(const std::string& bytes) {
  return pryv_test::hex({reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size()});
}

// Returns a std::string because the converters take a pointer and a length. Zero bytes such as the
// one in "C3 A9 00 41" survive, since the string is built from iterators and not from a C string.
std::string Unhex(std::string_view hex) {
  const auto bytes = pryv_test::unhex(hex);
  return std::string(bytes.begin(), bytes.end());
}

// The UTF-8 test looks at the form of a sequence, not at the character it encodes: a lead byte
// must be followed by as many continuation bytes as it announces. C0 80 therefore passes although
// it is overlong, while E2 82 fails because E2 announces two continuation bytes and only one is
// there.
TEST(LegacyTextTest, ShapeTests) {
  struct Case {
    const char* what;
    const char* hex;
    bool ascii;
    bool utf8;
  };
  const Case kCases[] = {
      {"empty", "", true, true},
      {"ASCII", "41 62 63", true, true},
      {"Latin-1 e acute alone", "E9", false, false},
      {"UTF-8 e acute", "C3 A9", false, true},
      {"overlong NUL passes the shape test", "C0 80", false, true},
      {"four-byte emoji", "F0 9F 98 80", false, true},
      {"continuation byte as lead", "80 41", false, false},
      {"five-byte lead", "F8 88 80 80 80", false, false},
      {"sequence cut off at the end", "E2 82", false, false},
      {"lead followed by ASCII", "C3 41", false, false},
  };
  for (const Case& c : kCases) {
    const std::string bytes = Unhex(c.hex);
    EXPECT_EQ(LegacyText::IsASCII(bytes.data(), bytes.size()), c.ascii) << c.what;
    EXPECT_EQ(LegacyText::IsUTF8(bytes.data(), bytes.size()), c.utf8) << c.what;
  }
}

TEST(LegacyTextTest, Conversions) {
  enum class Op {
    Latin1ToUTF8,
    UTF8ToLatin1,
    LocalToUTF8,
    UTF8ToLocal,
    MacRomanToUTF8,
    UTF8ToMacRoman
  };
  struct Case {
    const char* what;
    Op op;
    const char* in;
    const char* out;
  };
  // The targets treat unmappable characters differently. Latin-1 output gets one "(?)" (28 3F 29)
  // for a whole run, so the two characters between 61 and 62 leave a single mark, while the local
  // code page gets a plain 3F.
  const Case kCases[] = {
      {"Latin-1 to UTF-8", Op::Latin1ToUTF8, "43 61 66 E9", "43 61 66 C3 A9"},
      {"Latin-1 control range", Op::Latin1ToUTF8, "80 BF C0 FF", "C2 80 C2 BF C3 80 C3 BF"},
      {"UTF-8 to Latin-1", Op::UTF8ToLatin1, "43 61 66 C3 A9", "43 61 66 E9"},
      {"a run of unmappable characters is one (?)", Op::UTF8ToLatin1, "61 E4 B8 AD F0 9F 98 80 62",
       "61 28 3F 29 62"},
      {"two runs give two marks", Op::UTF8ToLatin1, "E4 B8 AD 61 E4 B8 AD", "28 3F 29 61 28 3F 29"},
      {"a lone lead byte at the end is dropped", Op::UTF8ToLatin1, "61 C3", "61"},
      {"empty", Op::UTF8ToLatin1, "", ""},
      // The local code page is Windows-1252 on every machine.
      {"Windows-1252 euro, quotes and e acute", Op::LocalToUTF8, "80 93 E9",
       "E2 82 AC E2 80 9C C3 A9"},
      {"unassigned Windows-1252 byte maps to its C1 control", Op::LocalToUTF8, "81", "C2 81"},
      {"ASCII stays", Op::LocalToUTF8, "41 42", "41 42"},
      {"UTF-8 to Windows-1252", Op::UTF8ToLocal, "E2 82 AC C3 A9", "80 E9"},
      {"characters the code page lacks become '?'", Op::UTF8ToLocal, "E4 B8 AD 41", "3F 41"},
      {"Mac Roman e acute", Op::MacRomanToUTF8, "8E", "C3 A9"},
      {"UTF-8 to Mac Roman", Op::UTF8ToMacRoman, "C3 A9 41", "8E 41"},
  };
  for (const Case& c : kCases) {
    const std::string in = Unhex(c.in);
    // Starts non-empty so that a converter that appends, or returns early on empty input without
    // clearing its output, fails the row.
    std::string out = "stale";
    switch (c.op) {
      case Op::Latin1ToUTF8:
        LegacyText::Latin1ToUTF8(in.data(), in.size(), &out);
        break;
      case Op::UTF8ToLatin1:
        LegacyText::UTF8ToLatin1(in.data(), in.size(), &out);
        break;
      case Op::LocalToUTF8:
        LegacyText::LocalToUTF8(in.data(), in.size(), &out);
        break;
      case Op::UTF8ToLocal:
        LegacyText::UTF8ToLocal(in.data(), in.size(), &out);
        break;
      case Op::MacRomanToUTF8:
        LegacyText::CodePageToUTF8(10000, in.data(), in.size(), &out);
        break;
      case Op::UTF8ToMacRoman:
        LegacyText::UTF8ToCodePage(10000, in.data(), in.size(), &out);
        break;
    }
    // The expected text goes through Unhex and Hex too, so its spacing and letter case need not
    // match what Hex prints.
    EXPECT_EQ(Hex(out), Hex(Unhex(c.out))) << c.what;
  }
}

TEST(LegacyTextTest, EnsureUTF8KeepsUTF8AndSkipsLocalTextOnRequest) {
  struct Case {
    const char* what;
    bool skip;
    const char* in;
    const char* out;
  };
  const Case kCases[] = {
      {"UTF-8 with a NUL is kept whole", true, "C3 A9 00 41", "C3 A9 00 41"},
      {"Windows-1252 is dropped when local text is skipped", true, "43 61 66 E9", ""},
      {"Windows-1252 is converted otherwise", false, "43 61 66 E9", "43 61 66 C3 A9"},
  };
  for (const Case& c : kCases) {
    // Declared inside the loop, so that each row's setting ends with its row and does not reach
    // the next one.
    SkipLocalTextScope scope(c.skip);
    std::string out = "stale";
    LegacyText::EnsureUTF8(Unhex(c.in), &out);
    EXPECT_EQ(Hex(out), Hex(Unhex(c.out))) << c.what;
  }
}

// An unknown code page is not an error: the output is just emptied. Malformed UTF-8 raises one
// instead: C3 needs a continuation byte, but 41 follows. Only the start of the outcome is
// compared, and the space after the 4 keeps a longer number such as 42 from matching.
TEST(LegacyTextTest, UnknownCodePageGivesNothingAndMalformedUTF8Fails) {
  std::string out = "stale";
  LegacyText::CodePageToUTF8(4242, "\xE9", 1, &out);
  EXPECT_EQ(out, "");
  EXPECT_EQ(
      xmp_test::Outcome([&] { LegacyText::UTF8ToLocal("\xC3\x41\xE9", 3, &out); }).substr(0, 2),
      "4 ");
}

}  // namespace
