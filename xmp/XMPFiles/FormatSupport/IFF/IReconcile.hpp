// Keeps a file's native metadata stores and its XMP in step: on reading, native values are
// imported into the XMP; on writing, XMP values are exported into the stores, which the handler
// then turns into chunks. Most fields are mapped one to one by constant tables of rows; a
// reconciler codes the rest itself.
#pragma once

#include <span>
#include <string>
#include <utility>
#include <vector>

#include "XMPFiles/FormatSupport/IFF/IMetadata.hpp"
#include "xmpcore/TXMPMeta.hpp"

namespace IFF_RIFF {

// The stores a handler hands to its reconciler, which finds the ones it knows by their class.
using MetadataList = std::vector<IMetadata*>;

enum NativeType : XMP_Uns32 {
  kNativeType_Str = 0,       // text copied both ways
  kNativeType_StrASCII = 1,  // text reduced to ASCII both ways
  kNativeType_StrUTF8 = 2,   // UTF-8 kept, other text taken in the local code page
  kNativeType_StrLocal = 3,  // as 2 on import; exported in the local code page
  kNativeType_Uns64 = 4,
  kNativeType_Uns32 = 5,
  kNativeType_Int32 = 6,
  kNativeType_Uns16 = 7,
  kNativeType_Bool = 8,
};

enum XMPForm : XMP_Uns32 {
  kXMPForm_Simple = 0,
  kXMPForm_Localized = 1,     // the "x-default" item of a language alternative
  kXMPForm_Array = 2,         // the first item of an unordered array
  kXMPForm_OrderedArray = 3,  // the first item of an ordered array
};

enum ExportPolicy : XMP_Uns32 {
  kExport_Never = 0,
  kExport_Always = 1,      // the native value goes when the XMP lacks the property
  kExport_NoDelete = 2,    // the native value stays when the XMP lacks the property
  kExport_InjectOnly = 3,  // only while the store has no value yet
};

struct PropertyMapRow {
  XMP_StringPtr ns;
  XMP_StringPtr prop;
  XMP_Uns32 nativeId;
  XMP_Uns32 nativeType;
  XMP_Uns32 xmpForm;
  bool removeXMPWhenAbsent;  // import: the property goes when the store has no value
  bool keepExistingXMP;      // import: an existing property stays when the caller asks for it
  XMP_Uns32 exportPolicy;
};

using PropertyMap = std::span<const PropertyMapRow>;

class IReconcile {
 public:
  IReconcile() = default;
  IReconcile(const IReconcile&) = delete;
  IReconcile& operator=(const IReconcile&) = delete;
  virtual ~IReconcile() = default;

  // True when the XMP changed.
  virtual bool nativeToXMP(TXMPMeta& xmp, const MetadataList& metadata) = 0;
  // True when any store changed.
  virtual bool xmpToNative(const MetadataList& metadata, TXMPMeta& xmp) = 0;

  // True when a property was written or removed.
  static bool tableNativeToXMP(TXMPMeta& xmp, const IMetadata& metadata, PropertyMap table,
                               bool keepExisting);
  // The store's change state afterwards; each exported row may be listed.
  static bool tableXMPToNative(
      IMetadata& metadata, const TXMPMeta& xmp, PropertyMap table,
      std::vector<std::pair<std::string, std::string>>* exported = nullptr);
  // The text reduced to ASCII: one '?' for each other character; it ends at a zero byte.
  static std::string convertText(const std::string& text);

  // The first store of the class in the list, or null.
  template <class M>
  static M* find(const MetadataList& metadata) {
    for (IMetadata* store : metadata) {
      if (auto* found = dynamic_cast<M*>(store)) return found;
    }
    return nullptr;
  }
};

}  // namespace IFF_RIFF
