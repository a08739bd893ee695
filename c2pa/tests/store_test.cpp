/*
 * Checks how a Store is written to JUMBF bytes and read back, how claims are added to it, and
 * which failures it reports. Small builders put the expected boxes together by hand, so the writer
 * is compared with bytes it did not make, and the reader can be given stores the writer would not
 * produce. Damaged input runs through expect_read twice, with a log that stops at the first error
 * and with one that collects, since the two may end differently. The round trip writes, reads,
 * compares claim by claim with expect_same_claim and writes again, expecting the same bytes.
 */
#include "c2pa/store.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>

#include "c2pa/assertions/ingredient.hpp"
#include "c2pa/jumbf/labels.hpp"
#include "c2pa/utils/hash_utils.hpp"
#include "jumbf_bytes.hpp"
#include "support/bytes.hpp"

namespace c2pa {
namespace {

using testing::box;
using testing::Bytes;
using testing::cat;
using testing::jumb;
using testing::jumd;
using testing::text;

// The relative link append_claim gives a claim that has no signature link yet. Claims encoded by
// hand below must set it themselves.
constexpr std::string_view kSignatureLink = "self#jumbf=c2pa.signature";
constexpr std::string_view kExifJson = R"({"exif:Make":"Quelt"})";

// An unsigned claim. The instance ID is built from the label, so claims with different labels also
// differ there.
Claim new_claim(std::string_view label) {
  auto claim = Claim::with_label("pryv-test/1", label);
  claim.format = "image/jpeg";
  claim.instance_id = "xmp:iid:" + std::string(label);
  return claim;
}

// The signature is plain text, not COSE: writing and reading carry the bytes along without
// verifying them. It contains the label, so a signature that ended up in the wrong claim would be
// noticed.
Claim signed_claim(std::string_view label) {
  auto claim = new_claim(label);
  claim.set_signature_bytes(text("signature of " + std::string(label)));
  return claim;
}

// The result is dereferenced unchecked, so `json` must be valid JSON.
Assertion json_assertion(std::string_view label, std::string_view json = kExifJson) {
  return *Assertion::from_json(label, text(json));
}

Assertion binary_assertion(std::string_view label, std::string_view content_type, Bytes bytes) {
  auto assertion = Assertion::make(label, std::nullopt, BinaryData{std::move(bytes)});
  assertion.set_content_type(std::string(content_type));
  return assertion;
}

// The four bytes are the CBOR map {"a": 1}: A1 opens a map of one entry, 61 61 is the text "a" and
// 01 the number.
Assertion cbor_assertion(std::string_view label, std::optional<std::uint64_t> version = {}) {
  return Assertion::make(label, version, CborData{{0xA1, 0x61, 0x61, 0x01}});
}

// `needle` must not be empty: the search then returns an empty range, which counts as not found
// here.
bool contains(const Bytes& haystack, const Bytes& needle) {
  return !std::ranges::search(haystack, needle).empty();
}

// A box header is a 4-byte length and a 4-byte type, so the input must be at least 8 bytes long.
// Assertion hashes cover what remains.
Bytes drop_header(const Bytes& box_bytes) { return Bytes(box_bytes.begin() + 8, box_bytes.end()); }

// Records a failed write as a test failure and returns no bytes, so that the caller's own
// comparisons still run.
Bytes written(const Store& store, std::size_t min_size = 0) {
  auto bytes = store.write_jumbf(min_size);
  EXPECT_TRUE(bytes) << bytes.error().fmt();
  return bytes.value_or(Bytes{});
}

// The placeholder follows from the label and the size, so a throwaway claim with that label is
// enough to compute it.
Bytes placeholder(std::string_view label, std::size_t min_size) {
  return Store::placeholder_signature(Claim::with_label("g", label), min_size);
}

// The boxes of a manifest store as the writer lays them out.
Bytes store_box(std::initializer_list<Bytes> manifests) {
  // Toggle byte 3 sets the requestable bit and the bit that says a label follows. The description
  // box has to be the first child.
  Bytes content = cat({jumd(jumbf::kC2paUuid, 3, "c2pa")});
  for (const auto& m : manifests) content = cat({content, m});
  return box("jumb", content);
}
// The content type alone tells a standard manifest from an update manifest; pass the other UUID to
// get the latter.
Bytes manifest_box(std::string_view label, std::initializer_list<Bytes> children,
                   std::string_view uuid = jumbf::kManifestUuid) {
  Bytes content = jumd(uuid, 3, label);
  for (const auto& c : children) content = cat({content, c});
  return box("jumb", content);
}
Bytes assertion_store(std::initializer_list<Bytes> boxes) {
  Bytes content = jumd(jumbf::kAssertionStoreUuid, 3, "c2pa.assertions");
  for (const auto& b : boxes) content = cat({content, b});
  return box("jumb", content);
}
Bytes claim_box(const Bytes& cbor) {
  return jumb({jumd(jumbf::kClaimUuid, 3, "c2pa.claim"), box("cbor", cbor)});
}
// The signature bytes stand in the CBOR box as they are, with nothing wrapped around them.
Bytes signature_box(const Bytes& signature) {
  return jumb({jumd(jumbf::kSignatureUuid, 3, "c2pa.signature"), box("cbor", signature)});
}
Bytes json_assertion_box(std::string_view label, std::string_view json = kExifJson) {
  return jumb({jumd(jumbf::kJsonUuid, 3, label), box("json", text(json))});
}

TEST(StoreWriter, AnEmptyStoreIsOneDescriptionBox) {
  const Bytes bytes = written(Store());
  // The lengths add up: the description box is 8 bytes of header, 16 of UUID, 1 of toggles and 5
  // for "c2pa" with its NUL, so 30 or 0x1E; the outer box adds its own 8 for 38 or 0x26.
  EXPECT_EQ(pryv_test::hex(bytes),
            "000000266A756D620000001E6A756D646332706100110010800000AA00389B71036332706100");
  StatusLog log(true);
  auto read = Store::from_jumbf(bytes, log);
  ASSERT_TRUE(read);
  EXPECT_TRUE(read->claims().empty());
  EXPECT_FALSE(read->active_claim());
  EXPECT_EQ(read->label(), "c2pa");
}

// Builds each kind of assertion box by hand and looks for it in the written store. The hash in the
// reference is then checked against the same hand-made box, so layout and hash cannot drift apart.
TEST(StoreWriter, AssertionBoxesByKindAndTheirHashes) {
  // 16 bytes is the shortest salt the writer accepts.
  const Bytes salt(16, 0x5A);
  // Upper case here and lower case in the assertion below: both spellings must give the same 16
  // bytes.
  const std::string uuid = "00112233445566778899AABBCCDDEEFF";
  struct Case {
    std::string name;
    Assertion assertion;
    std::optional<Bytes> salt;
    Bytes box;
  };
  const Case kCases[] = {
      {"JSON", json_assertion("stds.exif"), std::nullopt, json_assertion_box("stds.exif")},
      {"binary: an embedded file with the content type as its media type",
       binary_assertion("c2pa.thumbnail.claim.jpeg", "image/jpeg", {1, 2, 3}), std::nullopt,
       jumb({jumd(jumbf::kEmbeddedFileUuid, 3, "c2pa.thumbnail.claim.jpeg"),
             box("bfdb", cat({{0x00}, text("image/jpeg"), {0}})), box("bidb", {1, 2, 3})})},
      {"CBOR", cbor_assertion("c2pa.actions"), std::nullopt,
       jumb({jumd(jumbf::kCborUuid, 3, "c2pa.actions"), box("cbor", {0xA1, 0x61, 0x61, 0x01})})},
      {"UUID: the 16 bytes the text spells, then the data",
       Assertion::from_uuid("quelt.private", "00112233445566778899aabbccddeeff", {9, 9}),
       std::nullopt,
       jumb({jumd(jumbf::kUuidUuid, 3, "quelt.private"),
             box("uuid", cat({pryv_test::unhex(uuid), {9, 9}}))})},
      {"salted: toggles 0x13 and a salt box after the label", json_assertion("stds.exif"), salt,
       jumb({jumd(jumbf::kJsonUuid, 0x13, "stds.exif", box("c2sh", salt)),
             box("json", text(kExifJson))})},
  };
  for (const auto& c : kCases) {
    auto claim = new_claim("m");
    // The hash is fixed when the assertion is added, before any store exists. The writer later has
    // to produce the same box, or the reference would no longer match.
    auto reference = claim.add_assertion(c.assertion, c.salt);
    ASSERT_TRUE(reference) << c.name;
    Store store;
    ASSERT_TRUE(store.append_claim(std::move(claim))) << c.name;
    const Bytes bytes = written(store);
    EXPECT_TRUE(contains(bytes, c.box)) << c.name;
    // The reference pins the box as written, less its 8-byte header.
    EXPECT_EQ(reference->hash, utils::sha256(drop_header(c.box))) << c.name;
  }
}

TEST(StoreWriter, ManifestLayouts) {
  const std::string vc = R"({"credentialSubject":{"id":"did:example:7"}})";
  struct Case {
    std::string name;
    Claim claim;
    std::size_t min_size;
    // The whole store, given the claim as the store holds it.
    std::function<Bytes(const Claim&)> expected;
  };
  // The update flag must change nothing but the manifest's content type, and the credential adds a
  // fourth child after the signature.
  Claim update = signed_claim("quelt:urn:uuid:2");
  update.update_manifest = true;
  EXPECT_TRUE(update.add_credential(vc));
  const Case kCases[] = {
      {"an unsigned claim without assertions or credentials: three children, a placeholder",
       new_claim("quelt:urn:uuid:1"), 100,
       [](const Claim& claim) {
         return store_box(
             {manifest_box(claim.label, {assertion_store({}), claim_box(*claim.cbor_bytes()),
                                         signature_box(placeholder(claim.label, 100))})});
       }},
      {"a signed update manifest with a credential", update, 100,
       [&](const Claim& claim) {
         return store_box({manifest_box(
             claim.label,
             {assertion_store({}), claim_box(*claim.cbor_bytes()),
              signature_box(claim.signature_bytes),
              jumb({jumd(jumbf::kCredentialStoreUuid, 3, "c2pa.credentials"),
                    jumb({jumd(jumbf::kJsonUuid, 3, "did:example:7"), box("json", text(vc))})})},
             jumbf::kUpdateManifestUuid)});
       }},
  };
  for (const auto& c : kCases) {
    Store store;
    ASSERT_TRUE(store.append_claim(c.claim)) << c.name;
    // The expected bytes are built from the claim as the store holds it, not from the case's copy:
    // append_claim fills in the signature link, which changes the claim's CBOR.
    const Claim& committed = *store.active_claim();
    EXPECT_EQ(committed.signature, kSignatureLink) << c.name;
    // Compared as hex, so that a mismatch prints readable text.
    EXPECT_EQ(pryv_test::hex(written(store, c.min_size)), pryv_test::hex(c.expected(committed)))
        << c.name;
  }
}

TEST(StoreWriter, PlaceholderSignatures) {
  struct Case {
    std::size_t min_size;
    std::size_t zeros;
  };
  // The text part is 47 bytes and is never cut, so sizes 0 and 47 add nothing. Above that zeros
  // fill up to the size asked for: 100 - 47 = 53.
  const Case kCases[] = {{0, 0}, {47, 0}, {48, 1}, {100, 53}};
  const Bytes text_part = placeholder("m", 0);
  ASSERT_EQ(text_part.size(), 47u);
  EXPECT_EQ(text_part, text(utils::placeholder_hash_text(text("signature placeholder:m"))));
  for (const auto& c : kCases) {
    Bytes expected = text_part;
    expected.resize(47 + c.zeros, 0);
    EXPECT_EQ(placeholder("m", c.min_size), expected) << c.min_size;
  }
  // The label goes into the hashed text, so the placeholders of two manifests differ.
  EXPECT_NE(placeholder("m", 0), placeholder("n", 0));

  // A signed claim is written with its signature whatever the size asked for.
  Store store;
  ASSERT_TRUE(store.append_claim(signed_claim("m")));
  const Bytes bytes = written(store, 500);
  EXPECT_TRUE(contains(bytes, signature_box(text("signature of m"))));
  // Nothing of the placeholder may remain once a real signature is there, even with 500 bytes
  // asked for.
  EXPECT_FALSE(contains(bytes, text_part));
}

// Puts one bad value into an otherwise good claim and expects the write to fail with an exact
// message. The values are set directly on the claim's fields, so that it is the writer that meets
// them.
TEST(StoreWriter, Refusals) {
  using BoxError = JumbfBoxError::Kind;
  const Bytes hash{};
  auto entry = [&](Assertion assertion, std::optional<Bytes> salt) {
    // Taken before the call, because the assertion is moved into it and the order in which
    // arguments are evaluated is not fixed.
    std::string label = assertion.label();
    return ClaimAssertion::from_box_data(std::move(assertion), label, hash, "sha256",
                                         std::move(salt));
  };
  struct Case {
    std::string name;
    std::function<void(Claim&)> damage;
    std::string display;
    // Set where the error wraps a JUMBF box error, whose kind is then checked too.
    std::optional<BoxError> box_error;
  };
  const std::string bad_label =
      "bad parameter: JUMBF label must be UTF-8 text, not empty and without NUL characters";
  const Case kCases[] = {
      {"a 15-byte salt",
       [&](Claim& c) { c.claim_assertions.push_back(entry(json_assertion("a"), Bytes(15, 1))); },
       "assertion salt must be 16 bytes or greater", BoxError::InvalidSalt},
      {"an empty salt",
       [&](Claim& c) { c.claim_assertions.push_back(entry(json_assertion("a"), Bytes{})); },
       "assertion salt must be 16 bytes or greater", BoxError::InvalidSalt},
      {"a UUID that spells no 16 bytes",
       [&](Claim& c) {
         c.claim_assertions.push_back(entry(Assertion::from_uuid("u", "xyz", {}), std::nullopt));
       },
       "invalid UUID label", BoxError::InvalidUuidValue},
      {"a credential that is not JSON", [](Claim& c) { c.credentials.push_back(CborData{{0xA0}}); },
       "bad parameter: VC data must be JSON", std::nullopt},
      {"a credential without an id",
       [](Claim& c) { c.credentials.push_back(JsonData{R"({"credentialSubject":{}})"}); },
       "The Verifiable Content structure is not valid", std::nullopt},
      {"an empty manifest label", [](Claim& c) { c.label.clear(); }, bad_label, std::nullopt},
      {"a NUL in the manifest label", [](Claim& c) { c.label = std::string("m\0x", 3); }, bad_label,
       std::nullopt},
      {"a NUL in an assertion label",
       [&](Claim& c) {
         // The length 3 is passed because a string made from the literal alone would end at the
         // NUL.
         c.claim_assertions.push_back(entry(json_assertion(std::string("a\0b", 3)), std::nullopt));
       },
       bad_label, std::nullopt},
      {"a NUL in a credential id",
       [](Claim& c) {
         // The raw string holds the JSON escape, not a NUL byte. The NUL appears when the JSON is
         // parsed, so the check must look at the decoded id.
         c.credentials.push_back(JsonData{R"({"credentialSubject":{"id":"a\u0000"}})"});
       },
       bad_label, std::nullopt},
  };
  for (const auto& c : kCases) {
    Claim claim = signed_claim("m");
    c.damage(claim);
    Store store;
    // push_claim stores the claim as it is. The label is read after the damage, so it may be empty
    // or contain a NUL.
    store.push_claim(claim.label, claim);
    auto bytes = store.write_jumbf(0);
    ASSERT_FALSE(bytes) << c.name;
    EXPECT_EQ(bytes.error().fmt(), c.display) << c.name;
    if (c.box_error) {
      ASSERT_TRUE(bytes.error().jumbf_box_error()) << c.name;
      EXPECT_EQ(bytes.error().jumbf_box_error()->kind(), *c.box_error) << c.name;
    }
  }
}

TEST(Store, AppendClaimCommitsIngredientClaimsFirstAndItselfLast) {
  Store store;
  EXPECT_FALSE(store.active_claim());

  auto own_link = new_claim("first");
  // A claim that already has a signature link keeps it; the relative default is for claims without
  // one.
  own_link.signature = "self#jumbf=/c2pa/first/c2pa.signature";
  ASSERT_EQ(store.append_claim(own_link), "first");
  EXPECT_EQ(store.active_claim()->signature, "self#jumbf=/c2pa/first/c2pa.signature");
  EXPECT_EQ(store.provenance_path(), "self#jumbf=/c2pa/first/c2pa.claim");

  // The first claim is still unsigned, so the second is turned away and the store stays at one
  // claim.
  auto refused = store.append_claim(new_claim("second"));
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().fmt(), "attempt to add new claim without signing last claim");
  EXPECT_EQ(store.claims().size(), 1u);
  store.active_claim()->set_signature_bytes(text("sig"));

  // An ingredient claim already in the store stays the one the label finds.
  store.push_claim("ingredient", signed_claim("ingredient"));
  auto parent = new_claim("parent");
  auto copy_of_ingredient = signed_claim("ingredient");
  copy_of_ingredient.claim_generator = "another copy";
  // The list under "ingredient" holds the ingredient's claim and a claim of its own ingredient.
  // The store already has the first, so just the second is added before the parent: 2 claims
  // become 4.
  parent.ingredient_claims["ingredient"] = {copy_of_ingredient, signed_claim("its ingredient")};
  ASSERT_EQ(store.append_claim(parent), "parent");
  std::vector<std::string> labels;
  for (const auto& claim : store.claims()) labels.push_back(claim.label);
  EXPECT_EQ(labels, (std::vector<std::string>{"first", "ingredient", "its ingredient", "parent"}));
  EXPECT_EQ(store.active_claim()->label, "parent");
  // The generator tells the copies apart: the one pushed earlier must win over "another copy".
  EXPECT_EQ(store.claim_by_label("ingredient")->claim_generator, "pryv-test/1");
  // Committing copies the ingredient claims into the store but does not take them away from the
  // parent.
  EXPECT_FALSE(store.active_claim()->ingredient_claims.empty());

  // Pushed claims do not take the place of the committed one.
  store.active_claim()->set_signature_bytes(text("sig"));
  store.push_claim("later", signed_claim("later"));
  EXPECT_EQ(store.active_claim()->label, "parent");

  auto orphan = new_claim("orphan");
  // The key must be the label of one of the claims listed under it. Here "missing" is not among
  // them, which makes the append fail.
  orphan.ingredient_claims["missing"] = {signed_claim("not the ingredient")};
  auto not_found = store.append_claim(orphan);
  ASSERT_FALSE(not_found);
  EXPECT_EQ(not_found.error().fmt(), "ingredient file not found");
  // The four claims from before and the pushed "later": the refused append added neither the
  // orphan nor its ingredient claim.
  EXPECT_EQ(store.claims().size(), 5u);
  EXPECT_EQ(store.active_claim()->label, "parent");
}

// A repeated label does not replace the earlier claim. Both stay in order, while a lookup by label
// finds the later one.
TEST(Store, ClaimsPushedUnderOneLabel) {
  Store store;
  auto first = signed_claim("same");
  auto second = signed_claim("same");
  second.claim_generator = "second";
  store.push_claim("same", first);
  store.push_claim("same", second);
  EXPECT_EQ(store.claims().size(), 2u);
  EXPECT_EQ(store.claim_by_label("same")->claim_generator, "second");
  // Nothing was committed with append_claim, so the claim pushed last counts as the active one.
  EXPECT_EQ(store.active_claim()->claim_generator, "second");
  EXPECT_FALSE(store.claim_by_label("other"));

  StatusLog log(true);
  // The repeated label must survive a write and a read with the same result: both claims kept, the
  // later one found.
  auto read = Store::from_jumbf(written(store), log);
  ASSERT_TRUE(read);
  ASSERT_EQ(read->claims().size(), 2u);
  EXPECT_EQ(read->claims()[0].claim_generator, "pryv-test/1");
  EXPECT_EQ(read->claim_by_label("same")->claim_generator, "second");
  EXPECT_EQ(read->active_claim()->claim_generator, "second");
}

// A failure is left out when the active manifest's ingredient assertions record the same code for
// the same URL. The ingredient's problem was known when it was added; a new one must still be
// reported.
TEST(Store, FailureStatusesLeaveOutWhatTheActiveManifestRecordsForItsIngredients) {
  const std::string ingredient_uri =
      jumbf::assertion_uri("quelt:urn:uuid:ingredient", "c2pa.hash.data");
  const std::string active_uri = jumbf::assertion_uri("quelt:urn:uuid:active", "c2pa.actions");
  auto recorded = IngredientAssertion::make("t", "image/jpeg", "xmp:iid:1");
  // The first status is the one that will match a logged failure. The second has no URL and so
  // does not cover a claim.missing that has one.
  recorded.validation_status = std::vector<ValidationStatus>{
      {"assertion.dataHash.mismatch", ingredient_uri, "recorded when the ingredient was added"},
      {"claim.missing", std::nullopt, std::nullopt},
  };
  auto active = new_claim("quelt:urn:uuid:active");
  ASSERT_TRUE(active.add_ingredient_assertion(recorded));
  // An ingredient assertion that does not decode records nothing.
  ASSERT_TRUE(active.add_assertion(cbor_assertion("c2pa.ingredient")));
  Store store;
  ASSERT_TRUE(store.append_claim(active));

  StatusLog log(false);
  auto push = [&](std::string_view label, std::string_view code) {
    log.push(StatusLogEntry::make(label, "check", "verify").with_code(code));
  };
  // Of the five entries, this one stays because its URL is the active manifest's. The next has
  // both code and URL recorded and is dropped, the third has another code and stays, and the
  // validated one is no failure.
  push(active_uri, "assertion.dataHash.mismatch");
  push(ingredient_uri, "assertion.dataHash.mismatch");
  push(ingredient_uri, "assertion.hashedURI.mismatch");
  push(ingredient_uri, "claimSignature.validated");
  // This entry has no code of its own; claim.missing comes from the kind of its error.
  log.push(StatusLogEntry::make(jumbf::manifest_uri("quelt:urn:uuid:other"), "no claim", "verify")
               .with_error(Error(Error::Kind::ClaimMissing, "x")));

  auto codes_and_urls = [](const std::vector<ValidationStatus>& statuses) {
    std::vector<std::pair<std::string, std::string>> out;
    for (const auto& s : statuses) out.emplace_back(s.code, s.url.value_or("(none)"));
    return out;
  };
  using List = std::vector<std::pair<std::string, std::string>>;
  EXPECT_EQ(codes_and_urls(store.failure_statuses(log)),
            (List{{"assertion.dataHash.mismatch", active_uri},
                  {"assertion.hashedURI.mismatch", ingredient_uri},
                  {"claim.missing", jumbf::manifest_uri("quelt:urn:uuid:other")}}));
  // A store without an active claim has no records to compare with, so all 4 failures come
  // through, against 3 above.
  EXPECT_EQ(codes_and_urls(Store().failure_statuses(log)), codes_and_urls(log.failures()));
  EXPECT_EQ(log.failures().size(), 4u);
}

// What a write and a read must carry over of a claim.
void expect_same_claim(const Claim& written_claim, const Claim& read, std::size_t min_size,
                       const std::string& where) {
  EXPECT_EQ(read.label, written_claim.label) << where;
  // A claim that was read keeps the CBOR it came from, which must be what the written claim
  // encodes to.
  EXPECT_EQ(read.loaded_bytes, written_claim.cbor_bytes()) << where;
  for (auto field :
       {&Claim::format, &Claim::instance_id, &Claim::claim_generator, &Claim::signature}) {
    EXPECT_EQ(read.*field, written_claim.*field) << where;
  }
  EXPECT_EQ(read.title, written_claim.title) << where;
  EXPECT_EQ(read.alg, written_claim.alg) << where;
  EXPECT_EQ(read.assertions, written_claim.assertions) << where;
  EXPECT_EQ(read.update_manifest, written_claim.update_manifest) << where;
  EXPECT_EQ(read.credentials, written_claim.credentials) << where;
  // An unsigned claim is written with a placeholder, and the reader takes that for its signature.
  // `min_size` must therefore be the size the store was written with.
  EXPECT_EQ(read.signature_bytes, written_claim.signature_bytes.empty()
                                      ? Store::placeholder_signature(written_claim, min_size)
                                      : written_claim.signature_bytes)
      << where;
  // Ends this helper on a difference in length, so the loop below cannot index past the end of the
  // shorter list.
  ASSERT_EQ(read.claim_assertions.size(), written_claim.claim_assertions.size()) << where;
  for (std::size_t i = 0; i < read.claim_assertions.size(); ++i) {
    const auto& r = read.claim_assertions[i];
    const auto& w = written_claim.claim_assertions[i];
    const std::string at = where + " assertion " + w.box_label();
    EXPECT_EQ(r.box_label(), w.box_label()) << at;
    EXPECT_EQ(r.instance, w.instance) << at;
    EXPECT_EQ(r.hash, w.hash) << at;
    EXPECT_EQ(r.alg, w.alg) << at;
    // The salt is part of the box the hash covers, so losing it would change the hash on the next
    // write.
    EXPECT_EQ(r.salt, w.salt) << at;
    EXPECT_EQ(r.assertion.label(), w.assertion.label()) << at;
    EXPECT_EQ(r.assertion.data(), w.assertion.data()) << at;
    EXPECT_EQ(r.assertion.content_type(), w.assertion.content_type()) << at;
  }
}

TEST(StoreRoundTrip, SeveralClaimsOfEveryKindReadBackAsWritten) {
  // Matters just for the update claim, the one left unsigned: its placeholder is filled up to 300
  // bytes.
  const std::size_t min_size = 300;
  const Bytes salt(20, 0x33);
  const Bytes thumbnail{0xFF, 0xD8, 0xFF, 0xD9};

  // An ingredient with a store of its own, read back as the new claim's ingredient claims.
  auto ingredient = signed_claim("quelt:urn:uuid:ingredient");
  ASSERT_TRUE(ingredient.add_assertion(cbor_assertion("c2pa.actions")));
  Store ingredient_store;
  ASSERT_TRUE(ingredient_store.append_claim(ingredient));
  StatusLog ingredient_log(true);
  auto ingredient_read = Store::from_jumbf(written(ingredient_store), ingredient_log);
  ASSERT_TRUE(ingredient_read);

  auto parent = new_claim("quelt:urn:uuid:parent");
  parent.title = "Parent";
  // Filed under the ingredient's own label, as append_claim requires; it then commits them ahead
  // of the parent.
  parent.ingredient_claims[ingredient.label] = ingredient_read->claims();
  // The ingredient assertion links the ingredient's manifest by the hash of its claim.
  auto linked = IngredientAssertion::make("ingredient.jpg", "image/jpeg", "xmp:iid:ingredient");
  linked.relationship = IngredientRelationship::ParentOf;
  // The hash is taken over the claim bytes as they were read, so the link stays valid only while
  // the store writes those bytes back unchanged.
  linked.c2pa_manifest = HashedUri{claim_uri(ingredient.label), "sha256",
                                   ingredient_read->claims()[0].hash_of_bytes()};
  linked.validation_status =
      std::vector<ValidationStatus>{{"claimSignature.mismatch", std::nullopt, "reason"}};
  // Some labels come twice, such as the JPEG ingredient thumbnail, so their boxes need instance
  // numbers, and those must survive. The thumbnails of the two types, the versioned c2pa.actions
  // and the salted entries each take another path through label and box.
  const std::vector<std::pair<Assertion, std::optional<Bytes>>> added = {
      {binary_assertion("c2pa.thumbnail.claim.jpeg", "image/jpeg", thumbnail), std::nullopt},
      {cbor_assertion("c2pa.actions", 2), std::nullopt},
      {binary_assertion("c2pa.thumbnail.ingredient.jpeg", "image/jpeg", thumbnail), std::nullopt},
      {*linked.to_assertion(), std::nullopt},
      {binary_assertion("c2pa.thumbnail.ingredient.png", "image/png", {0x89, 0x50}), std::nullopt},
      {binary_assertion("c2pa.thumbnail.ingredient.jpeg", "image/jpeg", thumbnail), std::nullopt},
      {cbor_assertion("c2pa.ingredient"), std::nullopt},
      {json_assertion("stds.exif"), salt},
      {json_assertion("stds.schema-org.CreativeWork", R"({"@type":"CreativeWork"})"), salt},
      {Assertion::from_uuid("quelt.private", "00112233445566778899aabbccddeeff", {1, 2}),
       std::nullopt},
      {cbor_assertion("c2pa.hash.data"), std::nullopt},
  };
  for (const auto& [assertion, assertion_salt] : added) {
    ASSERT_TRUE(parent.add_assertion(assertion, assertion_salt)) << assertion.label();
  }
  ASSERT_TRUE(parent.add_credential(R"({"credentialSubject":{"id":"did:example:1"}})"));
  ASSERT_TRUE(parent.add_credential(R"({"credentialSubject":{"id":"did:example:2"}})"));

  Store store;
  ASSERT_TRUE(store.append_claim(parent));
  // Signed through the store, since the store holds its own copy of the claim. Without this the
  // update claim could not be appended.
  store.active_claim()->set_signature_bytes(text("signature of the parent"));
  auto update = new_claim("quelt:urn:uuid:update");
  update.update_manifest = true;
  ASSERT_TRUE(update.add_assertion(cbor_assertion("c2pa.ingredient")));
  ASSERT_TRUE(store.append_claim(update));
  // The ingredient's claim, the parent and the update, in that order; the index 1 used below is
  // the parent.
  ASSERT_EQ(store.claims().size(), 3u);

  const Bytes bytes = written(store, min_size);
  // An intact store must read the same with either kind of log, and log nothing.
  for (bool stop : {true, false}) {
    StatusLog log(stop);
    auto read = Store::from_jumbf(bytes, log);
    ASSERT_TRUE(read) << read.error().fmt();
    EXPECT_TRUE(log.items().empty());
    ASSERT_EQ(read->claims().size(), store.claims().size());
    for (std::size_t i = 0; i < store.claims().size(); ++i) {
      expect_same_claim(store.claims()[i], read->claims()[i], min_size,
                        "claim " + store.claims()[i].label);
    }
    auto ingredients = read->claims()[1].ingredient_assertions();
    ASSERT_EQ(ingredients.size(), 2u);
    // The first of the two is the linked one and must decode to the same value. The second is an
    // arbitrary CBOR map, carried along without being decoded.
    EXPECT_EQ(IngredientAssertion::from_assertion(ingredients[0]->assertion), linked);
    EXPECT_EQ(read->active_claim()->label, "quelt:urn:uuid:update");
    // The provenance path is set by committing a claim, so a store that was just read has none,
    // although its last claim is the active one.
    EXPECT_FALSE(read->provenance_path());
    // Writing what was read must give the first bytes again. The update claim now carries its
    // placeholder as a signature, which is written back like any other.
    EXPECT_EQ(pryv_test::hex(written(*read, min_size)), pryv_test::hex(bytes));
  }
}

// A one-claim store whose parts a damaged variant can replace.
struct StoreParts {
  Bytes assertion = json_assertion_box("stds.exif");
  Bytes claim_cbor;
  Bytes signature = text("sig");

  // Encodes the claim without a store, so the signature link is set by hand. add_assertion records
  // the hash of the box, which must agree with the box in `assertion` for the undamaged store to
  // read.
  StoreParts() {
    auto claim = new_claim("m");
    claim.signature = std::string(kSignatureLink);
    EXPECT_TRUE(claim.add_assertion(json_assertion("stds.exif")));
    claim_cbor = *claim.cbor_bytes();
  }
  Bytes manifest() const {
    return manifest_box(
        "m", {assertion_store({assertion}), claim_box(claim_cbor), signature_box(signature)});
  }
  Bytes store() const { return store_box({manifest()}); }
};

// The CBOR of a claim holding the given references.
Bytes claim_with(std::vector<HashedUri> references) {
  auto claim = new_claim("m");
  claim.signature = std::string(kSignatureLink);
  claim.assertions = std::move(references);
  return *claim.cbor_bytes();
}

// The link is relative to the manifest and names no algorithm, so the claim's own applies.
HashedUri reference_to(std::string_view label, Bytes hash) {
  return {"self#jumbf=c2pa.assertions/" + std::string(label), std::nullopt, std::move(hash)};
}

Bytes hash_of_box(std::string_view label, const Assertion& assertion) {
  // Hashes the box as it would stand under `label`, which may differ from the assertion's own
  // label. RewritingAStoreKeepsTheLabelsItWasReadWith depends on this.
  return *Claim::assertion_box(label, assertion, std::nullopt, "sha256");
}

struct LogItem {
  std::string description;
  std::optional<std::string> code;
  friend bool operator==(const LogItem&, const LogItem&) = default;
};

struct Outcome {
  // Empty when the read succeeds.
  std::string error;
  // How many assertions the single claim holds after a successful read; not looked at when an
  // error is expected.
  std::size_t assertions = 0;
};

// One input with two expected outcomes, for a log that stops at the first error and for one that
// collects. The log entries are expected to be the same in both.
struct ReadCase {
  std::string name;
  Bytes bytes;
  Outcome stop;
  Outcome collect;
  std::vector<LogItem> log;
};

// Reads the input with both kinds of log. The entries are compared before the outcome, as a failed
// read must have logged its reason too. An ASSERT that fails in the stopping run leaves the
// function, so the collecting run is then skipped.
void expect_read(const ReadCase& c) {
  for (bool stop : {true, false}) {
    const Outcome& expected = stop ? c.stop : c.collect;
    const std::string where = c.name + (stop ? " (stop)" : " (collect)");
    StatusLog log(stop);
    auto read = Store::from_jumbf(c.bytes, log);
    std::vector<LogItem> items;
    for (const auto& item : log.items()) {
      EXPECT_EQ(item.label, "JUMBF") << where;
      EXPECT_EQ(item.function, "from_jumbf") << where;
      items.push_back({item.description, item.code});
    }
    EXPECT_EQ(items, c.log) << where;
    if (!expected.error.empty()) {
      ASSERT_FALSE(read) << where;
      EXPECT_EQ(read.error().fmt(), expected.error) << where;
      continue;
    }
    ASSERT_TRUE(read) << where << ": " << read.error().fmt();
    ASSERT_EQ(read->claims().size(), 1u) << where;
    EXPECT_EQ(read->claims()[0].claim_assertions.size(), expected.assertions) << where;
  }
}

TEST(StoreReader, DamagedStores) {
  const StoreParts good;
  // Flips the lowest bit of the byte `offset` places into the first occurrence of `within`. The
  // bytes must occur in the store, or the write would land past its end. Example: offset 8 in
  // "stds.exif" is the f, 0x66, which becomes g, 0x67.
  auto flipped = [&](const Bytes& within, std::size_t offset) {
    Bytes bytes = good.store();
    auto at = std::ranges::search(bytes, within).begin() - bytes.begin();
    bytes[static_cast<std::size_t>(at) + offset] ^= 0x01;
    return bytes;
  };
  auto with_manifest = [&](std::initializer_list<Bytes> children) {
    return store_box({manifest_box("m", children)});
  };
  const Bytes store_of_assertions = assertion_store({good.assertion});
  const Bytes claim = claim_box(good.claim_cbor);
  const Bytes signature = signature_box(good.signature);
  Bytes deep = jumb({jumd(jumbf::kC2paUuid, 3, "c2pa")});
  // One superbox wrapped 40 times makes 41 levels, which the reader refuses as too deep.
  for (int i = 0; i < 40; ++i) deep = jumb({jumd(jumbf::kC2paUuid, 3, "c2pa"), deep});
  Bytes truncated = good.store();
  // The root's length now promises one byte more than there is.
  truncated.pop_back();
  Bytes undersized = good.store();
  // The claim box's content box claims 4 bytes, fewer than its own header.
  auto cbor_at = std::ranges::search(undersized, box("cbor", good.claim_cbor)).begin();
  // Overwrites the 4-byte length at the start of the box; its header alone takes 8.
  std::copy_n(testing::be32(4).begin(), 4, cbor_at);

  const std::string kNotFound = "required JUMBF box not found";
  const LogItem claim_data{"error loading claim data", std::nullopt};
  // For damage that ends the read in either mode.
  auto both = [](std::string error) { return std::pair{Outcome{error}, Outcome{error}}; };
  std::vector<ReadCase> cases;
  auto add = [&](std::string name, Bytes bytes, std::pair<Outcome, Outcome> outcomes,
                 std::vector<LogItem> log = {}) {
    cases.push_back({std::move(name), std::move(bytes), outcomes.first, outcomes.second, log});
  };
  add("empty input", {}, both("no JUMBF data found"));
  add("truncated by one byte", truncated, both("invalid box range"));
  add("a flipped byte in the root's length", flipped(good.store(), 3), both("invalid box range"));
  add("a box shorter than its header", undersized, both("invalid JUMB box"));
  add("nested 41 superboxes deep", deep, both("invalid JUMB box"));
  // The first match is not the label: the content type itself begins with the ASCII bytes of
  // "c2pa", 63 32 70 61, and stands before it.
  add("a flipped byte in the root's content type", flipped(text("c2pa"), 0),
      both("\"c2pa\" block not found"), {{"c2pa box not found", std::nullopt}});
  // The low bit of the map head belongs to the entry count, so the map announces one entry more or
  // fewer than follow.
  add("a flipped byte in the claim's map head", flipped(good.claim_cbor, 0),
      both("claim could not be converted from CBOR"));
  // The first match is the label of the assertion box, since the assertion store comes before the
  // claim. The claim still asks for stds.exif and no box has that label now: the stopping read
  // fails, the collecting one logs it and returns a claim without assertions.
  add("a flipped byte in the assertion's label: its reference is not found",
      flipped(text("stds.exif"), 8),
      {Outcome{
           "could not decode assertion stds.exig (version (no version), content type TO DO: Get "
           "content type): the assertion data did not match the hash embedded in the link"},
       Outcome{"", 0}},
      {{"error loading assertion", std::nullopt}});
  add("two claim boxes", with_manifest({store_of_assertions, claim, claim, signature}),
      both("\"c2pa\" multiple claim boxes found in manifest"),
      {{"c2pa multiple claim boxes found", "claim.multiple"}});
  add("a JSON claim box",
      with_manifest({store_of_assertions,
                     jumb({jumd(jumbf::kClaimUuid, 3, "c2pa.claim"), box("json", text("{}"))}),
                     signature}),
      both("prerelease content detected"), {claim_data});
  add("a claim box holding neither CBOR nor JSON",
      with_manifest(
          {store_of_assertions, jumb({jumd(jumbf::kClaimUuid, 3, "c2pa.claim")}), signature}),
      both("claim cbor box not valid"), {claim_data});
  add("a claim box with two children",
      with_manifest({store_of_assertions,
                     jumb({jumd(jumbf::kClaimUuid, 3, "c2pa.claim"), box("cbor", good.claim_cbor),
                           box("cbor", good.claim_cbor)}),
                     signature}),
      both("more than one claim description box was found for c2pa.claim"));
  add("no claim box", with_manifest({store_of_assertions, signature}),
      both("claim superbox not found"));
  add("no signature box", with_manifest({store_of_assertions, claim}),
      both("claim signature box was not found"));
  add("a signature box holding JSON",
      with_manifest(
          {store_of_assertions, claim,
           jumb({jumd(jumbf::kSignatureUuid, 3, "c2pa.signature"), box("json", text("{}"))})}),
      both(kNotFound));
  add("no assertion store", with_manifest({claim, signature}),
      both("assertion store superbox not found"));
  // The manifests, a manifest's children and the assertion store may hold superboxes only; the
  // next two box cases repeat this at the inner levels.
  add("a content box among the manifests", store_box({good.manifest(), box("json", text("{}"))}),
      both(kNotFound));
  add("a content box among a manifest's children",
      with_manifest({store_of_assertions, claim, signature, box("cbor", {0xA0})}), both(kNotFound));
  add("a content box in the assertion store",
      with_manifest({assertion_store({good.assertion, box("json", text("{}"))}), claim, signature}),
      both(kNotFound));
  add("a credential that is not UTF-8",
      with_manifest({store_of_assertions, claim, signature,
                     jumb({jumd(jumbf::kCredentialStoreUuid, 3, "c2pa.credentials"),
                           jumb({jumd(jumbf::kJsonUuid, 3, "vc"), box("json", {0xFF})})})}),
      both("the verifiable credentials store could not be read"));
  add("a credential box without JSON",
      with_manifest({store_of_assertions, claim, signature,
                     jumb({jumd(jumbf::kCredentialStoreUuid, 3, "c2pa.credentials"),
                           jumb({jumd(jumbf::kJsonUuid, 3, "vc")})})}),
      both(kNotFound));
  // Skipped like an assertion without a reference: the collecting read drops it and keeps the rest
  // of the claim.
  add("an assertion box of an unknown content type",
      with_manifest({assertion_store({jumb(
                         {jumd(jumbf::kClaimUuid, 3, "stds.exif"), box("json", text(kExifJson))})}),
                     claim, signature}),
      {Outcome{"could not create valid JUMBF for claim"}, Outcome{"", 0}},
      {{"error loading assertion", std::nullopt}});

  // Pre-release manifests recorded the digest of an assertion's data, not of its box.
  const Assertion exif = json_assertion("stds.exif");
  // The digest of the JSON text alone. A current reference would hash the whole box without its
  // header, description box included.
  const Bytes data_digest = utils::sha256(text(kExifJson));
  add("a pre-release assertion first",
      with_manifest({store_of_assertions,
                     claim_box(claim_with({reference_to("stds.exif", data_digest)})), signature}),
      both("prerelease content detected"), {{"error loading assertion", std::nullopt}});
  // The first reference is right and the second is a data digest. Both assertions are kept and
  // nothing is logged, so a hash that does not match is not in itself an error of reading.
  add("the same condition on a later assertion is not tested",
      with_manifest({assertion_store({json_assertion_box("first"), good.assertion}),
                     claim_box(claim_with(
                         {reference_to("first", hash_of_box("first", json_assertion("first"))),
                          reference_to("stds.exif", data_digest)})),
                     signature}),
      {Outcome{"", 2}, Outcome{"", 2}});
  // Tolerated.
  add("an unknown superbox beside the manifest",
      store_box({jumb({jumd("00000000000000000000000000000001", 3, "other")}), good.manifest()}),
      {Outcome{"", 1}, Outcome{"", 1}});
  add("an unknown child of a manifest",
      with_manifest({store_of_assertions, claim, signature,
                     jumb({jumd("00000000000000000000000000000001", 3, "x")})}),
      {Outcome{"", 1}, Outcome{"", 1}});
  // The later store is empty, so no assertion is read although the claim refers to one. A
  // reference without a box goes unreported here.
  add("two assertion stores: the later is read",
      with_manifest({store_of_assertions, assertion_store({}), claim, signature}),
      {Outcome{"", 0}, Outcome{"", 0}});
  for (const auto& c : cases) expect_read(c);
}

TEST(StoreReader, AnAssertionIsFoundByItsWholeLabel) {
  const StoreParts good;
  // The first reference names another instance of the label; only its algorithm would show
  // that it was taken.
  HashedUri other_instance = reference_to("stds.exif__1", Bytes(64, 0));
  // Another algorithm than the claim's, so taking this reference by mistake would show in the
  // entry's `alg`.
  other_instance.alg = "sha512";
  const Bytes real_hash = hash_of_box("stds.exif", json_assertion("stds.exif"));
  const Bytes bytes = store_box({manifest_box(
      "m", {assertion_store({good.assertion}),
            claim_box(claim_with({other_instance, reference_to("stds.exif", real_hash)})),
            signature_box(good.signature)})});
  StatusLog log(true);
  auto read = Store::from_jumbf(bytes, log);
  ASSERT_TRUE(read) << read.error().fmt();
  const auto& entries = read->claims().at(0).claim_assertions;
  // The reference to stds.exif__1 has no box of its own. It must neither be matched to stds.exif
  // by the start of its label nor stop the read.
  ASSERT_EQ(entries.size(), 1u);
  // The matching reference names no algorithm, so this is the claim's default.
  EXPECT_EQ(entries[0].alg, "sha256");
  EXPECT_EQ(entries[0].hash, real_hash);
}

TEST(StoreReader, RewritingAStoreKeepsTheLabelsItWasReadWith) {
  // Labels this library would spell otherwise; the hash covers the label, so it must stay.
  for (std::string_view label :
       {"stds.exif__01", "c2pa.thumbnail.ingredient.jpeg__0", "my__label"}) {
    // The hash covers the label exactly as spelled. Were stds.exif__01 read as instance 1 and
    // written as stds.exif__1, the box would no longer match it.
    const Bytes hash = hash_of_box(label, json_assertion("any"));
    const Bytes bytes = store_box({manifest_box(
        "m", {assertion_store({json_assertion_box(label)}),
              claim_box(claim_with({reference_to(label, hash)})), signature_box(text("sig"))})});
    StatusLog log(true);
    auto read = Store::from_jumbf(bytes, log);
    ASSERT_TRUE(read) << label << ": " << read.error().fmt();
    const auto& entries = read->claims().at(0).claim_assertions;
    ASSERT_EQ(entries.size(), 1u) << label;
    EXPECT_EQ(entries[0].box_label(), label);
    EXPECT_EQ(entries[0].hash, hash) << label;
    // Byte for byte the same store, though the labels are not the spelling the library would
    // choose.
    EXPECT_EQ(pryv_test::hex(written(*read)), pryv_test::hex(bytes)) << label;
  }
}

// The manifest's content type decides `update_manifest`; the children are the same in both cases.
TEST(StoreReader, ManifestKindsAndLabels) {
  const StoreParts good;
  struct Case {
    std::string name;
    std::string_view uuid;
    bool update;
  };
  const Case kCases[] = {{"standard", jumbf::kManifestUuid, false},
                         {"update", jumbf::kUpdateManifestUuid, true}};
  for (const auto& c : kCases) {
    const Bytes bytes =
        store_box({manifest_box("m",
                                {assertion_store({good.assertion}), claim_box(good.claim_cbor),
                                 signature_box(good.signature)},
                                c.uuid)});
    StatusLog log(true);
    auto read = Store::from_jumbf(bytes, log);
    ASSERT_TRUE(read) << c.name;
    const Claim& claim = read->claims().at(0);
    EXPECT_EQ(claim.update_manifest, c.update) << c.name;
    EXPECT_EQ(claim.label, "m") << c.name;
    EXPECT_EQ(claim.signature_bytes, good.signature) << c.name;
    // The CBOR is kept as it was read and not encoded anew, because the signature was made over
    // those bytes.
    EXPECT_EQ(claim.loaded_bytes, good.claim_cbor) << c.name;
    // Compares addresses: the lookup returns the claim the store holds, not a copy, so changes
    // made through it reach the store.
    EXPECT_EQ(read->claim_by_label("m"), &claim) << c.name;
  }
}

}  // namespace
}  // namespace c2pa
