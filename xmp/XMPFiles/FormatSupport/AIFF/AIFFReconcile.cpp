/*
 * Carries four AIFF texts to XMP and back through one shared table, which nativeToXMP reads on
 * import and xmpToNative on export. Both return false when the list holds no AIFFMetadata.
 */
#include "XMPFiles/FormatSupport/AIFF/AIFFReconcile.hpp"

#include "XMPFiles/FormatSupport/AIFF/AIFFMetadata.hpp"

namespace IFF_RIFF {

namespace {

// A row ties one property to one AIFFMetadata id, so a changed row affects import and export
// alike. The form differs by row: creator is an array, logComment a simple value.
constexpr PropertyMapRow kAIFFTable[] = {
    {kXMP_NS_DC, "title", AIFFMetadata::kName, kNativeType_StrUTF8, kXMPForm_Localized, true, false,
     kExport_Always},
    {kXMP_NS_DC, "creator", AIFFMetadata::kAuthor, kNativeType_StrUTF8, kXMPForm_Array, true, false,
     kExport_Always},
    {kXMP_NS_DC, "rights", AIFFMetadata::kCopyright, kNativeType_StrUTF8, kXMPForm_Localized, true,
     false, kExport_Always},
    {kXMP_NS_DM, "logComment", AIFFMetadata::kAnnotation, kNativeType_StrUTF8, kXMPForm_Simple,
     true, false, kExport_Always},
};

}  // namespace

bool AIFFReconcile::nativeToXMP(TXMPMeta& xmp, const MetadataList& metadata) {
  const AIFFMetadata* texts = find<AIFFMetadata>(metadata);
  return texts != nullptr && tableNativeToXMP(xmp, *texts, kAIFFTable, false);
}

bool AIFFReconcile::xmpToNative(const MetadataList& metadata, TXMPMeta& xmp) {
  AIFFMetadata* texts = find<AIFFMetadata>(metadata);
  return texts != nullptr && tableXMPToNative(*texts, xmp, kAIFFTable);
}

}  // namespace IFF_RIFF
