/*
 * Finds the manifest store that belongs to an asset, and feeds an ingredient's store into a claim.
 * Loading tries the asset itself, then the side-car beside it, then the web address in the asset's
 * XMP; each source is consulted only when the one before it has nothing to offer.
 */
#include <system_error>

#include "c2pa/asset_handler.hpp"
#include "c2pa/embedded_xmp.hpp"
#include "c2pa/ingredient.hpp"
#include "c2pa/store.hpp"
#include "c2pa/stream.hpp"

namespace c2pa {

std::filesystem::path sidecar_path(const std::filesystem::path& asset) {
  // Only the last extension is replaced, so photo.jpg and photo.png in one folder share
  // photo.c2pa.
  return std::filesystem::path(asset).replace_extension("c2pa");
}

Result<std::vector<std::uint8_t>> Store::load_bytes_for_asset(const std::filesystem::path& asset) {
  auto embedded = load_pryv_store_from_file(asset);
  // Only JumbfNotFound moves on: a store that is present but unreadable is reported, not hidden by
  // a side-car.
  if (embedded || embedded.error().kind() != Error::Kind::JumbfNotFound) return embedded;

  const std::filesystem::path sidecar = sidecar_path(asset);
  std::error_code ec;
  (void)std::filesystem::status(sidecar, ec);
  // A side-car is held whole, so it is held to the size a remote store may have.
  if (!ec) return read_regular_file(sidecar, kRemoteManifestLimit);

  auto file = FileStream::open(asset);
  if (!file) return fail(std::move(file.error()));
  const std::string extension = title_and_format_from_path(asset).extension;
  if (extension.empty()) return fail(Error::Kind::UnsupportedType);
  const auto xmp = embedded_xmp::read_xmp_provenance(*file, extension);
  if (!xmp.provenance || !is_http_url(*xmp.provenance)) return fail(Error::Kind::JumbfNotFound);
  return download_manifest_store(*xmp.provenance);
}

Result<void> Store::from_ingredient_bytes(Claim& claim, std::string_view label,
                                          std::span<const std::uint8_t> bytes,
                                          std::optional<std::vector<std::string>> redactions) {
  StatusLog log(true);
  // The log is local, so its entries are dropped on return and the caller sees only the error.
  auto store = from_jumbf(bytes, log);
  if (!store) return fail(std::move(store.error()));
  return claim.apply_redactions(label, std::move(store->claims_), std::move(redactions));
}

}  // namespace c2pa
