// The signed embed: a manifest definition of the local API turned into a manifest, signed by the
// signing service, embedded into the asset and, in the cloud placements, published on the
// manifest service.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>

#include "c2pa/error.hpp"
#include "quelt_c2pa/json_model.hpp"
#include "quelt_c2pa/services.hpp"

namespace quelt_c2pa::manifest_json {

// Where the manifest goes; the embed route sends kEmbedIntoAsset ("file"), kEmbedInCloud
// ("cloud") or both bits ("both").
enum EmbedFlags : std::uint8_t {
  kEmbedIntoAsset = 0x01,
  kEmbedInCloud = 0x80,
};

// This client's mark at the end of every claim generator.
inline constexpr std::string_view kClientName = "quelt_c2pa";
inline constexpr std::string_view kClientVersion = "0.2.1";

// The claim generator a manifest gets from a definition's: the product's name joined into one
// word where it leads, and this client's name and version appended.
std::string claim_generator_for(std::string_view definition);

// The URL the manifest service published the store under, in the cloud placements; none for a
// plain embed.
using EmbedResult = c2pa::Result<std::optional<std::string>>;

// Signs `definition` with the signing service the token in `authorization` names and embeds it
// into `destination`, read from `source`. In the cloud placements the asset is written in a
// working folder of its own, the store is published, and only then is the asset moved over
// `destination`; the folder is gone on every outcome. A side-car beside the written asset is
// removed. Blocks the calling thread until every remote call and all the file work are done.
// Once `stop` is requested the flow ends at its next step with kCanceled, before it changes the
// asset or publishes, or after it has done both; a working folder goes with it.
EmbedResult embed_signed_manifest(const ManifestJson& definition,
                                  const std::filesystem::path& source,
                                  const std::filesystem::path& destination,
                                  std::string_view authorization, std::uint8_t flags,
                                  const ServiceSettings& settings, std::stop_token stop = {});

// The text of the error of an embed stopped on request.
inline constexpr std::string_view kCanceled = "canceled";

}  // namespace quelt_c2pa::manifest_json
