/*
 * Covers the hash binding that excludes plain byte ranges: its CBOR form, its assertion wrapper,
 * padding to an exact encoded size, and generating and checking digests. Unlike the box-based
 * binding, a record here must hold a hash before it can be turned into an assertion, so most tests
 * start from a helper that fills one in. Padding is measured on the encoded assertion, and the
 * asset tests compare the in-memory and on-disk checks on the same bytes. Failures are compared by
 * their full text, which makes the wording part of the expected behaviour.
 */
#include <gtest/gtest.h>

#include <numeric>

#include "c2pa/assertions/data_hash.hpp"
#include "c2pa/utils/hash_utils.hpp"
#include "cbor_golden.hpp"
#include "support/temp_dir.hpp"

namespace c2pa {
namespace {

using testing::GoldenCase;
using testing::text_item;
using Bytes = std::vector<std::uint8_t>;

constexpr std::string_view kMismatch = "hash verification( Hashes do not match )";

// Takes a byte as hex text and repeats that text, so repeat("AB", 32) spells the 32 bytes that
// follow the head 58 20.
std::string repeat(std::string_view hex_byte, std::size_t times) {
  std::string out;
  for (std::size_t i = 0; i < times; ++i) out += hex_byte;
  return out;
}

// The digest is stored as given and not computed, which lets tests use a filler or a wrong one.
// The algorithm is sha256 until a test overwrites it.
DataHash with_hash(Bytes hash) {
  DataHash record = DataHash::make("jumbf manifest", "sha256");
  record.hash = std::move(hash);
  return record;
}

TEST(DataHash, WritesAndReadsBack) {
  const std::string name_alg =
      text_item("name") + text_item("jumbf manifest") + text_item("alg") + text_item("sha256");
  const std::string digest = "58 20" + repeat("AB", 32);
  const std::string hash_pad = text_item("hash") + digest + text_item("pad") + "40";
  const std::string exclusions =
      "6A" + pryv_test::hex(Bytes{'e', 'x', 'c', 'l', 'u', 's', 'i', 'o', 'n', 's'});
  auto one_exclusion = with_hash(Bytes(32, 0xAB));
  one_exclusion.add_exclusion(2, 100);
  auto far_exclusion = with_hash(Bytes(32, 0xAB));
  // This start is 2 to the power of 32, one more than a four-byte integer can hold, so it is
  // written with the eight-byte head 1B.
  far_exclusion.add_exclusion(4294967296, 0);
  auto empty_list = with_hash(Bytes(32, 0xAB));
  // Engages the optional with an empty vector. That differs from leaving it unset: the empty list
  // is written as 80, while an unset one has no key and lowers the map from five entries to four.
  empty_list.exclusions.emplace();
  DataHash everything = with_hash({0x01});
  everything.pad = {0, 0};
  // pad is written even when empty, as 40 in the cases above, but pad2 and url appear only once
  // set. This record has no exclusion list, so it comes to six entries.
  everything.pad2 = Bytes{0};
  everything.url = "https://example.com/a";
  const GoldenCase<DataHash> cases[] = {
      {"one exclusion", one_exclusion,
       "A5" + exclusions + "81 A2" + text_item("start") + "02" + text_item("length") + "18 64" +
           name_alg + hash_pad},
      {"a start past 32 bits", far_exclusion,
       "A5" + exclusions + "81 A2" + text_item("start") + "1B 0000000100000000" +
           text_item("length") + "00" + name_alg + hash_pad},
      {"an empty exclusion list is written", empty_list,
       "A5" + exclusions + "80" + name_alg + hash_pad},
      {"no exclusion list, no key", with_hash(Bytes(32, 0xAB)), "A4" + name_alg + hash_pad},
      {"pad2 and url", everything,
       "A6" + name_alg + text_item("hash") + "41 01" + text_item("pad") + "42 0000" +
           text_item("pad2") + "41 00" + text_item("url") + text_item("https://example.com/a")},
  };
  for (const auto& c : cases) testing::expect_golden(c);
}

TEST(DataHash, ReadingRefusesAndAccepts) {
  struct Case {
    const char* name;
    std::string hex;
    std::string error;  // empty: accepted
  };
  const std::string hash = text_item("hash") + "41 01";
  const std::string pad = text_item("pad") + "40";
  // The url case puts CBOR tag 32 in front of the text, and the reader accepts it. In the stray
  // byte case the record takes 1 + 7 + 5 = 13 bytes, so the 14 in the message counts the extra
  // byte as well.
  const Case cases[] = {
      {"hash without pad", "A1" + hash, "missing field `pad`"},
      {"neither hash nor pad", "A0", "missing field `hash`"},
      {"url behind the URI tag", "A3" + hash + pad + text_item("url") + "D8 20" + text_item("u"),
       ""},
      {"a stray byte after the record", "A2" + hash + pad + "00", "trailing data at offset 14"},
      {"an exclusion without length",
       "A3" + hash + pad + "6A" +
           pryv_test::hex(Bytes{'e', 'x', 'c', 'l', 'u', 's', 'i', 'o', 'n', 's'}) + "81 A1" +
           text_item("start") + "00",
       "missing field `length`"},
  };
  for (const auto& c : cases) {
    auto read = cbor::decode_cbor_record<DataHash>(pryv_test::unhex(c.hex));
    if (c.error.empty()) {
      EXPECT_TRUE(read.has_value()) << c.name << ": " << read.error().fmt();
    } else {
      ASSERT_FALSE(read.has_value()) << c.name;
      EXPECT_EQ(read.error().fmt(), c.error) << c.name;
    }
  }
}

TEST(DataHash, AssertionRoundTripAndRefusals) {
  auto record = with_hash(Bytes(32, 7));
  record.add_exclusion(10, 20);
  auto assertion = record.to_assertion();
  ASSERT_TRUE(assertion.has_value());
  EXPECT_EQ(assertion->label(), "c2pa.hash.data");
  EXPECT_EQ(assertion->version(), 1u);
  EXPECT_EQ(assertion->content_type(), "application/cbor");
  auto back = DataHash::from_assertion(*assertion);
  ASSERT_TRUE(back.has_value()) << back.error().fmt();
  EXPECT_EQ(*back, record);

  // A valid payload, reused so that the two version cases can fail on nothing but the version.
  const auto data = std::get<CborData>(assertion->data());
  struct Case {
    const char* name;
    Assertion assertion;
    std::string error;
  };
  const std::string prefix = "could not decode assertion ";
  const Case cases[] = {
      {"version 0 in the label",
       Assertion::from_data("c2pa.hash.data.v0", "application/cbor", data),
       prefix + "c2pa.hash.data.v0 (version 0, content type application/cbor): the assertion "
                "version is too new: expected no later than 1, found 0"},
      {"version 2", Assertion::make("c2pa.hash.data", 2, data),
       prefix + "c2pa.hash.data (version 2, content type application/cbor): the assertion "
                "version is too new: expected no later than 1, found 2"},
      {"JSON data", Assertion::make_json("c2pa.hash.data", std::nullopt, "{}"),
       prefix + "c2pa.hash.data (version (no version), content type application/json): the "
                "assertion had an unexpected data type: expected cbor, found json"},
      {"CBOR that is no data hash", Assertion::make("c2pa.hash.data", 1, CborData{{0xA0}}),
       prefix + "c2pa.hash.data (version 1, content type application/cbor): missing field `hash`"},
  };
  for (const auto& c : cases) {
    auto read = DataHash::from_assertion(c.assertion);
    ASSERT_FALSE(read.has_value()) << c.name;
    EXPECT_EQ(read.error().kind(), Error::Kind::AssertionDecoding) << c.name;
    EXPECT_EQ(read.error().fmt(), c.error) << c.name;
  }

  auto unhashed = DataHash::make("jumbf manifest", "sha256").to_assertion();
  ASSERT_FALSE(unhashed.has_value());
  EXPECT_EQ(unhashed.error().fmt(), "bad parameter: no hash found, gen_hash must be called");
}

// Measures the encoded record by building the assertion, so the record must already hold a hash;
// the result is dereferenced without a check.
std::size_t data_length(const DataHash& record) {
  return std::get<CborData>(record.to_assertion()->data()).bytes.size();
}

TEST(DataHash, PadToSizeReachesEveryTarget) {
  // The head of `pad` grows by a byte at 24 and at 256 bytes, so those two steps cannot be
  // reached by `pad` alone.
  struct Case {
    std::ptrdiff_t above;  // target minus the unpadded length
    std::size_t pad;
    std::optional<std::size_t> pad2;
  };
  // For 24, pad alone jumps from 23 extra bytes to 25, so pad2 is brought in: its key takes 5
  // bytes, its head 1 and its content 12, and 18 + 6 = 24. For 257, pad gives 121 + 2 - 1 = 122
  // and pad2 gives 5 + 2 + 128 = 135. For 300, a three-byte head replaces the one-byte head of the
  // empty pad, so 298 + 2 = 300.
  const Case cases[] = {
      {0, 0, std::nullopt}, {10, 10, std::nullopt},   {23, 23, std::nullopt},
      {24, 6, 12},          {25, 24, std::nullopt},   {256, 255, std::nullopt},
      {257, 121, 128},      {300, 298, std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.above);
    auto record = with_hash(Bytes(32, 0));
    // A fifth map entry; adding pad2 makes six, which still fits a one-byte map head, so the sums
    // in the table are not disturbed.
    record.add_exclusion(0, 0);
    std::size_t target = data_length(record) + static_cast<std::size_t>(c.above);
    ASSERT_TRUE(record.pad_to_size(target).has_value());
    EXPECT_EQ(data_length(record), target);
    EXPECT_EQ(record.pad, Bytes(c.pad, 0));
    EXPECT_EQ(record.pad2, c.pad2 ? std::optional(Bytes(*c.pad2, 0)) : std::nullopt);
    // Padding must survive a round trip, since both fields are part of the record and of its
    // comparison.
    EXPECT_EQ(*DataHash::from_assertion(*record.to_assertion()), record);
  }
}

TEST(DataHash, PadToSizeFailures) {
  struct Case {
    const char* name;
    DataHash record;
    std::ptrdiff_t above;
    std::string error;
  };
  auto with_pad2 = with_hash(Bytes(32, 0));
  // An empty pad2 is already present, and 24 is a step that pad alone cannot hit, so the fallback
  // used in the previous test is not available.
  with_pad2.pad2 = Bytes{};
  const Case cases[] = {
      {"target below the current length", with_hash(Bytes(32, 0)), -1,
       "could not create valid JUMBF for claim"},
      {"a second step over the target", with_pad2, 24, "could not create valid JUMBF for claim"},
      {"no hash yet", DataHash::make("jumbf manifest", "sha256"), 10,
       "bad parameter: no hash found, gen_hash must be called"},
  };
  for (const auto& c : cases) {
    DataHash record = c.record;
    // data_length cannot be called without a hash, so the unhashed record gets an arbitrary size;
    // its error does not depend on it.
    std::size_t start = record.hash.empty() ? 100 : data_length(record);
    // The cast turns -1 into the largest size, and the unsigned addition wraps around to start -
    // 1.
    auto padded = record.pad_to_size(start + static_cast<std::size_t>(c.above));
    ASSERT_FALSE(padded.has_value()) << c.name;
    EXPECT_EQ(padded.error().fmt(), c.error) << c.name;
  }
}

// Bytes run 0, 1, 2 and so on, and repeat after 255. For the sizes used here every byte differs
// from the others, so hashing the wrong range gives another digest.
Bytes counting(std::size_t n) {
  Bytes bytes(n);
  std::iota(bytes.begin(), bytes.end(), std::uint8_t{0});
  return bytes;
}

// Computes the reference digest directly with the hashing helper. The result is dereferenced
// unchecked, so the algorithm and ranges must be valid.
Bytes digest(std::string_view alg, const Bytes& data, std::vector<Exclusion> exclusions = {}) {
  return *utils::hash_bytes_with_exclusions(alg, data, exclusions);
}

class DataHashOverAsset : public ::testing::Test {
 protected:
  void write(const Bytes& bytes) {
    pryv_test::write_bytes(path_, std::string(bytes.begin(), bytes.end()));
  }

  pryv_test::TempDir dir_;
  // Must stay below dir_: members are initialised in declaration order, and this path is built
  // from the directory.
  std::filesystem::path path_ = dir_ / "asset.bin";
};

TEST_F(DataHashOverAsset, GeneratedHashesVerifyOutsideTheirExclusions) {
  const Bytes asset = counting(100);
  struct Case {
    const char* name;
    std::optional<std::string> alg;
    std::size_t digest_size;
  };
  // An unknown name falls back to sha256, seen in the 32-byte digest, yet the record keeps the
  // name it was given.
  const Case cases[] = {
      {"sha256", "sha256", 32},
      {"sha384", "sha384", 48},
      {"sha512", "sha512", 64},
      {"no alg: sha256", std::nullopt, 32},
      {"unknown name: sha256", "md5", 32},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    DataHash record = DataHash::make("jumbf manifest", "x");
    record.alg = c.alg;
    record.add_exclusion(40, 20);
    MemoryStream stream(asset);
    ASSERT_TRUE(record.gen_hash(stream).has_value());
    EXPECT_EQ(record.hash.size(), c.digest_size);
    EXPECT_EQ(record.alg, c.alg);

    Bytes inside = asset;
    // The exclusion covers bytes 40 to 59. Index 45 lies within it, and 39 is the last byte in
    // front of it, so an off-by-one at the start would be noticed.
    inside[45] ^= 0xFF;
    Bytes outside = asset;
    outside[39] ^= 0xFF;
    EXPECT_TRUE(record.verify_hash(asset).has_value());
    EXPECT_TRUE(record.verify_hash(inside).has_value());
    auto changed = record.verify_hash(outside);
    ASSERT_FALSE(changed.has_value());
    EXPECT_EQ(changed.error().fmt(), kMismatch);

    write(inside);
    EXPECT_TRUE(record.verify_asset_hash(path_).has_value());
    write(outside);
    EXPECT_EQ(record.verify_asset_hash(path_).error().kind(), Error::Kind::HashMismatch);
  }
}

TEST_F(DataHashOverAsset, VerifiedWithItsOwnAlgorithmFirst) {
  // The record's own algorithm, then the one given (the claim's), then sha256; the same in
  // memory and on disk.
  const Bytes asset = counting(64);
  write(asset);
  struct Case {
    const char* name;
    std::optional<std::string> own;
    std::optional<std::string_view> given;
    std::string_view hashed_with;
    bool ok;
  };
  const Case cases[] = {
      {"own sha512, none given", "sha512", std::nullopt, "sha512", true},
      {"own sha512 wins over the given sha256", "sha512", "sha256", "sha512", true},
      {"own sha512 never checked as sha256", "sha512", std::nullopt, "sha256", false},
      {"no own, given sha384", std::nullopt, "sha384", "sha384", true},
      {"neither: sha256", std::nullopt, std::nullopt, "sha256", true},
      {"neither, but hashed with sha384", std::nullopt, std::nullopt, "sha384", false},
  };
  for (const auto& c : cases) {
    // The digest may come from another algorithm than the one the record names; the cases expected
    // to fail rely on that disagreement. The name has to be set after with_hash, which fills in
    // sha256.
    DataHash record = with_hash(digest(c.hashed_with, asset));
    record.alg = c.own;
    EXPECT_EQ(record.verify_hash(asset, c.given).has_value(), c.ok) << c.name;
    EXPECT_EQ(record.verify_asset_hash(path_, c.given).has_value(), c.ok) << c.name;
  }
}

TEST_F(DataHashOverAsset, FailuresAndTheirTexts) {
  const Bytes asset = counting(100);
  write(asset);
  const Bytes good = digest("sha256", asset);
  auto remote = with_hash(good);
  remote.url = "https://example.com/asset";
  auto past_end = with_hash(good);
  // The range ends at 90 + 11 = 101, one byte past the 100-byte asset.
  past_end.add_exclusion(90, 11);
  // Not only the last exclusion is checked against the end.
  auto early_past_end = with_hash(good);
  early_past_end.add_exclusion(0, 1000);
  // This later range fits the asset, so a check of the last range alone would let the first one
  // through.
  early_past_end.add_exclusion(10, 5);
  auto empty_past_end = with_hash({});
  empty_past_end.add_exclusion(90, 11);

  struct Case {
    const char* name;
    DataHash record;
    std::string gen;     // empty: generates
    std::string verify;  // empty: verifies (bytes and file)
  };
  const std::string bad_range = "bad parameter: The exclusion range exceed the data length";
  const Case cases[] = {
      {"remote asset", remote, "bad parameter: asset hash is remote, not yet supported",
       "bad parameter: asset hash is remote"},
      {"exclusion past the end", past_end, bad_range, std::string(kMismatch)},
      {"an earlier exclusion past the end", early_past_end, bad_range, std::string(kMismatch)},
      {"empty hash, exclusion past the end", empty_past_end, bad_range, std::string(kMismatch)},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    DataHash record = c.record;
    // Both checks run before generation is attempted and must give the same text. A range past the
    // end becomes a plain mismatch here, while generating names the range.
    for (auto verified : {record.verify_hash(asset), record.verify_asset_hash(path_)}) {
      ASSERT_FALSE(verified.has_value());
      EXPECT_EQ(verified.error().fmt(), c.verify);
    }
    MemoryStream stream(asset);
    auto generated = record.gen_hash(stream);
    ASSERT_FALSE(generated.has_value());
    EXPECT_EQ(generated.error().fmt(), c.gen);
    EXPECT_EQ(record, c.record);  // a failed generation changes nothing
  }

  // A file that cannot be opened is also reported as a mismatch, without the system's error text
  // that the box-based binding passes on.
  auto missing = with_hash(good).verify_asset_hash(dir_ / "missing.bin");
  ASSERT_FALSE(missing.has_value());
  EXPECT_EQ(missing.error().fmt(), kMismatch);
}

}  // namespace
}  // namespace c2pa
