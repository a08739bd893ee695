#include "c2pa/utils/hash_utils.hpp"

#include <gtest/gtest.h>

#include <cstdio>
#include <numeric>

#include "support/hex.hpp"
#include "support/temp_dir.hpp"

namespace c2pa::utils {
namespace {

std::vector<std::uint8_t> counting(std::size_t n) {
  std::vector<std::uint8_t> bytes(n);
  std::iota(bytes.begin(), bytes.end(), std::uint8_t{0});
  return bytes;
}

std::vector<std::uint8_t> concat(std::span<const std::uint8_t> data,
                                 std::initializer_list<std::pair<std::size_t, std::size_t>> kept) {
  std::vector<std::uint8_t> out;
  for (auto [first, end] : kept) out.insert(out.end(), data.begin() + first, data.begin() + end);
  return out;
}

using pryv_test::hex;

TEST(HashWithExclusions, LeavesOutTheRangesInAscendingOrder) {
  auto data = counting(100);
  struct Case {
    const char* name;
    std::size_t size;
    std::vector<Exclusion> exclusions;
    std::initializer_list<std::pair<std::size_t, std::size_t>> kept;
  };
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
  EXPECT_EQ(hex(*hash_bytes_with_exclusions("sha-512", abc)),
            "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
}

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
    for (std::size_t chunk : {1000u, 2500u, 2499u, 4096u}) {
      auto digest = hash_file_with_exclusions(c.name, path, std::nullopt, chunk);
      ASSERT_TRUE(digest.has_value());
      EXPECT_EQ(hex(*digest), command_output(c.tool + " " + path.string())) << c.name << chunk;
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
    Result<std::uint64_t> seek(std::int64_t offset, Whence whence) override {
      return whence == Whence::End ? 100 : static_cast<std::uint64_t>(offset);
    }
    Result<std::size_t> read(std::span<std::uint8_t>) override { return std::size_t{0}; }
  } ends;
  auto short_read = hash_stream_with_exclusions("sha256", ends);
  ASSERT_FALSE(short_read.has_value());
  EXPECT_EQ(short_read.error().fmt(), "failed to fill whole buffer");
}

TEST(PlaceholderHashText, IsTheMultibaseSha256Multihash) {
  EXPECT_EQ(placeholder_hash_text({}), "mEiDjsMRCmPwcFJr79MiZb7kkJ65B5GSbk0yklZkbeFK4VQ");
  auto text = placeholder_hash_text(counting(1000));
  EXPECT_EQ(text.size(), 47u);
  EXPECT_EQ(text[0], 'm');
}

}  // namespace
}  // namespace c2pa::utils
