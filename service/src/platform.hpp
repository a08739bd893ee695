// What the service needs of the platform: the user's local application-data folder, and the
// descriptors it may have.
#pragma once

#include <cstddef>
#include <filesystem>
#include <optional>
#include <system_error>

namespace pryv_helper::platform {

// $XDG_DATA_HOME, else $HOME/.local/share; none when neither is set.
std::optional<std::filesystem::path> local_app_data();

// Raises the process's soft limit of open descriptors to its hard limit.
std::error_code raise_descriptor_limit();
// The soft limit of open descriptors in force.
std::size_t descriptor_limit();

}  // namespace pryv_helper::platform
