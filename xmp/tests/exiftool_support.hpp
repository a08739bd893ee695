// Runs exiftool, an independent XMP reader and writer, as a black-box peer of the engine's tests.
#pragma once

#include <cstdlib>
#include <string>
#include <vector>

#include "support/command.hpp"

namespace xmp_test {

inline bool ExiftoolAvailable() { return std::system("exiftool -ver > /dev/null 2>&1") == 0; }

// The text as one shell word.
inline std::string Quoted(const std::string& text) { return pryv_test::shell_quoted(text); }

// What the command writes to its standard output.
inline std::string Output(const std::string& command) { return pryv_test::command_output(command); }

// The xmp:Label of each file as exiftool reads it, one line each, in one run.
inline std::string LabelsReadByExiftool(const std::vector<std::string>& paths) {
  std::string command = "exiftool -q -s3 -XMP-xmp:Label";
  for (const std::string& path : paths) command += " " + Quoted(path);
  return Output(command);
}

}  // namespace xmp_test
