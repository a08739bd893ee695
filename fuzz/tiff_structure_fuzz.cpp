// TIFF reading and the rewrite that carries a file's directories, on arbitrary bytes.
#include <cstddef>
#include <cstdint>

#include "asset_handlers/tiff_io.hpp"

// Runs both readers for their side effects alone, then parses the directories, rewrites them with
// an added store entry and looks that entry up in the output.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace c2pa;
  std::vector<std::uint8_t> bytes(data, data + size);
  MemoryStream source(bytes);
  tiff_io::TiffHandler handler;
  (void)handler.read_pryv_store_from(source);
  (void)handler.read_xmp(source);
  auto structure = tiff_io::tiff_structure(source);
  if (!structure) return 0;
  MemoryStream output;
  auto rewriter = tiff_io::TiffRewriter::create(structure->layout, output);
  if (!rewriter) return 0;
  std::vector<std::uint8_t> store(40, 0x5A);
  // TIFF type 7 values take one byte each, so the count is the store's length; 40 bytes exceed an
  // entry's inline 4 or 8.
  rewriter->extra_entries[tiff_io::kC2paTag] = {tiff_io::kC2paTag, 7, store.size(), store};
  if (tiff_io::write_tiff_with_entries(*rewriter, *structure, source)) {
    (void)tiff_io::find_c2pa_ifd_entry(output);
  }
  return 0;
}
