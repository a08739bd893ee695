// Stand-in until the container handlers land: manifest-store files are read whole, the other
// types that have readers report no embedded store, and no XMP is read.
#include <algorithm>
#include <array>

#include "c2pa/asset_handler.hpp"
#include "c2pa/embedded_xmp.hpp"
#include "c2pa/ingredient.hpp"

namespace c2pa {

namespace {

constexpr std::array<std::string_view, 9> kReaderTypes = {
    "c2pa", "jpg", "jpeg", "png", "tif", "tiff", "dng", "mp4", "m4a",
};

}  // namespace

Result<std::vector<std::uint8_t>> load_pryv_store_from_file(const std::filesystem::path& path) {
  const std::string extension = title_and_format_from_path(path).extension;
  if (std::ranges::find(kReaderTypes, extension) == kReaderTypes.end()) {
    return fail(Error::Kind::UnsupportedType);
  }
  auto file = FileStream::open(path);
  if (!file) return fail(std::move(file.error()));
  if (extension != "c2pa") return fail(Error::Kind::JumbfNotFound);
  return file->read_to_end();
}

namespace embedded_xmp {

XmpProvenance read_xmp_provenance(Stream&, std::string_view) { return {}; }

}  // namespace embedded_xmp

}  // namespace c2pa
