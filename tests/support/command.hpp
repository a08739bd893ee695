#pragma once

#include <string>
#include <vector>

namespace pryv_test {

// The text quoted for the POSIX shell, so that a command line can carry any file name or value.
std::string shell_quoted(const std::string& text);

// Runs a shell command line and answers what it wrote to its standard output (add "2>&1" to the
// command for its errors as well).
std::string command_output(const std::string& command);

// What exiftool reads of a file (`exiftool -a -G1 -s`), one field a line, in two parts: the native
// fields in their order, and the fields of the XMP packet sorted, since their order is the packet
// writer's own. Left out are the file system's entries, exiftool's own, the packet's toolkit name
// and every line that holds one of the texts given.
struct ExiftoolFields {
  std::string native;
  std::string packet;
};
ExiftoolFields exiftool_fields(const std::string& path, const std::vector<std::string>& left_out);

}  // namespace pryv_test
