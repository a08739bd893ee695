/*
 * Checks the CBOR form of validation status lists against fixed bytes, using a small record that
 * gives the list functions the interface of a single value.
 */
#include "c2pa/validation_status.hpp"

#include <gtest/gtest.h>

#include "cbor_golden.hpp"

namespace c2pa {
namespace {

using testing::text_item;

// A status list as its own record, so that the list writer has golden vectors too.
struct StatusList {
  std::vector<ValidationStatus> list;
  friend bool operator==(const StatusList&, const StatusList&) = default;
  void serialize(cbor::Encoder& encoder) const { serialize_validation_status_list(list, encoder); }
  static cbor::DecodeResult<StatusList> deserialize(cbor::Decoder& decoder) {
    auto list = cbor::read_list<ValidationStatus>(decoder, ValidationStatus::deserialize);
    // A decoding error is passed on unchanged, so no partly filled list is returned.
    if (!list) return std::unexpected(std::move(list.error()));
    return StatusList{std::move(*list)};
  }
};

TEST(ValidationStatus, WritesListsOfStatusMapsAndReadsThemBack) {
  const std::string code = text_item("code"), url = text_item("url"),
                    explanation = text_item("explanation");
  // In "81 A1 64636F6465 6163", 81 is a list of one item, A1 a map of one pair, 64 a text of four
  // bytes, "code", and 61 a text of one byte, "c". Absent fields are left out of the map and lower
  // its count.
  const testing::GoldenCase<StatusList> cases[] = {
      {"empty list", {}, "80"},
      {"code only", {{{"c", std::nullopt, std::nullopt}}}, "81 A1 64636F6465 6163"},
      {"all three fields in order",
       {{{"c", "u", "e"}}},
       "81 A3" + code + text_item("c") + url + text_item("u") + explanation + text_item("e")},
      {"explanation without url",
       {{{"c", std::nullopt, "e"}}},
       "81 A2" + code + text_item("c") + explanation + text_item("e")},
      {"two statuses in order",
       {{{"a", std::nullopt, std::nullopt}, {"b", std::nullopt, std::nullopt}}},
       "82 A1" + code + text_item("a") + "A1" + code + text_item("b")},
  };
  for (const auto& c : cases) testing::expect_golden(c);
}

}  // namespace
}  // namespace c2pa
