/*
 * Assembles ISO base media boxes as byte vectors, big-endian, with lengths taken from the payload.
 * Since a result is plain bytes, boxes nest by passing one as the payload of another.
 */
#include "support/bmff_boxes.hpp"

namespace pryv_test {

namespace {

void append_be(Bytes& out, std::uint64_t value, int bytes) {
  for (int i = bytes - 1; i >= 0; --i) out.push_back(static_cast<std::uint8_t>(value >> (8 * i)));
}

}  // namespace

Bytes box(std::string_view type, const Bytes& payload) {
  Bytes out;
  // The size counts the 8 header bytes as well, so a 4-byte payload gives 12.
  append_be(out, payload.size() + 8, 4);
  out.insert(out.end(), type.begin(), type.end());
  out.insert(out.end(), payload.begin(), payload.end());
  return out;
}

Bytes large_box(std::string_view type, const Bytes& payload) {
  Bytes out;
  append_be(out, 1, 4);
  out.insert(out.end(), type.begin(), type.end());
  append_be(out, payload.size() + 16, 8);
  out.insert(out.end(), payload.begin(), payload.end());
  return out;
}

Bytes full(std::uint8_t version, std::uint32_t flags, Bytes rest) {
  Bytes out{version};
  append_be(out, flags, 3);
  out.insert(out.end(), rest.begin(), rest.end());
  return out;
}

}  // namespace pryv_test
