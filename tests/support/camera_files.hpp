// Still pictures as cameras write them, made by hand so that every offset is known: a TIFF
// whose maker note points at its own values by file offsets, and a DNG with private data.
#pragma once

#include <cstddef>

#include "support/bytes.hpp"

namespace pryv_test {

enum class CameraFile { Tiff, Dng };

struct CameraPicture {
  Bytes file;
  // Where the first page's one strip lies: 8 × 4 RGB samples, right after the header.
  std::size_t strip_at = 0;
  std::size_t strip_length = 0;
};

// Two pages (an 8 × 4 RGB picture and a 4 × 2 grey one), made "Canon" with a maker note in
// the Exif directory whose strings it names by their offsets from the file's start. A DNG adds
// the DNG version, the camera model and private data.
CameraPicture camera_picture(CameraFile kind, bool little_endian);

}  // namespace pryv_test
