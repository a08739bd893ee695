// zlib streams for the tests' fixtures, built and read by zlib itself: window bits 15 for a zlib
// stream, 31 for gzip, -15 for raw deflate.
#pragma once

#include <zlib.h>

#include <string>

namespace xmp_test {

// One whole stream of the data; a gzip stream carries the header given (may be null).
inline std::string Compressed(const std::string& data, int windowBits,
                              gz_header* header = nullptr) {
  z_stream stream{};
  deflateInit2(&stream, Z_DEFAULT_COMPRESSION, Z_DEFLATED, windowBits, 8, Z_DEFAULT_STRATEGY);
  if (header != nullptr) deflateSetHeader(&stream, header);
  std::string out(deflateBound(&stream, data.size()) + 64, '\0');
  stream.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data.data()));
  stream.avail_in = static_cast<uInt>(data.size());
  stream.next_out = reinterpret_cast<Bytef*>(out.data());
  stream.avail_out = static_cast<uInt>(out.size());
  deflate(&stream, Z_FINISH);
  out.resize(stream.total_out);
  deflateEnd(&stream);
  return out;
}

// A compression bomb: one whole stream of the text followed by zeros, size bytes in all, made
// without ever holding them. A quarter of a gigabyte takes about a quarter of a megabyte.
inline std::string Bomb(unsigned long long size, int windowBits, const std::string& text = "") {
  z_stream stream{};
  deflateInit2(&stream, Z_BEST_COMPRESSION, Z_DEFLATED, windowBits, 9, Z_DEFAULT_STRATEGY);
  const std::string zeros(1 << 20, '\0');
  std::string out;
  char buffer[64 * 1024];
  const auto feed = [&](const char* data, size_t length, int flush) {
    stream.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data));
    stream.avail_in = static_cast<uInt>(length);
    do {
      stream.next_out = reinterpret_cast<Bytef*>(buffer);
      stream.avail_out = sizeof(buffer);
      deflate(&stream, flush);
      out.append(buffer, sizeof(buffer) - stream.avail_out);
    } while (stream.avail_out == 0);
  };
  feed(text.data(), text.size(), Z_NO_FLUSH);
  for (unsigned long long left = size - text.size(); left > 0;) {
    const size_t piece = left < zeros.size() ? static_cast<size_t>(left) : zeros.size();
    feed(zeros.data(), piece, Z_NO_FLUSH);
    left -= piece;
  }
  feed(nullptr, 0, Z_FINISH);
  deflateEnd(&stream);
  return out;
}

// What the stream inflates to, or "not a whole stream"; a gzip stream's header fields go to
// header (may be null).
inline std::string Inflated(const std::string& data, int windowBits, gz_header* header = nullptr) {
  z_stream stream{};
  inflateInit2(&stream, windowBits);
  if (header != nullptr) inflateGetHeader(&stream, header);
  stream.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data.data()));
  stream.avail_in = static_cast<uInt>(data.size());
  std::string out;
  int err = Z_OK;
  while (err == Z_OK) {
    char buffer[64 * 1024];
    stream.next_out = reinterpret_cast<Bytef*>(buffer);
    stream.avail_out = sizeof(buffer);
    err = inflate(&stream, Z_NO_FLUSH);
    out.append(buffer, sizeof(buffer) - stream.avail_out);
  }
  inflateEnd(&stream);
  return err == Z_STREAM_END ? out : "not a whole stream";
}

}  // namespace xmp_test
