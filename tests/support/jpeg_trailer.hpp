// The trailer that archive and camera tools append to a JPEG after its end-of-image marker and
// whose entries name their data by offsets from the file's start (the AXS file concatenation
// trailer), built from its published layout, and what exiftool, an independent reader, makes of
// a file's.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>

#include "support/bytes.hpp"

namespace pryv_test {

// A trailer for a file in which it starts at `at`: the header, one "TEXT" entry whose data, the
// text, follows the entries, and the footer.
Bytes afcp_trailer(std::uint64_t at, bool big_endian, std::string_view text);

// exiftool's reading of the file's trailer: "Text: <text>" when it finds the text where the
// offsets say, and a line "Warning: ..." of each thing it had to mend to find it (offsets that
// do not name the trailer's own bytes are adjusted).
std::string exiftool_afcp(const std::filesystem::path& file);

}  // namespace pryv_test
