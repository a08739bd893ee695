// Container handlers: where each asset format keeps its manifest store, and the file-level
// operations through which the store's load flow reaches them.
#pragma once

#include <cstdint>
#include <filesystem>
#include <vector>

#include "c2pa/error.hpp"

namespace c2pa {

// The store embedded in the file, read by the reader for its lower-cased extension:
// UnsupportedType for a type without one, IoError when the file does not open, JumbfNotFound
// when it carries no store.
Result<std::vector<std::uint8_t>> load_pryv_store_from_file(const std::filesystem::path& path);

}  // namespace c2pa
