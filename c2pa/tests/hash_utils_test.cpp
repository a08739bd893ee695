/*
 * Checks that digests agree between bytes, streams and files for several chunk sizes, and that
 * excluded ranges drop out of them. Expected values come by a second route: the kept bytes joined
 * by hand and hashed, or the output of the command line digest tools. Later tests cover a tap,
 * which hands the whole file, excluded bytes included, to a sink during a digest pass, then the
 * threads that consume chunks, and a digest made in the background. A tap must be in scope before
 * the pass it listens to, and a work stop before the background digest it is to end.
 */
#include "c2pa/utils/hash_utils.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <cstdio>
#include <numeric>
#include <stop_token>

#include "c2pa/utils/work_stop.hpp"
#include "support/bytes.hpp"
#include "support/temp_dir.hpp"

namespace c2pa::utils {
namespace {

// Values wrap after 255, so byte 256 is 0 again and the pattern repeats every 256 bytes.
std::vector<std::uint8_t> counting(std::size_t n) {
  std::vector<std::uint8_t> bytes(n);
  std::iota(bytes.begin(), bytes.end(), std::uint8_t{0});
  return bytes;
}

// Joins half-open ranges [first, end) of data in the order given. Exclusions are written as start
// and length instead: leaving out {10, 5} drops bytes 10 to 14, so the kept ranges around it are
// {0, 10} and {15, size}. No end may pass the size of data.
std::vector<std::uint8_t> concat(std::span<const std::uint8_t> data,
                                 std::initializer_list<std::pair<std::size_t, std::size_t>> kept) {
  std::vector<std::uint8_t> out;
  for (auto [first, end] : kept) out.insert(out.end(), data.begin() + first, data.begin() + end);
  return out;
}

using pryv_test::hex_lower;

TEST(HashWithExclusions, LeavesOutTheRangesInAscendingOrder) {
  auto data = counting(100);
  struct Case {
    const char* name;
    std::size_t size;
    std::vector<Exclusion> exclusions;
    // The list doesn't own its elements. They live as long as the array of cases initialized in
    // place below; a Case copied out of that array would not keep them alive.
    std::initializer_list<std::pair<std::size_t, std::size_t>> kept;
  };
  // In the overlapping case {12, 10} covers bytes 12 to 21 and {10, 5} covers 10 to 14. Their
  // union is 10 to 21, which leaves {0, 10} and {22, 30}; bytes 12 to 14 must be dropped once, not
  // twice.
  const Case cases[] = {
      {"none", 100, {}, {{0, 100}}},
      {"overlapping, unsorted", 30, {{12, 10}, {10, 5}}, {{0, 10}, {22, 30}}},
      {"touching", 30, {{5, 5}, {10, 5}}, {{0, 5}, {15, 30}}},
      {"repeated", 30, {{5, 5}, {5, 5}}, {{0, 5}, {10, 30}}},
      {"ends at the end", 100, {{90, 10}}, {{0, 90}}},
      {"zero length changes nothing", 100, {{0, 0}, {50, 0}}, {{0, 100}}},
      {"everything", 100, {{0, 100}, {10, 5}}, {}},
      {"empty input", 0, {}, {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto input = std::span(data).first(c.size);
    auto expected = sha256(concat(input, c.kept));
    auto from_bytes = hash_bytes_with_exclusions("sha256", input, c.exclusions);
    ASSERT_TRUE(from_bytes.has_value());
    EXPECT_EQ(*from_bytes, expected);
    // A stream read in 7-byte chunks sees the same bytes.
    MemoryStream stream(std::vector<std::uint8_t>(input.begin(), input.end()));
    auto from_stream = hash_stream_with_exclusions("sha256", stream, c.exclusions, 7);
    ASSERT_TRUE(from_stream.has_value());
    EXPECT_EQ(*from_stream, expected);
  }
}

TEST(HashWithExclusions, AnyRangePastTheEndIsRefused) {
  auto data = counting(100);
  // The data ends at 100: {90, 11} reaches 101, one byte too far. In the last two cases start +
  // length wraps to 1, so a check that merely compared the sum with 100 would let them through.
  const std::vector<Exclusion> cases[] = {
      {{90, 11}},
      {{0, 1000}, {10, 5}},  // not only the exclusion with the greatest start is checked
      {{UINT64_MAX, 2}},     // start + length wraps
      {{2, UINT64_MAX}},
  };
  for (const auto& exclusions : cases) {
    auto bytes = hash_bytes_with_exclusions("sha256", data, exclusions);
    ASSERT_FALSE(bytes.has_value());
    EXPECT_EQ(bytes.error().fmt(), "bad parameter: The exclusion range exceed the data length");
    MemoryStream stream(data);
    auto streamed = hash_stream_with_exclusions("sha256", stream, exclusions);
    ASSERT_FALSE(streamed.has_value());
    EXPECT_EQ(streamed.error().kind(), Error::Kind::BadParam);
  }
}

TEST(HashWithExclusions, AlgorithmNames) {
  std::vector<std::uint8_t> abc{'a', 'b', 'c'};
  struct Case {
    std::string_view name;
    std::size_t size;
  };
  const Case cases[] = {{"sha256", 32}, {"sha384", 48},  {"sha512", 64},
                        {"SHA256", 32}, {"sha-512", 32}, {"", 32}};
  for (const auto& c : cases) {
    auto digest = hash_bytes_with_exclusions(c.name, abc);
    ASSERT_TRUE(digest.has_value());
    EXPECT_EQ(digest->size(), c.size) << c.name;
  }
  // This is the SHA-256 digest of "abc", so a name that isn't recognized falls back to SHA-256
  // instead of failing. The size of 32 alone would not show which algorithm ran.
  EXPECT_EQ(hex_lower(*hash_bytes_with_exclusions("sha-512", abc)),
            "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
}

// Gives what the command printed up to its first space, which for the digest tools is the hex
// digest before the file name. Without a space the whole output is returned, and if the pipe can't
// be opened the result is empty, so the comparison with a digest fails.
std::string command_output(const std::string& command) {
  std::string out;
  if (FILE* pipe = ::popen(command.c_str(), "r")) {
    char buf[256];
    while (std::fgets(buf, sizeof buf, pipe)) out += buf;
    ::pclose(pipe);
  }
  return out.substr(0, out.find(' '));
}

TEST(HashFile, MatchesTheCoreutilsAcrossChunkBoundaries) {
  pryv_test::TempDir dir;
  auto path = dir / "data.bin";
  auto data = counting(2500);
  pryv_test::write_bytes(path, std::string(data.begin(), data.end()));
  struct Case {
    std::string_view name;
    std::string tool;
  };
  const Case cases[] = {{"sha256", "sha256sum"}, {"sha384", "sha384sum"}, {"sha512", "sha512sum"}};
  for (const auto& c : cases) {
    // For 2,500 bytes these sizes give two full chunks and a rest of 500, exactly one chunk, a
    // last chunk of a single byte, and a chunk larger than the file.
    for (std::size_t chunk : {1000u, 2500u, 2499u, 4096u}) {
      auto digest = hash_file_with_exclusions(c.name, path, std::nullopt, chunk);
      ASSERT_TRUE(digest.has_value());
      EXPECT_EQ(hex_lower(*digest), command_output(c.tool + " " + path.string()))
          << c.name << chunk;
    }
  }
  auto missing = hash_file_with_exclusions("sha256", dir / "missing.bin");
  ASSERT_FALSE(missing.has_value());
  EXPECT_EQ(missing.error().fmt(), "No such file or directory (os error 2)");
}

TEST(HashStream, AShortStreamIsAnIoError) {
  // A stream that claims 100 bytes and delivers none.
  class Ends final : public Stream {
   public:
    // From the end the offset is ignored and 100 is reported as the length; other seeks appear to
    // succeed at the offset asked for.
    Result<std::uint64_t> seek(std::int64_t offset, Whence whence) override {
      return whence == Whence::End ? 100 : static_cast<std::uint64_t>(offset);
    }
    // Zero bytes with no error is an ordinary end of stream. The hash has to treat it as a failure
    // because the claimed length has not been reached.
    Result<std::size_t> read(std::span<std::uint8_t>) override { return std::size_t{0}; }
  } ends;
  auto short_read = hash_stream_with_exclusions("sha256", ends);
  ASSERT_FALSE(short_read.has_value());
  EXPECT_EQ(short_read.error().fmt(), "failed to fill whole buffer");
}

// Keeps what it is fed, and in how many pieces.
class Collector final : public WholeFileSink {
 public:
  std::vector<std::uint8_t> bytes;
  // Pieces are joined in the order they arrive, so comparing the result with the file checks order
  // as well as completeness.
  void update(std::span<const std::uint8_t> piece) override {
    bytes.insert(bytes.end(), piece.begin(), piece.end());
  }
};

TEST(WholeFileTap, TheHardBindingPassFeedsTheWholeFileAndHashesTheSame) {
  pryv_test::TempDir dir;
  auto path = dir / "asset.bin";
  // Large enough for two chunks of the default size, so that the sink and the digest also run
  // side by side, with excluded bytes at both ends of a chunk.
  const std::size_t kBig = kHashChunkSize + 4096;
  std::vector<std::uint8_t> data(kBig);
  // With i * 7 alone the bytes would repeat every 256. The i / 251 term stretches that to 251 *
  // 128 = 32,128 bytes (7 * 32,128 + 128 is a multiple of 256), so pieces that are swapped or fed
  // twice are more likely to show.
  for (std::size_t i = 0; i < data.size(); ++i)
    data[i] = static_cast<std::uint8_t>(i * 7 + i / 251);
  pryv_test::write_bytes(path, std::string(data.begin(), data.end()));
  struct Case {
    const char* name;
    std::vector<Exclusion> exclusions;
    std::size_t chunk;
  };
  const std::uint64_t kEdge = kHashChunkSize;
  // Few chunks each: every chunk but the last costs a thread.
  const std::size_t kSmall = kHashChunkSize / 8 + 13;
  // Exclusions hold start and length, so the store across edges runs from kSmall - 10 up to 2 *
  // kSmall + 20. Cut every kSmall bytes, the file loses the last 10 bytes of its first chunk, the
  // whole second and the first 20 of the third. The last case lists its ranges out of order and
  // crosses kEdge by 200 bytes.
  const Case kCases[] = {
      {"nothing excluded", {}, kHashChunkSize},
      {"a store inside one chunk", {{100, 50}}, kSmall},
      {"a store across chunk edges and one at the end",
       {{kSmall - 10, kSmall + 30}, {kBig - 10, 10}},
       kSmall},
      {"everything excluded", {{0, kBig}}, kBig / 2},
      {"around the default chunk edge", {{kEdge - 100, 300}, {0, 1}}, kHashChunkSize},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    // Taken before the tap exists, this is the digest that the tapped pass must reproduce.
    auto alone = hash_file_with_exclusions("sha256", path, c.exclusions, c.chunk);
    ASSERT_TRUE(alone.has_value());
    Collector sink;
    // Declared after the sink it feeds, so it is destroyed first at the end of each round.
    ScopedWholeFileTap tap(path, sink);
    auto shared = hash_file_with_exclusions("sha256", path, c.exclusions, c.chunk);
    ASSERT_TRUE(shared.has_value());
    EXPECT_EQ(*shared, *alone);
    EXPECT_TRUE(tap.fed());
    // The sink must see excluded bytes too: exclusions apply to the digest, not to what is fed.
    EXPECT_TRUE(sink.bytes == data);
    // One pass only: a later digest of the file reads on its own.
    sink.bytes.clear();
    EXPECT_EQ(hash_file_with_exclusions("sha256", path, c.exclusions, c.chunk).value(), *alone);
    EXPECT_TRUE(sink.bytes.empty());
  }
}

TEST(WholeFileTap, OtherFilesAndFailedPassesLeaveItUnfed) {
  pryv_test::TempDir dir;
  pryv_test::write_bytes(dir / "a", "abcdef");
  pryv_test::write_bytes(dir / "b", "ghijkl");
  struct Case {
    const char* name;
    std::filesystem::path tapped;
    std::filesystem::path hashed;
    std::vector<Exclusion> exclusions;
    bool succeeds;
  };
  // The second case asks for bytes 4 to 13 of a 6-byte file. The first shows that a pass can
  // succeed and still leave the tap unfed, because its path is not the one tapped.
  const Case kCases[] = {
      {"another file", dir / "a", dir / "b", {}, true},
      {"an exclusion past the end", dir / "a", dir / "a", {{4, 10}}, false},
      {"a folder", dir.path(), dir.path(), {}, false},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    Collector sink;
    ScopedWholeFileTap tap(c.tapped, sink);
    EXPECT_EQ(hash_file_with_exclusions("sha256", c.hashed, c.exclusions).has_value(), c.succeeds);
    EXPECT_FALSE(tap.fed());
  }
  // Taps nest: the inner one is served first, the outer one afterwards.
  Collector outer_sink, inner_sink;
  ScopedWholeFileTap outer(dir / "a", outer_sink);
  {
    // While this tap is in force the outer one stays in place beneath it. The closing brace ends
    // it, and the pass over "a" that follows reaches the outer tap.
    ScopedWholeFileTap inner(dir / "b", inner_sink);
    EXPECT_TRUE(hash_file_with_exclusions("sha256", dir / "b").has_value());
    EXPECT_TRUE(inner.fed());
  }
  EXPECT_TRUE(hash_file_with_exclusions("sha256", dir / "a").has_value());
  EXPECT_TRUE(outer.fed());
  EXPECT_EQ(std::string(outer_sink.bytes.begin(), outer_sink.bytes.end()), "abcdef");
  EXPECT_EQ(std::string(inner_sink.bytes.begin(), inner_sink.bytes.end()), "ghijkl");
}

// Counts the threads that call it: a thread counts once, and a thread that is new counts anew
// even when it takes over the id of one that ended.
class ThreadCounter {
 public:
  void touch() {
    // These are shared by all counters on a thread and remember just the last one touched, so a
    // thread must be done with one counter before it touches another. The address is not enough to
    // tell them apart, since a counter made in a later loop round can sit where an earlier one
    // did.
    thread_local const ThreadCounter* t_seen_by = nullptr;
    thread_local std::uint64_t t_generation = 0;
    if (t_seen_by != this || t_generation != generation_) {
      t_seen_by = this;
      t_generation = generation_;
      ++threads_;
    }
  }
  int threads() const { return threads_; }

 private:
  // Starts at 1 so that the 0 a new thread begins with matches no counter.
  static inline std::atomic<std::uint64_t> next_generation_{1};
  const std::uint64_t generation_ = next_generation_++;
  std::atomic<int> threads_{0};
};

TEST(ReadRangesOverlapped, ConsumesEveryChunkInOrderOnOneThreadForThePass) {
  auto data = counting(10'000);
  struct Case {
    const char* name;
    std::vector<ByteRange> ranges;
    std::size_t chunk;
    int threads;  // that consume ran on
  };
  const Case kCases[] = {
      {"one chunk, consumed by the caller", {{0, 10'000}}, 10'000, 1},
      {"many chunks", {{0, 10'000}}, 64, 1},
      {"many ranges of many chunks", {{5, 700}, {700, 701}, {2'000, 9'999}}, 100, 1},
      {"many ranges of one chunk each", {{0, 10}, {20, 30}, {40, 50}, {60, 70}}, 100, 1},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    ByteViewStream stream(data);
    // Appended to without a lock, which relies on consume calls not overlapping and on all of them
    // being over when the read returns.
    std::vector<std::uint8_t> consumed;
    std::vector<std::uint8_t> expected;
    for (const auto& r : c.ranges) expected.insert(expected.end(), &data[r.first], &data[r.end]);
    ThreadCounter counter;
    auto read =
        read_ranges_overlapped(stream, c.ranges, c.chunk, [&](std::span<const std::uint8_t> chunk) {
          counter.touch();
          EXPECT_LE(chunk.size(), c.chunk);
          consumed.insert(consumed.end(), chunk.begin(), chunk.end());
        });
    ASSERT_TRUE(read.has_value());
    EXPECT_TRUE(consumed == expected);
    EXPECT_EQ(counter.threads(), c.threads);
  }
}

TEST(WholeFileTap, ALargeFileFeedsTheSinkOnOneThreadForThePass) {
  pryv_test::TempDir dir;
  auto path = dir / "asset.bin";
  // Four full chunks and one byte more, so a sink handed to a new thread for each chunk would push
  // the count above 1.
  std::string data(4 * kHashChunkSize + 1, 'x');
  pryv_test::write_bytes(path, data);
  class CountingSink final : public WholeFileSink {
   public:
    ThreadCounter counter;
    std::size_t fed = 0;
    void update(std::span<const std::uint8_t> piece) override {
      counter.touch();
      fed += piece.size();
    }
  } sink;
  ScopedWholeFileTap tap(path, sink);
  ASSERT_TRUE(
      hash_file_with_exclusions("sha256", path, std::vector<Exclusion>{{10, 20}}).has_value());
  EXPECT_TRUE(tap.fed());
  // The 20 excluded bytes count here as well, so the total is the full file size.
  EXPECT_EQ(sink.fed, data.size());
  EXPECT_EQ(sink.counter.threads(), 1);
}

// The save starts it on a working copy, then renames a new file over that name while it runs.
TEST(BackgroundDigest, DigestsTheFileItOpenedThoughTheNameMovesOn) {
  pryv_test::TempDir dir;
  const auto path = dir / "copy.bin";
  auto data = counting(3'000'000);
  pryv_test::write_bytes(path, std::string(data.begin(), data.end()));
  // Has to run before the rename, while the path still leads to the original content.
  const std::string expected = command_output("sha384sum " + path.string());
  auto file = FileStream::open(path);
  ASSERT_TRUE(file.has_value());
  BackgroundDigest digest("sha384", std::move(*file));
  pryv_test::write_bytes(dir / "new.bin", "another file");
  // The rename points the name at another file and leaves the opened one intact. Writing to the
  // path directly would change the very file being digested.
  std::filesystem::rename(dir / "new.bin", path);
  const auto& made = digest.get();
  ASSERT_TRUE(made.has_value()) << made.error().fmt();
  EXPECT_EQ(hex_lower(*made), expected);
}

TEST(BackgroundDigest, StopsWithTheWorkThatStartedIt) {
  pryv_test::TempDir dir;
  const auto path = dir / "data.bin";
  pryv_test::write_bytes(path, std::string(4'000'000, 'x'));
  std::stop_source work;
  // Asked for before the digest is started, so the result doesn't depend on how fast the file is
  // read.
  work.request_stop();
  // The digest is not given the token; it takes the stop from this scope, which therefore has to
  // come before its construction.
  const WorkStopScope scope(work.get_token());
  auto file = FileStream::open(path);
  ASSERT_TRUE(file.has_value());
  BackgroundDigest digest("sha256", std::move(*file));
  const auto& made = digest.get();
  ASSERT_FALSE(made.has_value());
  EXPECT_EQ(made.error().fmt(), "canceled");
}

TEST(PlaceholderHashText, IsTheMultibaseSha256Multihash) {
  EXPECT_EQ(placeholder_hash_text({}), "mEiDjsMRCmPwcFJr79MiZb7kkJ65B5GSbk0yklZkbeFK4VQ");
  auto text = placeholder_hash_text(counting(1000));
  // A multihash puts 2 bytes, algorithm and length, before the 32 of the digest. Those 34 bytes
  // make 46 base64 characters without padding, and the leading 'm' brings it to 47.
  EXPECT_EQ(text.size(), 47u);
  EXPECT_EQ(text[0], 'm');
}

}  // namespace
}  // namespace c2pa::utils
