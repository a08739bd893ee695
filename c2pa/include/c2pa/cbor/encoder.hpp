// The CBOR writer of the data-model records: every head in its shortest form, definite lengths
// unless a record asks otherwise, no tags. What it writes is hashed and signed, so the bytes are
// fixed.
#pragma once

#include <cstdint>
#include <nlohmann/json.hpp>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace c2pa::cbor {

class Encoder {
 public:
  void unsigned_integer(std::uint64_t value) { head(0, value); }
  void integer(std::int64_t value);
  void bytes(std::span<const std::uint8_t> value);
  void text(std::string_view value);
  void array(std::uint64_t count) { head(4, count); }
  void map(std::uint64_t count) { head(5, count); }
  void begin_indefinite_map() { out_.push_back(0xBF); }
  void end_indefinite() { out_.push_back(0xFF); }
  void null() { out_.push_back(0xF6); }
  void boolean(bool value) { out_.push_back(value ? 0xF5 : 0xF4); }
  // The narrowest of half, single and double precision that holds `value` exactly.
  void floating(double value);
  // A map entry of a text key and a text value; nothing for an absent optional text.
  void text_entry(std::string_view key, std::string_view value) {
    text(key);
    text(value);
  }
  void optional_text_entry(std::string_view key, const std::optional<std::string>& value) {
    if (value) text_entry(key, *value);
  }
  // A JSON value item by item; objects become maps in the order they hold their keys.
  void json(const nlohmann::json& value);

  const std::vector<std::uint8_t>& data() const { return out_; }
  std::vector<std::uint8_t> take() { return std::move(out_); }

 private:
  void head(std::uint8_t major, std::uint64_t argument);

  std::vector<std::uint8_t> out_;
};

}  // namespace c2pa::cbor
