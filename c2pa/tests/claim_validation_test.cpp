/*
 * Checks which status codes Claim::verify_claim logs, in which order, and what it returns.
 * read_claim is the usual path: it shapes a claim, signs it into a store, damages the stored copy
 * if asked, and reads it back, so the verifier sees a parsed claim. Each test then compares the
 * whole ordered list of codes with the expected one. The tables differ in the kind of log they
 * pass and in whether an error must come back. The suite shares one set of keys and certificates,
 * while the asset file is written anew before each test.
 */
#include <gtest/gtest.h>

#include <functional>

#include "c2pa/assertions/bmff_hash.hpp"
#include "c2pa/assertions/data_hash.hpp"
#include "c2pa/claim.hpp"
#include "c2pa/jumbf/labels.hpp"
#include "c2pa/status_tracker.hpp"
#include "c2pa/store.hpp"
#include "support/signed_store.hpp"
#include "support/temp_dir.hpp"

namespace c2pa {
namespace {

using pryv_test::Bytes;
using pryv_test::CoseAlg;
using pryv_test::CoseSign1Parts;
using pryv_test::Identity;
using pryv_test::KeyKind;

// Fixed, so that the cases can build absolute URIs to this manifest, or to another one, before the
// claim exists.
constexpr std::string_view kLabel = "urn:uuid:7b000000-0000-4000-8000-000000000001";
constexpr std::string_view kNote = "org.test.note";

// Lists of these codes are compared as a whole, so an extra, lost or reordered entry fails a case
// just as a wrong code does.
const std::string kValidated = "claimSignature.validated";
const std::string kSignatureMismatch = "claimSignature.mismatch";
const std::string kMatch = "assertion.hashedURI.match";
const std::string kMismatch = "assertion.hashedURI.mismatch";
const std::string kDataMatch = "assertion.dataHash.match";
const std::string kDataMismatch = "assertion.dataHash.mismatch";
const std::string kUpdateInvalid = "manifest.update.invalid";

using Codes = std::vector<std::string>;
using ClaimChange = std::function<void(Claim&)>;

// The CBOR is a map with one entry: 0xA1 opens it, 0x61 announces a key of one character, and
// value is the item itself. Keep value at 23 or below, where a CBOR unsigned integer is a single
// byte. note(1) and note(2) then have the same length and differ in one byte, which is enough to
// change the hash of the box.
Assertion note(std::uint8_t value, std::optional<std::uint64_t> version = std::nullopt) {
  return Assertion::make(kNote, version, CborData{{0xA1, 0x61, 'n', value}});
}

// A failed ASSERT returns from this helper alone. The test is marked as failed, but the calling
// lambda carries on with the claim as it is.
void add(Claim& claim, Assertion assertion) {
  ASSERT_TRUE(claim.add_assertion(std::move(assertion)));
}

// Clears the stored assertions and the references to them together. Clearing claim_assertions
// alone would leave references behind, which verify as assertion.missing. It has the signature of
// a ClaimChange, so cases can pass it directly as their shape.
void drop_bindings(Claim& claim) {
  claim.claim_assertions.clear();
  claim.assertions.clear();
}

// Returns the first match in order of addition, so with two notes it is instance 0 that gets
// damaged. The throw makes a mistyped label fail the test rather than leave the claim undamaged.
// The reference points into the vector, so don't hold it while adding assertions.
ClaimAssertion& entry_of(Claim& claim, std::string_view box_label) {
  for (auto& entry : claim.claim_assertions) {
    if (entry.box_label() == box_label) return entry;
  }
  throw std::runtime_error("no assertion " + std::string(box_label));
}

class ClaimValidation : public ::testing::Test {
 protected:
  // Members are initialized in the order they are declared, so pki has to stay above the
  // identities it issues.
  struct Pki {
    pryv_test::TestPki pki;
    Identity es256 = pki.issue({});
    Identity es384 = pki.issue({.key = KeyKind::EcP384});
    Identity es512 = pki.issue({.key = KeyKind::EcP521});
    Identity rsa = pki.issue({.key = KeyKind::Rsa2048});
    Identity ed25519 = pki.issue({.key = KeyKind::Ed25519});
    // Both ends of the validity lie in the past, so this certificate is expired whenever the tests
    // run, though its key still makes correct signatures.
    Identity expired = pki.issue({.not_before = "20200101000000Z", .not_after = "20210101000000Z"});
  };
  // Built once for the suite and shared, so a test must not change an identity that later tests
  // sign with.
  static void SetUpTestSuite() { pki_ = std::make_unique<Pki>(); }
  static void TearDownTestSuite() { pki_.reset(); }

  void SetUp() override { reset_asset(); }
  // The data hash is taken over these bytes, so they must be in place before a claim is made for
  // the asset.
  void reset_asset() const { pryv_test::write_bytes(asset_, "pretend these are an image's bytes"); }

  // The default argument is evaluated at each call, so pki_ is read only once SetUpTestSuite has
  // filled it. The result keeps the address of identity: pass one that outlives the signing, as
  // the members of Pki do, and not a temporary.
  static pryv_test::Signer signer(const Identity& identity = pki_->es256,
                                  CoseAlg alg = CoseAlg::Es256) {
    return {&pki_->pki, &identity, alg, {}};
  }

  // The claim for the asset as a reader of its store sees it: shaped before signing, damaged
  // after.
  Claim read_claim(const ClaimChange& shape = {}, const ClaimChange& damage = {},
                   pryv_test::Signer how = signer()) const {
    auto claim = pryv_test::claim_for_asset(kLabel, asset_);
    if (shape) shape(claim);
    Store store;
    pryv_test::commit_signed(store, std::move(claim), how);
    // Runs on the store's own claim because the local one was moved away. The signature already
    // exists here and is not made again, so a changed assertion no longer fits the hash that was
    // signed for it.
    if (damage) damage(*store.active_claim());
    Store read = pryv_test::read_back(store);
    // Returned by value, since the active claim belongs to a store that ends with this function.
    return *read.active_claim();
  }

  static Codes codes(const StatusLog& log) {
    Codes out;
    // An entry without a code still takes its place in the list, so it cannot slip past the
    // comparison.
    for (const auto& item : log.items()) out.push_back(item.code.value_or("(none)"));
    return out;
  }

  pryv_test::TempDir dir_;
  // Uses dir_, so it must be declared after it.
  std::filesystem::path asset_ = dir_ / "asset.jpg";
  static inline std::unique_ptr<Pki> pki_;
};

// The RSA identity serves the three PS algorithms, while each EC algorithm has a key on its own
// curve.
TEST_F(ClaimValidation, EveryAlgorithmVerifies) {
  struct Case {
    CoseAlg alg;
    const Identity& signer;
  };
  const Case kCases[] = {
      {CoseAlg::Es256, pki_->es256},     {CoseAlg::Es384, pki_->es384},
      {CoseAlg::Es512, pki_->es512},     {CoseAlg::Ps256, pki_->rsa},
      {CoseAlg::Ps384, pki_->rsa},       {CoseAlg::Ps512, pki_->rsa},
      {CoseAlg::Ed25519, pki_->ed25519},
  };
  for (const auto& c : kCases) {
    const Claim claim = read_claim({}, {}, signer(c.signer, c.alg));
    StatusLog log(false);
    ASSERT_TRUE(claim.verify_claim(asset_, true, log));
    // The order follows the verification: first the signature, then the reference to the
    // assertion, then the data hash of the asset.
    EXPECT_EQ(codes(log), (Codes{kValidated, kMatch, kDataMatch}))
        << pryv_test::cose_alg_number(c.alg);
    const StatusLogEntry& signature = log.items().front();
    EXPECT_EQ(signature.label, jumbf::signature_uri(kLabel));
    EXPECT_EQ(signature.description, "claim signature valid");
    EXPECT_EQ(signature.function, "verify_internal");
    EXPECT_TRUE(log.failures().empty());
  }
}

// With a log that collects, verify_claim succeeds even when it has found failures, so the codes
// are what tells the cases apart. A finding also doesn't end the run: after a bad signature the
// assertions and the asset are still checked.
TEST_F(ClaimValidation, FindingsOnALogThatCollectsEverything) {
  const std::string note_uri = "self#jumbf=c2pa.assertions/" + std::string(kNote);
  // The URI carries this claim's own label, which is what makes the redaction count as a self
  // redaction.
  const std::string own_actions = jumbf::assertion_uri(kLabel, "c2pa.actions");
  struct Case {
    std::string name;
    ClaimChange shape;
    ClaimChange damage;
    Codes codes;
    // The description of the last entry, when it matters.
    std::string last;
    // Comes after last in the initializer, so a case that sets it must also give last. An empty
    // last means that the description is not compared.
    pryv_test::SignatureEdit edit = {};
    bool damage_asset = false;
  };
  const Case kCases[] = {
      {"intact", {}, {}, {kValidated, kMatch, kDataMatch}},
      {"the signature link in its absolute form",
       [](Claim& c) { c.signature = jumbf::signature_uri(kLabel); },
       {},
       {kValidated, kMatch, kDataMatch}},
      {"a signature link to another manifest, the signature still checked",
       [](Claim& c) { c.signature = jumbf::signature_uri("urn:uuid:another"); },
       {},
       {"claimSignature.missing", kValidated, kMatch, kDataMatch}},
      {"a signature over other bytes",
       {},
       {},
       {kSignatureMismatch, kMatch, kDataMatch},
       "",
       [](CoseSign1Parts& parts, std::span<const std::uint8_t>) {
         // The key and the algorithm are right and only the signed bytes differ, so the signature
         // is well formed and fails at the comparison alone. That logs one mismatch, where bytes
         // that don't parse log two.
         parts.sign(pki_->pki, pki_->es256, CoseAlg::Es256, Bytes{'o', 't', 'h', 'e', 'r'});
       }},
      {"a signature that is no COSE_Sign1",
       {},
       [](Claim& c) {
         // Set as damage because it has to replace the signature that the signing step put there.
         c.signature_bytes = {0x01, 0x02, 0x03};
       },
       {kSignatureMismatch, kSignatureMismatch, kMatch, kDataMatch},
       "",
       {}},
      {"a signature algorithm that is not supported",
       {},
       {},
       {"algorithm.unsupported", kSignatureMismatch, kMatch, kDataMatch},
       "",
       [](CoseSign1Parts& parts, std::span<const std::uint8_t>) {
         // Label 1 is the COSE header for the algorithm. The map replaces the whole protected
         // header, and the unsupported value gives two entries: its own code and then the
         // signature mismatch.
         parts.protected_header =
             pryv_test::cbor_map({{pryv_test::cbor_int(1), pryv_test::cbor_int(-999)}});
       }},
      {"the asset changed after signing",
       {},
       {},
       {kValidated, kMatch, kDataMismatch},
       "asset hash error, name: jumbf manifest, error: hash verification( Hashes do not match )",
       {},
       true},
      {"one changed byte in an assertion's box",
       [](Claim& c) { add(c, note(1)); },
       [](Claim& c) { entry_of(c, kNote).assertion = note(2); },
       {kValidated, kMatch, kMismatch, kDataMatch},
       ""},
      {"a reference names instance 1 and matches it, not instance 0",
       [](Claim& c) {
         // The first note becomes instance 0 and the second instance 1; the damage hits instance
         // 0. After the match for the data hash's own reference, the expected codes are therefore
         // a mismatch and a match. A lookup that ignored the instance would compare note(2) twice
         // and log two mismatches.
         add(c, note(1));
         add(c, note(3));
       },
       [](Claim& c) { entry_of(c, kNote).assertion = note(2); },
       {kValidated, kMatch, kMismatch, kMatch, kDataMatch}},
      {"a versioned assertion is referenced with its version",
       [](Claim& c) { add(c, note(1, 2)); },
       {},
       {kValidated, kMatch, kMatch, kDataMatch}},
      {"a reference without its assertion",
       [](Claim& c) { add(c, note(1)); },
       [](Claim& c) {
         // Removes the assertion but leaves its reference in the signed claim, so the signature
         // still validates and the gap shows up when the references are followed.
         std::erase_if(c.claim_assertions, [](auto& e) { return e.box_label() == kNote; });
       },
       {kValidated, kMatch, "assertion.missing", kDataMatch}},
      {"a redaction of the claim's own actions",
       [&](Claim& c) { c.redacted_assertions = {own_actions}; },
       {},
       {kValidated, "assertion.selfRedacted", "assertion.action.redacted", kMatch, kDataMatch}},
      {"an update manifest with actions and a hard binding",
       [](Claim& c) {
         // The claim keeps the data hash it was made with, so it breaks two rules for update
         // manifests. The two invalid codes come at different points: one before the references
         // are checked, the other after them and before the data hash.
         c.update_manifest = true;
         add(c, Assertion::make("c2pa.actions", std::nullopt, CborData{{0xA0}}));
       },
       {},
       {kValidated, kUpdateInvalid, kMatch, kMatch, kUpdateInvalid, kDataMatch}},
      {"an update manifest needs no hard binding",
       [](Claim& c) {
         // Without the flag, the same empty claim gives claim.hardBindings.missing, as the next
         // case shows.
         drop_bindings(c);
         c.update_manifest = true;
       },
       {},
       {kValidated}},
      {"no hard binding", drop_bindings, {}, {kValidated, "claim.hardBindings.missing"}},
      {"a data hash of a remote asset is not checked",
       [](Claim& c) {
         drop_bindings(c);
         auto remote = DataHash::make("remote", "sha256", "https://example.com/asset.jpg");
         // Three bytes can't equal a SHA-256 digest, so a check would have to log a mismatch. The
         // absence of one shows that the hash was skipped, yet it still counts as a hard binding,
         // since none is reported missing.
         remote.hash = {1, 2, 3};
         ASSERT_TRUE(c.add_data_hash(remote));
       },
       {},
       {kValidated, kMatch}},
      {"a BMFF hash before a data hash: the data hash is checked first, both with data codes",
       [this](Claim& c) {
         drop_bindings(c);
         auto bmff = BmffHash::make("bmff", "sha256");
         // Has the length of a SHA-256 digest but not the asset's value, so this binding
         // mismatches while the data hash below matches. The differing results reveal the order:
         // the match comes first although the BMFF hash was added first.
         bmff.hash = Bytes(32, 7);
         ASSERT_TRUE(c.add_bmff_hash(bmff));
         auto data = DataHash::make("data", "sha256");
         auto file = FileStream::open(asset_);
         ASSERT_TRUE(file && data.gen_hash(*file));
         ASSERT_TRUE(c.add_data_hash(data));
       },
       {},
       {kValidated, kMatch, kMatch, kDataMatch, kDataMismatch}},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    // A case with damage_asset leaves changed bytes behind, which would otherwise become the asset
    // of the next case.
    reset_asset();
    pryv_test::Signer how = signer();
    how.edit = c.edit;
    const Claim claim = read_claim(c.shape, c.damage, how);
    // Must follow read_claim, or the claim would be made for the changed bytes and match them.
    if (c.damage_asset) pryv_test::write_bytes(asset_, "these bytes were changed");
    StatusLog log(false);
    auto verified = claim.verify_claim(asset_, true, log);
    EXPECT_TRUE(verified) << verified.error().fmt_debug();
    EXPECT_EQ(codes(log), c.codes);
    if (!c.last.empty()) {
      EXPECT_EQ(log.items().back().description, c.last);
    }
  }
}

// The expected codes are the opening entries of what a collecting log gets for the same kind of
// fault, and the error returned belongs to the check that ended the run. Unparsable signature
// bytes still log two entries before verification ends.
TEST_F(ClaimValidation, ALogThatStopsEndsAtTheFirstFailure) {
  struct Case {
    std::string name;
    ClaimChange shape;
    ClaimChange damage;
    Error::Kind error;
    Codes codes;
  };
  const Case kCases[] = {
      {"a wrong signature link",
       [](Claim& c) { c.signature = "self#jumbf=c2pa.assertions"; },
       {},
       Error::Kind::ClaimMissingSignatureBox,
       {"claimSignature.missing"}},
      {"a signature that is no COSE_Sign1, ending with the signature's own error",
       {},
       [](Claim& c) { c.signature_bytes = {0x01}; },
       Error::Kind::CoseSignature,
       {kSignatureMismatch, kSignatureMismatch}},
      {"a self redaction, before the redaction of actions is looked at",
       [](Claim& c) { c.redacted_assertions = {jumbf::assertion_uri(kLabel, "c2pa.actions")}; },
       {},
       Error::Kind::ClaimSelfRedact,
       {kValidated, "assertion.selfRedacted"}},
      {"a changed assertion",
       [](Claim& c) { add(c, note(1)); },
       [](Claim& c) { entry_of(c, kNote).assertion = note(2); },
       Error::Kind::HashMismatch,
       {kValidated, kMatch, kMismatch}},
      {"no hard binding",
       drop_bindings,
       {},
       Error::Kind::ClaimMissingHardBinding,
       {kValidated, "claim.hardBindings.missing"}},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    const Claim claim = read_claim(c.shape, c.damage);
    StatusLog log(true);
    auto verified = claim.verify_claim(asset_, true, log);
    ASSERT_FALSE(verified);
    EXPECT_EQ(verified.error().kind(), c.error);
    EXPECT_EQ(codes(log), c.codes);
  }
}

// These errors come back even though the log collects, unlike the findings above. The codes show
// how far verification got before it gave up.
TEST_F(ClaimValidation, ClaimsThatCannotBeJudged) {
  struct Case {
    std::string name;
    // A function, so each claim is made inside the loop, where the trace names the case if making
    // it fails.
    std::function<Claim()> claim;
    Error::Kind error;
    Codes codes;
  };
  const Case kCases[] = {
      {"a claim that was built, not read, after its signature link was judged",
       [this] {
         // Never signed or read back. The wrong link is there to show that the link is judged
         // before the decoding error ends the run.
         auto claim = pryv_test::claim_for_asset(kLabel, asset_);
         claim.signature = jumbf::signature_uri("urn:uuid:another");
         return claim;
       },
       Error::Kind::ClaimDecoding,
       {"claimSignature.missing"}},
      {"a redaction that names no manifest, even of actions",
       [this] {
         // The relative link has no manifest label, so it is refused before either of the
         // redaction codes can be logged.
         return read_claim(
             [](Claim& c) { c.redacted_assertions = {"self#jumbf=c2pa.assertions/c2pa.actions"}; });
       },
       Error::Kind::AssertionInvalidRedaction,
       {kValidated}},
      {"a hard binding that does not decode",
       [this] {
         return read_claim([](Claim& c) {
           // 0x01 is valid CBOR, but an integer and not a map. The reference to it matches because
           // the box is unchanged; only decoding it as a data hash fails. The claim's original
           // data hash is checked before that, hence the kDataMatch.
           add(c, Assertion::make(kDataHashLabel, std::nullopt, CborData{{0x01}}));
         });
       },
       Error::Kind::AssertionDecoding,
       {kValidated, kMatch, kMatch, kDataMatch}},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    StatusLog log(false);
    auto verified = c.claim().verify_claim(asset_, true, log);
    ASSERT_FALSE(verified);
    EXPECT_EQ(verified.error().kind(), c.error);
    EXPECT_EQ(codes(log), c.codes);
  }
}

TEST_F(ClaimValidation, AnIngredientClaimGetsTheSignatureCheckAlone) {
  // Neither the certificate's validity nor a hard binding is judged for an ingredient's claim.
  const Claim claim = read_claim(drop_bindings, {}, signer(pki_->expired));
  StatusLog as_ingredient(false);
  ASSERT_TRUE(claim.verify_claim(asset_, false, as_ingredient));
  EXPECT_EQ(codes(as_ingredient), (Codes{kValidated}));

  // The same claim with the flag set to true: the expired certificate now adds its own code, turns
  // the validated signature into a mismatch, and the absent hard binding is reported. The call
  // still succeeds because the log collects.
  StatusLog as_provenance(false);
  ASSERT_TRUE(claim.verify_claim(asset_, true, as_provenance));
  EXPECT_EQ(codes(as_provenance),
            (Codes{"signingCredential.expired", kSignatureMismatch, "claim.hardBindings.missing"}));
}

}  // namespace
}  // namespace c2pa
