// The ASF object walk and the FLV tag walk over arbitrary bytes behind each format's signature:
// a read, then an open for update, a new packet and the close that writes it. Only XMP_Error may
// leave the engine, and a file that was written must give the new packet back.
#include <cstddef>
#include <cstdint>
#include <string>

#include "XMPFiles/XMPFiles.hpp"
#include "label_update.hpp"
#include "memory_io.hpp"
#include "xmpcore/TXMPMeta.hpp"
#include "xmpcore/XMP_Error.hpp"

namespace {

const bool kFilesStarted = XMPFiles::InitializeFiles(kXMPFiles_SkipLocalText);

const std::string kASFSignature("\x30\x26\xB2\x75\x8E\x66\xCF\x11\xA6\xD9\x00\xAA\x00\x62\xCE\x6C",
                                16);
const std::string kFLVSignature("FLV\x01", 4);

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
  fuzz_support::LabelOf(&read, format);

  xmp_test::MemoryIO file(bytes);
  if (!fuzz_support::UpdateLabel(&file, format, label)) return 0;
  if (fuzz_support::LabelOf(&file, format) != label)
    __builtin_trap();  // the packet written cannot be found
  return 0;
}
