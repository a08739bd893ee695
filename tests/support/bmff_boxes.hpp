// ISO base media boxes built from a few lines, for fixtures of box-tree tests.
#pragma once

#include <cstdint>
#include <string_view>

#include "support/bytes.hpp"

namespace pryv_test {

// A box with a 32-bit size.
Bytes box(std::string_view type, const Bytes& payload);
// A box with size 1 and a 64-bit largesize.
Bytes large_box(std::string_view type, const Bytes& payload);
// A full box's version and flags, then `rest`.
Bytes full(std::uint8_t version, std::uint32_t flags, Bytes rest = {});

}  // namespace pryv_test
