// The service's folders under the local application-data folder.
#pragma once

#include <filesystem>

namespace pryv_helper::folders {

inline std::filesystem::path log_folder(const std::filesystem::path& app_data) {
  return app_data / "Quelt/Pryv/logs";
}
inline std::filesystem::path data_folder(const std::filesystem::path& app_data) {
  return app_data / "Quelt" / "Pryv";
}
inline std::filesystem::path default_output_folder(const std::filesystem::path& app_data) {
  return data_folder(app_data) / "PersistedData";
}

// Creates `folder` with its missing parents unless it can already be seen.
std::error_code ensure_folder(const std::filesystem::path& folder);

}  // namespace pryv_helper::folders
