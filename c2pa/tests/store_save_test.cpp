#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <cstdlib>
#include <functional>
#include <future>
#include <thread>

#include "asset_fixtures.hpp"
#include "c2pa/assertions/data_hash.hpp"
#include "c2pa/asset_handler.hpp"
#include "c2pa/jumbf/labels.hpp"
#include "c2pa/manifest.hpp"
#include "c2pa/store.hpp"
#include "crypto/cose_validator.hpp"
#include "support/cose_sign1_builder.hpp"
#include "support/temp_dir.hpp"
#include "support/test_pki.hpp"

namespace c2pa {
namespace {

using pryv_test::Bytes;
using test::read_file;
using test::write_file;
using Kind = ClaimPlacement::Kind;

constexpr std::string_view kRemoteUrl = "https://manifests.example.invalid/m/1";

// What the signer double answers: the claim it was given and the reserve it reports now.
using SignFunction = std::function<Result<Bytes>(const Bytes& claim, std::size_t reserve)>;

// A remote signer in the process. It answers on a thread of its own, as a network client would,
// and can report a different reserve on each call.
class SignerDouble final : public AsyncClaimSigner {
 public:
  SignerDouble(std::vector<std::size_t> reserves, SignFunction sign)
      : reserves_(std::move(reserves)), sign_(std::move(sign)) {}

  // The signature is made for the reserve that the next call will report.
  std::future<Result<Bytes>> request_remote_signature(
      std::span<const std::uint8_t> claim_bytes) const override {
    claims.emplace_back(claim_bytes.begin(), claim_bytes.end());
    return std::async(std::launch::async, sign_, claims.back(), reserve_at(calls_));
  }

  std::uint64_t reserved_signature_size() const override { return reserve_at(calls_++); }

  mutable std::vector<Bytes> claims;

 private:
  std::size_t reserve_at(std::size_t call) const {
    return reserves_[std::min(call, reserves_.size() - 1)];
  }

  std::vector<std::size_t> reserves_;
  SignFunction sign_;
  mutable std::size_t calls_ = 0;
};

Manifest new_manifest(ClaimPlacement placement) {
  Manifest manifest("pryv-test/1.0");
  manifest.add_json_assertion(
      "stds.exif", {{"@context", {{"exif", "http://ns.adobe.com/exif/"}}}, {"exif:Make", "Quelt"}});
  switch (placement.kind) {
    case Kind::Embedded:
      break;
    case Kind::SideCarOnly:
      manifest.set_side_car_placement();
      break;
    case Kind::RemoteUrl:
      manifest.set_remote_url_placement(*placement.url);
      break;
    case Kind::EmbeddedAndRemoteUrl:
      manifest.set_embedded_and_remote_url_placement(*placement.url);
      break;
  }
  return manifest;
}

std::filesystem::path side_car(const std::filesystem::path& asset) {
  return std::filesystem::path(asset).replace_extension("c2pa");
}

// Every assertion box of the claim digests to the hash its reference records.
void expect_hashed_uris_match(const Claim& claim) {
  ASSERT_FALSE(claim.assertions.empty());
  for (const auto& reference : claim.assertions) {
    SCOPED_TRACE(reference.url);
    const std::string label = jumbf::last_uri_segment(reference.url);
    auto entry = std::ranges::find(claim.claim_assertions, label, &ClaimAssertion::box_label);
    ASSERT_NE(entry, claim.claim_assertions.end());
    EXPECT_EQ(entry->hash, reference.hash);
  }
}

// The one data hash of the claim, which must match the asset.
void expect_data_hash_matches(const Claim& claim, const std::filesystem::path& asset) {
  auto bindings = claim.hard_binding_assertions();
  ASSERT_EQ(bindings.size(), 1u);
  auto data_hash = DataHash::from_assertion(bindings.front()->assertion);
  ASSERT_TRUE(data_hash) << data_hash.error().fmt();
  EXPECT_EQ(data_hash->name, "jumbf manifest");
  auto verified = data_hash->verify_asset_hash(asset);
  EXPECT_TRUE(verified) << verified.error().fmt();
}

class SaveWithRemoteSigner : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    pki_ = std::make_unique<pryv_test::TestPki>();
    signer_ = std::make_unique<pryv_test::Identity>(pki_->issue({}));
    natural_size_ = pryv_test::claim_signature(*pki_, *signer_, pryv_test::CoseAlg::Es256, Bytes{1})
                        .encode()
                        .size();
  }
  static void TearDownTestSuite() {
    signer_.reset();
    pki_.reset();
  }

  // The save's temporary folder goes into a folder of the test's own, which must be empty
  // whenever a save has completed.
  void SetUp() override {
    if (const char* old = std::getenv("TMPDIR")) old_tmpdir_ = old;
    ::setenv("TMPDIR", tmp_.path().c_str(), 1);
  }
  void TearDown() override {
    if (old_tmpdir_) {
      ::setenv("TMPDIR", old_tmpdir_->c_str(), 1);
    } else {
      ::unsetenv("TMPDIR");
    }
  }

  // A reserve with room for a signature and a pad entry whose length head does not change.
  static std::size_t reserve() { return natural_size_ + 128; }

  // A COSE_Sign1 by the test signer over the claim, padded to exactly `size` bytes as a signing
  // service pads it to the box it reserved.
  static Result<Bytes> cose_of_size(const Bytes& claim, std::size_t size) {
    auto parts = pryv_test::claim_signature(*pki_, *signer_, pryv_test::CoseAlg::Es256, claim);
    for (std::size_t n = 0;; ++n) {
      auto padded = parts;
      padded.unprotected.emplace_back(pryv_test::cbor_text("pad"),
                                      pryv_test::cbor_bytes(Bytes(n, 0)));
      Bytes encoded = padded.encode();
      if (encoded.size() == size) return encoded;
      if (encoded.size() > size) return fail(Error::other("no padding fits"));
    }
  }
  static Result<Bytes> sign_to_reserve(const Bytes& claim, std::size_t reserve) {
    return cose_of_size(claim, reserve);
  }

  bool temp_folder_is_empty() const { return pryv_test::files_in(tmp_.path()).empty(); }

  pryv_test::TempDir tmp_;
  pryv_test::TempDir dir_;
  std::optional<std::string> old_tmpdir_;

  static inline std::unique_ptr<pryv_test::TestPki> pki_;
  static inline std::unique_ptr<pryv_test::Identity> signer_;
  static inline std::size_t natural_size_ = 0;
};

TEST_F(SaveWithRemoteSigner, EveryPlacementReadsBackSignedAndBound) {
  struct Case {
    const char* name;
    const char* file;
    Bytes (*asset)();
    ClaimPlacement placement;
  };
  const Case kCases[] = {
      {"JPEG, embedded", "embedded.jpg", test::tiny_jpeg, {Kind::Embedded}},
      {"JPEG, side-car only", "side.jpg", test::tiny_jpeg, {Kind::SideCarOnly}},
      {"JPEG, remote URL",
       "remote.jpg",
       test::tiny_jpeg,
       {Kind::RemoteUrl, std::string(kRemoteUrl)}},
      {"JPEG, embedded and remote URL",
       "both.jpg",
       test::tiny_jpeg,
       {Kind::EmbeddedAndRemoteUrl, std::string(kRemoteUrl)}},
      {"PNG, embedded", "embedded.png", test::tiny_png, {Kind::Embedded}},
      {"PNG, side-car only", "side.png", test::tiny_png, {Kind::SideCarOnly}},
      {"PNG, remote URL", "remote.png", test::tiny_png, {Kind::RemoteUrl, std::string(kRemoteUrl)}},
      {"PNG, embedded and remote URL",
       "both.png",
       test::tiny_png,
       {Kind::EmbeddedAndRemoteUrl, std::string(kRemoteUrl)}},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    const auto source = dir_ / (std::string("source-") + c.file);
    const auto destination = dir_ / c.file;
    write_file(source, c.asset());
    Manifest manifest = new_manifest(c.placement);
    SignerDouble signer({reserve()}, sign_to_reserve);

    auto signed_bytes = manifest.embed_via_remote_signer(source, destination, signer);
    ASSERT_TRUE(signed_bytes) << signed_bytes.error().fmt();
    EXPECT_TRUE(temp_folder_is_empty());

    const bool in_asset =
        c.placement.kind == Kind::Embedded || c.placement.kind == Kind::EmbeddedAndRemoteUrl;
    const bool beside = c.placement.kind != Kind::Embedded;
    auto embedded = load_pryv_store_from_file(destination);
    if (in_asset) {
      ASSERT_TRUE(embedded) << embedded.error().fmt();
      EXPECT_EQ(*embedded, *signed_bytes);
    } else {
      ASSERT_FALSE(embedded);
      EXPECT_EQ(embedded.error().kind(), Error::Kind::JumbfNotFound);
    }
    EXPECT_EQ(std::filesystem::exists(side_car(destination)), beside);
    if (beside) {
      EXPECT_EQ(read_file(side_car(destination)), *signed_bytes);
    }

    StatusLog log(true);
    auto store = Store::from_jumbf(*signed_bytes, log);
    ASSERT_TRUE(store) << store.error().fmt();
    ASSERT_EQ(store->claims().size(), 1u);
    const Claim& claim = *store->active_claim();
    expect_hashed_uris_match(claim);
    expect_data_hash_matches(claim, destination);
    ASSERT_EQ(signer.claims.size(), 1u);
    EXPECT_EQ(*claim.cbor_bytes(), signer.claims.front());
    StatusLog signature_log(false);
    auto check =
        crypto::verify_cose(claim.signature_bytes, signer.claims.front(), {}, false, signature_log);
    ASSERT_TRUE(check) << check.error().fmt();
    EXPECT_TRUE(check->validated);
  }
}

TEST_F(SaveWithRemoteSigner, FailuresLeaveTheDestinationAsItWas) {
  const std::size_t r = reserve();
  struct Case {
    const char* name;
    std::vector<std::size_t> reserves;
    SignFunction sign;
    const char* source;
    std::filesystem::path destination;
    std::string error;
  };
  const Case kCases[] = {
      {"a signature one byte short",
       {r},
       [](const Bytes& claim, std::size_t size) { return cose_of_size(claim, size - 1); },
       "source.jpg",
       "dest.jpg",
       "COSE Signature too big for JUMBF box"},
      {"a signature one byte long",
       {r},
       [](const Bytes& claim, std::size_t size) { return cose_of_size(claim, size + 1); },
       "source.jpg",
       "dest.jpg",
       "COSE Signature too big for JUMBF box"},
      {"the signer fails",
       {r},
       [](const Bytes&, std::size_t) -> Result<Bytes> {
         return fail(Error::other("signing service unavailable"));
       },
       "source.jpg",
       "dest.jpg",
       "signing service unavailable"},
      {"a reserve that grows after the store was written",
       {r, r + 1},
       sign_to_reserve,
       "source.jpg",
       "dest.jpg",
       "could not create valid JUMBF for claim"},
      {"a source of a type without a handler",
       {r},
       sign_to_reserve,
       "source.gif",
       "dest.jpg",
       "type is unsupported"},
      {"a destination without a file name",
       {r},
       sign_to_reserve,
       "source.jpg",
       "dest/",
       "bad parameter: invalid destination path"},
  };
  // Not a picture: the save never reads the destination, it only replaces it.
  const Bytes original = test::text_bytes("the destination as it was");
  int index = 0;
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    const auto dir = dir_ / std::to_string(index++);
    std::filesystem::create_directory(dir);
    write_file(dir / c.source, test::tiny_jpeg());
    write_file(dir / "dest.jpg", original);
    auto store = new_manifest({Kind::SideCarOnly}).into_store();
    ASSERT_TRUE(store) << store.error().fmt();
    SignerDouble signer(c.reserves, c.sign);

    auto result = store->save_with_remote_signer(dir / c.source, signer, dir / c.destination);
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error().fmt(), c.error);
    EXPECT_EQ(read_file(dir / "dest.jpg"), original);
    EXPECT_EQ(pryv_test::files_in(dir).size(), 2u);
    EXPECT_TRUE(temp_folder_is_empty());
  }
}

// The placeholder's bytes may stand elsewhere in the store, here inside an assertion written
// before the signature box; the signature goes where the writer put the placeholder.
TEST_F(SaveWithRemoteSigner, SignatureGoesWhereTheWriterPutThePlaceholder) {
  constexpr std::size_t kReserve = 10;
  constexpr std::string_view kLabel = "pryv:urn:uuid:placeholder-twin";
  const Bytes placeholder = Store::placeholder_signature(Claim::with_label("g", kLabel), kReserve);
  ASSERT_EQ(placeholder.size(), 47u);
  Manifest manifest("pryv-test/1.0");
  manifest.set_label(std::string(kLabel));
  manifest.add_json_assertion("org.example.note",
                              std::string(placeholder.begin(), placeholder.end()));
  auto store = manifest.into_store();
  ASSERT_TRUE(store) << store.error().fmt();
  write_file(dir_ / "a.jpg", test::tiny_jpeg());
  const Bytes signature(placeholder.size(), 'S');
  SignerDouble signer({kReserve},
                      [&](const Bytes&, std::size_t) -> Result<Bytes> { return signature; });

  auto signed_bytes = store->save_with_remote_signer(dir_ / "a.jpg", signer, dir_ / "a.jpg");
  ASSERT_TRUE(signed_bytes) << signed_bytes.error().fmt();
  EXPECT_EQ(std::ranges::search(*signed_bytes, placeholder).size(), placeholder.size());
  StatusLog log(true);
  auto read = Store::from_jumbf(*signed_bytes, log);
  ASSERT_TRUE(read) << read.error().fmt();
  EXPECT_EQ(read->active_claim()->signature_bytes, signature);
  expect_hashed_uris_match(*read->active_claim());
  expect_data_hash_matches(*read->active_claim(), dir_ / "a.jpg");
}

// With the temporary folder on another file system the moves become copies; nothing of the
// working copy stays behind.
TEST_F(SaveWithRemoteSigner, TemporaryFolderOnAnotherFileSystem) {
  struct stat shm;
  struct stat here;
  if (::stat("/dev/shm", &shm) != 0 || ::stat(dir_.path().c_str(), &here) != 0 ||
      shm.st_dev == here.st_dev) {
    GTEST_SKIP() << "no second file system at /dev/shm";
  }
  const std::string other = "/dev/shm/pryv-save-XXXXXX";
  std::string folder = other;
  ASSERT_NE(::mkdtemp(folder.data()), nullptr);
  ::setenv("TMPDIR", folder.c_str(), 1);
  write_file(dir_ / "a.png", test::tiny_png());
  Manifest manifest = new_manifest({Kind::EmbeddedAndRemoteUrl, std::string(kRemoteUrl)});
  SignerDouble signer({reserve()}, sign_to_reserve);

  auto signed_bytes = manifest.embed_via_remote_signer(dir_ / "a.png", dir_ / "a.png", signer);
  const bool emptied = pryv_test::files_in(folder).empty();
  std::filesystem::remove_all(folder);
  ASSERT_TRUE(signed_bytes) << signed_bytes.error().fmt();
  EXPECT_TRUE(emptied);
  EXPECT_EQ(*load_pryv_store_from_file(dir_ / "a.png"), *signed_bytes);
  EXPECT_EQ(read_file(dir_ / "a.c2pa"), *signed_bytes);
}

}  // namespace
}  // namespace c2pa
