// The provenance link in an asset's XMP: where the asset's manifest lives.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "c2pa/error.hpp"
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

// The value of a simple property in a packet, found by its qualified name as written, in
// attribute form on rdf:Description or in element form; the first in document order wins.
std::optional<std::string> xmp_property_value(std::string_view packet, std::string_view property);

// Records `address` as dcterms:provenance in the file's XMP, through the XMP engine.
Result<void> add_manifest_uri_to_file(const std::filesystem::path& path, std::string_view address);
// The same written into a new copy of `source` at `copy`, made by the XMP writer as it writes, so
// that the file is written once rather than copied and then rewritten; `source` stays as it was.
// False, with nothing at `copy`, where the writer cannot do it for this file: the caller copies
// and writes as above.
bool add_manifest_uri_into_copy(const std::filesystem::path& source,
                                const std::filesystem::path& copy, std::string_view address);

}  // namespace c2pa::embedded_xmp
