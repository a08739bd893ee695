// What the service needs of the platform: the user's local application-data folder.
#pragma once

#include <filesystem>
#include <optional>

namespace pryv_helper::platform {

// $XDG_DATA_HOME, else $HOME/.local/share; none when neither is set.
std::optional<std::filesystem::path> local_app_data();

}  // namespace pryv_helper::platform
