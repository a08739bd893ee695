// The MP3 and AVI handlers over arbitrary bytes: the first byte picks the format and the new
// label's length, the rest is the file. The file is read, updated and read again; only XMP_Error
// may leave the engine, and a file that was written must give back the label it was given.
#include <cstddef>
#include <cstdint>
#include <string>

#include "XMPFiles/HandlerTable.hpp"
#include "XMPFiles/XMPFiles.hpp"
#include "label_update.hpp"
#include "memory_io.hpp"
#include "xmpcore/TXMPMeta.hpp"
#include "xmpcore/XMP_Error.hpp"

namespace {

const bool kFilesStarted = XMPFiles::InitializeFiles(kXMPFiles_SkipLocalText);

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, size_t size) {
  if (!kFilesStarted || size == 0) return 0;
  const XMP_FileFormat format = (data[0] & 1) != 0 ? kXMP_AVIFile : kXMP_MP3File;
  const std::string label = (data[0] & 2) != 0 ? std::string(3000, 'L') : "label";
  xmp_test::MemoryIO file(std::string(reinterpret_cast<const char*>(data + 1), size - 1));
  fuzz_support::LabelOf(&file, format, fuzz_support::Reach::kHandler);
  if (!fuzz_support::UpdateLabel(&file, format, label, fuzz_support::Reach::kHandler)) return 0;
  if (fuzz_support::LabelOf(&file, format, fuzz_support::Reach::kHandler) != label)
    __builtin_trap();  // what was written does not read back
  return 0;
}
