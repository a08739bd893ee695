// The ASF object walk and the FLV tag walk over arbitrary bytes behind each format's signature:
// a read, then an open for update, a new packet and the close that writes it. Only XMP_Error may
// leave the engine, and a file that was written must give the new packet back.
#include <cstddef>
#include <cstdint>
#include <string>

#include "XMPFiles/XMPFiles.hpp"
#include "memory_io.hpp"
#include "xmpcore/TXMPMeta.hpp"
#include "xmpcore/XMP_Error.hpp"

namespace {

const bool kFilesStarted = XMPFiles::InitializeFiles(kXMPFiles_SkipLocalText);

const std::string kASFSignature("\x30\x26\xB2\x75\x8E\x66\xCF\x11\xA6\xD9\x00\xAA\x00\x62\xCE\x6C",
                                16);
const std::string kFLVSignature("FLV\x01", 4);

// The file's xmp:Label, or "" when it cannot be read.
std::string Label(xmp_test::MemoryIO* file, XMP_FileFormat format) {
  try {
    XMPFiles files;
    if (!files.Open(file, nullptr, format, kXMPFiles_OpenForRead)) return "";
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

// False when the update was refused or failed.
bool Update(xmp_test::MemoryIO* file, XMP_FileFormat format, const std::string& label) {
  try {
    XMPFiles files;
    if (!files.Open(file, nullptr, format, OpenForUpdate)) return false;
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

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, size_t size) {
  if (!kFilesStarted || size == 0) return 0;
  // The first byte picks the format, and a label that fits an old packet or one that does not.
  const bool asf = (data[0] & 1) != 0;
  const std::string label = (data[0] & 2) != 0 ? std::string(3000, 'L') : "label";
  const XMP_FileFormat format = asf ? kXMP_WMAVFile : kXMP_FLVFile;
  const std::string bytes = (asf ? kASFSignature : kFLVSignature) +
                            std::string(reinterpret_cast<const char*>(data + 1), size - 1);

  xmp_test::MemoryIO read(bytes);
  Label(&read, format);

  xmp_test::MemoryIO file(bytes);
  if (!Update(&file, format, label)) return 0;
  if (Label(&file, format) != label) __builtin_trap();  // the packet written cannot be found
  return 0;
}
