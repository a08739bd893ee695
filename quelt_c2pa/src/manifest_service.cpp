/*
 * Names manifests and publishes their stores over HTTP. make() picks the storage and download
 * addresses by the token's 'as' value and keeps the token for the upload. A caller takes an id
 * from new_manifest_id, turns it into an address with manifest_url while building the manifest,
 * and hands the finished store to upload_manifest, which posts it and then fetches the answered
 * address to confirm that it is served.
 */
#include "quelt_c2pa/manifest_service.hpp"

#include <algorithm>

#include "c2pa/log.hpp"
#include "c2pa/utils/uuid.hpp"
#include "http_client.hpp"
#include "quelt_c2pa/auth_token.hpp"
#include "quelt_c2pa/json_model.hpp"

namespace quelt_c2pa::manifest_service {

namespace {

auto logger() { return c2pa::log::get("quelt_c2pa::manifest_service"); }

// Carries only the status; the response text goes to the log.
c2pa::Error server_error(long status) {
  return c2pa::Error(c2pa::Error::Kind::BadParam, "Manifest server error " + status_text(status));
}

}  // namespace

// With the prefix "quelt" the id reads "quelt:urn:uuid:" followed by the new UUID; without one it
// starts at "urn:uuid:".
std::string new_manifest_id(std::optional<std::string_view> prefix) {
  std::string id = "urn:uuid:" + c2pa::utils::new_uuid_v4();
  if (prefix) return std::string(*prefix) + ":" + id;
  return id;
}

c2pa::Result<ManifestService> ManifestService::make(std::string_view authorization,
                                                    const ServiceSettings& settings) {
  auto as = remote_signer::parse_auth_token(authorization);
  if (!as) return c2pa::fail(c2pa::Error(c2pa::Error::Kind::BadParam, "Auth_to_Value"));
  std::string storage;
  std::string download;
  if (const ServiceEnvironment* environment = settings.environment_for(*as)) {
    storage = environment->storage;
    download = environment->download;
  } else {
    logger()->error("Unknown 'as' value in auth token: {}", *as);
  }
  return ManifestService(std::string(authorization),
                         storage + "/manifests/v1?api_key=" + settings.client_id,
                         download + "/manifests", settings);
}

// Colons become dashes in the path, so "quelt:urn:uuid:12ab" ends the address as
// "/quelt-urn-uuid-12ab". The manifest's label itself keeps its colons.
std::string ManifestService::manifest_url(std::string_view id) const {
  std::string segment(id);
  std::ranges::replace(segment, ':', '-');
  return manifests_url_ + "/" + segment;
}

c2pa::Result<std::string> ManifestService::upload_manifest(std::vector<std::uint8_t> store) const {
  HttpClient client(HttpOptions::from(settings_));
  auto posted = client.send(
      {.method = "POST",
       .url = upload_url_,
       .headers = {{"Authorization", auth_}, {"content-type", "application/octet-stream"}},
       .body = store});
  if (!posted) return c2pa::fail(std::move(posted.error()));
  // Only 200 counts, so another success code such as 201 fails too. The status is tested before
  // body_error, so a refusal is reported by its status even when its body could not be read.
  if (posted->status != 200) {
    logger()->error("Upload manifest error: status={} {}", status_text(posted->status),
                    posted->text().value_or(""));
    return c2pa::fail(server_error(posted->status));
  }
  if (posted->body_error) return c2pa::fail(std::move(*posted->body_error));
  auto answer = parse_manifest_service_response(posted->body);
  if (!answer) {
    return c2pa::fail(http_error(HttpError::Kind::Decode, upload_url_, answer.error().fmt()));
  }
  logger()->info("Uploaded manifest: status={} url={}", status_text(posted->status), answer->url);

  // Anyone may fetch it: no credentials go with the check. The store is already known; only
  // whether it is served matters.
  auto checked = client.send({.method = "GET", .url = answer->url, .status_only = true});
  if (!checked) return c2pa::fail(std::move(checked.error()));
  if (checked->status != 200) {
    logger()->error("Get manifest error: status={} {}", status_text(checked->status),
                    checked->text().value_or(""));
    return c2pa::fail(server_error(checked->status));
  }
  // The address the service answered with, not one built by manifest_url.
  return std::move(answer->url);
}

}  // namespace quelt_c2pa::manifest_service
