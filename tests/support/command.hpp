#pragma once

#include <string>

namespace pryv_test {

// The text quoted for the POSIX shell, so that a command line can carry any file name or value.
std::string shell_quoted(const std::string& text);

// Runs a shell command line and answers what it wrote to its standard output (add "2>&1" to the
// command for its errors as well).
std::string command_output(const std::string& command);

}  // namespace pryv_test
