/*
 * Checks mapping a byte range of an open file: ranges that start and end on or off page edges, a
 * range past the end, and pages that vanish when the file shrinks under its mapping. Each test
 * writes patterned content to a temporary file, opens it as a FileStream and maps it from that
 * stream's descriptor. The truncation test reads through run_catching_lost_pages, whose result
 * tells whether the read got through.
 */
#include "mapped_chunk.hpp"

#include <gtest/gtest.h>
#include <unistd.h>

#include <string>

#include "c2pa/stream.hpp"
#include "patterned.hpp"
#include "support/temp_dir.hpp"

namespace quelt_c2pa {
namespace {

std::string text_of(std::span<const std::uint8_t> bytes) {
  return std::string(reinterpret_cast<const char*>(bytes.data()), bytes.size());
}

TEST(MappedChunk, HoldsExactlyTheRequestedBytes) {
  struct Case {
    const char* name;
    std::uint64_t offset;
    std::size_t length;
  };
  const std::size_t kSize = 3 * 4096 + 100;
  const Case kCases[] = {
      {"whole file", 0, kSize},
      {"nothing", 5, 0},
      {"inside the first page", 1, 10},
      {"across a page edge", 4095, 2},
      {"a page-aligned page", 4096, 4096},
      {"the last byte", kSize - 1, 1},
  };
  pryv_test::TempDir dir;
  const auto content = patterned(kSize);
  pryv_test::write_bytes(dir / "f", content);
  auto file = c2pa::FileStream::open(dir / "f");
  ASSERT_TRUE(file.has_value());
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    auto chunk = MappedChunk::map(file->fd(), c.offset, c.length);
    ASSERT_TRUE(chunk.has_value()) << chunk.error().fmt();
    EXPECT_EQ(text_of(chunk->bytes()), content.substr(c.offset, c.length));
  }
}

TEST(MappedChunk, ARangePastTheEndIsAnIoError) {
  pryv_test::TempDir dir;
  pryv_test::write_bytes(dir / "f", patterned(5000));
  auto file = c2pa::FileStream::open(dir / "f");
  ASSERT_TRUE(file.has_value());
  // 4096 + 905 is 5001, one byte more than the file holds. That byte still lies in the file's last
  // page, where mmap itself would succeed, so the error has to come from comparing the range with
  // the file's size.
  auto chunk = MappedChunk::map(file->fd(), 4096, 905);
  ASSERT_FALSE(chunk.has_value());
  EXPECT_EQ(chunk.error(), c2pa::Error::Kind::IoError);
}

// A file cut short under its mapping must fail the read, not kill the process.
TEST(MappedChunk, PagesLostToATruncationAreReportedAndSurvived) {
  pryv_test::TempDir dir;
  pryv_test::write_bytes(dir / "f", patterned(3 * 4096));
  auto file = c2pa::FileStream::open(dir / "f", c2pa::FileStream::Mode::ReadWrite);
  ASSERT_TRUE(file.has_value());
  auto chunk = MappedChunk::map(file->fd(), 0, 3 * 4096);
  ASSERT_TRUE(chunk.has_value());

  struct Reader {
    std::span<const std::uint8_t> bytes;
    unsigned sum = 0;
  } reader{chunk->bytes().subspan(2 * 4096)};
  auto read_all = [](void* r) {
    auto* reader = static_cast<Reader*>(r);
    // Volatile, so that each byte is really loaded: without it the compiler may drop or merge the
    // reads that have to touch the page.
    const volatile std::uint8_t* bytes = reader->bytes.data();
    for (std::size_t i = 0; i < reader->bytes.size(); ++i) reader->sum += bytes[i];
  };
  EXPECT_TRUE(run_catching_lost_pages(read_all, &reader));

  // Leaves bytes 0 to 4095; the reader's span starts at 8192, now past the end, where a load
  // raises SIGBUS.
  ASSERT_TRUE(file->truncate(4096).has_value());
  EXPECT_FALSE(run_catching_lost_pages(read_all, &reader));
  // The page that the file still holds stays readable, guarded or not.
  reader.bytes = chunk->bytes().first(4096);
  EXPECT_TRUE(run_catching_lost_pages(read_all, &reader));
}

}  // namespace
}  // namespace quelt_c2pa
