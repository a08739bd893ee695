/*
 * Pins the CBOR of review ratings, actors, data sources and the metadata record that holds them.
 * Each test lists values beside their expected hex and hands them to testing::expect_golden. The
 * three smaller types use maps with a counted head, whereas Metadata uses an indefinite map closed
 * by FF, because its free-form entries follow the named ones.
 */
#include <gtest/gtest.h>

#include "c2pa/assertions/metadata.hpp"
#include "cbor_golden.hpp"

namespace c2pa {
namespace {

using testing::GoldenCase;
using testing::text_item;

const HashedUri kRef{"u", std::nullopt, {0x01}};
// Spelled out as raw bytes; the map has two entries because the unset algorithm is left out
// instead of written as null.
const std::string kRefHex = "A2 63 75726C 6175 64 68617368 4101";

TEST(ReviewRating, WritesAndReadsBack) {
  const std::string explanation = text_item("explanation") + text_item("e");
  // CBOR keeps integers below 24 in the head byte, so 3 is just 03, while 200 needs the prefix 18
  // and then C8. The optional code goes between explanation and value.
  const GoldenCase<ReviewRating> cases[] = {
      {"value 3 without code", {"e", std::nullopt, 3}, "A2" + explanation + "65 76616C7565 03"},
      {"value 200 takes a byte",
       {"e", std::nullopt, 200},
       "A2" + explanation + "65 76616C7565 18C8"},
      {"with code",
       {"e", "k", 0},
       "A3" + explanation + text_item("code") + text_item("k") + "65 76616C7565 00"},
  };
  for (const auto& c : cases) testing::expect_golden(c);
}

TEST(Actor, WritesAndReadsBack) {
  const GoldenCase<Actor> cases[] = {
      {"neither field", {}, "A0"},
      {"identifier and credentials",
       {"i", std::vector<HashedUri>{kRef}},
       "A2" + text_item("identifier") + text_item("i") + text_item("credentials") + "81" + kRefHex},
  };
  for (const auto& c : cases) testing::expect_golden(c);
}

TEST(DataSource, WritesAndReadsBack) {
  const GoldenCase<DataSource> cases[] = {
      {"type only", {"t", std::nullopt, std::nullopt}, "A1" + text_item("type") + text_item("t")},
      {"all fields",
       {"t", "d", std::vector<Actor>{{}}},
       "A3" + text_item("type") + text_item("t") + text_item("details") + text_item("d") +
           text_item("actors") + "81 A0"},
  };
  for (const auto& c : cases) testing::expect_golden(c);
}

TEST(Metadata, WritesAnIndefiniteMapAndReadsBack) {
  Metadata full;
  full.review_ratings = std::vector<ReviewRating>{{"e", std::nullopt, 1}};
  full.date_time = "d";
  full.reference = kRef;
  full.data_source = DataSource{"t", std::nullopt, std::nullopt};
  full.other["x"] = 5;
  // The keys are given as b, a but expected as a, b, since nlohmann::json sorts object keys. The
  // number 1.5 fits a half-precision float and is expected in that short form, F93E00.
  full.other["y"] = nlohmann::json::parse(R"({"b":[1.5,null],"a":-1})");
  const GoldenCase<Metadata> cases[] = {
      {"empty", {}, "BF FF"},
      {"dateTime only", {.date_time = "2024"}, "BF 68 6461746554696D65" + text_item("2024") + "FF"},
      {"named keys, then the other entries", full,
       "BF" + text_item("reviewRatings") + "81 A2" + text_item("explanation") + text_item("e") +
           "65 76616C7565 01" + text_item("dateTime") + text_item("d") + text_item("reference") +
           kRefHex + text_item("data_source") + "A1" + text_item("type") + text_item("t") +
           text_item("x") + "05" + text_item("y") + "A2 6161 20 6162 82 F93E00 F6" + "FF"},
  };
  for (const auto& c : cases) testing::expect_golden(c);
}

}  // namespace
}  // namespace c2pa
