#include "asset_handlers/png_io.hpp"

#include <zlib.h>

#include <algorithm>
#include <array>
#include <iterator>
#include <optional>
#include <string_view>

#include "c2pa/endian.hpp"
#include "c2pa/utf8.hpp"
#include "utils/temp_file.hpp"

namespace c2pa::png_io {

namespace {

constexpr std::uint8_t kSignature[] = {0x89, 'P', 'N', 'G', 0x0D, 0x0A, 0x1A, 0x0A};
constexpr std::string_view kStoreChunk = "caBX";
// Readers everywhere know an XMP chunk by this keyword; chunks written under the product's own
// keyword by earlier builds are read as well.
constexpr std::string_view kXmpKeyword = "XML:com.adobe.xmp";
constexpr std::string_view kOwnXmpKeyword = "XML:com.quelt.xmp";
static_assert(kXmpKeyword.size() == kOwnXmpKeyword.size());
// The fixed bytes of an iTXt chunk around its two variable texts: keyword, its NUL,
// compression flag and method, and the NULs after the language tag and translated keyword.
constexpr std::uint64_t kItxtFixed = kXmpKeyword.size() + 5;
constexpr std::uint32_t kMaxChunkLength = 0x7FFFFFFF;

Error png_error(std::string text) { return Error(Error::Kind::InvalidAsset, std::move(text)); }

bool is_type(const PngChunk& chunk, std::string_view type) {
  return std::equal(type.begin(), type.end(), chunk.type.begin(),
                    [](char a, std::uint8_t b) { return static_cast<std::uint8_t>(a) == b; });
}

std::vector<std::uint8_t> encode_chunk(std::string_view type, std::span<const std::uint8_t> data) {
  std::vector<std::uint8_t> out;
  out.reserve(data.size() + 12);
  endian::append_be<std::uint32_t>(out, static_cast<std::uint32_t>(data.size()));
  out.insert(out.end(), type.begin(), type.end());
  out.insert(out.end(), data.begin(), data.end());
  uLong crc = crc32(0L, Z_NULL, 0);
  crc = crc32_z(crc, out.data() + 4, out.size() - 4);
  endian::append_be<std::uint32_t>(out, static_cast<std::uint32_t>(crc));
  return out;
}

Result<void> seek_to(Stream& stream, std::uint64_t offset) {
  auto r = stream.seek(static_cast<std::int64_t>(offset), Stream::Whence::Start);
  if (!r) return fail(std::move(r.error()));
  return {};
}

// A file's chunks as a rewrite of its store chunks finds them. A store chunk that runs past the
// end of the file cannot be cut out cleanly and is refused; a store is only added after an IHDR.
struct ChunkLayout {
  std::vector<PngChunk> chunks;
  std::uint64_t length = 0;
  std::size_t ihdr = 0;  // chunks.size() when there is none
};

Result<ChunkLayout> layout_for_rewrite(Stream& file, bool adding) {
  auto chunks = png_chunks(file);
  if (!chunks) return fail(std::move(chunks.error()));
  auto length = file.length();
  if (!length) return fail(std::move(length.error()));
  for (const auto& chunk : *chunks) {
    if (is_type(chunk, kStoreChunk) && chunk.start + chunk.file_size() > *length) {
      return fail(png_error("PNG out of range"));
    }
  }
  auto ihdr = std::ranges::find_if(*chunks, [](const PngChunk& c) { return is_type(c, "IHDR"); });
  if (adding && (ihdr == chunks->end() || ihdr->start + ihdr->file_size() > *length)) {
    return fail(Error::Kind::EmbeddingError);
  }
  const auto at = static_cast<std::size_t>(ihdr - chunks->begin());
  return ChunkLayout{std::move(*chunks), *length, at};
}

// Rewrites the file in bounded pieces with every store chunk taken out, so it never carries two,
// and `added` (a whole chunk) right after IHDR.
Result<void> rewrite_store_chunks(const std::filesystem::path& path,
                                  std::optional<std::span<const std::uint8_t>> added) {
  // Opened for writing, as the rewrite will need, so that a file the caller may not change is
  // refused here; the operating system's reason is not kept.
  auto file = FileStream::open(path, FileStream::Mode::ReadWrite);
  if (!file) return fail(Error::Kind::EmbeddingError);
  auto layout = layout_for_rewrite(*file, added.has_value());
  if (!layout) return fail(std::move(layout.error()));

  auto out = utils::ReplacementFile::create_beside(path);
  if (!out) return fail(std::move(out.error()));
  std::uint64_t copied = 0;
  auto copy_to = [&](std::uint64_t end) -> Result<void> {
    if (auto r = seek_to(*file, copied); !r) return r;
    if (auto r = copy_bytes(*file, out->stream(), end - copied); !r) return r;
    copied = end;
    return {};
  };
  for (std::size_t i = 0; i < layout->chunks.size(); ++i) {
    const PngChunk& chunk = layout->chunks[i];
    const std::uint64_t end = chunk.start + chunk.file_size();
    if (is_type(chunk, kStoreChunk)) {
      if (auto r = copy_to(chunk.start); !r) return r;
      copied = end;
    } else if (added && i == layout->ihdr) {
      if (auto r = copy_to(end); !r) return r;
      if (auto r = out->stream().write_all(*added); !r) return r;
    }
  }
  if (auto r = copy_to(layout->length); !r) return r;
  return out->commit();
}

// The store's range and the ranges before and after it, in the order callers expect.
std::vector<ObjectLocation> locations_around(std::uint64_t store_start, std::uint64_t store_size,
                                             std::uint64_t file_length) {
  const std::uint64_t end = store_start + store_size;
  return {{store_start, store_size, ObjectKind::ManifestStore},
          {0, store_start, ObjectKind::Other},
          {end, file_length - end, ObjectKind::Other}};
}

// The text of one iTXt chunk when it is the uncompressed XMP chunk.
std::optional<std::string> xmp_text(Stream& stream, const PngChunk& chunk) {
  if (!seek_to(stream, chunk.start + 8)) return std::nullopt;
  auto keyword = read_png_keyword(stream, chunk.length);
  if (!keyword || (*keyword != kXmpKeyword && *keyword != kOwnXmpKeyword)) return std::nullopt;
  std::uint8_t flags[2];
  if (!stream.read_exact(flags)) return std::nullopt;
  auto language = read_png_keyword(stream, chunk.length);
  if (!language) return std::nullopt;
  auto translated = read_png_keyword(stream, chunk.length);
  if (!translated) return std::nullopt;
  std::uint64_t used = kItxtFixed + language->size() + translated->size();
  if (chunk.length < used) return std::nullopt;
  // The declared length is only believed as far as the file goes.
  auto length = stream.length();
  if (!length || chunk.start + 8 + chunk.length > *length) return std::nullopt;
  std::vector<std::uint8_t> text(chunk.length - used);
  if (!stream.read_exact(text)) return std::nullopt;
  // Compressed text is never decoded.
  if (flags[0] != 0) return std::nullopt;
  return utf8::lossy(std::string_view(reinterpret_cast<const char*>(text.data()), text.size()));
}

}  // namespace

Result<std::vector<PngChunk>> png_chunks(Stream& stream) {
  auto length = stream.seek(0, Stream::Whence::End);
  if (!length) return fail(std::move(length.error()));
  if (auto r = seek_to(stream, 0); !r) return fail(std::move(r.error()));
  std::uint8_t signature[8];
  if (!stream.read_exact(signature) ||
      !std::equal(std::begin(signature), std::end(signature), std::begin(kSignature))) {
    return fail(png_error("PNG invalid"));
  }
  std::vector<PngChunk> chunks;
  // Each header is read where it is, in one call: a picture written in small chunks has
  // thousands of them.
  std::uint64_t start = sizeof signature;
  for (;;) {
    std::uint8_t header[8];
    if (!stream.read_exact_at(start, header)) return fail(png_error("PNG out of range"));
    PngChunk chunk;
    chunk.start = start;
    chunk.length = endian::load_be<std::uint32_t>(header);
    std::copy(header + 4, header + 8, chunk.type.begin());
    std::string_view type(reinterpret_cast<const char*>(header + 4), 4);
    if (!utf8::is_valid(type)) return fail(png_error("PNG bad chunk name"));
    chunk.name = std::string(type);
    std::uint64_t end = chunk.start + chunk.file_size();
    // A chunk that claims more than the stream holds is the last one read.
    if (end > *length) {
      chunks.push_back(std::move(chunk));
      return chunks;
    }
    start = end;
    bool last = is_type(chunk, "IEND");
    chunks.push_back(std::move(chunk));
    if (last || end == *length) {
      if (last) return chunks;
      // The stream ends right after a chunk other than IEND: the next header is missing.
      return fail(png_error("PNG out of range"));
    }
  }
}

Result<std::string> read_png_keyword(Stream& stream, std::uint64_t max_length) {
  std::string bytes;
  do {
    std::uint8_t byte;
    auto n = stream.read(std::span(&byte, 1));
    if (!n) return fail(std::move(n.error()));
    if (*n == 0) {
      return fail(Error::from_io(
          IoError::custom(IoErrorKind::UnexpectedEof, "failed to fill whole buffer")));
    }
    if (byte == 0) break;
    bytes.push_back(static_cast<char>(byte));
  } while (bytes.size() < max_length);
  return utf8::lossy(bytes);
}

std::size_t count_cabx_chunks(const std::vector<PngChunk>& chunks) {
  return static_cast<std::size_t>(
      std::ranges::count_if(chunks, [](const PngChunk& c) { return is_type(c, kStoreChunk); }));
}

Result<std::vector<std::uint8_t>> PngHandler::read_pryv_store_from(Stream& stream) {
  auto chunks = png_chunks(stream);
  if (!chunks) return fail(std::move(chunks.error()));
  std::size_t stores = count_cabx_chunks(*chunks);
  if (stores > 1) return fail(Error::Kind::TooManyManifestStores);
  if (stores == 0) return fail(Error::Kind::JumbfNotFound);
  const auto& chunk =
      *std::ranges::find_if(*chunks, [](const PngChunk& c) { return is_type(c, kStoreChunk); });
  if (auto r = seek_to(stream, chunk.start + 8); !r) return fail(std::move(r.error()));
  // Reading checks the claimed length against what is there before taking it whole.
  auto length = stream.length();
  if (!length) return fail(std::move(length.error()));
  if (chunk.start + 8 + chunk.length > *length) return fail(png_error("PNG out of range"));
  std::vector<std::uint8_t> store(chunk.length);
  if (!stream.read_exact(store)) return fail(png_error("PNG out of range"));
  return store;
}

Result<void> PngHandler::save_pryv_store(const std::filesystem::path& path,
                                         std::span<const std::uint8_t> store) {
  if (store.size() > kMaxChunkLength) return fail(Error::Kind::EmbeddingError);
  const auto chunk = encode_chunk(kStoreChunk, store);
  return rewrite_store_chunks(path, chunk);
}

Result<void> PngHandler::patch_pryv_store(const std::filesystem::path& path,
                                          std::span<const std::uint8_t> store) {
  const Error mismatch(Error::Kind::InvalidAsset, "patch_pryv_store store size mismatch.");
  auto file = FileStream::open(path, FileStream::Mode::ReadWrite);
  if (!file) return fail(std::move(file.error()));
  auto chunks = png_chunks(*file);
  if (!chunks) return fail(std::move(chunks.error()));
  auto length = file->length();
  if (!length) return fail(std::move(length.error()));
  auto ihdr = std::ranges::find_if(*chunks, [](const PngChunk& c) { return is_type(c, "IHDR"); });
  if (ihdr == chunks->end() || std::next(ihdr) == chunks->end() ||
      count_cabx_chunks(*chunks) != 1 ||
      chunks->back().start + chunks->back().file_size() > *length) {
    return fail(mismatch);
  }
  const PngChunk& chunk = *std::next(ihdr);
  if (!is_type(chunk, kStoreChunk) || chunk.length != store.size()) return fail(mismatch);

  std::array<std::uint8_t, 4> crc_field;
  uLong crc = crc32(0L, Z_NULL, 0);
  crc = crc32_z(crc, chunk.type.data(), chunk.type.size());
  crc = crc32_z(crc, store.data(), store.size());
  endian::store_be<std::uint32_t>(crc_field, static_cast<std::uint32_t>(crc));
  if (auto r = seek_to(*file, chunk.start + 8); !r) return r;
  if (auto r = file->write_all(store); !r) return r;
  return file->write_all(crc_field);
}

Result<std::vector<ObjectLocation>> PngHandler::object_locations(
    const std::filesystem::path& path) {
  {
    auto file = FileStream::open(path);
    if (!file) return fail(std::move(file.error()));
    if (!read_pryv_store_from(*file)) {
      if (auto r = save_pryv_store(path, {}); !r) return fail(std::move(r.error()));
    }
  }
  auto file = FileStream::open(path);
  if (!file) return fail(Error::Kind::EmbeddingError);
  auto chunks = png_chunks(*file);
  if (!chunks) return fail(std::move(chunks.error()));
  auto store =
      std::ranges::find_if(*chunks, [](const PngChunk& c) { return is_type(c, kStoreChunk); });
  if (store == chunks->end()) return fail(Error::Kind::JumbfNotFound);
  auto size = file->length();
  if (!size) return fail(std::move(size.error()));
  if (store->start + store->file_size() > *size) return fail(png_error("PNG out of range"));
  return locations_around(store->start, store->file_size(), *size);
}

Result<PlannedLocations> PngHandler::planned_object_locations(const std::filesystem::path& path) {
  {
    auto file = FileStream::open(path);
    if (!file) return fail(std::move(file.error()));
    if (read_pryv_store_from(*file)) {
      auto found = object_locations(path);
      if (!found) return fail(std::move(found.error()));
      return PlannedLocations{std::move(*found), std::nullopt};
    }
  }
  // Where save_pryv_store would put an empty store: every store chunk gone, then one chunk right
  // after IHDR. The same opening and checks as that save, so the same files are refused.
  auto file = FileStream::open(path, FileStream::Mode::ReadWrite);
  if (!file) return fail(Error::Kind::EmbeddingError);
  auto layout = layout_for_rewrite(*file, true);
  if (!layout) return fail(std::move(layout.error()));
  const std::uint64_t placeholder = encode_chunk(kStoreChunk, {}).size();
  const PngChunk& ihdr = layout->chunks[layout->ihdr];
  std::uint64_t store_start = ihdr.start + ihdr.file_size();
  std::uint64_t length = layout->length + placeholder;
  bool inserted_only = true;
  for (const auto& chunk : layout->chunks) {
    if (!is_type(chunk, kStoreChunk)) continue;
    inserted_only = false;
    length -= chunk.file_size();
    if (chunk.start < ihdr.start) store_start -= chunk.file_size();
  }
  return PlannedLocations{locations_around(store_start, placeholder, length), length,
                          inserted_only};
}

Result<void> PngHandler::remove_pryv_store(const std::filesystem::path& path) {
  return rewrite_store_chunks(path, std::nullopt);
}

std::optional<std::string> PngHandler::read_xmp(Stream& stream) {
  auto chunks = png_chunks(stream);
  if (!chunks) return std::nullopt;
  for (const auto& chunk : *chunks) {
    if (!is_type(chunk, "iTXt")) continue;
    if (auto text = xmp_text(stream, chunk)) return text;
  }
  return std::nullopt;
}

}  // namespace c2pa::png_io
