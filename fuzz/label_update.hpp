// What the handler fuzz targets do to a file: read its xmp:Label, and write a new one through an
// update. Only XMP_Error may leave the engine; any other escape is a finding.
#pragma once

#include <string>

#include "XMPFiles/HandlerTable.hpp"
#include "XMPFiles/XMPFiles.hpp"
#include "memory_io.hpp"
#include "xmpcore/TXMPMeta.hpp"
#include "xmpcore/XMP_Error.hpp"

namespace fuzz_support {

// How a target reaches its handler: through selection with the format as hint, or straight to
// the format's registered handler (for formats whose check would turn arbitrary bytes away).
enum class Reach { kSelect, kHandler };

inline bool OpenAs(XMPFiles& files, xmp_test::MemoryIO* file, XMP_FileFormat format,
                   XMP_OptionBits flags, Reach reach) {
  if (reach == Reach::kHandler) {
    return files.OpenWithHandler(HandlerTable::Get().LookupRecord(format), file, nullptr, flags);
  }
  return files.Open(file, nullptr, format, flags);
}

// The file's xmp:Label, or "" when it gives none or cannot be read.
inline std::string LabelOf(xmp_test::MemoryIO* file, XMP_FileFormat format,
                           Reach reach = Reach::kSelect) {
  try {
    XMPFiles files;
    if (!OpenAs(files, file, format, kXMPFiles_OpenForRead, reach)) return "";
    TXMPMeta meta;
    std::string label;
    if (files.GetXMP(&meta, nullptr, nullptr, nullptr)) {
      meta.ReadProperty(kXMP_NS_XMP, "Label", &label, nullptr);
    }
    return label;
  } catch (const XMP_Error&) {
    return "";
  }
}

// False when the update was refused or failed; the file is then whatever the failure left.
inline bool UpdateLabel(xmp_test::MemoryIO* file, XMP_FileFormat format, const std::string& label,
                        Reach reach = Reach::kSelect) {
  try {
    XMPFiles files;
    if (!OpenAs(files, file, format, OpenForUpdate, reach)) return false;
    TXMPMeta meta;
    files.GetXMP(&meta, nullptr, nullptr, nullptr);
    meta.WriteProperty(kXMP_NS_XMP, "Label", label);
    files.PutXMP(meta);
    files.CloseFile();
    return true;
  } catch (const XMP_Error&) {
    return false;
  }
}

}  // namespace fuzz_support
