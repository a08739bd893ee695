// The client of the manifest service, where the stores of the cloud placements are published
// under public URLs that need no credentials.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "c2pa/error.hpp"
#include "quelt_c2pa/services.hpp"

namespace quelt_c2pa::manifest_service {

// "urn:uuid:" and a new random UUID, after the prefix and ":" when one is given.
std::string new_manifest_id(std::optional<std::string_view> prefix);

class ManifestService {
 public:
  // Fails with BadParam "Auth_to_Value" for a text that parse_auth_token refuses; the embed flow
  // makes one only after the signer has accepted the same text. A token of no known deployment
  // gives empty bases, with which every upload fails.
  static c2pa::Result<ManifestService> make(std::string_view authorization,
                                            const ServiceSettings& settings);

  const std::string& upload_url() const { return upload_url_; }
  const std::string& manifests_url() const { return manifests_url_; }

  // The public URL of a manifest identifier: every ":" becomes "-".
  std::string manifest_url(std::string_view id) const;

  // Posts the store, checks once that the URL the service answers with can be fetched, and
  // returns that URL. Nothing is retried or withdrawn.
  c2pa::Result<std::string> upload_manifest(std::vector<std::uint8_t> store) const;

 private:
  ManifestService(std::string auth, std::string upload_url, std::string manifests_url,
                  ServiceSettings settings)
      : auth_(std::move(auth)),
        upload_url_(std::move(upload_url)),
        manifests_url_(std::move(manifests_url)),
        settings_(std::move(settings)) {}

  std::string auth_;
  std::string upload_url_;  // its query holds the client id: never in a message
  std::string manifests_url_;
  ServiceSettings settings_;
};

}  // namespace quelt_c2pa::manifest_service
