/*
 * Keeps the values of a metadata chunk by id and tracks changes at two levels: a flag on each
 * value for replacement, and one on the store for additions and removals. Parsing and building are
 * left to subclasses, and the base versions throw.
 */
#include "XMPFiles/FormatSupport/IFF/IMetadata.hpp"

namespace IFF_RIFF {

void IMetadata::invalidIdentifier() {
  throw XMP_Error(kXMPErr_InternalFailure, "Invalid identifier");
}

void IMetadata::parseChunkBytes(const XMP_Uns8* /*chunkData*/, XMP_Uns64 /*size*/) {
  throw XMP_Error(kXMPErr_Unimplemented, "Method not implemented");
}

std::vector<XMP_Uns8> IMetadata::buildChunkBytes() {
  throw XMP_Error(kXMPErr_Unimplemented, "Method not implemented");
}

bool IMetadata::anyValueChanged() const {
  // A removed value has no entry left to carry a flag, so the store's own flag is checked first.
  if (mDirty) return true;
  for (const auto& [id, value] : mValues) {
    if (value->mChanged) return true;
  }
  return false;
}

void IMetadata::clearChangedFlags() {
  mDirty = false;
  for (const auto& [id, value] : mValues) value->mChanged = false;
}

void IMetadata::removeValue(XMP_Uns32 id) {
  // Removing an absent id changes nothing and leaves the flag as it was.
  if (mValues.erase(id) != 0) mDirty = true;
}

void IMetadata::removeAllValues() {
  mDirty = !mValues.empty();
  mValues.clear();
}

bool IMetadata::isValueChanged(XMP_Uns32 id) const {
  const ValueObject* value = valueObject(id);
  return value != nullptr && value->mChanged;
}

bool IMetadata::acceptValue(XMP_Uns32 /*id*/, const ValueObject& /*value*/) { return true; }

void IMetadata::normalizeValue(XMP_Uns32 /*id*/, ValueObject& /*value*/) {}

const ValueObject* IMetadata::valueObject(XMP_Uns32 id) const {
  const auto found = mValues.find(id);
  return found == mValues.end() ? nullptr : found->second.get();
}

void IMetadata::dropIfNull(XMP_Uns32 id) {
  const ValueObject* value = valueObject(id);
  if (value != nullptr && isNullValue(id, *value)) removeValue(id);
}

}  // namespace IFF_RIFF
