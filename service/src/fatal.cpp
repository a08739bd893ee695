/*
 * Reports a start-up failure as one line on stderr and exits with status 1.
 */
#include "fatal.hpp"

#include <cstdio>
#include <cstdlib>

namespace pryv_helper {

void fatal(std::string_view message, std::string_view cause) {
  if (cause.empty()) {
    // The precision bounds the read, as a string_view need not be null-terminated.
    std::fprintf(stderr, "%.*s\n", static_cast<int>(message.size()), message.data());
  } else {
    std::fprintf(stderr, "%.*s: %.*s\n", static_cast<int>(message.size()), message.data(),
                 static_cast<int>(cause.size()), cause.data());
  }
  std::exit(1);
}

}  // namespace pryv_helper
