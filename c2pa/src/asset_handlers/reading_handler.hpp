// The common ground of the container handlers: each reads a file's store by opening it and
// reading the stream.
#pragma once

#include "c2pa/asset_handler.hpp"

namespace c2pa {

class ReadingHandler : public AssetHandler, public AssetReader {
 public:
  Result<std::vector<std::uint8_t>> read_pryv_store(const std::filesystem::path& path) final {
    return read_pryv_store_from_file(path);
  }
};

}  // namespace c2pa
