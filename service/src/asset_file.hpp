// The check both C2PA routes make before they touch an asset.
#pragma once

#include <filesystem>
#include <optional>

#include "c2pa/error.hpp"

namespace pryv_helper::asset_file {

// Why `path` cannot serve as an asset, or nothing. Only a regular file (also behind a symbolic
// link) that opens for reading serves: a folder, FIFO, device or socket is refused without being
// read, and the check never waits for another process (it may run on any thread, though it
// touches the disk and belongs off the I/O threads).
std::optional<c2pa::IoError> regular_file_failure(const std::filesystem::path& path);

}  // namespace pryv_helper::asset_file
