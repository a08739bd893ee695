// The signed embed: a manifest definition of the local API turned into a manifest, signed by the
// signing service, embedded into the asset and, in the cloud placements, published on the
// manifest service.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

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

}  // namespace quelt_c2pa::manifest_json
