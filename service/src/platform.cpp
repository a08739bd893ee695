/*
 * Answers from the environment and the process's resource limits, asked afresh at each call, with
 * no state kept in between.
 */
#include "platform.hpp"

#include <sys/resource.h>

#include <cerrno>
#include <cstdlib>
#include <limits>

namespace pryv_helper::platform {

std::optional<std::filesystem::path> local_app_data() {
  // A relative or empty value counts as unset, and HOME is tried instead.
  if (const char* xdg = std::getenv("XDG_DATA_HOME"); xdg != nullptr && *xdg == '/') {
    return std::filesystem::path(xdg);
  }
  if (const char* home = std::getenv("HOME"); home != nullptr && *home != '\0') {
    return std::filesystem::path(home) / ".local" / "share";
  }
  return std::nullopt;
}

std::error_code raise_descriptor_limit() {
  rlimit limit{};
  if (::getrlimit(RLIMIT_NOFILE, &limit) != 0) return {errno, std::generic_category()};
  if (limit.rlim_cur == limit.rlim_max) return {};
  // A process may raise its soft limit as far as the hard one without privileges.
  limit.rlim_cur = limit.rlim_max;
  if (::setrlimit(RLIMIT_NOFILE, &limit) != 0) return {errno, std::generic_category()};
  return {};
}

std::size_t descriptor_limit() {
  rlimit limit{};
  // A failed query, no limit and a value too big for the type all give the largest size_t.
  if (::getrlimit(RLIMIT_NOFILE, &limit) != 0 || limit.rlim_cur == RLIM_INFINITY ||
      limit.rlim_cur > std::numeric_limits<std::size_t>::max()) {
    return std::numeric_limits<std::size_t>::max();
  }
  return static_cast<std::size_t>(limit.rlim_cur);
}

}  // namespace pryv_helper::platform
