/*
 * Feeds short hand-written byte strings to the DER reader and to the checks on element content,
 * and compares success or failure with a table. The reader tests cover tags, lengths, optional
 * elements and the limit an enclosing element sets. The value tests skip the reader and build an
 * Element by hand, so a failure there points at the content rule and not at length parsing. Table
 * loops fold a result into an Outcome and print the row's name or text when it differs.
 */
#include <gtest/gtest.h>

#include "crypto/der.hpp"
#include "support/test_pki.hpp"

namespace c2pa::crypto::der {
namespace {

using pryv_test::Bytes;

// The tables tell acceptance from refusal and nothing finer: outcome_of takes a bool, so whichever
// error a call returned shows up as Malformed.
enum class Outcome { Ok, Malformed };

Outcome outcome_of(bool ok) { return ok ? Outcome::Ok : Outcome::Malformed; }

// Supplies enough content to make the long length form necessary, as 128 is the first length that
// does not fit the short form.
Bytes filled(std::size_t count) { return Bytes(count, 0xAA); }

// Whether a value check accepts an element.
template <auto Check>
DerResult<bool> accepts(const Element& element) {
  // Dropping the value gives checks with different result types one signature, so they fit the
  // single function pointer in the ContentRules table. A refusal keeps its error.
  auto value = Check(element);
  if (!value) return std::unexpected(value.error());
  return true;
}

TEST(DerReader, LengthsAndTags) {
  struct Case {
    const char* name;
    Bytes bytes;
    Outcome expected;
  };
  // DER allows one encoding per length and tag. 0x81 0x01 is refused because 1 fits the short
  // form, while 0x81 0x80 is the shortest way to write 128, and 0x82 0x00 0x80 writes 128 with a
  // spare byte. Tag number 5 fits in one tag byte, so 0x9F 0x05 is refused; 31 is the first number
  // that needs the extra byte.
  const Case kCases[] = {
      {"short length", {0x04, 0x01, 0xAA}, Outcome::Ok},
      {"long length for a short value", {0x04, 0x81, 0x01, 0xAA}, Outcome::Malformed},
      {"long length of 128", pryv_test::cat({{0x04, 0x81, 0x80}, filled(128)}), Outcome::Ok},
      {"length with a leading zero byte", pryv_test::cat({{0x04, 0x82, 0x00, 0x80}, filled(128)}),
       Outcome::Malformed},
      {"indefinite length", {0x30, 0x80, 0x00, 0x00}, Outcome::Malformed},
      {"reserved length byte", {0x04, 0xFF, 0x00}, Outcome::Malformed},
      {"length past the end", {0x04, 0x05, 0xAA}, Outcome::Malformed},
      {"missing length", {0x04}, Outcome::Malformed},
      {"high tag form for a low number", {0x9F, 0x05, 0x00}, Outcome::Malformed},
      {"high tag number 31", {0x9F, 0x1F, 0x00}, Outcome::Ok},
      {"high tag with a leading zero digit", {0x9F, 0x80, 0x1F, 0x00}, Outcome::Malformed},
      {"bytes left after the element", {0x04, 0x00, 0x00}, Outcome::Malformed},
      {"nothing at all", {}, Outcome::Malformed},
  };
  for (const auto& c : kCases) {
    Reader reader(c.bytes);
    auto element = reader.next();
    // A row is Ok when one element decodes and nothing follows it. For 04 00 00, next() takes the
    // empty octet string and finish() refuses the third byte.
    EXPECT_EQ(outcome_of(element && reader.finish()), c.expected) << c.name;
  }
}

TEST(DerReader, OptionalElementsAndForms) {
  const Bytes bytes = {0x02, 0x01, 0x05, 0xA0, 0x00};
  Reader reader(bytes);
  // The input is the INTEGER 5 and then an empty constructed context element. An absent result
  // must leave the reader where it was, since the expect call below reads that same INTEGER.
  auto absent = reader.optional(kOctetString, Form::Primitive);
  ASSERT_TRUE(absent);
  EXPECT_FALSE(*absent) << "another tag counts as absent";
  EXPECT_TRUE(reader.expect(kInteger, Form::Primitive));
  // 0xA0 is context tag 0 with the constructed bit set, so the tag matches and the form does not.
  // Reporting that as absent would let a badly encoded optional field pass unseen.
  auto wrong_form = reader.optional(context(0), Form::Primitive);
  ASSERT_FALSE(wrong_form) << "a matching tag in the wrong form is never absent";
  EXPECT_EQ(wrong_form.error(), DerError::Malformed);

  // An element never reads past the element that encloses it.
  const Bytes nested = {0x30, 0x03, 0x04, 0x05, 0xAA, 0xBB, 0xCC, 0xDD, 0xEE};
  // The sequence holds three bytes, 04 05 AA, and its inner element claims five. The whole buffer
  // does have five bytes after that header, so the refusal depends on the inner reader being
  // bounded by the sequence.
  Reader outer(nested);
  auto sequence = outer.expect(kSequence, Form::Constructed);
  ASSERT_TRUE(sequence);
  Reader in = inside(*sequence);
  EXPECT_FALSE(in.next());
}

TEST(DerValues, ContentRules) {
  struct Case {
    const char* name;
    DerResult<bool> (*check)(const Element&);
    Bytes content;
    Outcome expected;
  };
  constexpr auto kInt = accepts<integer>;
  constexpr auto kBool = accepts<boolean>;
  constexpr auto kIa5 = accepts<ia5_string>;
  constexpr auto kUtf8 = accepts<utf8_string>;
  constexpr auto kPrintable = accepts<printable_string>;
  // An INTEGER takes the fewest bytes that keep its sign. 00 80 is 128 and needs the zero, because
  // 80 alone is -128; 00 7F and FF 80 can each lose their first byte, while FF 7F is -129 and
  // cannot. Of the boolean rows, the one accepted is FF.
  const Case kCases[] = {
      {"integer zero", kInt, {0x00}, Outcome::Ok},
      {"integer without content", kInt, {}, Outcome::Malformed},
      {"integer with a needless zero byte", kInt, {0x00, 0x7F}, Outcome::Malformed},
      {"integer with a sign zero byte", kInt, {0x00, 0x80}, Outcome::Ok},
      {"integer with a needless FF byte", kInt, {0xFF, 0x80}, Outcome::Malformed},
      {"negative integer", kInt, {0xFF, 0x7F}, Outcome::Ok},
      {"boolean true", kBool, {0xFF}, Outcome::Ok},
      {"boolean 01", kBool, {0x01}, Outcome::Malformed},
      {"boolean of two bytes", kBool, {0x00, 0x00}, Outcome::Malformed},
      {"IA5 with a high byte", kIa5, {'a', 0x80}, Outcome::Malformed},
      {"UTF-8 two-byte character", kUtf8, {0xC3, 0xA9}, Outcome::Ok},
      {"UTF-8 cut-off character", kUtf8, {'a', 0xC3}, Outcome::Malformed},
      {"UTF-8 lead byte F8", kUtf8, {0xF8, 0x80, 0x80, 0x80, 0x80}, Outcome::Malformed},
      {"printable punctuation",
       kPrintable,
       {'A', ' ', '\'', '(', ')', '+', ',', '-', '.', '/', ':', '=', '?'},
       Outcome::Ok},
      {"printable with a star", kPrintable, {'A', '*'}, Outcome::Malformed},
  };
  for (const auto& c : kCases) {
    // The tag stays kInteger for the boolean and string rows too, so their Ok rows also show that
    // those checks do not refuse an element for its tag.
    const Element element{kInteger, Form::Primitive, c.content, c.content};
    auto result = c.check(element);
    EXPECT_EQ(outcome_of(result && *result), c.expected) << c.name;
  }
  const Bytes one_byte = {0x05};
  const Bytes two_bytes = {0x00, 0x80};
  EXPECT_EQ(small_integer({kInteger, Form::Primitive, one_byte, one_byte}), 5);
  // 00 80 is a well-formed INTEGER of 128, yet it is refused here because of its size and not its
  // encoding.
  EXPECT_FALSE(small_integer({kInteger, Form::Primitive, two_bytes, two_bytes}));
}

TEST(DerValues, GeneralizedTime) {
  struct Case {
    const char* text;
    Outcome expected;
    std::int64_t unix_seconds = 0;
    std::uint32_t nanosecond = 0;
    bool has_fraction = false;
  };
  // 1709251199 is the last second of 29 February 2024: 1704067200 for 1 January, plus 59 days,
  // plus 86399 seconds. A fraction is scaled to nanoseconds, so .5 gives 500000000; nine digits
  // fit and a tenth is refused. A dot without digits is accepted and still sets has_fraction.
  // Second 60 is refused, so leap seconds have no form here.
  const Case kCases[] = {
      {"19700101000000Z", Outcome::Ok, 0},
      {"20240229235959Z", Outcome::Ok, 1709251199},
      {"20230229000000Z", Outcome::Malformed},
      {"20240101000000.5Z", Outcome::Ok, 1704067200, 500000000, true},
      {"20240101000000.Z", Outcome::Ok, 1704067200, 0, true},
      {"20240101000000.123456789Z", Outcome::Ok, 1704067200, 123456789, true},
      {"20240101000000.1234567891Z", Outcome::Malformed},
      {"20240101000000+0100", Outcome::Malformed},
      {"20240101000000.5+0100", Outcome::Malformed},
      {"20240101000000", Outcome::Malformed},
      {"20240101000000ZZ", Outcome::Malformed},
      {"20241301000000Z", Outcome::Malformed},
      {"20240100000000Z", Outcome::Malformed},
      {"20240101240000Z", Outcome::Malformed},
      {"20240101006000Z", Outcome::Malformed},
      {"20240101000060Z", Outcome::Malformed},
      {"2024010100000aZ", Outcome::Malformed},
  };
  for (const auto& c : kCases) {
    const std::string_view text(c.text);
    // The span stops before the literal's terminating null, which would otherwise count as a byte
    // after the Z.
    const std::span bytes(reinterpret_cast<const std::uint8_t*>(text.data()), text.size());
    auto time = generalized_time({kGeneralizedTime, Form::Primitive, bytes, bytes});
    ASSERT_EQ(outcome_of(time.has_value()), c.expected) << c.text;
    // A row that was rightly refused has no time to compare.
    if (!time) continue;
    EXPECT_EQ(time->unix_seconds(), c.unix_seconds) << c.text;
    EXPECT_EQ(time->nanosecond, c.nanosecond) << c.text;
    EXPECT_EQ(time->has_fraction, c.has_fraction) << c.text;
  }
}

}  // namespace
}  // namespace c2pa::crypto::der
