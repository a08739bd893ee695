/*
 * Moves a whole compressed stream between an XMP_IO and memory in pieces of up to 64 KB. Both
 * functions initialise a z_stream, hand its cleanup to a unique_ptr with a zlib deleter, and loop
 * on a lambda that runs one zlib step and stores its output. The lambda leaves zlib's answer in
 * err, which the loops test to go on, stop or fail.
 */
#include "XMPFiles/FormatSupport/Zlib_Support.hpp"

#include <algorithm>
#include <memory>
#include <vector>

#include "xmpcore/XMP_Error.hpp"

#define XMP_ENFORCE_FILE "external/mosslane/XMPFiles/source/FormatSupport/Zlib_Support"

namespace Zlib_Support {

namespace {

constexpr XMP_Uns32 kBufferSize = 64 * 1024;

// Releases what zlib allocated for the stream; the z_stream itself is a local variable and must
// not be deleted.
struct InflateEnder {
  void operator()(z_stream* stream) const { inflateEnd(stream); }
};
struct DeflateEnder {
  void operator()(z_stream* stream) const { deflateEnd(stream); }
};

}  // namespace

void InflateFileToMemory(XMP_IO* file, int windowBits, XMP_Uns64 maxOutput, std::string* out,
                         gz_header* header) {
  z_stream stream{};
  int err = inflateInit2(&stream, windowBits);
  XMP_Enforce(err == Z_OK);
  std::unique_ptr<z_stream, InflateEnder> ender(&stream);
  if (header != nullptr) {
    err = inflateGetHeader(&stream, header);
    XMP_Enforce(err == Z_OK);
  }

  std::vector<Bytef> input(kBufferSize);
  std::vector<Bytef> output(kBufferSize);
  const XMP_Uns64 startSize = out->size();
  // The limit is a total string size, so content already in out is not charged to the stream: with
  // 100 bytes present and maxOutput 1000, the limit is 1100.
  const XMP_Uns64 limit = startSize + std::min(maxOutput, kMaxInflatedSize);
  const auto inflateSome = [&] {
    stream.next_out = output.data();
    stream.avail_out = kBufferSize;
    err = inflate(&stream, Z_NO_FLUSH);
    const XMP_Uns32 produced = kBufferSize - stream.avail_out;
    // The string never grows past limit, so this unsigned subtraction cannot wrap.
    XMP_Enforce(produced <= limit - out->size());
    // The string's own growth, and even its reserve, may double past the limit; a fresh string
    // gets just the room it asks for.
    if (out->size() + produced > out->capacity()) {
      std::string grown;
      grown.reserve(static_cast<size_t>(std::min<XMP_Uns64>(
          std::max<XMP_Uns64>(2 * out->capacity(), out->size() + produced), limit)));
      grown.append(*out);
      out->swap(grown);
    }
    out->append(reinterpret_cast<const char*>(output.data()), produced);
  };

  const XMP_Int64 end = file->CurrentLength();
  for (XMP_Int64 at = file->Seek(0, kXMP_SeekFromCurrent); at < end && err != Z_STREAM_END;) {
    const auto want = static_cast<XMP_Uns32>(std::min<XMP_Int64>(kBufferSize, end - at));
    const XMP_Uns32 got = file->Read(input.data(), want, false);
    XMP_Enforce(got > 0);
    at += got;
    stream.next_in = input.data();
    stream.avail_in = got;
    while (stream.avail_in > 0 && err != Z_STREAM_END) {
      inflateSome();
      XMP_Enforce((err == Z_OK) || (err == Z_STREAM_END));
    }
  }
  // Output may still be pending once the input is used up. Z_BUF_ERROR means that no progress is
  // possible without more input, which is how a truncated or empty input ends.
  while (err != Z_STREAM_END && err != Z_BUF_ERROR) {
    inflateSome();
    XMP_Enforce((err == Z_OK) || (err == Z_STREAM_END) || (err == Z_BUF_ERROR));
  }
}

XMP_Uns64 DeflateMemoryToFile(std::string_view data, XMP_IO* file, int windowBits,
                              const gz_header* header) {
  z_stream stream{};
  int err =
      deflateInit2(&stream, Z_DEFAULT_COMPRESSION, Z_DEFLATED, windowBits, 8, Z_DEFAULT_STRATEGY);
  XMP_Enforce(err == Z_OK);
  std::unique_ptr<z_stream, DeflateEnder> ender(&stream);
  gz_header kept{};
  if (header != nullptr) {
    // zlib keeps the pointer it is given, so the copy must live until the header is written;
    // copying also leaves the caller's header untouched.
    kept = *header;
    kept.extra = Z_NULL;
    kept.name = Z_NULL;
    kept.comment = Z_NULL;
    err = deflateSetHeader(&stream, &kept);
    XMP_Enforce(err == Z_OK);
  }

  std::vector<Bytef> output(kBufferSize);
  XMP_Uns64 written = 0;
  const auto deflateSome = [&](int flush) {
    stream.next_out = output.data();
    stream.avail_out = kBufferSize;
    err = deflate(&stream, flush);
    file->Write(output.data(), kBufferSize - stream.avail_out);
    written += kBufferSize - stream.avail_out;
  };
  for (size_t fed = 0; fed < data.size();) {
    const auto piece = static_cast<uInt>(std::min<size_t>(kBufferSize, data.size() - fed));
    stream.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data.data() + fed));
    stream.avail_in = piece;
    fed += piece;
    while (stream.avail_in > 0) {
      deflateSome(Z_NO_FLUSH);
      XMP_Enforce(err == Z_OK);
    }
  }
  // The body runs at least once, so empty data still yields a complete stream. Z_OK means that
  // more output is waiting.
  do {
    deflateSome(Z_FINISH);
    XMP_Enforce((err == Z_OK) || (err == Z_STREAM_END));
  } while (err != Z_STREAM_END);
  return written;
}

}  // namespace Zlib_Support
