// Whole-stream inflating and deflating between an XMP_IO and memory, for handlers that keep a
// compressed file's content in memory: gzip streams (window bits 31, with their header fields)
// and zlib streams (window bits 15). zlib failures are enforcement failures.
#pragma once

#include <zlib.h>

#include <string>
#include <string_view>

#include "xmpcore/XMP_IO.hpp"

namespace Zlib_Support {

// Whatever a format allows, no inflated content is held in memory beyond this: a few megabytes of
// compressed data that claim gigabytes are a damaged file, not a large one.
inline constexpr XMP_Uns64 kMaxInflatedSize = 256 * 1024 * 1024;

// Inflates the stream that starts at the file's current offset, reading up to the end of the
// file, and appends the output. A stream cut short ends where its data ends. Output beyond
// maxOutput bytes, or beyond kMaxInflatedSize, fails before it is stored. header (may be null)
// receives a gzip stream's header fields.
void InflateFileToMemory(XMP_IO* file, int windowBits, XMP_Uns64 maxOutput, std::string* out,
                         gz_header* header = nullptr);

// Writes the data as one stream at the file's current offset, at the default level; a gzip
// stream carries the header fields given (name, comment and extra field are left out). Answers
// the number of bytes written.
XMP_Uns64 DeflateMemoryToFile(std::string_view data, XMP_IO* file, int windowBits,
                              const gz_header* header = nullptr);

}  // namespace Zlib_Support
