// Bare manifest-store files (side-cars): the file is the store.
#pragma once

#include "asset_handlers/reading_handler.hpp"
#include "c2pa/asset_handler.hpp"

namespace c2pa::c2pa_io {

// Adds no state of its own; each call works from the path or stream it is given.
class StoreFileHandler final : public ReadingHandler {
 public:
  Result<void> save_pryv_store(const std::filesystem::path& path,
                               std::span<const std::uint8_t> store) override;
  Result<std::vector<ObjectLocation>> object_locations(const std::filesystem::path& path) override;
  Result<void> remove_pryv_store(const std::filesystem::path& path) override;

  // Reads from the current position without rewinding, so a stream already advanced yields only
  // the store's tail.
  Result<std::vector<std::uint8_t>> read_pryv_store_from(Stream& stream) override;
};

}  // namespace c2pa::c2pa_io
