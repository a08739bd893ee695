// The PNG chunk walk over arbitrary chunk bytes behind the signature: the reading scan that stops
// at IEND, then an open for update, a new packet and the close that writes it. Only XMP_Error may
// leave the engine, and a file that was written must hold exactly one XMP chunk.
#include <cstddef>
#include <cstdint>
#include <string>

#include "XMPFiles/FormatSupport/PNG_Support.hpp"
#include "XMPFiles/XMPFiles.hpp"
#include "label_update.hpp"
#include "memory_io.hpp"
#include "xmpcore/TXMPMeta.hpp"
#include "xmpcore/XMP_Error.hpp"

namespace {

const bool kFilesStarted = XMPFiles::InitializeFiles(kXMPFiles_SkipLocalText);

const std::string kSignature(reinterpret_cast<const char*>(PNG_Support::kSignature),
                             sizeof(PNG_Support::kSignature));

void ScanToIEND(const std::string& bytes) {
  xmp_test::MemoryIO file(bytes);
  std::string packet;
  XMP_Int64 offset = 0;
  try {
    PNG_Support::OpenPNG(&file, &packet, &offset, true);
  } catch (const XMP_Error&) {
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, size_t size) {
  if (!kFilesStarted || size == 0) return 0;
  // The first byte picks a label that fits an old packet or one that forces a rewrite.
  const bool longLabel = (data[0] & 1) != 0;
  const std::string bytes =
      kSignature + std::string(reinterpret_cast<const char*>(data + 1), size - 1);

  ScanToIEND(bytes);

  xmp_test::MemoryIO file(bytes);
  if (!fuzz_support::UpdateLabel(&file, kXMP_PNGFile,
                                 longLabel ? std::string(3000, 'L') : "label")) {
    return 0;
  }
  PNG_Support::ChunkState state;
  try {
    PNG_Support::ListChunks(&file, &state);
  } catch (const XMP_Error&) {
    __builtin_trap();  // the file written no longer walks
  }
  size_t xmpChunks = 0;
  for (const PNG_Support::ChunkData& chunk : state.chunks) xmpChunks += chunk.xmp ? 1 : 0;
  if (xmpChunks != 1) __builtin_trap();
  return 0;
}
