#include "asset_handlers/c2pa_io.hpp"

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
  return std::vector<ObjectLocation>{{0, 0, ObjectKind::ManifestStore}};
}

Result<void> StoreFileHandler::remove_pryv_store(const std::filesystem::path&) { return {}; }

Result<std::vector<std::uint8_t>> StoreFileHandler::read_pryv_store_from(Stream& stream) {
  return stream.read_to_end();
}

}  // namespace c2pa::c2pa_io
