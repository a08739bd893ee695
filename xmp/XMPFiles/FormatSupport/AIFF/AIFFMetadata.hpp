// The texts of an AIFF file's 'NAME', 'AUTH', '(c) ' and 'ANNO' chunks. The handler moves the
// texts between chunks and store itself.
#pragma once

#include "XMPFiles/FormatSupport/IFF/IMetadata.hpp"

namespace IFF_RIFF {

class AIFFMetadata : public IMetadata {
 public:
  enum { kName = 0, kAuthor = 1, kCopyright = 2, kAnnotation = 3 };

  bool isNullValue(XMP_Uns32 id, const ValueObject& value) const override;
};

}  // namespace IFF_RIFF
