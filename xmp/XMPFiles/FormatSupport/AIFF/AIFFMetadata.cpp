/*
 * Counts an empty string as no value; a value of another type is never null.
 */
#include "XMPFiles/FormatSupport/AIFF/AIFFMetadata.hpp"

#include <string>

namespace IFF_RIFF {

bool AIFFMetadata::isNullValue(XMP_Uns32 /*id*/, const ValueObject& value) const {
  const auto* text = dynamic_cast<const TValueObject<std::string>*>(&value);
  return text != nullptr && text->mValue.empty();
}

}  // namespace IFF_RIFF
