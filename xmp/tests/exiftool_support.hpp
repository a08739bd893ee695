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

// The file's metadata as exiftool lists it (`-a -G1 -s`), one tag a line, less its XMP, less
// the groups that describe the file rather than its metadata and less the tags named in `also`
// (where a format's packet shows as a native tag).
inline std::string NativeTagsReadByExiftool(const std::string& path,
                                            const std::vector<std::string>& also = {}) {
  const std::string listing = Output("exiftool -a -G1 -s " + Quoted(path));
  std::string kept;
  size_t start = 0;
  while (start < listing.size()) {
    size_t end = listing.find('\n', start);
    if (end == std::string::npos) end = listing.size();
    const std::string line = listing.substr(start, end - start);
    start = end + 1;
    bool skipped = false;
    for (const char* group : {"[XMP", "[File]", "[System]", "[ExifTool]", "[Composite]"}) {
      skipped = skipped || line.starts_with(group);
    }
    for (const std::string& tag : also) {
      skipped = skipped || line.find(" " + tag + " ") != std::string::npos;
    }
    if (!skipped) kept += line + "\n";
  }
  return kept;
}

}  // namespace xmp_test
