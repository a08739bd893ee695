// PNG: the manifest store travels in one "caBX" chunk right after IHDR; the XMP packet is read
// from the iTXt chunk with the XMP keyword.
#pragma once

#include <array>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "asset_handlers/reading_handler.hpp"
#include "c2pa/asset_handler.hpp"

namespace c2pa::png_io {

struct PngChunk {
  std::uint64_t start = 0;  // offset of the length field
  std::uint32_t length = 0;
  std::string name;
  std::array<std::uint8_t, 4> type{};

  // The chunk's bytes in the file: length, type, data and CRC.
  std::uint64_t file_size() const { return std::uint64_t{length} + 12; }
};

class PngHandler final : public ReadingHandler, public AssetPatcher {
 public:
  // Only where a full save would write the very same bytes: the one store chunk, right after
  // IHDR, of the store's length.
  Result<void> patch_pryv_store(const std::filesystem::path& path,
                                std::span<const std::uint8_t> store) override;
  AssetPatcher* patcher() override { return this; }

  Result<void> save_pryv_store(const std::filesystem::path& path,
                               std::span<const std::uint8_t> store) override;
  Result<std::vector<ObjectLocation>> object_locations(const std::filesystem::path& path) override;
  // Where the placeholder of `object_locations` would go, without writing it.
  Result<PlannedLocations> planned_object_locations(const std::filesystem::path& path) override;
  Result<void> remove_pryv_store(const std::filesystem::path& path) override;

  Result<std::vector<std::uint8_t>> read_pryv_store_from(Stream& stream) override;
  std::optional<std::string> read_xmp(Stream& stream) override;
};

// The chunks from the signature to IEND, or to the end of the stream.
Result<std::vector<PngChunk>> png_chunks(Stream& stream);
// Bytes up to a NUL (consumed) or `max_length`, at least one, decoded leniently as UTF-8.
Result<std::string> read_png_keyword(Stream& stream, std::uint64_t max_length);
std::size_t count_cabx_chunks(const std::vector<PngChunk>& chunks);

}  // namespace c2pa::png_io
