// Keeps the legacy chunks of a WAVE file (LIST:INFO, DISP, bext, cart, iXML) and its XMP in step.
// The bext, cart and RIFF information properties are not kept in the packet: an export moves them
// into the chunks and deletes them from the XMP, and an import rebuilds them from the chunks.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "XMPFiles/FormatSupport/IFF/IReconcile.hpp"
#include "XMPFiles/FormatSupport/WAVE/iXMLMetadata.hpp"

namespace IFF_RIFF {

class WAVEReconcile : public IReconcile {
 public:
  bool nativeToXMP(TXMPMeta& xmp, const MetadataList& metadata) override;
  bool xmpToNative(const MetadataList& metadata, TXMPMeta& xmp) override;

  // The iXML values that no table row carries: bit depth, the halves of the time references,
  // time-code rate and flag, version and track list. True when the XMP was written.
  static bool importCodeMappedValues(const iXMLMetadata& ixml, TXMPMeta& xmp);
  // Each of the five parts stops at its own first error; the others still run. An exported track
  // list leaves the XMP.
  static void exportCodeMappedValues(TXMPMeta& xmp, iXMLMetadata& ixml);

  // Pairs of upper-case hexadecimal digits; none for any other text.
  static std::optional<std::vector<XMP_Uns8>> EncodeFromHexString(const std::string& text);
};

}  // namespace IFF_RIFF
