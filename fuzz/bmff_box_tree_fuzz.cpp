// The BMFF box tree, the store reader, hash exclusions and the offset adjustment of a save, on
// arbitrary bytes.
#include <cstddef>
#include <cstdint>

#include "asset_handlers/bmff_io.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace c2pa;
  using namespace c2pa::bmff_io;
  std::vector<std::uint8_t> bytes(data, data + size);
  MemoryStream stream(bytes);
  (void)BmffHandler("mp4").read_pryv_store_from(stream);
  (void)stream.seek(0, Stream::Whence::Start);
  std::vector<ExclusionsMap> exclusions = {
      {.xpath = "/uuid",
       .data = std::vector<DataMap>{{8, std::vector<std::uint8_t>(kC2paUuid.begin(),
                                                                  kC2paUuid.end())}}},
      {.xpath = "/ftyp"},
      {.xpath = "/moov/trak/mdia/minf/stbl/stco", .subset = std::vector<SubsetMap>{{16, 0}}},
      {.xpath = "/moof/traf/tfhd", .subset = std::vector<SubsetMap>{{16, 8}}},
  };
  (void)bmff_exclusion_ranges(stream, exclusions);
  (void)stream.seek(0, Stream::Whence::Start);
  auto tree = read_box_tree(stream);
  if (!tree || tree->nodes_at("/ftyp").empty()) return 0;
  // As a save does: a box inserted after ftyp, then every offset moved in the new bytes.
  const BmffNode& ftyp = tree->node(tree->nodes_at("/ftyp").front());
  std::uint64_t place = ftyp.offset + ftyp.size;
  if (place > bytes.size()) return 0;
  std::vector<std::uint8_t> moved(bytes.begin(),
                                  bytes.begin() + static_cast<std::ptrdiff_t>(place));
  write_c2pa_uuid_box(moved, std::vector<std::uint8_t>(20, 1));
  std::uint64_t added = moved.size() - place;
  moved.insert(moved.end(), bytes.begin() + static_cast<std::ptrdiff_t>(place), bytes.end());
  MemoryStream output(std::move(moved));
  (void)adjust_chunk_offsets(output, *tree, OffsetMap({{place, 0, added}}));
  return 0;
}
