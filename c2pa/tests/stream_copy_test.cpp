// Copies between two files are made by the kernel; the streams' positions must follow as if the
// bytes had been read and written, and a source that ends early fails as a read would.
#include <gtest/gtest.h>

#include <stop_token>
#include <utility>
#include <vector>

#include "c2pa/stream.hpp"
#include "c2pa/utils/work_stop.hpp"
#include "support/temp_dir.hpp"

namespace c2pa {
namespace {

// The i / 251 term shifts the sequence every 251 bytes, so it does not repeat every 256 as i * 7
// alone would: byte 0 is 0 and byte 256 is 1 (1792 + 1, cut to eight bits). Bytes copied from a
// wrong offset then show.
std::vector<std::uint8_t> pattern(std::size_t n) {
  std::vector<std::uint8_t> bytes(n);
  for (std::size_t i = 0; i < n; ++i) bytes[i] = static_cast<std::uint8_t>(i * 7 + i / 251);
  return bytes;
}

TEST(StreamCopy, FileToFileKeepsPositionsAndFailsOnAnEarlyEnd) {
  pryv_test::TempDir dir;
  const auto data = pattern(3'000'000);
  {
    auto out = FileStream::create_new(dir / "source");
    ASSERT_TRUE(out.has_value());
    ASSERT_TRUE(out->write_all(data));
  }
  auto from = FileStream::open(dir / "source");
  auto to = FileStream::create_new(dir / "dest");
  ASSERT_TRUE(from.has_value() && to.has_value());
  // Four bytes in front keep the two positions apart: the source goes from 1,000 to 2,001,000
  // while the destination goes from 4 to 2,000,004.
  ASSERT_TRUE(to->write_all(std::vector<std::uint8_t>{'h', 'e', 'a', 'd'}));
  ASSERT_TRUE(from->seek(1000, Stream::Whence::Start));
  ASSERT_TRUE(copy_bytes(*from, *to, 2'000'000));
  EXPECT_EQ(from->position().value(), 2'001'000u);
  EXPECT_EQ(to->position().value(), 2'000'004u);
  std::vector<std::uint8_t> next(3);
  ASSERT_TRUE(from->read_exact(next));
  EXPECT_EQ(next, std::vector<std::uint8_t>(data.begin() + 2'001'000, data.begin() + 2'001'003));

  // The source now stands at 2,001,003, so 998,997 bytes are left and the request is 1,003 too
  // many.
  auto short_copy = copy_bytes(*from, *to, 1'000'000);
  ASSERT_FALSE(short_copy.has_value());
  // A one-byte read fails here only at the end of the source, so the failed copy must also have
  // used up what was left.
  std::vector<std::uint8_t> beyond(1);
  EXPECT_EQ(short_copy.error().fmt(), from->read_exact(beyond).error().fmt());

  auto written = FileStream::open(dir / "dest");
  ASSERT_TRUE(written.has_value());
  auto bytes = written->read_to_end();
  ASSERT_TRUE(bytes.has_value());
  // At least, not exactly: the failed copy may have added bytes after the first 2,000,004 before
  // it met the end.
  ASSERT_GE(bytes->size(), 2'000'004u);
  EXPECT_TRUE(std::equal(data.begin() + 1000, data.begin() + 2'001'000, bytes->begin() + 4));

  // A copy whose work is asked to stop ends at its next piece.
  std::stop_source asked;
  asked.request_stop();
  const utils::WorkStopScope stopping(asked.get_token());
  // Back at the start the 1,000 bytes are there to copy, so the end of the source cannot be what
  // makes this copy fail.
  ASSERT_TRUE(from->seek(0, Stream::Whence::Start));
  auto stopped = copy_bytes(*from, *to, 1000);
  ASSERT_FALSE(stopped.has_value());
  EXPECT_EQ(stopped.error().fmt(), utils::work_stopped().fmt());
}

// A sparse file: `size` bytes, holding data only at the offsets given.
void write_sparse(const std::filesystem::path& path, std::uint64_t size,
                  const std::vector<std::pair<std::uint64_t, std::vector<std::uint8_t>>>& data) {
  auto file = FileStream::create_new(path);
  ASSERT_TRUE(file.has_value());
  for (const auto& [at, bytes] : data) {
    ASSERT_TRUE(file->seek(static_cast<std::int64_t>(at), Stream::Whence::Start));
    ASSERT_TRUE(file->write_all(bytes));
  }
  // Writing past the end leaves a hole before the data; the hole after the last piece comes from
  // this call, which moves the end out to `size`.
  ASSERT_TRUE(file->truncate(size));
}

TEST(StreamCopy, HolesStayHolesWhereTheCopyIsAppendedAndAreZerosWhereItOverwrites) {
  constexpr std::uint64_t kSize = std::uint64_t{256} << 20;
  const auto head = pattern(5000);
  const auto middle = pattern(70'000);
  const std::vector<std::pair<std::uint64_t, std::vector<std::uint8_t>>> data = {
      {0, head}, {std::uint64_t{100} << 20, middle}};
  for (const auto& root : pryv_test::sparse_test_roots()) {
    SCOPED_TRACE(root.string());
    pryv_test::TempDir dir(root);
    write_sparse(dir / "source", kSize, data);
    if (pryv_test::allocated_bytes(dir / "source") > (std::uint64_t{4} << 20)) {
      continue;  // a file system that keeps no holes
    }
    auto from = FileStream::open(dir / "source");
    auto to = FileStream::create_new(dir / "copy");
    ASSERT_TRUE(from.has_value() && to.has_value());
    ASSERT_TRUE(to->write_all(std::vector<std::uint8_t>{'h', 'e', 'a', 'd'}));
    ASSERT_TRUE(copy_bytes(*from, *to, kSize));
    EXPECT_EQ(to->position().value(), kSize + 4);
    to = FileStream::open(dir / "copy");
    ASSERT_TRUE(to.has_value());
    // The source ends in a hole, from 70,000 bytes past 100 MiB up to 256 MiB, so the copy must
    // extend the file to its full length even where it has no data to write.
    EXPECT_EQ(to->length().value(), kSize + 4);
    EXPECT_LT(pryv_test::allocated_bytes(dir / "copy"), std::uint64_t{4} << 20);
    for (const auto& [at, bytes] : data) {
      std::vector<std::uint8_t> read(bytes.size() + 2);  // with a byte of hole on each side
      // Source offset `at` lies at `at` + 4 in the copy, so starting at `at` + 3 takes in the byte
      // before it: the 'd' of the header for the first piece, a zero of the hole for the second.
      ASSERT_TRUE(to->read_exact_at(at + 3, read));
      EXPECT_EQ(read.front(), at == 0 ? 'd' : 0) << at;
      EXPECT_TRUE(std::equal(bytes.begin(), bytes.end(), read.begin() + 1)) << at;
      EXPECT_EQ(read.back(), 0) << at;
    }

    // Over bytes a file already has, the source's holes are written as the zeros they are.
    const std::vector<std::uint8_t> old(8192, 0xFF);
    auto over = FileStream::create_new(dir / "over");
    ASSERT_TRUE(over.has_value() && over->write_all(old));
    ASSERT_TRUE(over->seek(0, Stream::Whence::Start));
    // The last 8,192 bytes of the source lie wholly in its closing hole, so a copy that merely
    // skipped them would leave 0xFF behind.
    ASSERT_TRUE(from->seek(static_cast<std::int64_t>(kSize - old.size()), Stream::Whence::Start));
    ASSERT_TRUE(copy_bytes(*from, *over, old.size()));
    std::vector<std::uint8_t> written(old.size());
    ASSERT_TRUE(over->read_exact_at(0, written));
    EXPECT_EQ(written, std::vector<std::uint8_t>(old.size(), 0));
  }
}

}  // namespace
TEST(StreamReadAt, FilesAndMemoryReadTheSameBytesAndEndTheSameWay) {
  pryv_test::TempDir dir;
  const auto data = pattern(10'000);
  {
    auto out = FileStream::create_new(dir / "source");
    ASSERT_TRUE(out.has_value());
    ASSERT_TRUE(out->write_all(data));
  }
  auto file = FileStream::open(dir / "source");
  ASSERT_TRUE(file.has_value());
  MemoryStream memory(data);
  struct Case {
    const char* name;
    std::uint64_t offset;
    std::size_t size;
    bool fits;
  };
  // The edges of the range: no bytes at 10,000 is a valid read, while 8 bytes at 9,995 would reach
  // 10,003 and must fail, though 5 of them exist.
  const Case kCases[] = {
      {"the start", 0, 8, true},         {"the middle", 4'321, 100, true},
      {"up to the end", 9'992, 8, true}, {"nothing at the end", 10'000, 0, true},
      {"past the end", 9'995, 8, false}, {"far past the end", 1'000'000, 1, false},
  };
  for (Stream* stream : {static_cast<Stream*>(&*file), static_cast<Stream*>(&memory)}) {
    for (const auto& c : kCases) {
      SCOPED_TRACE(c.name);
      std::vector<std::uint8_t> bytes(c.size);
      auto r = stream->read_exact_at(c.offset, bytes);
      ASSERT_EQ(r.has_value(), c.fits);
      if (c.fits) {
        EXPECT_TRUE(std::equal(bytes.begin(), bytes.end(),
                               data.begin() + static_cast<std::ptrdiff_t>(c.offset)));
      } else {
        EXPECT_EQ(r.error().fmt(), "failed to fill whole buffer");
      }
    }
  }
}

// A name read from JSON may hold a NUL ("\u0000"); the system would read it up to there and open
// the file of that shorter name.
TEST(FileStreamOpen, ANameHoldingANulOpensNothing) {
  pryv_test::TempDir dir;
  // The file of the shorter name has to exist: were it missing, an open cut short at the NUL would
  // find nothing and fail as well.
  ASSERT_TRUE(FileStream::create_new(dir / "store").has_value());
  // The explicit length of 6 keeps the NUL; built from the literal alone, the string would end
  // there and be empty.
  const std::filesystem::path named = (dir / "store").native() + std::string("\0.c2pa", 6);
  auto opened = FileStream::open(named);
  ASSERT_FALSE(opened.has_value());
  EXPECT_EQ(opened.error().fmt(), "file name contained an unexpected NUL byte");
  auto read = read_regular_file(named, 1024);
  ASSERT_FALSE(read.has_value());
  EXPECT_EQ(read.error().fmt(), "file name contained an unexpected NUL byte");
}

}  // namespace c2pa
