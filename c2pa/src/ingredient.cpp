/*
 * Describes an asset file as an ingredient: title, format and XMP identifiers first, then the
 * manifest store found for it, with its validation findings, thumbnail and hash. from_file drives
 * the work and fills one Ingredient step by step, while the hooks can replace the title and supply
 * the hash and a fallback thumbnail. Trouble with the store does not make from_file fail; it is
 * gathered in a status log and ends up as validation statuses. Only a path whose status cannot be
 * read is returned as an error.
 */
#include "c2pa/ingredient.hpp"

#include <system_error>

#include "c2pa/embedded_xmp.hpp"
#include "c2pa/store.hpp"
#include "c2pa/utf8.hpp"
#include "utils/pause_point.hpp"
#include "utils/uuid.hpp"

namespace c2pa {

namespace {

struct ExtensionFormat {
  std::string_view extension;
  std::string_view format;
};

// Extensions are lower case and without the dot, because the lookup compares them with an already
// lowered extension. The lookup runs through the whole table without stopping, so if an extension
// were listed twice the later format would win.
constexpr ExtensionFormat kFormats[] = {
    {"jpg", "image/jpeg"},
    {"jpeg", "image/jpeg"},
    {"png", "image/png"},
    {"bmp", "image/bmp"},
    {"gif", "image/gif"},
    {"tiff", "image/tiff"},
    {"ico", "image/x-icon"},
    {"webp", "image/webp"},
    {"tvd", "image/vnd.quelt.tessivane"},
    {"svg", "image/svg+xml"},
    {"dng", "image/dng"},
    {"heic", "image/heic"},
    {"heif", "image/heif"},
    {"avif", "image/avif"},
    {"mp2", "video/mpeg"},
    {"mpa", "video/mpeg"},
    {"mpe", "video/mpeg"},
    {"mpeg", "video/mpeg"},
    {"mpg", "video/mpeg"},
    {"mpv2", "video/mpeg"},
    {"mp4", "video/mp4"},
    {"mov", "video/quicktime"},
    {"qt", "video/quicktime"},
    {"m4a", "audio/mp4"},
    {"mid", "audio/mid"},
    {"rmi", "audio/mid"},
    {"mp3", "audio/mpeg"},
    {"wav", "audio/vnd.wav"},
    {"aif", "audio/aiff"},
    {"aifc", "audio/aiff"},
    {"aiff", "audio/aiff"},
    {"ogg", "audio/ogg"},
    {"pdf", "application/pdf"},
    {"ai", "application/postscript"},
};

constexpr std::string_view kUnknownFormat = "application/octet-stream";
constexpr std::string_view kUnrecognizedFileType = "unrecognized file type";

// The outcomes that mean the asset simply has no manifest store.
bool is_no_manifest(const Error& error) {
  // An error accepted here leaves the ingredient without a validation status. BadParam counts only
  // with the exact unrecognized-type text; with other text it is recorded as a load failure.
  switch (error.kind()) {
    case Error::Kind::JumbfNotFound:
    case Error::Kind::UnsupportedType:
    case Error::Kind::ProvenanceMissing:
      return true;
    case Error::Kind::BadParam:
      return error.text() == kUnrecognizedFileType;
    default:
      return false;
  }
}

embedded_xmp::XmpProvenance read_xmp(const std::filesystem::path& path, std::string_view format) {
  auto file = FileStream::open(path);
  // A file that cannot be opened yields empty provenance, not an error; from_file checks the path
  // itself afterwards.
  if (!file) return {};
  return embedded_xmp::read_xmp_provenance(*file, format);
}

// The store read and validated, or why not; the log holds the findings either way.
Result<Store> load_and_verify(const std::filesystem::path& path,
                              std::span<const std::uint8_t> bytes, StatusLog& log) {
  auto store = Store::from_jumbf(bytes, log);
  if (!store) return store;
  // A verification error replaces the store, so the caller never sees a store whose verification
  // broke off.
  if (auto verified = store->verify_store(path, log); !verified) {
    return fail(std::move(verified.error()));
  }
  return store;
}

// The last component of a path, trailing separators and "." components looked through; empty
// for a path that ends in ".." or has no component at all.
std::string_view file_name(std::string_view path) {
  for (;;) {
    while (path.ends_with('/')) path.remove_suffix(1);
    auto slash = path.rfind('/');
    std::string_view name = slash == std::string_view::npos ? path : path.substr(slash + 1);
    // For "a/b/." the name is ".", so the path is cut to "a/b" and the next round yields "b". A
    // bare "." has no slash to cut at and falls through to the empty result.
    if (name == "." && slash != std::string_view::npos) {
      path = path.substr(0, slash);
      continue;
    }
    return name == ".." || name == "." ? std::string_view() : name;
  }
}

}  // namespace

TitleAndFormat title_and_format_from_path(const std::filesystem::path& path) {
  const std::string& native = path.native();
  std::string_view name = file_name(native);
  TitleAndFormat result{utf8::lossy(name), {}, std::string(kUnknownFormat)};
  auto dot = name.rfind('.');
  // A dot in first place starts a hidden name, not an extension: ".png" keeps the unknown format,
  // while "Photo.JPG" gives "jpg" and image/jpeg.
  if (dot == std::string_view::npos || dot == 0) return result;
  result.extension = utf8::to_lower(utf8::lossy(name.substr(dot + 1)));
  for (const auto& [extension, format] : kFormats) {
    if (extension == result.extension) result.format = format;
  }
  return result;
}

Result<Ingredient> Ingredient::from_file(const std::filesystem::path& path,
                                         IngredientHooks& hooks) {
  TitleAndFormat described = title_and_format_from_path(path);
  auto xmp = read_xmp(path, described.format);
  // An asset whose XMP has no instance ID gets a newly generated one, so describing it twice gives
  // two different IDs.
  Ingredient ingredient(described.title, described.format,
                        xmp.instance_id.value_or(new_xmp_id("i")));
  ingredient.document_id_ = std::move(xmp.document_id);
  ingredient.provenance_ = std::move(xmp.provenance);

  std::error_code ec;
  (void)std::filesystem::status(path, ec);
  // Any failure to get the status is reported as a missing file, under the title taken from the
  // path, since the title hook is asked only after this check.
  if (ec) return fail(Error(Error::Kind::FileNotFound, std::move(described.title)));
  if (auto hook_title = hooks.title_of(path)) ingredient.title_ = std::move(*hook_title);
  auto hash_sink = hooks.hash_sink_of(path);
  // With a sink the hash waits for the verification read below; without one the hook hashes right
  // away.
  if (!hash_sink) ingredient.hash_ = hooks.hash_of(path);

  StatusLog log(false);
  auto bytes = Store::load_bytes_for_asset(path);
  utils::pause_point("describe-read", path);
  // The hard binding's check reads the asset through; the hook's hash rides along.
  std::optional<utils::ScopedWholeFileTap> tap;
  // The tap must be in place before verification starts reading, and its fed() must be asked
  // before it is dropped.
  if (hash_sink) tap.emplace(path, *hash_sink);
  Result<Store> store = bytes ? load_and_verify(path, *bytes, log) : fail(bytes.error());
  // If no store bytes were loaded, or verification did not feed the tap, the sink has nothing to
  // finish and the hook hashes the file itself.
  if (hash_sink) ingredient.hash_ = tap->fed() ? hash_sink->finish() : hooks.hash_of(path);
  tap.reset();
  if (!store) {
    // A store that is there but cannot be fetched or read is a finding about the asset, not
    // an asset without a manifest.
    if (!is_no_manifest(store.error())) {
      // The log may already hold findings from a store that was partly read; this entry joins
      // them.
      log.push(StatusLogEntry::make("asset", "error loading file", "Ingredient::from_file")
                   .with_error(std::move(store.error())));
      ingredient.validation_status_ = log.failures();
    }
  } else {
    auto statuses = store->failure_statuses(log);
    if (const Claim* active = store->active_claim()) {
      // A claim thumbnail only shows an asset whose manifest holds.
      if (statuses.empty()) {
        for (const auto& entry : active->claim_assertions) {
          if (!entry.assertion.label().starts_with(kClaimThumbnail)) continue;
          ingredient.thumbnail_ = thumbnail_from_assertion(entry.assertion);
          break;
        }
      }
      ingredient.active_manifest_ = active->label;
    }
    // The bytes are kept even when validation found failures, so link_into_claim can still bring
    // the store along. They can be dereferenced here because a store exists only if they were
    // loaded.
    ingredient.manifest_data_ = std::move(*bytes);
    if (!statuses.empty()) ingredient.validation_status_ = std::move(statuses);
  }
  // The hook is the fallback for an asset with no store, with failures or with no claim thumbnail.
  if (!ingredient.thumbnail_) ingredient.thumbnail_ = hooks.thumbnail_of(path);
  return ingredient;
}

std::string new_xmp_id(std::string_view kind) {
  // Kind "i" gives "xmp:iid:" followed by a new random UUID.
  return "xmp:" + std::string(kind) + "id:" + utils::new_uuid_v4();
}

}  // namespace c2pa
