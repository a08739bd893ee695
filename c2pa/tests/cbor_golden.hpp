// Golden vectors of the CBOR writers: a record is written as exactly these bytes and reads
// back as itself.
#pragma once

#include <gtest/gtest.h>

#include <string>

#include "c2pa/cbor/decoder.hpp"
#include "c2pa/cbor/encoder.hpp"
#include "support/bytes.hpp"

namespace c2pa::testing {

template <class R>
struct GoldenCase {
  std::string name;
  R record;
  std::string hex;  // blanks allowed
};

// Hex digits without the blanks that group them.
inline std::string packed(std::string hex) {
  std::erase(hex, ' ');
  return hex;
}

template <class R>
std::vector<std::uint8_t> written(const R& record) {
  cbor::Encoder encoder;
  record.serialize(encoder);
  return encoder.take();
}

// For the records that are only ever written.
template <class R>
void expect_written(const GoldenCase<R>& c) {
  EXPECT_EQ(pryv_test::hex(written(c.record)), packed(c.hex)) << c.name;
}

template <class R>
void expect_golden(const GoldenCase<R>& c) {
  expect_written(c);
  auto read = cbor::decode_cbor_record<R>(written(c.record));
  ASSERT_TRUE(read) << c.name << ": " << read.error().fmt();
  EXPECT_EQ(*read, c.record) << c.name;
}

// The CBOR text item of a text shorter than 24 bytes, in hex.
inline std::string text_item(std::string_view text) {
  std::vector<std::uint8_t> item{static_cast<std::uint8_t>(0x60 + text.size())};
  item.insert(item.end(), text.begin(), text.end());
  return pryv_test::hex(item);
}

}  // namespace c2pa::testing
