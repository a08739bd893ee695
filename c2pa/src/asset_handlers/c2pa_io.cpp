/*
 * Treats the whole file as the manifest store: saving replaces its entire contents, and reading
 * returns what lies between the stream's position and its end, once the size check passes.
 */
#include "asset_handlers/c2pa_io.hpp"

#include <algorithm>
#include <string>

#include "c2pa/store.hpp"
#include "utils/temp_file.hpp"

namespace c2pa::c2pa_io {

Result<void> StoreFileHandler::save_pryv_store(const std::filesystem::path& path,
                                               std::span<const std::uint8_t> store) {
  if (!utils::replace_file(path, store))
    return fail(Error(Error::Kind::BadParam, "C2PA write error"));
  return {};
}

Result<std::vector<ObjectLocation>> StoreFileHandler::object_locations(
    const std::filesystem::path&) {
  // One entry with offset 0 and length 0, given without opening the path.
  return std::vector<ObjectLocation>{{0, 0, ObjectKind::ManifestStore}};
}

// Reports success and leaves the file as it is.
Result<void> StoreFileHandler::remove_pryv_store(const std::filesystem::path&) { return {}; }

Result<std::vector<std::uint8_t>> StoreFileHandler::read_pryv_store_from(Stream& stream) {
  // The store is held whole, so it is held to the size a remote store may have.
  auto here = stream.position();
  if (!here) return fail(std::move(here.error()));
  auto end = stream.length();
  if (!end) return fail(std::move(end.error()));
  // The min keeps the unsigned subtraction from wrapping: length 100 at position 120 gives 0. A
  // size equal to the limit still passes.
  const std::uint64_t size = *end - std::min(*end, *here);
  if (size > kRemoteManifestLimit) {
    return fail(Error::from_io(IoError::custom(
        IoErrorKind::InvalidData, "The manifest store is too large: " + std::to_string(size) +
                                      " bytes, at most " + std::to_string(kRemoteManifestLimit))));
  }
  return stream.read_to_end();
}

}  // namespace c2pa::c2pa_io
