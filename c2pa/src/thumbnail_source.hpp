// The thumbnail of a picture whose bytes are at hand, however they are read: what
// thumbnail_from_file does once it has opened the file.
#pragma once

#include "c2pa/error.hpp"
#include "c2pa/ingredient.hpp"
#include "image/image.hpp"

namespace c2pa {

Result<Thumbnail> thumbnail_from_source(image::ImageFormat format, image::Source& source);

}  // namespace c2pa
