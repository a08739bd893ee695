// Runs exiftool, an independent XMP reader and writer, as a black-box peer of the engine's tests.
#pragma once

#include <array>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

namespace xmp_test {

inline bool ExiftoolAvailable() { return std::system("exiftool -ver > /dev/null 2>&1") == 0; }

// The text as one shell word.
inline std::string Quoted(const std::string& text) {
  std::string quoted = "'";
  for (const char ch : text) quoted += (ch == '\'') ? std::string("'\\''") : std::string(1, ch);
  return quoted + "'";
}

// What the command writes to its standard output.
inline std::string Output(const std::string& command) {
  std::string output;
  std::unique_ptr<FILE, int (*)(FILE*)> pipe(popen(command.c_str(), "r"), pclose);
  if (pipe == nullptr) return output;
  std::array<char, 4096> buffer;
  size_t got = 0;
  while ((got = std::fread(buffer.data(), 1, buffer.size(), pipe.get())) > 0) {
    output.append(buffer.data(), got);
  }
  return output;
}

// The xmp:Label of each file as exiftool reads it, one line each, in one run.
inline std::string LabelsReadByExiftool(const std::vector<std::string>& paths) {
  std::string command = "exiftool -q -s3 -XMP-xmp:Label";
  for (const std::string& path : paths) command += " " + Quoted(path);
  return Output(command);
}

}  // namespace xmp_test
