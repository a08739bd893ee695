/*
 * Runs shell command lines and sorts exiftool's listing into two texts that can be compared. A
 * listing line is dropped, collected for the packet or appended to the native fields, by its group
 * prefix.
 */
#include "support/command.hpp"

#include <algorithm>
#include <array>
#include <cstdio>
#include <memory>

namespace pryv_test {

std::string shell_quoted(const std::string& text) {
  std::string quoted = "'";
  // Nothing can be escaped inside single quotes, so a quote closes the string, adds an escaped one
  // and reopens it: it's becomes 'it'\''s'.
  for (const char ch : text) quoted += (ch == '\'') ? std::string("'\\''") : std::string(1, ch);
  return quoted + "'";
}

std::string command_output(const std::string& command) {
  std::string output;
  // pclose runs on return and its status is dropped, so a command that fails silently looks like
  // one that printed nothing.
  std::unique_ptr<FILE, int (*)(FILE*)> pipe(popen(command.c_str(), "r"), pclose);
  if (pipe == nullptr) return output;
  std::array<char, 4096> buffer;
  size_t got = 0;
  while ((got = std::fread(buffer.data(), 1, buffer.size(), pipe.get())) > 0) {
    output.append(buffer.data(), got);
  }
  return output;
}

ExiftoolFields exiftool_fields(const std::string& path, const std::vector<std::string>& left_out) {
  const std::string listing = command_output("exiftool -a -G1 -s " + shell_quoted(path));
  ExiftoolFields fields;
  std::vector<std::string> packet;
  for (size_t start = 0, end; start < listing.size(); start = end + 1) {
    // Without a final newline, find gives npos; the minimum turns that into the end of the text.
    end = std::min(listing.find('\n', start), listing.size());
    const std::string line = listing.substr(start, end - start) + "\n";
    const auto holds = [&](const std::string& text) { return line.find(text) != line.npos; };
    if (line.starts_with("[System]") || line.starts_with("[ExifTool]") ||
        line.starts_with("[XMP-x]") || std::any_of(left_out.begin(), left_out.end(), holds)) {
      continue;
    }
    if (line.starts_with("[XMP-")) {
      packet.push_back(line);
    } else {
      fields.native += line;
    }
  }
  std::sort(packet.begin(), packet.end());
  for (const std::string& line : packet) fields.packet += line;
  return fields;
}

}  // namespace pryv_test
