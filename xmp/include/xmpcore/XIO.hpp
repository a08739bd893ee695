// Helpers over XMP_IO objects (so they serve a client's own I/O as well): chunked copies and
// moves, whole-file text rewrites, and the cutting of paths into folder, leaf and extension.
#pragma once

#include <string>
#include <string_view>

#include "xmpcore/XMP_IO.hpp"

namespace XIO {

// Copies length bytes from the source's current offset to the destination's, in chunks of at
// most 64 KiB; the abort procedure (may be null) is asked before each chunk. Between two local
// files without an abort procedure the kernel copies the whole range in as few calls as it takes
// when both offsets lie at the same place in their pages, else it goes in pieces of 1 MiB.
void Copy(XMP_IO* sourceFile, XMP_IO* destFile, XMP_Int64 length, XMP_AbortProc abortProc = nullptr,
          void* abortArg = nullptr);

// Moves a range that may overlap its destination within one file.
void Move(XMP_IO* srcFile, XMP_Int64 srcOffset, XMP_IO* dstFile, XMP_Int64 dstOffset,
          XMP_Int64 length, XMP_AbortProc abortProc = nullptr, void* abortArg = nullptr);

// Replaces the file's whole content; with doSafeUpdate through a temporary file that then takes
// the file's place.
void RewriteTextFile(XMP_IO* textFile, std::string_view newContent, bool doSafeUpdate);

// Moves the last component of the path into leafName and leaves the folder part in path, with
// '\' separators and no trailing separator.
void CutLeafName(std::string* path, std::string* leafName);

// Moves what follows the last '.' into extension (lower-cased on request) and cuts it, with the
// dot, off the path. Separators are not looked at, so callers pass a leaf name.
void CutExtension(std::string* path, std::string* extension, bool lowerCase);

}  // namespace XIO
