/*
 * Creates folders on demand, reporting failure as an error code.
 */
#include "folders.hpp"

namespace pryv_helper::folders {

std::error_code ensure_folder(const std::filesystem::path& folder) {
  std::error_code ec;
  if (std::filesystem::exists(folder, ec)) return {};
  // Replaces any error `exists` left in `ec`.
  std::filesystem::create_directories(folder, ec);
  return ec;
}

}  // namespace pryv_helper::folders
