// Container handlers: where each asset format keeps its manifest store, and the file-level
// operations through which the store's save and load flows reach them.
#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "c2pa/error.hpp"
#include "c2pa/stream.hpp"

namespace c2pa {

enum class ObjectKind : std::uint8_t { ManifestStore = 0, Xmp = 1, Other = 2 };

// One byte range of an asset file.
struct ObjectLocation {
  std::uint64_t offset = 0;
  std::uint64_t length = 0;
  ObjectKind kind = ObjectKind::Other;

  friend bool operator==(const ObjectLocation&, const ObjectLocation&) = default;
};

// The byte ranges a file is to have once a store is in it.
struct PlannedLocations {
  std::vector<ObjectLocation> locations;
  // The file's length with those ranges; none when they are the ranges of the file as it is.
  std::optional<std::uint64_t> length;
  // True when the save only inserts the store: every byte outside its range is the file's
  // as it is now, in the same order, so that the file's digest now is the data hash then.
  bool inserted_only = false;
  // True when the store's place is known only once it is written (the file has none yet, and
  // the save rewrites the whole file); `locations` is then empty.
  bool deferred = false;
};

class AssetPatcher {
 public:
  virtual ~AssetPatcher() = default;
  // Overwrites the embedded store in place; the new store must be exactly as long as the old.
  virtual Result<void> patch_pryv_store(const std::filesystem::path& path,
                                        std::span<const std::uint8_t> store) = 0;
};

class AssetHandler {
 public:
  virtual ~AssetHandler() = default;
  // JumbfNotFound when the file carries no store.
  virtual Result<std::vector<std::uint8_t>> read_pryv_store(const std::filesystem::path& path) = 0;
  // Writes the store into the file, replacing any store already there.
  virtual Result<void> save_pryv_store(const std::filesystem::path& path,
                                       std::span<const std::uint8_t> store) = 0;
  // The file's byte ranges as they are on disk; handlers that need a store's place to be known
  // write a placeholder store first.
  virtual Result<std::vector<ObjectLocation>> object_locations(
      const std::filesystem::path& path) = 0;
  // What `object_locations` gives, for a save that writes its store right after: a handler
  // that can tell where its placeholder would go says so without writing it.
  virtual Result<PlannedLocations> planned_object_locations(const std::filesystem::path& path) {
    auto found = object_locations(path);
    if (!found) return fail(std::move(found.error()));
    return PlannedLocations{std::move(*found), std::nullopt};
  }
  // Whether the file's own structure lets a save put a store of `store_length` bytes into it,
  // found without copying or writing anything: the error the save would give, or nothing. Only
  // formats whose offsets may be unable to reach past the store ever refuse.
  virtual Result<void> check_store_fits(const std::filesystem::path&, std::uint64_t) { return {}; }
  // The in-place patcher, owned by the handler; none for formats that always rewrite.
  virtual AssetPatcher* patcher() { return nullptr; }
  virtual Result<void> remove_pryv_store(const std::filesystem::path& path) = 0;
};

class AssetReader {
 public:
  virtual ~AssetReader() = default;
  virtual Result<std::vector<std::uint8_t>> read_pryv_store_from(Stream& stream) = 0;
  // The text of the asset's XMP packet, or none.
  virtual std::optional<std::string> read_xmp(Stream&) { return std::nullopt; }

  // Opens the file for reading and reads its store.
  Result<std::vector<std::uint8_t>> read_pryv_store_from_file(const std::filesystem::path& path);
};

// A new handler for a file extension or a MIME type (matched after lower-casing), or none.
std::unique_ptr<AssetHandler> handler_for_extension(std::string_view extension);
// A new reader for a file extension or a MIME type (matched after lower-casing), or none.
std::unique_ptr<AssetReader> reader_for_type(std::string_view type);
// The path's lower-cased extension when the save flow can write that type.
std::optional<std::string> supported_asset_type(const std::filesystem::path& path);
// For the result of `supported_asset_type`: true for the ISO base media types.
bool is_bmff_type(std::string_view type);

// Writes the store into `destination`, by default "<stem>-c2pa.<ext>" beside the source, which
// is copied there first when the two differ.
Result<void> save_pryv_store_to_file(std::span<const std::uint8_t> store,
                                     const std::filesystem::path& source,
                                     const std::optional<std::filesystem::path>& destination);
Result<std::vector<std::uint8_t>> load_pryv_store_from_file(const std::filesystem::path& path);
Result<std::vector<ObjectLocation>> object_locations_of_file(const std::filesystem::path& path);
Result<PlannedLocations> planned_object_locations_of_file(const std::filesystem::path& path);
Result<void> remove_pryv_store_from_file(const std::filesystem::path& path);
// `check_store_fits` of the handler for `type` (an extension or MIME type) on the file at `path`.
Result<void> check_store_fits_file(const std::filesystem::path& path, std::string_view type,
                                   std::uint64_t store_length);

}  // namespace c2pa
