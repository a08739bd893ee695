/*
 * Builds a trailer field by field in either byte order and has exiftool read a file's trailer
 * back. The offsets count from the start of the whole file, so the caller must know where the
 * trailer will start before building it.
 */
#include "support/jpeg_trailer.hpp"

#include "support/command.hpp"

namespace pryv_test {

namespace {

void append32(Bytes& out, std::uint32_t value, bool big_endian) {
  for (int i = 0; i < 4; ++i) {
    // The bytes of 0x01020304 take shifts 24, 16, 8, 0 in big-endian order, and the reverse in
    // little-endian.
    const int shift = big_endian ? 8 * (3 - i) : 8 * i;
    out.push_back(static_cast<std::uint8_t>(value >> shift));
  }
}

void append16(Bytes& out, std::uint16_t value, bool big_endian) {
  out.push_back(static_cast<std::uint8_t>(big_endian ? value >> 8 : value));
  out.push_back(static_cast<std::uint8_t>(big_endian ? value : value >> 8));
}

}  // namespace

Bytes afcp_trailer(std::uint64_t at, bool big_endian, std::string_view text) {
  const Bytes signature = {'A', 'X', 'S', static_cast<std::uint8_t>(big_endian ? '!' : '*')};
  // Offsets are 32 bits wide, so `at` must lie below 4 GiB.
  const auto header_at = static_cast<std::uint32_t>(at);
  Bytes out = signature;
  append16(out, 1, big_endian);  // version
  append16(out, 1, big_endian);  // entries
  append32(out, 12, big_endian);
  out.insert(out.end(), {'T', 'E', 'X', 'T'});
  append32(out, static_cast<std::uint32_t>(text.size()), big_endian);
  // Header and entry take 12 bytes each: a trailer at 1000 has its text at 1024.
  append32(out, header_at + 24, big_endian);  // the text follows the header and the entry
  out.insert(out.end(), text.begin(), text.end());
  out.insert(out.end(), signature.begin(), signature.end());
  append32(out, header_at, big_endian);
  append32(out, 0, big_endian);
  return out;
}

std::string exiftool_afcp(const std::filesystem::path& file) {
  return command_output("exiftool -s -s -AFCP:Text -Warning " + shell_quoted(file.string()) +
                        " 2>&1");
}

}  // namespace pryv_test
