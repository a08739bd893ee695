// Places in a save where a crash test stops the process, to kill it there, or makes a step fail
// as a failing disk would. The library's own definitions do nothing; only a binary built for the
// tests links ones that can stop or fail.
#pragma once

#include <filesystem>
#include <string_view>

namespace c2pa::utils {

// Returns at once, except in the service binary the tests build: there, when the folder of `asset`
// holds a FIFO named ".pryv-helper-pause-" and `step`, it waits until a writer opens it and then
// closes it again.
void pause_point(std::string_view step, const std::filesystem::path& asset);

// 0, except in the binaries the tests build: there, when the folder of `file` holds a file named
// ".pryv-helper-fault-" and `step`, the error number that the step fails with (EIO).
int injected_fault(std::string_view step, const std::filesystem::path& file);

}  // namespace c2pa::utils
