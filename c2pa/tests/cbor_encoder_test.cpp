/*
 * Runs each table case against a new encoder and compares the bytes it holds, as hex, with the
 * expected text. The cases sit where a longer form becomes necessary: 23 and 24 for a head, 65504
 * and 100000 for a float that fits in a half or needs a single. A floating value takes the
 * narrowest width that loses nothing, so 1.5 needs two bytes after its head and 0.1 needs eight.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <limits>

#include "c2pa/cbor/encoder.hpp"
#include "support/bytes.hpp"

namespace c2pa::cbor {
namespace {

struct Case {
  std::string_view name;
  std::function<void(Encoder&)> write;
  std::string hex;
};

std::string repeat(std::string_view hex_bytes, int times) {
  std::string out;
  for (int i = 0; i < times; ++i) out += hex_bytes;
  return out;
}

TEST(CborEncoder, WritesEveryHeadInItsShortestForm) {
  const double nan = std::numeric_limits<double>::quiet_NaN();
  const double inf = std::numeric_limits<double>::infinity();
  // A negative n is written as -1-n under its own major type, so -25 becomes 24 and gives 38 18,
  // and the lowest 64-bit value becomes 2^63-1, which still fits in eight bytes.
  const Case cases[] = {
      {"0", [](Encoder& e) { e.unsigned_integer(0); }, "00"},
      {"23 fits the head", [](Encoder& e) { e.unsigned_integer(23); }, "17"},
      {"24 takes a byte", [](Encoder& e) { e.unsigned_integer(24); }, "1818"},
      {"256 takes two", [](Encoder& e) { e.unsigned_integer(256); }, "190100"},
      {"65536 takes four", [](Encoder& e) { e.unsigned_integer(65536); }, "1A00010000"},
      {"2^32 takes eight", [](Encoder& e) { e.unsigned_integer(1ull << 32); },
       "1B0000000100000000"},
      {"-1", [](Encoder& e) { e.integer(-1); }, "20"},
      {"-25", [](Encoder& e) { e.integer(-25); }, "3818"},
      {"lowest 64-bit", [](Encoder& e) { e.integer(std::numeric_limits<std::int64_t>::min()); },
       "3B7FFFFFFFFFFFFFFF"},
      {"23-byte string", [](Encoder& e) { e.bytes(std::vector<std::uint8_t>(23, 0xAB)); },
       "57" + repeat("AB", 23)},
      {"24-byte string", [](Encoder& e) { e.bytes(std::vector<std::uint8_t>(24, 0xAB)); },
       "5818" + repeat("AB", 24)},
      {"1.5 as half", [](Encoder& e) { e.floating(1.5); }, "F93E00"},
      {"-0 as half", [](Encoder& e) { e.floating(-0.0); }, "F98000"},
      {"largest half", [](Encoder& e) { e.floating(65504); }, "F97BFF"},
      {"smallest half subnormal", [](Encoder& e) { e.floating(std::ldexp(1.0, -24)); }, "F90001"},
      {"100000 as single", [](Encoder& e) { e.floating(100000); }, "FA47C35000"},
      {"largest single", [](Encoder& e) { e.floating(std::numeric_limits<float>::max()); },
       "FA7F7FFFFF"},
      {"0.1 needs double", [](Encoder& e) { e.floating(0.1); }, "FB3FB999999999999A"},
      {"infinity as half", [&](Encoder& e) { e.floating(inf); }, "F97C00"},
      {"NaN as half", [&](Encoder& e) { e.floating(nan); }, "F97E00"},
      {"indefinite map",
       [](Encoder& e) {
         // The number of entries is not given at the start, so BF opens the map and FF closes it;
         // without the second call the item would stay open.
         e.begin_indefinite_map();
         e.end_indefinite();
       },
       "BFFF"},
      {"absent optional entry", [](Encoder& e) { e.optional_text_entry("k", std::nullopt); }, ""},
      {"JSON value item by item",
       [](Encoder& e) { e.json(nlohmann::json::parse(R"({"b":1,"a":[true,null,-2,"x",2.5,7]})")); },
       "A2 6161 86 F5 F6 21 6178 F94100 07 6162 01"},
  };
  for (const auto& c : cases) {
    Encoder encoder;
    c.write(encoder);
    std::string expected = c.hex;
    // Blanks only group the digits of a longer case; the encoder's hex has none.
    std::erase(expected, ' ');
    EXPECT_EQ(pryv_test::hex(encoder.data()), expected) << c.name;
  }
}

}  // namespace
}  // namespace c2pa::cbor
