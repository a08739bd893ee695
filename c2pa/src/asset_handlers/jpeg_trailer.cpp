/*
 * Finds an AXS trailer at the very end of a file and rewrites the absolute offsets in it after the
 * bytes before it have grown or shrunk. The search works backwards: the footer gives the byte
 * order and the header's recorded offset, which is translated to where the header stands now, and
 * the entries are loaded from there. One function passes the same position twice just to ask
 * whether such a trailer exists. The other must run once the file already holds its bytes at their
 * new place, and it patches the trailer there.
 */
#include "asset_handlers/jpeg_trailer.hpp"

#include <algorithm>
#include <array>
#include <limits>
#include <optional>
#include <string_view>
#include <vector>

#include "c2pa/endian.hpp"

namespace c2pa::jpeg_io {

namespace {

constexpr std::uint64_t kFooterLength = 12;
constexpr std::uint64_t kHeaderLength = 12;
constexpr std::uint64_t kEntryLength = 12;
// An entry's tag and length, four bytes each, come before its offset.
constexpr std::size_t kEntryOffsetAt = 8;

struct Trailer {
  bool big_endian = true;
  std::uint64_t header_written = 0;  // as the footer names it
  std::uint64_t header_at = 0;       // in the file as it is now
  std::uint64_t footer_at = 0;
  std::vector<std::uint8_t> entries;

  std::uint32_t load(std::span<const std::uint8_t> bytes) const {
    return big_endian ? endian::load_be<std::uint32_t>(bytes)
                      : endian::load_le<std::uint32_t>(bytes);
  }
  void store(std::span<std::uint8_t> bytes, std::uint32_t value) const {
    if (big_endian) {
      endian::store_be(bytes, value);
    } else {
      endian::store_le(bytes, value);
    }
  }
};

// The trailer at the end of `file`, whose offsets were written for its bytes from `written_at` on
// standing there, while they now stand at `now_at`; none when the file does not end in one, or
// when its header lies elsewhere than in those bytes.
Result<std::optional<Trailer>> find_trailer(Stream& file, std::uint64_t written_at,
                                            std::uint64_t now_at) {
  auto length = file.length();
  if (!length) return fail(std::move(length.error()));
  // With room for at least a header and a footer, the subtractions from the file length and from
  // footer_at below cannot wrap.
  if (*length < now_at || *length - now_at < kHeaderLength + kFooterLength) return std::nullopt;
  Trailer trailer;
  trailer.footer_at = *length - kFooterLength;
  std::array<std::uint8_t, kFooterLength> footer;
  if (auto r = file.read_exact_at(trailer.footer_at, footer); !r) return fail(std::move(r.error()));
  const std::span<const std::uint8_t> signature = std::span(footer).first(4);
  if (!std::ranges::equal(signature.first(3), std::string_view("AXS")) ||
      (footer[3] != '!' && footer[3] != '*')) {
    return std::nullopt;
  }
  trailer.big_endian = footer[3] == '!';
  trailer.header_written = trailer.load(std::span(footer).subspan(4));
  if (trailer.header_written < written_at) return std::nullopt;
  // With written_at 1000, now_at 1400 and a header recorded at 1500, the header is now at 1900.
  // The range check that follows keeps it wholly before the footer.
  trailer.header_at = trailer.header_written - written_at + now_at;
  if (trailer.header_at > trailer.footer_at - kHeaderLength) return std::nullopt;

  std::array<std::uint8_t, kHeaderLength> header;
  if (auto r = file.read_exact_at(trailer.header_at, header); !r) {
    return fail(std::move(r.error()));
  }
  if (!std::ranges::equal(std::span(header).first(4), signature)) return std::nullopt;
  const std::uint64_t count = trailer.big_endian
                                  ? endian::load_be<std::uint16_t>(std::span(header).subspan(6))
                                  : endian::load_le<std::uint16_t>(std::span(header).subspan(6));
  const std::uint64_t entries_at = trailer.header_at + kHeaderLength;
  // The count comes from the file, so it is held to the entries that fit between header and footer
  // before memory is taken for them.
  if (count > (trailer.footer_at - entries_at) / kEntryLength) return std::nullopt;
  trailer.entries.resize(static_cast<std::size_t>(count * kEntryLength));
  if (auto r = file.read_exact_at(entries_at, trailer.entries); !r) {
    return fail(std::move(r.error()));
  }
  return trailer;
}

}  // namespace

Result<bool> has_offset_trailer(Stream& file, std::uint64_t trailer_at) {
  auto trailer = find_trailer(file, trailer_at, trailer_at);
  if (!trailer) return fail(std::move(trailer.error()));
  return trailer->has_value();
}

Result<void> move_trailer_offsets(Stream& file, std::uint64_t written_at, std::uint64_t now_at) {
  if (written_at == now_at) return {};
  auto found = find_trailer(file, written_at, now_at);
  if (!found) return fail(std::move(found.error()));
  if (!*found) return {};
  Trailer& trailer = **found;
  // Offsets below written_at name bytes that did not move and stay as they are; later ones shift
  // by the same distance as the trailer. None means that the new offset no longer fits in 32 bits.
  const auto moved = [&](std::uint64_t offset) -> std::optional<std::uint32_t> {
    if (offset < written_at) return static_cast<std::uint32_t>(offset);
    const std::uint64_t now = offset - written_at + now_at;
    if (now > std::numeric_limits<std::uint32_t>::max()) return std::nullopt;
    return static_cast<std::uint32_t>(now);
  };
  // Every value is checked before any is written: the trailer moves whole or not at all.
  const auto header = moved(trailer.header_written);
  if (!header) return {};
  // The new offsets go into the copy in memory, so returning halfway leaves the file untouched.
  for (std::size_t at = kEntryOffsetAt; at < trailer.entries.size(); at += kEntryLength) {
    const std::span<std::uint8_t> field = std::span(trailer.entries).subspan(at, 4);
    const auto offset = moved(trailer.load(field));
    if (!offset) return {};
    trailer.store(field, *offset);
  }
  std::array<std::uint8_t, 4> header_field;
  trailer.store(header_field, *header);
  auto seek = [&](std::uint64_t at) -> Result<void> {
    auto r = file.seek(static_cast<std::int64_t>(at), Stream::Whence::Start);
    if (!r) return fail(std::move(r.error()));
    return {};
  };
  if (auto r = seek(trailer.header_at + kHeaderLength); !r) return r;
  if (auto r = file.write_all(trailer.entries); !r) return r;
  // The footer's first four bytes are the signature, which stays; the header's offset follows it.
  if (auto r = seek(trailer.footer_at + 4); !r) return r;
  if (auto r = file.write_all(header_field); !r) return r;
  // Leaves the stream at the end of the file.
  return seek(trailer.footer_at + kFooterLength);
}

}  // namespace c2pa::jpeg_io
