// Feeds arbitrary text to the JSON readers of the local API and to the typed-assertion readers
// behind them. What reads must write and read back as itself.
#include <cstdint>
#include <cstdlib>
#include <span>

#include "c2pa/assertions/actions.hpp"
#include "c2pa/assertions/exif.hpp"
#include "c2pa/assertions/schema_org.hpp"
#include "c2pa/cbor/decoder.hpp"
#include "c2pa/cbor/encoder.hpp"
#include "c2pa/hashed_uri.hpp"
#include "c2pa/json_value.hpp"
#include "quelt_c2pa/json_model.hpp"

namespace {

void check(bool condition) {
  if (!condition) std::abort();
}

void read_typed(const nlohmann::json& data) {
  (void)c2pa::Actions::from_json_value(data);
  (void)c2pa::SchemaDotOrg::from_json_value(data);
  (void)c2pa::Exif::from_json_value(data);
  (void)c2pa::json::list_from_value<c2pa::SchemaDotOrg>(data);
  (void)c2pa::json::list_from_value<c2pa::HashedUri>(data);
  // A JSON value goes into CBOR and comes back the same.
  c2pa::cbor::Encoder encoder;
  encoder.json(data);
  c2pa::cbor::Decoder decoder(encoder.data());
  auto back = c2pa::cbor::read_json_value(decoder);
  check(back && *back == data);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::span<const std::uint8_t> text(data, size);
  (void)quelt_c2pa::parse_box_size_response(text);
  (void)quelt_c2pa::parse_manifest_service_response(text);
  auto manifest = quelt_c2pa::parse_manifest_json(text);
  if (!manifest) {
    (void)manifest.error().fmt();
    return 0;
  }
  for (const auto& ingredient : manifest->ingredients) {
    auto written = ingredient.to_json();
    auto again = c2pa::json::parse_whole<quelt_c2pa::IngredientJson>(
        {reinterpret_cast<const std::uint8_t*>(written.data()), written.size()});
    check(again && *again == ingredient);
  }
  for (const auto& assertion : manifest->assertions) {
    read_typed(std::get<nlohmann::json>(assertion.data));
  }
  return 0;
}
