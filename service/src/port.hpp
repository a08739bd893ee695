#pragma once

#include <cstdint>

#include "c2pa/error.hpp"

namespace pryv_helper::port {

// Replaces "info.json" in the data folder with {"port":N}. A missing data folder that cannot be
// found or created ends the process; the outcome of the write itself is returned.
c2pa::Result<void> write_port_file(std::uint16_t port);

}  // namespace pryv_helper::port
