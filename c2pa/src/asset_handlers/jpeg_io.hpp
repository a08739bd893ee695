// JPEG: the manifest store travels in APP11 segments in the JUMBF packaging of JPEG XT, split
// into pieces of at most 64000 bytes; the XMP packet is read from APP1 segments.
#pragma once

#include <optional>
#include <span>
#include <string>
#include <vector>

#include "asset_handlers/jpeg_segments.hpp"
#include "asset_handlers/reading_handler.hpp"
#include "c2pa/asset_handler.hpp"

namespace c2pa::jpeg_io {

inline constexpr std::size_t kMaxStorePerSegment = 64000;

class JpegHandler final : public ReadingHandler, public AssetPatcher {
 public:
  // Only where a full save would write the very same bytes: the one store, right after the
  // first segment, in as many segments of the same sizes.
  Result<void> patch_pryv_store(const std::filesystem::path& path,
                                std::span<const std::uint8_t> store) override;
  AssetPatcher* patcher() override { return this; }

  Result<void> save_pryv_store(const std::filesystem::path& path,
                               std::span<const std::uint8_t> store) override;
  Result<std::vector<ObjectLocation>> object_locations(const std::filesystem::path& path) override;
  Result<PlannedLocations> planned_object_locations(const std::filesystem::path& path) override;
  Result<void> remove_pryv_store(const std::filesystem::path& path) override;

  Result<std::vector<std::uint8_t>> read_pryv_store_from(Stream& stream) override;
  std::optional<std::string> read_xmp(Stream& stream) override;
};

// The packet of a main XMP APP1 segment, or none.
std::optional<std::string> xmp_from_app1(const JpegSegment& segment);
// Every main XMP packet of the list, joined in file order.
std::string xmp_segments(const std::vector<JpegSegment>& segments);

}  // namespace c2pa::jpeg_io
