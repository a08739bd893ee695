// JUMBF boxes spelled out byte by byte, so that a test shows exactly what a reader is given.
#pragma once

#include <cstdint>
#include <initializer_list>
#include <string_view>
#include <vector>

#include "support/bytes.hpp"

namespace c2pa::testing {

using Bytes = std::vector<std::uint8_t>;

inline Bytes text(std::string_view s) { return Bytes(s.begin(), s.end()); }

inline Bytes cat(std::initializer_list<Bytes> parts) {
  Bytes out;
  for (const auto& p : parts) out.insert(out.end(), p.begin(), p.end());
  return out;
}

inline Bytes be32(std::uint32_t v) {
  return {static_cast<std::uint8_t>(v >> 24), static_cast<std::uint8_t>(v >> 16),
          static_cast<std::uint8_t>(v >> 8), static_cast<std::uint8_t>(v)};
}

// A box with a short header whose LBox fits the payload.
inline Bytes box(std::string_view tbox, const Bytes& payload) {
  return cat({be32(static_cast<std::uint32_t>(payload.size() + 8)), text(tbox), payload});
}

// A description box: UUID, toggles, label and NUL, then whatever follows the label.
inline Bytes jumd(std::string_view uuid, std::uint8_t toggles, std::string_view label,
                  Bytes rest = {}) {
  return box("jumd", cat({pryv_test::unhex(uuid), {toggles}, text(label), {0}, rest}));
}

inline Bytes jumb(std::initializer_list<Bytes> parts) { return box("jumb", cat(parts)); }

}  // namespace c2pa::testing
