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
  // A definite-length array of records, each written by its own `serialize`.
  template <class R>
  void array_of(const std::vector<R>& records) {
    array(records.size());
    for (const auto& record : records) record.serialize(*this);
  }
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
  // A map entry of a record, or of a list of records, each written by its own `serialize`;
  // nothing for an absent one.
  template <class R>
  void optional_entry(std::string_view key, const std::optional<R>& record) {
    if (!record) return;
    text(key);
    record->serialize(*this);
  }
  template <class R>
  void optional_list_entry(std::string_view key, const std::optional<std::vector<R>>& records) {
    if (!records) return;
    text(key);
    array_of(*records);
  }
  // A JSON value item by item; objects become maps in the order they hold their keys.
  void json(const nlohmann::json& value);

  const std::vector<std::uint8_t>& data() const { return out_; }
  std::vector<std::uint8_t> take() { return std::move(out_); }

 private:
  void head(std::uint8_t major, std::uint64_t argument);

  std::vector<std::uint8_t> out_;
};

// How many of the optional fields hold a value: what they add to the count of a map head.
template <class... T>
constexpr std::uint64_t count_present(const std::optional<T>&... fields) {
  return (std::uint64_t{0} + ... + (fields ? 1u : 0u));
}

}  // namespace c2pa::cbor
