// Places in a save where a crash test stops the process, to kill it there. The library's own
// definition does nothing; only a binary built for the tests links one that can stop.
#pragma once

#include <filesystem>
#include <string_view>

namespace c2pa::utils {

// Returns at once, except in the service binary the tests build: there, when the folder of `asset`
// holds a FIFO named ".pryv-helper-pause-" and `step`, it waits until a writer opens it and then
// closes it again.
void pause_point(std::string_view step, const std::filesystem::path& asset);

}  // namespace c2pa::utils
