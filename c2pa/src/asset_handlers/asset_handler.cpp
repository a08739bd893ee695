/*
 * Chooses the code that reads or writes a manifest store from a type string or a file's extension,
 * and forwards file-level operations to it. Both factories lower the type before comparing,
 * because the tables hold lower-case text. Loading by path goes through reader_for_type, while
 * saving, removing and locating go through handler_for_extension. A save settles the target path,
 * copies the source there, tries to patch the store in place and otherwise has the handler write
 * the file anew. A missing extension and an unknown type give the same UnsupportedType error.
 */
#include "c2pa/asset_handler.hpp"

#include <algorithm>

#include "asset_handlers/bmff_io.hpp"
#include "asset_handlers/c2pa_io.hpp"
#include "asset_handlers/jpeg_io.hpp"
#include "asset_handlers/png_io.hpp"
#include "asset_handlers/tiff_io.hpp"
#include "c2pa/utf8.hpp"
#include "utils/temp_file.hpp"

namespace c2pa {

namespace {

constexpr std::string_view kSupportedTypes[] = {
    "jpg",        "jpeg",       "png",        "tif",
    "tiff",       "dng",        "mp4",        "m4a",
    "mov",        "avif",       "heif",       "heic",
    "c2pa",       "audio/mp4",  "video/mp4",  "application/mp4",
    "image/png",  "image/jpeg", "image/tiff", "image/dng",
    "image/avif", "image/heic", "image/heif",
};

constexpr std::string_view kBmffTypes[] = {
    "mp4",        "m4a",        "mov",
    "avif",       "heif",       "heic",
    "audio/mp4",  "video/mp4",  "application/mp4",
    "image/avif", "image/heic", "image/heif",
};

constexpr std::string_view kTiffTypes[] = {"tif", "tiff", "dng", "image/tiff", "image/dng"};

// The match is exact and case-sensitive, so callers pass lowered text. Taking the array by
// reference lets the compiler deduce N, so a table can grow without a separate count.
template <std::size_t N>
bool one_of(std::string_view text, const std::string_view (&table)[N]) {
  return std::ranges::find(table, text) != std::end(table);
}

struct NameParts {
  std::string stem;
  std::string extension;
};

// The final component split at its last dot; none when it has no extension or is not text.
std::optional<NameParts> split_name(const std::filesystem::path& path) {
  std::string name = path.filename().string();
  // For ".." the last dot is at index 1, which would pass the test below and give the stem "."
  // with an empty extension. Names such as ".profile" are caught by dot == 0. "a.tar.gz" splits
  // into "a.tar" and "gz".
  if (name == "..") return std::nullopt;
  std::size_t dot = name.rfind('.');
  if (dot == std::string::npos || dot == 0) return std::nullopt;
  NameParts parts{name.substr(0, dot), name.substr(dot + 1)};
  // Only the extension has to be valid text here. The stem matters just when a new file name is
  // built from it, so save_pryv_store_to_file checks it there.
  if (!utf8::is_valid(parts.extension)) return std::nullopt;
  return parts;
}

std::optional<std::string> lower_extension(const std::filesystem::path& path) {
  auto parts = split_name(path);
  if (!parts) return std::nullopt;
  return utf8::to_lower(parts->extension);
}

Result<std::unique_ptr<AssetHandler>> handler_for_path(const std::filesystem::path& path) {
  auto extension = lower_extension(path);
  if (!extension) return fail(Error::Kind::UnsupportedType);
  auto handler = handler_for_extension(*extension);
  if (!handler) return fail(Error::Kind::UnsupportedType);
  return handler;
}

}  // namespace

Result<std::vector<std::uint8_t>> AssetReader::read_pryv_store_from_file(
    const std::filesystem::path& path) {
  auto file = FileStream::open(path);
  if (!file) return fail(std::move(file.error()));
  return read_pryv_store_from(*file);
}

// Every type the save flow accepts is read by the handler that writes it, so that what was
// signed can be described. The image file formats of the ISO base media family are read here
// but written elsewhere.
std::unique_ptr<AssetHandler> handler_for_extension(std::string_view extension) {
  std::string type = utf8::to_lower(extension);
  if (type == "c2pa") return std::make_unique<c2pa_io::StoreFileHandler>();
  if (type == "jpg" || type == "jpeg" || type == "image/jpeg") {
    return std::make_unique<jpeg_io::JpegHandler>();
  }
  if (type == "png" || type == "image/png") return std::make_unique<png_io::PngHandler>();
  if (is_bmff_type(type)) {
    // The lowered type goes along because the BMFF handler's save accepts a missing file type box
    // for movie types but not for still images.
    return std::make_unique<bmff_io::BmffHandler>(type);
  }
  if (one_of(type, kTiffTypes)) return std::make_unique<tiff_io::TiffHandler>();
  return nullptr;
}

std::unique_ptr<AssetReader> reader_for_type(std::string_view type_text) {
  std::string type = utf8::to_lower(type_text);
  // The two MIME names for a bare store are accepted here but not by handler_for_extension, so
  // such a type can be read but has no handler for writing.
  if (type == "c2pa" || type == "application/c2pa" || type == "application/x-c2pa-manifest-store") {
    return std::make_unique<c2pa_io::StoreFileHandler>();
  }
  if (type == "jpg" || type == "jpeg" || type == "image/jpeg") {
    return std::make_unique<jpeg_io::JpegHandler>();
  }
  if (type == "png" || type == "image/png") return std::make_unique<png_io::PngHandler>();
  if (one_of(type, kTiffTypes)) return std::make_unique<tiff_io::TiffHandler>();
  if (is_bmff_type(type)) return std::make_unique<bmff_io::BmffHandler>(type);
  return nullptr;
}

// Returns the lowered extension, not the spelling in the path: "Photo.JPG" gives "jpg".
std::optional<std::string> supported_asset_type(const std::filesystem::path& path) {
  auto extension = lower_extension(path);
  if (!extension || !one_of(*extension, kSupportedTypes)) return std::nullopt;
  return extension;
}

// Does not lower its argument, so "MP4" is not recognised; callers lower the type first.
bool is_bmff_type(std::string_view type) { return one_of(type, kBmffTypes); }

Result<void> save_pryv_store_to_file(std::span<const std::uint8_t> store,
                                     const std::filesystem::path& source,
                                     const std::optional<std::filesystem::path>& destination) {
  // The handler follows the source's extension even when a destination with another extension is
  // given. Without a destination, "a/Photo.JPG" is saved as "a/Photo-c2pa.jpg", with the extension
  // lowered.
  auto parts = split_name(source);
  if (!parts) return fail(Error::Kind::UnsupportedType);
  std::string extension = utf8::to_lower(parts->extension);
  std::filesystem::path target;
  if (destination) {
    target = *destination;
  } else {
    if (!utf8::is_valid(parts->stem)) return fail(Error::Kind::UnsupportedType);
    target = source.parent_path() / (parts->stem + "-c2pa." + extension);
  }
  // Compared as written, component by component: repeated separators make no difference,
  // letter case does, and nothing is resolved against the file system.
  if (source != target) {
    if (auto r = utils::copy_file_over(source, target); !r) return r;
  }
  auto handler = handler_for_extension(extension);
  if (!handler) return fail(Error::Kind::UnsupportedType);
  // A null patcher means the handler has no in-place path. A failed patch is not reported, since
  // the full save below gives the final result.
  if (AssetPatcher* patcher = handler->patcher()) {
    // A store of another length, or none yet, cannot be patched; the full save decides.
    if (patcher->patch_pryv_store(target, store)) return {};
  }
  return handler->save_pryv_store(target, store);
}

Result<std::vector<std::uint8_t>> load_pryv_store_from_file(const std::filesystem::path& path) {
  auto extension = lower_extension(path);
  if (!extension) return fail(Error::Kind::UnsupportedType);
  auto reader = reader_for_type(*extension);
  if (!reader) return fail(Error::Kind::UnsupportedType);
  return reader->read_pryv_store_from_file(path);
}

Result<std::vector<ObjectLocation>> object_locations_of_file(const std::filesystem::path& path) {
  auto handler = handler_for_path(path);
  if (!handler) return fail(std::move(handler.error()));
  return (*handler)->object_locations(path);
}

Result<PlannedLocations> planned_object_locations_of_file(const std::filesystem::path& path) {
  auto handler = handler_for_path(path);
  if (!handler) return fail(std::move(handler.error()));
  return (*handler)->planned_object_locations(path);
}

Result<void> remove_pryv_store_from_file(const std::filesystem::path& path) {
  auto handler = handler_for_path(path);
  if (!handler) return fail(std::move(handler.error()));
  return (*handler)->remove_pryv_store(path);
}

// The handler is picked from the type the caller passes; the path's own extension is not
// consulted.
Result<void> check_store_fits_file(const std::filesystem::path& path, std::string_view type,
                                   std::uint64_t store_length) {
  auto handler = handler_for_extension(type);
  if (!handler) return fail(Error::Kind::UnsupportedType);
  return handler->check_store_fits(path, store_length);
}

}  // namespace c2pa
