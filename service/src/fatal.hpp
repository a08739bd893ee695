#pragma once

#include <string_view>

namespace pryv_helper {

// Ends the process after a start-up step failed: the message, then the cause when there is one.
[[noreturn]] void fatal(std::string_view message, std::string_view cause = {});

}  // namespace pryv_helper
