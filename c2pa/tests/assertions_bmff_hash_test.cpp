/*
 * Exercises the hash binding for box-structured media: its CBOR form, its assertion wrapper, and
 * hashing with selected boxes left out. Small movies are assembled in memory, hashed through a
 * file, then altered in one place to see whether the digest still holds. A record must have its
 * exclusions set before a hash is generated, because they decide which bytes are covered.
 * Verification is run both on bytes and on a file, and the two agree except where the file itself
 * cannot be read.
 */
#include <gtest/gtest.h>

#include "c2pa/assertions/bmff_hash.hpp"
#include "cbor_golden.hpp"
#include "support/bmff_boxes.hpp"
#include "support/temp_dir.hpp"

namespace c2pa {
namespace {

using pryv_test::box;
using pryv_test::Bytes;
using pryv_test::cat;
using pryv_test::full;
using testing::GoldenCase;
using testing::text_item;

constexpr std::string_view kMismatch = "hash verification( Hashes do not match )";

const Bytes kC2paUuid = {0xD8, 0xFE, 0xC3, 0xD6, 0x1B, 0x0E, 0x48, 0x3C,
                         0x92, 0x97, 0x58, 0x28, 0x87, 0x7E, 0xC4, 0x81};

// Gives the bare hex of the characters without a CBOR head, so callers write the head themselves,
// such as 6A for the ten characters of "exclusions".
std::string hex_of(std::string_view text) {
  return pryv_test::hex(Bytes(text.begin(), text.end()));
}

TEST(BmffHash, WritesAndReadsBack) {
  const std::string name = text_item("name") + text_item("jumbf manifest");
  const std::string alg = text_item("alg") + text_item("sha256");
  const std::string digest = text_item("hash") + "58 20" + pryv_test::hex(Bytes(32, 0xCD));
  auto plain = BmffHash::make("jumbf manifest", "sha256");
  plain.hash = Bytes(32, 0xCD);
  auto with_merkle = BmffHash::make("n", "sha256", "https://x");
  with_merkle.hash = {1};
  // The two hash lists are encoded differently. initHash is an array of integers, where 0x1F needs
  // the two bytes 18 1F because values above 23 do not fit in the head, while each entry of hashes
  // is a byte string, here 41 AA.
  with_merkle.merkle = std::vector<MerkleMap>{{1, 2, 3, std::nullopt, {0x00, 0x1F}, {{0xAA}}}};
  const std::string merkle = "A5" + text_item("uniqueId") + "01" + text_item("localId") + "02" +
                             text_item("count") + "03" + text_item("initHash") + "82 00 18 1F" +
                             text_item("hashes") + "81 41 AA";
  const GoldenCase<BmffHash> cases[] = {
      {"no exclusions", plain, "A4 6A" + hex_of("exclusions") + "80" + alg + digest + name},
      {"merkle and url", with_merkle,
       "A6 6A" + hex_of("exclusions") + "80" + alg + text_item("hash") + "41 01" +
           text_item("merkle") + "81" + merkle + text_item("name") + text_item("n") +
           text_item("url") + text_item("https://x")},
  };
  for (const auto& c : cases) testing::expect_golden(c);

  // Unlike the outer record, which drops an absent url or merkle, an exclusion keeps all seven
  // keys and writes F6 (null) for a missing value. Both cases below therefore start with A7.
  const std::string nulls_after_data = text_item("subset") + "F6" + text_item("version") + "F6" +
                                       text_item("flags") + "F6" + text_item("exact") + "F6";
  const GoldenCase<ExclusionsMap> exclusions[] = {
      {"absent values are null",
       {.xpath = "/uuid", .data = std::vector<DataMap>{{8, kC2paUuid}}},
       "A7" + text_item("xpath") + text_item("/uuid") + text_item("length") + "F6" +
           text_item("data") + "81 A2" + text_item("offset") + "08" + text_item("value") + "50" +
           pryv_test::hex(kC2paUuid) + nulls_after_data},
      {"every value",
       {"/moov/trak/mdia/minf/stbl/stco", 20, std::nullopt, std::vector<SubsetMap>{{16, 0}}, 0,
        Bytes{0, 0, 1}, false},
       "A7" + text_item("xpath") + "78 1E" + hex_of("/moov/trak/mdia/minf/stbl/stco") +
           text_item("length") + "14" + text_item("data") + "F6" + text_item("subset") + "81 A2" +
           text_item("offset") + "10" + text_item("length") + "00" + text_item("version") + "00" +
           text_item("flags") + "43 000001" + text_item("exact") + "F4"},
  };
  for (const auto& c : exclusions) testing::expect_golden(c);
  // The Merkle map follows the dropping rule: without alg it has five entries, as in the A5 above,
  // and with it six, alg sitting between count and initHash.
  testing::expect_golden(GoldenCase<MerkleMap>{
      "alg makes six entries",
      {0, 0, 0, "sha256", {}, {}},
      "A6" + text_item("uniqueId") + "00" + text_item("localId") + "00" + text_item("count") +
          "00" + alg + text_item("initHash") + "80" + text_item("hashes") + "80"});
}

// Decodes the hex as an R and returns the error text, or an empty string on success. Each
// instantiation has the same signature, so one table can mix record types through a plain function
// pointer.
template <class R>
std::string decode_error(const std::string& hex) {
  auto read = cbor::decode_cbor_record<R>(pryv_test::unhex(hex));
  return read ? std::string() : read.error().fmt();
}

TEST(BmffHash, ReadingRefusesAndAccepts) {
  struct Case {
    const char* name;
    std::string (*decode)(const std::string&);
    std::string hex;
    std::string error;  // empty: accepted
  };
  const std::string ids = text_item("uniqueId") + "00" + text_item("localId") + "00";
  // The two 32-bit cases show that the range is checked on the value, not on the width of its
  // encoding: 4294967296 is refused, while 4294967295 is accepted even when spread over eight
  // bytes. When several required fields are absent, the error names the first one, exclusions
  // here.
  const Case cases[] = {
      {"exclusion without xpath", decode_error<ExclusionsMap>, "A1" + text_item("length") + "01",
       "missing field `xpath`"},
      {"hash without exclusions nor hash", decode_error<BmffHash>, "A0",
       "missing field `exclusions`"},
      {"initHash as a byte string", decode_error<MerkleMap>,
       "A5" + ids + text_item("count") + "00" + text_item("initHash") + "42 001F" +
           text_item("hashes") + "80",
       "invalid type: byte array, expected a sequence"},
      {"a 32-bit field past 32 bits", decode_error<SubsetMap>,
       "A2" + text_item("offset") + "1B 0000000100000000" + text_item("length") + "00",
       "invalid value: integer `4294967296`, expected u32"},
      {"a 32-bit field in an 8-byte head", decode_error<SubsetMap>,
       "A2" + text_item("offset") + "1B 00000000FFFFFFFF" + text_item("length") + "00", ""},
      {"Merkle map of a box without hashes", decode_error<BmffMerkleMap>,
       "A3" + ids + text_item("location") + "05", ""},
      {"Merkle map of a box without location", decode_error<BmffMerkleMap>,
       "A3" + ids + text_item("hashes") + "80", "missing field `location`"},
  };
  for (const auto& c : cases) EXPECT_EQ(c.decode(c.hex), c.error) << c.name;
}

TEST(BmffHash, AssertionRoundTripAndRefusals) {
  auto record = BmffHash::make("jumbf manifest", "sha256");
  record.exclusions.push_back({.xpath = "/uuid"});
  auto assertion = record.to_assertion();
  ASSERT_TRUE(assertion.has_value());
  EXPECT_EQ(assertion->label(), "c2pa.hash.bmff");
  // A record without a digest is still written, with an empty byte string.
  EXPECT_EQ(std::get<CborData>(assertion->data()).bytes, testing::written(record));
  auto back = BmffHash::from_assertion(*assertion);
  ASSERT_TRUE(back.has_value());
  EXPECT_EQ(*back, record);

  // The payload is the valid one written above, so only the version number can cause this refusal.
  auto too_new = BmffHash::from_assertion(
      Assertion::make("c2pa.hash.bmff", 2, std::get<CborData>(assertion->data())));
  ASSERT_FALSE(too_new.has_value());
  EXPECT_EQ(too_new.error().fmt(),
            "could not decode assertion c2pa.hash.bmff (version 2, content type "
            "application/cbor): the assertion version is too new: expected no later than 1, "
            "found 2");
  auto binary = BmffHash::from_assertion(Assertion::make("c2pa.hash.bmff", 1, BinaryData{{1}}));
  ASSERT_FALSE(binary.has_value());
  EXPECT_EQ(binary.error().kind(), Error::Kind::AssertionDecoding);
}

// ftyp, the manifest store's uuid box, moov with one track, mdat.
Bytes movie(std::size_t store_size, std::uint8_t chunk_offset, std::uint8_t media) {
  Bytes uuid = cat({kC2paUuid, full(0, 0, Bytes{'m', 'a', 'n', 'i', 'f', 'e', 's', 't', 0}),
                    Bytes(8, 0), Bytes(store_size, 0x5A)});
  Bytes stco = box("stco", full(0, 0, Bytes{0, 0, 0, 1, 0, 0, 0, chunk_offset}));
  return cat({box("ftyp", Bytes{'i', 's', 'o', 'm', 0, 0, 0, 1}), box("uuid", uuid),
              box("moov", box("trak", box("mdia", box("minf", box("stbl", stco))))),
              box("mdat", Bytes(16, media))});
}

// What the save flow leaves out: the store's box, and the chunk offsets that moving the media
// rewrites.
BmffHash binding() {
  auto record = BmffHash::make("jumbf manifest", "sha256");
  // Offsets count from the start of the box, header included. The identifier is matched at 8,
  // right after size and type, so a uuid box with other content would not be selected. In stco,
  // size, type, version with flags, and entry count take 4 bytes each, which puts the first chunk
  // offset at 16; a subset length of 0 reaches to the end of the box.
  record.exclusions = {
      {.xpath = "/uuid", .data = std::vector<DataMap>{{8, kC2paUuid}}},
      {.xpath = "/moov/trak/mdia/minf/stbl/stco", .subset = std::vector<SubsetMap>{{16, 0}}},
  };
  return record;
}

// Gives each test its own temporary directory. Writing again under the same name replaces the
// earlier movie, so tests that need two files at once pass distinct names.
class BmffHashOverAsset : public ::testing::Test {
 protected:
  std::filesystem::path write(const Bytes& bytes, std::string_view name = "movie.mp4") {
    auto path = dir_ / name;
    pryv_test::write_bytes(path, std::string(bytes.begin(), bytes.end()));
    return path;
  }

  pryv_test::TempDir dir_;
};

TEST_F(BmffHashOverAsset, GeneratedHashesVerifyOutsideTheSelectedBoxes) {
  auto record = binding();
  auto path = write(movie(10, 0x40, 0xAA));
  ASSERT_TRUE(record.gen_hash(path).has_value());
  EXPECT_EQ(record.hash.size(), 32u);
  EXPECT_EQ(record.path, path.string());

  struct Case {
    const char* name;
    Bytes asset;
    bool ok;
  };
  Bytes count_changed = movie(10, 0x40, 0xAA);
  // The stco entry count sits before the excluded subset.
  auto stco = std::ranges::search(count_changed, Bytes{'s', 't', 'c', 'o'});
  // The match begins at the box type, so the index skips 4 bytes of type and 4 of version and
  // flags, then lands on the last byte of the entry count: 4 + 4 + 3 = 11. The count goes from 1
  // to 2 while the box keeps its size.
  stco.begin()[11] = 2;
  // The larger store moves the media by 490 bytes and still verifies, so the position of the
  // hashed bytes does not enter the digest.
  const Case cases[] = {
      {"the same file", movie(10, 0x40, 0xAA), true},
      {"a larger manifest store", movie(500, 0x40, 0xAA), true},
      {"new chunk offsets", movie(10, 0x99, 0xAA), true},
      {"another entry count", count_changed, false},
      {"other media", movie(10, 0x40, 0xAB), false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(record.verify_hash(c.asset).has_value(), c.ok);
    // The altered movie goes to a second file while record.path still names the first. The failing
    // cases therefore also show that the file passed in is the one read.
    auto on_disk = record.verify_asset_hash(write(c.asset, "other.mp4"));
    EXPECT_EQ(on_disk.has_value(), c.ok);
    if (!c.ok) {
      EXPECT_EQ(on_disk.error().fmt(), kMismatch);
    }
  }
}

TEST_F(BmffHashOverAsset, VerifiedWithItsOwnAlgorithmFirst) {
  auto path = write(movie(10, 0x40, 0xAA));
  auto record = binding();
  record.alg = "sha512";
  ASSERT_TRUE(record.gen_hash(path).has_value());
  EXPECT_EQ(record.hash.size(), 64u);
  // The claim's algorithm does not override the record's own.
  EXPECT_TRUE(record.verify_asset_hash(path, "sha256").has_value());
  EXPECT_TRUE(record.verify_hash(movie(10, 0x40, 0xAA), "sha256").has_value());
  // With its own name gone, the record depends on the caller's: the 64-byte digest verifies when
  // sha512 is given and fails when no name is.
  record.alg.reset();
  EXPECT_TRUE(record.verify_asset_hash(path, "sha512").has_value());
  EXPECT_FALSE(record.verify_asset_hash(path).has_value());
}

TEST_F(BmffHashOverAsset, FailuresAndTheirTexts) {
  auto good = write(movie(10, 0x40, 0xAA));
  // Three trailing bytes are too few for a box header, which makes the whole box tree unreadable.
  auto broken = write(cat({movie(10, 0x40, 0xAA), Bytes{1, 2, 3}}), "broken.mp4");
  auto missing = dir_ / "missing.mp4";
  auto remote = binding();
  remote.url = "https://example.com/movie.mp4";
  auto subset_past_end = binding();
  // The mdat box starts at byte 131 of a 155-byte movie, so this range would end at 131 + 8 + 1000
  // = 1139.
  subset_past_end.exclusions.push_back(
      {.xpath = "/mdat", .subset = std::vector<SubsetMap>{{8, 1000}}});

  const std::string bad_bmff = "asset could not be parsed: Bad BMFF";
  const std::string no_file = "No such file or directory (os error 2)";
  struct Case {
    const char* name;
    BmffHash record;
    std::filesystem::path asset;
    std::string gen;           // empty: generates
    std::string verify_file;   // empty: verifies
    std::string verify_bytes;  // empty: verifies
  };
  // A remote url stops generation but not verification. Parse and file errors keep their own text
  // in both directions, whereas a range past the end is a bad parameter when generating and a
  // plain mismatch when verifying.
  const Case cases[] = {
      {"remote asset", remote, good, "bad parameter: asset hash is remote, not yet supported", "",
       ""},
      {"missing file", binding(), missing, no_file, no_file, ""},
      {"malformed box tree", binding(), broken, bad_bmff, bad_bmff, bad_bmff},
      {"subset past the end of the file", subset_past_end, good,
       "bad parameter: The exclusion range exceed the data length", std::string(kMismatch),
       std::string(kMismatch)},
  };
  // A real digest of the good movie is needed so that the remote and missing-file records can pass
  // the checks expected to succeed.
  auto good_hash = binding().gen_hash_from_file(good);
  ASSERT_TRUE(good_hash.has_value());
  const Bytes good_bytes = movie(10, 0x40, 0xAA);
  const Bytes broken_bytes = cat({good_bytes, Bytes{1, 2, 3}});
  auto text = [](const Result<void>& r) { return r ? std::string() : r.error().fmt(); };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    BmffHash record = c.record;
    EXPECT_EQ(text(record.gen_hash(c.asset)), c.gen);
    EXPECT_EQ(record, c.record);  // a failed generation changes nothing
    record.hash = *good_hash;
    EXPECT_EQ(text(record.verify_asset_hash(c.asset)), c.verify_file);
    // The in-memory check never touches the path, so the missing file is paired with the good
    // bytes and verifies.
    const Bytes& bytes = c.asset == broken ? broken_bytes : good_bytes;
    EXPECT_EQ(text(record.verify_hash(bytes)), c.verify_bytes);
  }
}

}  // namespace
}  // namespace c2pa
