#include "platform.hpp"

#include <cstdlib>

namespace pryv_helper::platform {

std::optional<std::filesystem::path> local_app_data() {
  if (const char* xdg = std::getenv("XDG_DATA_HOME"); xdg != nullptr && *xdg == '/') {
    return std::filesystem::path(xdg);
  }
  if (const char* home = std::getenv("HOME"); home != nullptr && *home != '\0') {
    return std::filesystem::path(home) / ".local" / "share";
  }
  return std::nullopt;
}

}  // namespace pryv_helper::platform
