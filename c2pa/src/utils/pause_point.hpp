// Places in a save where a crash test stops the process, to kill it there. They do something only
// in a build with the tests; elsewhere they are empty.
#pragma once

#include <filesystem>
#include <string_view>

namespace c2pa::utils {

// In a test build, when the folder of `asset` holds a FIFO named ".pryv-helper-pause-" and
// `step`, waits until a writer opens it and then closes it again. Otherwise returns at once.
void pause_point(std::string_view step, const std::filesystem::path& asset);

}  // namespace c2pa::utils
