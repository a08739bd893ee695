/*
 * Pins the exact CBOR bytes and JSON text of a hashed URI with and without its optional algorithm,
 * and checks that the JSON form reads back to an equal record.
 */
#include "c2pa/hashed_uri.hpp"

#include <gtest/gtest.h>

#include "cbor_golden.hpp"

namespace c2pa {
namespace {

using testing::text_item;

std::string hex_of(std::string_view text) {
  return pryv_test::hex({reinterpret_cast<const std::uint8_t*>(text.data()), text.size()});
}

TEST(HashedUri, WritesTheMapFormAndReadsItBack) {
  const std::string url = "self#jumbf=c2pa/x/c2pa.a";  // 24 bytes
  const std::string url25 = url + "b";
  const std::vector<std::uint8_t> digest(32, 0x11);
  const std::string digest_hex = pryv_test::hex(digest);
  // CBOR keeps a length up to 23 in the head byte and puts 24 or more in a byte after it. Hence 57
  // for 23 digest bytes but 58 18 for 24, and 78 19 for a url of 25. The map head counts the
  // entries: A2 without alg, A3 with it.
  const testing::GoldenCase<HashedUri> cases[] = {
      {"25-byte url, no alg, 32-byte digest",
       {url25, std::nullopt, digest},
       "A2 63 75726C 7819" + hex_of(url25) + "64 68617368 5820" + digest_hex},
      {"with alg",
       {url25, "sha256", digest},
       "A3 63 75726C 7819" + hex_of(url25) + "63 616C67 66 736861323536 64 68617368 5820" +
           digest_hex},
      {"24-byte digest",
       {"u", std::nullopt, std::vector<std::uint8_t>(24, 1)},
       "A2 63 75726C 6175 64 68617368 5818" + pryv_test::hex(std::vector<std::uint8_t>(24, 1))},
      {"23-byte digest",
       {"u", std::nullopt, std::vector<std::uint8_t>(23, 1)},
       "A2 63 75726C 6175 64 68617368 57" + pryv_test::hex(std::vector<std::uint8_t>(23, 1))},
      {"empty url and digest", {"", std::nullopt, {}}, "A2 63 75726C 60 64 68617368 40"},
  };
  for (const auto& c : cases) testing::expect_golden(c);
}

TEST(HashedUri, JsonValueFormHoldsKeysInByteOrderAndReadsBack) {
  HashedUri record{"u", std::nullopt, {0x01, 0xFF}};
  // A missing alg leaves its key out instead of writing null, and the digest becomes an array of
  // numbers.
  EXPECT_EQ(record.to_json_value().dump(), R"({"hash":[1,255],"url":"u"})");
  HashedUri with_alg{"u", "sha384", {}};
  EXPECT_EQ(with_alg.to_json_value().dump(), R"({"alg":"sha384","hash":[],"url":"u"})");
  for (const auto& r : {record, with_alg}) {
    auto read = HashedUri::from_json_value(r.to_json_value());
    ASSERT_TRUE(read) << read.error().fmt();
    EXPECT_EQ(*read, r);
  }
}

}  // namespace
}  // namespace c2pa
