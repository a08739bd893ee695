// The provenance link in an asset's XMP: where the asset's manifest lives.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "c2pa/stream.hpp"

namespace c2pa::embedded_xmp {

struct XmpProvenance {
  std::optional<std::string> document_id;  // xmpMM:DocumentID
  std::optional<std::string> instance_id;  // xmpMM:InstanceID
  std::optional<std::string> provenance;   // dcterms:provenance

  friend bool operator==(const XmpProvenance&, const XmpProvenance&) = default;
};

// What the asset's XMP says; all none when the type has no reader or the asset no XMP.
// `asset_type` is an extension or a MIME type. Never fails.
XmpProvenance read_xmp_provenance(Stream& stream, std::string_view asset_type);

}  // namespace c2pa::embedded_xmp
