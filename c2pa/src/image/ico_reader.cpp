// ICO containers: the largest picture of the directory, and of those the deepest, decoded as the
// PNG or the bitmap it is.
#include <array>
#include <cstring>

#include "image.hpp"

namespace c2pa::image {

namespace {

constexpr std::uint8_t kPngSignature[] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1a, '\n'};
constexpr ImageFormat kIco = ImageFormat::Ico;

}  // namespace

Result<Decoded> decode_ico(Source& source, std::uint32_t max_side) {
  constexpr std::size_t kDirectory = 6;
  constexpr std::size_t kEntry = 16;
  SourceReader in(source, kIco);
  std::array<std::uint8_t, kDirectory> directory{};
  if (auto read = in.read(directory); !read) return fail(std::move(read.error()));
  const std::uint16_t type = le16(directory, 2);
  const std::uint16_t count = le16(directory, 4);
  // The first field must be zero, the type 1 for icons or 2 for cursors; a count of zero would
  // leave no entry to choose.
  if (le16(directory, 0) != 0 || (type != 1 && type != 2) || count == 0) {
    return fail(decoding_error(kIco, "invalid icon directory"));
  }

  // The largest picture, and of those the deepest.
  std::array<std::uint8_t, kEntry> best{};
  std::uint64_t best_rank = 0;
  for (std::size_t i = 0; i < count; ++i) {
    std::array<std::uint8_t, kEntry> entry{};
    // Every declared entry must be readable: a directory cut short fails even when an earlier
    // entry was usable.
    if (auto read = in.read(entry); !read) return fail(std::move(read.error()));
    // A side is stored in one byte, so 0 stands for 256.
    std::uint64_t width = entry[0] == 0 ? 256 : entry[0];
    std::uint64_t height = entry[1] == 0 ? 256 : entry[1];
    // Area sits above the low 16 bits, so the field at byte 6 only settles equal areas: 48x48 with
    // 8 there outranks 32x32 with 32. At 256x256 the shifted area is 2^32, hence 64 bits.
    std::uint64_t rank = (width * height << 16) | le16(entry, 6);
    // On equal rank the earlier entry stays.
    if (i == 0 || rank > best_rank) {
      best_rank = rank;
      best = entry;
    }
  }
  const std::uint32_t size = le32(best, 8);
  const std::uint32_t offset = le32(best, 12);
  // Testing the offset first keeps the subtraction from wrapping, and no sum of the two can
  // overflow.
  if (offset > source.size() || size > source.size() - offset) return fail(end_of_file(kIco));
  SubSource picture(source, offset, size);
  std::array<std::uint8_t, sizeof kPngSignature> signature{};
  if (size >= signature.size()) {
    if (auto read = picture.read_exact_at(0, signature, kIco); !read) {
      return fail(std::move(read.error()));
    }
    if (std::memcmp(signature.data(), kPngSignature, sizeof kPngSignature) == 0) {
      return decode_png(picture, max_side);
    }
  }
  return decode_icon_bitmap(picture, max_side);
}

}  // namespace c2pa::image
