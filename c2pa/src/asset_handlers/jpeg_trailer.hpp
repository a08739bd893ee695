// What other applications append to a JPEG file after its end-of-image marker, where it names
// places in the file by their offsets from the file's start: when the segments before it change
// length, those offsets must move with the bytes they name.
//
// The one such trailer known here is the AXS file concatenation trailer: a header ("AXS!" for
// big-endian numbers, "AXS*" for little-endian; a 16-bit version, a 16-bit entry count and four
// more bytes), entries of 12 bytes (a four-character tag, the length and the offset of its
// data), and a 12-byte footer at the very end of the file (the signature again and the header's
// offset). Trailers that name their data relative to themselves, or not at all, need nothing.
#pragma once

#include <cstdint>

#include "c2pa/error.hpp"
#include "c2pa/stream.hpp"

namespace c2pa::jpeg_io {

// True when the bytes from `trailer_at` to the end of `file` end in a trailer whose offsets point
// into them.
Result<bool> has_offset_trailer(Stream& file, std::uint64_t trailer_at);

// In `file`, whose bytes from `written_at` on now stand at `now_at` up to its end: points the
// offsets of its trailer that named those bytes at their new places. A trailer that is not
// recognised, or whose offsets would no longer fit their fields, is left as it is.
Result<void> move_trailer_offsets(Stream& file, std::uint64_t written_at, std::uint64_t now_at);

}  // namespace c2pa::jpeg_io
