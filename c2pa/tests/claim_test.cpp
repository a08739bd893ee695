/*
 * Builds claims, adds assertions, credentials and redactions to them, and checks the bytes,
 * labels, hashes and references that come out. Many tests walk a table: a value or callback goes
 * in, and a label, hash or error text is compared. A claim keeps two lists in step,
 * claim_assertions with the stored entries and assertions with the references to them, so several
 * checks use the same index in both. Refused changes are compared with the state before them. A
 * decoded claim answers from the bytes it was loaded from, while one built here is encoded from
 * its fields.
 */
#include "c2pa/claim.hpp"

#include <gtest/gtest.h>

#include <functional>

#include "c2pa/assertions/actions.hpp"
#include "c2pa/assertions/bmff_hash.hpp"
#include "c2pa/assertions/data_hash.hpp"
#include "c2pa/assertions/exif.hpp"
#include "c2pa/assertions/ingredient.hpp"
#include "c2pa/assertions/schema_org.hpp"
#include "c2pa/assertions/thumbnail.hpp"
#include "c2pa/jumbf/labels.hpp"
#include "c2pa/utils/hash_utils.hpp"
#include "cbor_golden.hpp"
#include "support/bytes.hpp"

namespace c2pa {
namespace {

using Bytes = std::vector<std::uint8_t>;

Bytes bytes_of(std::string_view text) { return Bytes(text.begin(), text.end()); }

// A CBOR text item of any length below 256 bytes, in hex.
std::string text(std::string_view s) {
  // Lengths below 24 go into the head byte itself, so the 10 bytes of image/jpeg start with 6A.
  // The 25 bytes of kSignatureLink need 78 followed by the length, 19 in hex. A length of 256 or
  // more would lose its high bits in the cast and give a wrong head.
  std::string head = s.size() < 24
                         ? pryv_test::hex(Bytes{static_cast<std::uint8_t>(0x60 + s.size())})
                         : "78" + pryv_test::hex(Bytes{static_cast<std::uint8_t>(s.size())});
  return head + pryv_test::hex(bytes_of(s));
}

Bytes unhex(std::string_view hex) { return pryv_test::unhex(hex); }

constexpr std::string_view kSignatureLink = "self#jumbf=c2pa.signature";

// The wire fields of the claim the writer's example speaks of; nothing else is set.
Claim example_claim() {
  // The label stays unset because it is no part of the map: the cases compare the decoded claim
  // with this one, and a field the bytes do not carry could not come back.
  Claim claim;
  claim.format = "image/jpeg";
  claim.instance_id = "xmp:iid:1";
  claim.claim_generator = "g";
  claim.signature = std::string(kSignatureLink);
  claim.alg = "sha256";
  return claim;
}

// Five entries in the order the writer gives them, the last one cut off after its key. Each case
// supplies the array for assertions itself, 80 for an empty one, and picks the map head to match:
// A5 for these five alone, A6 once alg follows.
const std::string kExampleEntries = text("dc:format") + text("image/jpeg") + text("instanceID") +
                                    text("xmp:iid:1") + text("claim_generator") + text("g") +
                                    text("signature") + text(kSignatureLink) + text("assertions");

Assertion cbor_assertion(std::string_view label, std::optional<std::uint64_t> version = {}) {
  return Assertion::make(label, version, CborData{{0xA0}});
}

TEST(ClaimCbor, WritesTheMapFormAndReadsItBack) {
  auto with = [](auto change) {
    Claim claim = example_claim();
    change(claim);
    return claim;
  };
  const testing::GoldenCase<Claim> cases[] = {
      {"the example: six entries, alg last", example_claim(),
       "A6" + kExampleEntries + "80" + text("alg") + text("sha256")},
      {"every optional field absent: five entries", with([](Claim& c) { c.alg.reset(); }),
       "A5" + kExampleEntries + "80"},
      {"a title comes first", with([](Claim& c) { c.title = "t"; }),
       "A7" + text("dc:title") + text("t") + kExampleEntries + "80" + text("alg") + text("sha256")},
      {"empty redactions are written and counted",
       with([](Claim& c) { c.redacted_assertions.emplace(); }),
       "A7" + kExampleEntries + "80" + text("redacted_assertions") + "80" + text("alg") +
           text("sha256")},
      {"references, redactions, soft binding and hints", with([](Claim& c) {
         // Four optional fields are set here, so the head counts 5 + 4 entries as A9. The
         // reference has no alg, which leaves that key out: its map holds url and hash alone and
         // opens with A2, inside an array of one, 81.
         c.assertions.push_back({"u", std::nullopt, {0x01}});
         c.redacted_assertions = std::vector<std::string>{"r"};
         c.alg_soft = "s";
         // The hints go in with b before a, yet the expected bytes have a first: the keys come out
         // sorted. In the array 1, -1 and 1.5 become 01, 20 and F93E00, each in its shortest form.
         c.claim_generator_hints =
             JsonMap{{"b", nlohmann::json::array({1, -1, 1.5, nullptr, true})}, {"a", "x"}};
       }),
       "A9" + kExampleEntries + "81 A2" + text("url") + text("u") + text("hash") + "4101" +
           text("redacted_assertions") + "81" + text("r") + text("alg") + text("sha256") +
           text("alg_soft") + text("s") + text("claim_generator_hints") + "A2" + text("a") +
           text("x") + text("b") + "85 01 20 F93E00 F6 F5"},
  };
  for (const auto& c : cases) testing::expect_golden(c);
}

TEST(ClaimCbor, ReadsLenientlyAndKeepsTheLoadedBytes) {
  // One complete entry each, key and value, so that a case can leave one out, repeat one or
  // reorder them by joining strings. The map head has to be adjusted by hand: the title twice plus
  // the five required entries makes A7.
  const std::string f = text("dc:format") + text("f");
  const std::string i = text("instanceID") + text("i");
  const std::string g = text("claim_generator") + text("g");
  const std::string s = text("signature") + text("s");
  const std::string a = text("assertions") + "80";
  const std::string t = text("dc:title") + text("t");
  struct Case {
    std::string name;
    std::string hex;
    // The reader's own text for a refused claim; empty for one that reads.
    std::string error;
  };
  // The array form shows the positions the integer keys stand for: element 0 is the title, here F6
  // for null, then format, instance ID, generator, signature at 4 and assertions at 5. So key 04
  // may come first and still be the signature. An unknown key has its value skipped whole, however
  // it is nested. With two fields missing, the error names the earlier one in this order.
  const Case kCases[] = {
      {"no signature", "A4" + f + i + g + a, "missing field `signature`"},
      {"neither format nor signature: format is named", "A3" + i + g + a,
       "missing field `dc:format`"},
      {"title twice", "A7" + t + t + f + i + g + s + a, "duplicate field `dc:title`"},
      {"a key differing in case is unknown",
       "A6" + text("dc:Title") + text("t") + f + i + g + s + a, ""},
      {"null alg is absent", "A6" + f + i + g + s + a + text("alg") + "F6", ""},
      {"an unknown key holding a map of arrays",
       "A6" + f + i + g + s + a + text("x") + "A1" + text("k") + "82 80 81 01", ""},
      {"integer keys in another order",
       "A5 04" + text("s") + "01" + text("f") + "02" + text("i") + "03" + text("g") + "05 80", ""},
      {"an indefinite map", "BF" + f + i + g + s + a + "FF", ""},
      {"the array form", "8A F6" + text("f") + text("i") + text("g") + text("s") + "80 F6F6F6F6",
       ""},
      {"a hint holding bytes",
       "A6" + f + i + g + s + a + text("claim_generator_hints") + "A1" + text("k") + "4100",
       "invalid type: byte array, expected any valid JSON value"},
  };
  for (const auto& c : kCases) {
    const Bytes bytes = unhex(c.hex);
    auto claim = Claim::from_loaded_bytes("m", bytes);
    if (!c.error.empty()) {
      ASSERT_FALSE(claim) << c.name;
      EXPECT_EQ(claim.error(), Error::Kind::ClaimDecoding) << c.name;
      EXPECT_EQ(claim.error().fmt(), "claim could not be converted from CBOR") << c.name;
      auto decoded = cbor::decode_cbor_record<Claim>(bytes);
      ASSERT_FALSE(decoded) << c.name;
      EXPECT_EQ(decoded.error().fmt(), c.error) << c.name;
      continue;
    }
    ASSERT_TRUE(claim) << c.name;
    EXPECT_EQ(claim->label, "m") << c.name;
    EXPECT_EQ(claim->format, "f") << c.name;
    // Reading does not fill in a missing alg; hash_alg supplies sha256 when it is asked. That
    // keeps an absent field distinguishable from one the claim spelled out.
    EXPECT_FALSE(claim->alg) << c.name;
    EXPECT_EQ(claim->hash_alg(), "sha256") << c.name;
    EXPECT_TRUE(claim->jumbf_root.empty()) << c.name;
    // The bytes must be kept, not written anew: the BF map or the integer keys would come back in
    // a different encoding of the same fields, and the hash over it would no longer match what was
    // loaded.
    EXPECT_EQ(claim->loaded_bytes, bytes) << c.name;
    EXPECT_EQ(claim->cbor_bytes(), bytes) << c.name;
    EXPECT_EQ(claim->hash_of_bytes(), utils::sha256(bytes)) << c.name;
  }
  auto trailing = Claim::from_loaded_bytes("m", unhex("A5" + f + i + g + s + a + "00"));
  EXPECT_FALSE(trailing);
}

TEST(Claim, GeneratedLabels) {
  auto plain = Claim::with_generated_label("gen");
  const std::string& label = plain.label;
  // 45 is the 9 characters of urn:uuid: plus the 36 of a UUID. That puts the version digit, index
  // 14 of the UUID, at 9 + 14 = 23, and the variant digit at 9 + 19 = 28, where a random UUID has
  // 8, 9, a or b.
  ASSERT_EQ(label.size(), 45u);
  EXPECT_TRUE(label.starts_with("urn:uuid:"));
  EXPECT_EQ(label[23], '4');
  EXPECT_NE(std::string_view("89ab").find(label[28]), std::string_view::npos);
  EXPECT_NE(Claim::with_generated_label("gen").label, label);
  EXPECT_EQ(plain.claim_generator, "gen");
  EXPECT_EQ(plain.alg, "sha256");
  EXPECT_EQ(plain.jumbf_root, "self#jumbf");
  EXPECT_EQ(plain.placement, ClaimPlacement{});

  struct Case {
    std::string_view vendor;
    std::string_view prefix;
  };
  // The vendor is lowercased beyond ASCII and joined with a colon even when it is empty. Sizes are
  // in bytes, so the two bytes of é count on both sides of the comparison below.
  const Case kCases[] = {
      {"Quelt Inc", "quelt inc:urn:uuid:"},
      {"", ":urn:uuid:"},
      {"ÉCLAIR", "éclair:urn:uuid:"},
  };
  for (const auto& c : kCases) {
    auto vendor_label = Claim::with_generated_label("gen", c.vendor).label;
    EXPECT_TRUE(vendor_label.starts_with(c.prefix)) << vendor_label;
    EXPECT_EQ(vendor_label.size(), c.prefix.size() + 36) << vendor_label;
  }

  for (std::string_view given : {"a:b", ""}) {
    auto claim = Claim::with_label("gen", given);
    EXPECT_EQ(claim.label, given);
    EXPECT_EQ(claim.alg, "sha256");
  }
}

TEST(Claim, RemotePlacementKeepsTheUrlInItsNormalForm) {
  using Kind = ClaimPlacement::Kind;
  struct Case {
    std::string_view url;
    bool embedded_too;
    std::optional<ClaimPlacement> placement;  // none: refused
  };
  // Without a scheme the text is no absolute URL and is refused. The others are stored normalized:
  // scheme and host in lower case, an empty path as /, the default port 443 dropped while 8080
  // stays, and a/../m resolved to m, with the query untouched.
  const Case kCases[] = {
      {"example.com/manifest", false, std::nullopt},
      {"not a url", true, std::nullopt},
      {"HTTPS://Manifests.EXAMPLE.com", false,
       ClaimPlacement{Kind::RemoteUrl, "https://manifests.example.com/"}},
      {"https://example.com:443/a/../m?x=1", true,
       ClaimPlacement{Kind::EmbeddedAndRemoteUrl, "https://example.com/m?x=1"}},
      {"http://example.com:8080/m", false,
       ClaimPlacement{Kind::RemoteUrl, "http://example.com:8080/m"}},
  };
  for (const auto& c : kCases) {
    auto claim = Claim::with_label("g", "l");
    auto set =
        c.embedded_too ? claim.set_embedded_and_remote_url(c.url) : claim.set_remote_url(c.url);
    if (!c.placement) {
      ASSERT_FALSE(set) << c.url;
      EXPECT_EQ(set.error().fmt(), "bad parameter: remote url is badly formed");
      EXPECT_EQ(claim.placement, ClaimPlacement{}) << c.url;
      continue;
    }
    ASSERT_TRUE(set) << c.url;
    EXPECT_EQ(claim.placement, *c.placement) << c.url;
  }
}

TEST(Claim, HashOfBytesFollowsTheAlgorithm) {
  auto claim = Claim::with_label("g", "l");
  // The digest length follows the algorithm: 64 bytes for sha512. Clearing alg brings back sha256
  // but also changes the encoded bytes, so the expected value is taken from cbor_bytes after the
  // reset.
  claim.alg = "sha512";
  EXPECT_EQ(claim.hash_of_bytes().size(), 64u);
  claim.alg.reset();
  EXPECT_EQ(claim.hash_of_bytes(), utils::sha256(*claim.cbor_bytes()));
  // A decoded claim keeps its bytes whatever its fields become.
  auto decoded = Claim::from_loaded_bytes("l", *claim.cbor_bytes());
  ASSERT_TRUE(decoded);
  decoded->title = "changed";
  EXPECT_EQ(decoded->hash_of_bytes(), claim.hash_of_bytes());
  EXPECT_EQ(claim_uri("vendor:urn:uuid:1"), "self#jumbf=/c2pa/vendor:urn:uuid:1/c2pa.claim");
}

TEST(Claim, HardBindingAndIngredientLookups) {
  auto claim = Claim::with_label("g", "l");
  // The BMFF hash goes in first, yet the hard binding lookup returns both data hashes ahead of it,
  // so the result follows the kind and not the order of adding.
  for (auto label : {"c2pa.hash.bmff", "c2pa.hash.data", "c2pa.ingredient", "c2pa.hash.data"}) {
    ASSERT_TRUE(claim.add_assertion(cbor_assertion(label)));
  }
  ASSERT_TRUE(claim.add_assertion(cbor_assertion("c2pa.ingredient", 2)));
  auto labels = [](const std::vector<const ClaimAssertion*>& found) {
    std::vector<std::string> out;
    for (const auto* entry : found) out.push_back(entry->box_label());
    return out;
  };
  EXPECT_EQ(labels(claim.hard_binding_assertions()),
            (std::vector<std::string>{"c2pa.hash.data", "c2pa.hash.data__1", "c2pa.hash.bmff"}));
  EXPECT_EQ(labels(claim.bmff_hash_assertions()), std::vector<std::string>{"c2pa.hash.bmff"});
  EXPECT_EQ(labels(claim.ingredient_assertions()),
            (std::vector<std::string>{"c2pa.ingredient", "c2pa.ingredient.v2"}));
  EXPECT_TRUE(Claim::with_label("g", "l").hard_binding_assertions().empty());
}

TEST(Claim, CredentialIds) {
  struct Case {
    std::string_view json;
    std::optional<std::string_view> id;
  };
  const std::string deep = std::string(200, '[') + std::string(200, ']');
  // An id has to be a string inside a credentialSubject object at the root. An empty string is
  // still an id, and blanks around the document are fine, while other text after it is not.
  const Case kCases[] = {
      {R"({"credentialSubject":{"id":"did:example:1","name":"n"}})", "did:example:1"},
      {R"( {"credentialSubject":{"id":""}} )", ""},
      {R"({"credentialSubject":{"id":7}})", std::nullopt},
      {R"({"credentialSubject":"did:example:1"})", std::nullopt},
      {R"({"id":"did:example:1"})", std::nullopt},
      {R"([{"credentialSubject":{"id":"x"}}])", std::nullopt},
      {R"({"credentialSubject":{"id":"x"}} x)", std::nullopt},
      {"", std::nullopt},
      {deep, std::nullopt},
  };
  for (const auto& c : kCases) {
    auto id = credential_id(c.json);
    if (c.id) {
      EXPECT_EQ(id, *c.id) << c.json;
    } else {
      ASSERT_FALSE(id) << c.json;
      EXPECT_EQ(id.error(), Error::Kind::VerifiableCredentialInvalid);
    }
  }
}

TEST(ClaimAssertions, InstanceLabelsAndUrls) {
  auto thumbnail = [](std::string_view label) {
    return Assertion::make(label, std::nullopt, BinaryData{{1, 2, 3}});
  };
  struct Case {
    std::string name;
    std::vector<Assertion> added;
    std::vector<std::string> box_labels;
    std::vector<std::uint64_t> instances;
  };
  // Each row gives the box labels and instance numbers in the order of adding. Numbering starts
  // with 0, which leaves no trace in the label; the first repeat becomes __1. An ingredient
  // thumbnail takes the number before its format, ingredient__1.jpeg, whereas a claim thumbnail
  // gets it last, claim.jpeg__1.
  const Case kCases[] = {
      {"three ingredients",
       {cbor_assertion("c2pa.ingredient"), cbor_assertion("c2pa.ingredient"),
        cbor_assertion("c2pa.ingredient")},
       {"c2pa.ingredient", "c2pa.ingredient__1", "c2pa.ingredient__2"},
       {0, 1, 2}},
      {"a version-1 label after its version-2 form is numbered after it",
       {cbor_assertion("c2pa.actions", 2), cbor_assertion("c2pa.actions")},
       {"c2pa.actions.v2", "c2pa.actions__1"},
       {0, 1}},
      {"but not conversely",
       {cbor_assertion("c2pa.actions"), cbor_assertion("c2pa.actions", 2)},
       {"c2pa.actions", "c2pa.actions.v2"},
       {0, 0}},
      {"ingredient thumbnails carry the number before the format",
       {thumbnail("c2pa.thumbnail.ingredient.jpeg"), thumbnail("c2pa.thumbnail.ingredient.jpeg")},
       {"c2pa.thumbnail.ingredient.jpeg", "c2pa.thumbnail.ingredient__1.jpeg"},
       {0, 1}},
      {"claim thumbnails after it",
       {thumbnail("c2pa.thumbnail.claim.jpeg"), thumbnail("c2pa.thumbnail.claim.jpeg")},
       {"c2pa.thumbnail.claim.jpeg", "c2pa.thumbnail.claim.jpeg__1"},
       {0, 1}},
      {"a user label holding the separator: every repeat is numbered 1",
       {cbor_assertion("my__label"), cbor_assertion("my__label"), cbor_assertion("my__label")},
       {"my__label", "my__label__1", "my__label__1"},
       {0, 0, 0}},
  };
  for (const auto& c : kCases) {
    auto claim = Claim::with_label("g", "l");
    std::vector<HashedUri> returned;
    for (const auto& assertion : c.added) {
      auto reference = claim.add_assertion(assertion);
      ASSERT_TRUE(reference) << c.name;
      returned.push_back(*reference);
    }
    ASSERT_EQ(claim.claim_assertions.size(), c.box_labels.size()) << c.name;
    // The reference returned by each add is the one stored, in the same order, so index i below
    // names one assertion in both lists.
    EXPECT_EQ(claim.assertions, returned) << c.name;
    for (std::size_t i = 0; i < c.box_labels.size(); ++i) {
      const auto& entry = claim.claim_assertions[i];
      EXPECT_EQ(entry.box_label(), c.box_labels[i]) << c.name;
      EXPECT_EQ(entry.instance, c.instances[i]) << c.name;
      EXPECT_EQ(entry.alg, "sha256") << c.name;
      EXPECT_EQ(claim.assertions[i].url, "self#jumbf=c2pa.assertions/" + c.box_labels[i]) << c.name;
      EXPECT_FALSE(claim.assertions[i].alg) << c.name;
      EXPECT_EQ(claim.assertions[i].hash, entry.hash) << c.name;
    }
  }
  // A third Exif assertion after two gets instance 2.
  auto claim = Claim::with_label("g", "l");
  for (int i = 0; i < 3; ++i) {
    ASSERT_TRUE(claim.add_assertion(Assertion::make("stds.exif", std::nullopt, JsonData{"{}"})));
  }
  EXPECT_EQ(claim.claim_assertions[2].box_label(), "stds.exif__2");
  EXPECT_EQ(assertion_label_and_instance(claim.claim_assertions[2].box_label()),
            std::make_pair(std::string("stds.exif"), std::uint64_t{2}));
}

TEST(ClaimAssertions, HashesAndSalts) {
  const Assertion exif = Assertion::make("stds.exif", std::nullopt, JsonData{R"({"a":1})"});
  const Bytes salt(16, 0x5A);

  auto claim = Claim::with_label("g", "l");
  auto first = claim.add_assertion(exif);
  auto second = claim.add_assertion(exif);
  ASSERT_TRUE(first && second);
  EXPECT_NE(first->hash, second->hash) << "the label is part of what is hashed";

  // A new claim gives the label stds.exif again, so without a salt the hash is repeatable and
  // equals the first. The salt changes it though label and content are the same, and the entry
  // keeps the salt because the hash cannot be computed again without it.
  auto unsalted = Claim::with_label("g", "l").add_assertion(exif);
  auto salted_claim = Claim::with_label("g", "l");
  auto salted = salted_claim.add_assertion(exif, salt);
  ASSERT_TRUE(unsalted && salted);
  EXPECT_EQ(unsalted->hash, first->hash);
  EXPECT_NE(salted->hash, unsalted->hash);
  EXPECT_EQ(salted_claim.claim_assertions[0].salt, salt);

  auto sha384 = Claim::with_label("g", "l");
  sha384.alg = "sha384";
  auto long_hash = sha384.add_assertion(exif);
  ASSERT_TRUE(long_hash);
  EXPECT_EQ(long_hash->hash.size(), 48u);
  EXPECT_EQ(sha384.claim_assertions[0].alg, "sha384");
}

TEST(ClaimAssertions, TypedAddsAndRefusals) {
  DataHash data_hash = DataHash::make("jumbf manifest", "sha256");
  data_hash.hash = Bytes(32, 0);
  BmffHash bmff_hash = BmffHash::make("jumbf manifest", "sha256");
  bmff_hash.hash = Bytes(32, 1);
  Exif exif;
  exif.other["exif:Make"] = "Quelt";
  CreativeWork work;
  work.work.type = "CreativeWork";
  struct Case {
    std::string name;
    std::function<Result<HashedUri>(Claim&)> add;
    std::string box_label;
    std::string_view kind;
    bool salted;
  };
  // The typed adds differ in the label they choose, in how the content is stored and in the salt.
  // Those ending in _salted take a salt length and store that many bytes; the others leave the
  // salt empty.
  const Case kCases[] = {
      {"thumbnail",
       [](Claim& c) {
         return c.add_thumbnail(assertions::Thumbnail::make("c2pa.thumbnail.claim.jpeg", {1, 2}));
       },
       "c2pa.thumbnail.claim.jpeg", "binary", false},
      {"ingredient",
       [](Claim& c) {
         return c.add_ingredient_assertion(
             IngredientAssertion::make("t", "image/jpeg", "xmp:iid:1"));
       },
       "c2pa.ingredient", "cbor", false},
      {"data hash", [&](Claim& c) { return c.add_data_hash(data_hash); }, "c2pa.hash.data", "cbor",
       false},
      {"BMFF hash", [&](Claim& c) { return c.add_bmff_hash(bmff_hash); }, "c2pa.hash.bmff", "cbor",
       false},
      {"actions", [](Claim& c) { return c.add_actions(Actions{}); }, "c2pa.actions", "cbor", false},
      {"Exif", [&](Claim& c) { return c.add_exif_salted(exif, 16); }, "stds.exif", "json", true},
      {"user JSON",
       [](Claim& c) {
         return c.add_json_salted({"org.quelt.note", R"({"a":1})"}, 16);
       },
       "org.quelt.note", "json", true},
      {"creative work", [&](Claim& c) { return c.add_creative_work_salted(work, 16); },
       "stds.schema-org.CreativeWork", "json", true},
      {"user CBOR",
       [](Claim& c) {
         return c.add_cbor_salted({"org.quelt.cbor", {0xA0}}, 16);
       },
       "org.quelt.cbor", "cbor", true},
  };
  for (const auto& c : kCases) {
    auto claim = Claim::with_label("g", "l");
    auto reference = c.add(claim);
    ASSERT_TRUE(reference) << c.name << ": " << reference.error().fmt();
    ASSERT_EQ(claim.claim_assertions.size(), 1u) << c.name;
    const auto& entry = claim.claim_assertions[0];
    EXPECT_EQ(entry.box_label(), c.box_label) << c.name;
    EXPECT_EQ(kind_word(entry.assertion.data()), c.kind) << c.name;
    EXPECT_EQ(entry.salt.has_value(), c.salted) << c.name;
    if (c.salted) {
      EXPECT_EQ(entry.salt->size(), 16u) << c.name;
    }
    EXPECT_EQ(reference->url, "self#jumbf=c2pa.assertions/" + c.box_label) << c.name;
  }

  struct Refusal {
    std::string name;
    std::function<Result<HashedUri>(Claim&)> add;
    std::string display;
  };
  const Refusal kRefusals[] = {
      {"user JSON that does not parse",
       [](Claim& c) {
         return c.add_json_salted({"org.quelt.note", "{"}, 16);
       },
       "unable to encode assertion data"},
      {"user CBOR that does not decode",
       [](Claim& c) {
         return c.add_cbor_salted({"org.quelt.cbor", {0xA1}}, 16);
       },
       "unable to encode assertion data"},
      {"a data hash that was never generated",
       [](Claim& c) { return c.add_data_hash(DataHash::make("n", "sha256")); },
       "bad parameter: no hash found, gen_hash must be called"},
      {"a salt of no bytes", [&](Claim& c) { return c.add_exif_salted(exif, 0); },
       "assertion salt must be 16 bytes or greater"},
      {"a 15-byte salt",
       [](Claim& c) {
         return c.add_assertion(Assertion::make_json("stds.exif", std::nullopt, "{}"),
                                Bytes(15, 1));
       },
       "assertion salt must be 16 bytes or greater"},
      {"a UUID that is not 16 bytes of hexadecimal",
       [](Claim& c) { return c.add_assertion(Assertion::from_uuid("u", "0011", {1})); },
       "invalid UUID label"},
  };
  for (const auto& r : kRefusals) {
    auto claim = Claim::with_label("g", "l");
    auto reference = r.add(claim);
    ASSERT_FALSE(reference) << r.name;
    EXPECT_EQ(reference.error().fmt(), r.display) << r.name;
    // Both lists have to stay empty. An entry without its reference, or the reverse, would shift
    // every later index pair.
    EXPECT_TRUE(claim.assertions.empty() && claim.claim_assertions.empty()) << r.name;
  }
}

TEST(ClaimAssertions, ReplacingAHardBindingKeepsItsSizeAndItsReference) {
  // Two data hashes share the label c2pa.hash.data and differ in name, so a replacement has to
  // pick its entry by name; taking the first would overwrite this one.
  DataHash other = DataHash::make("other", "sha256");
  other.hash = Bytes(32, 7);
  // The first pass of a save: a zero digest and room for the real exclusion.
  DataHash placeholder = DataHash::make("jumbf manifest", "sha256");
  placeholder.hash = Bytes(32, 0);
  // Zeros take one byte each in CBOR. The real exclusion needs 3 bytes for 20000 and 5 for 123456,
  // 6 more than here, and those have to come out of the 16 bytes of pad if the size is to stay.
  placeholder.add_exclusion(0, 0);
  placeholder.pad = Bytes(16, 0);
  BmffHash bmff = BmffHash::make("jumbf manifest", "sha256");
  bmff.hash = Bytes(32, 0);

  auto claim = Claim::with_label("g", "m");
  ASSERT_TRUE(claim.add_data_hash(other));
  ASSERT_TRUE(claim.add_data_hash(placeholder));
  ASSERT_TRUE(claim.add_bmff_hash(bmff));
  // The order of adding fixes the indexes used below: 0 for other, 1 for the placeholder, 2 for
  // the BMFF hash.
  const Claim before = claim;
  auto data_size = [](const ClaimAssertion& entry) {
    return std::get<CborData>(entry.assertion.data()).bytes.size();
  };

  DataHash real = DataHash::make("jumbf manifest", "sha256");
  real.add_exclusion(20000, 123456);
  real.hash = Bytes(32, 0xAB);
  ASSERT_TRUE(claim.replace_data_hash(real));
  const auto& replaced = claim.claim_assertions[1];
  EXPECT_EQ(replaced.box_label(), "c2pa.hash.data__1");
  // The placeholder has already fixed the layout at this point; a replacement of another length
  // would move what comes after it and put the exclusion range in the wrong place.
  EXPECT_EQ(data_size(replaced), data_size(before.claim_assertions[1]));
  auto decoded = DataHash::from_assertion(replaced.assertion);
  ASSERT_TRUE(decoded);
  EXPECT_EQ(decoded->exclusions, real.exclusions);
  EXPECT_EQ(decoded->hash, real.hash);
  // The hash must be that of the new content under the old label, worked out here separately with
  // no salt. The claim's reference has to follow, or it would point to an entry it no longer
  // matches.
  EXPECT_EQ(replaced.hash,
            *Claim::assertion_box("c2pa.hash.data__1", replaced.assertion, std::nullopt, "sha256"));
  EXPECT_EQ(claim.assertions[1].hash, replaced.hash);
  EXPECT_EQ(claim.assertions[0], before.assertions[0]);
  EXPECT_EQ(claim.claim_assertions[0], before.claim_assertions[0]);

  BmffHash real_bmff = BmffHash::make("jumbf manifest", "sha256");
  real_bmff.hash = Bytes(32, 0xCD);
  ASSERT_TRUE(claim.replace_bmff_hash(real_bmff));
  EXPECT_EQ(claim.assertions[2].hash, claim.claim_assertions[2].hash);
  EXPECT_NE(claim.assertions[2].hash, before.assertions[2].hash);

  struct Refusal {
    std::string name;
    std::function<Result<void>(Claim&)> replace;
    std::string display;
  };
  DataHash unnamed = real;
  unnamed.name.reset();
  DataHash too_big = real;
  // Each of the 16 numbers is 2^30 and takes 5 bytes, so 80 bytes are needed for them alone, more
  // than one exclusion and its padding leave free.
  too_big.exclusions = std::vector<Exclusion>(8, Exclusion{1u << 30, 1u << 30});
  const Refusal kRefusals[] = {
      {"no data hash of that name", [&](Claim& c) { return c.replace_data_hash(unnamed); },
       "not found"},
      {"a data hash that cannot be padded to the old size",
       [&](Claim& c) { return c.replace_data_hash(too_big); },
       "could not create valid JUMBF for claim"},
      {"no data hash at all",
       [&](Claim&) { return Claim::with_label("g", "m").replace_data_hash(real); }, "not found"},
      {"no BMFF hash at all",
       [&](Claim&) { return Claim::with_label("g", "m").replace_bmff_hash(real_bmff); },
       "not found"},
  };
  for (const auto& r : kRefusals) {
    const Claim unchanged = claim;
    auto replaced_again = r.replace(claim);
    ASSERT_FALSE(replaced_again) << r.name;
    EXPECT_EQ(replaced_again.error().fmt(), r.display) << r.name;
    EXPECT_EQ(claim, unchanged) << r.name;
  }
}

TEST(ClaimAssertions, Credentials) {
  const std::string vc = R"({"credentialSubject":{"id":"did:example:42"}})";
  auto claim = Claim::with_label("g", "vendor:urn:uuid:1");
  auto reference = claim.add_credential(vc);
  ASSERT_TRUE(reference);
  // A credential is addressed by its subject's id under the absolute path of its manifest, so the
  // claim's label becomes part of the URL; the references returned for assertions are relative.
  EXPECT_EQ(reference->url, "self#jumbf=/c2pa/vendor:urn:uuid:1/c2pa.credentials/did:example:42");
  EXPECT_EQ(reference->alg, "sha256");
  // The digest is over the text exactly as given, not over a box or a reprinted document, so
  // different spacing would give another hash.
  EXPECT_EQ(reference->hash, utils::sha256(bytes_of(vc)));
  EXPECT_TRUE(claim.assertions.empty());
  EXPECT_EQ(claim.credentials, std::vector<AssertionData>{JsonData{vc}});

  auto refused = claim.add_credential(R"({"credentialSubject":{}})");
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error(), Error::Kind::VerifiableCredentialInvalid);
  EXPECT_EQ(claim.credentials.size(), 1u);
}

TEST(ClaimAssertions, UpdateReferenceHashMatchesTheWholeLabel) {
  const Bytes old_hash{0xAA}, new_hash{0xBB};
  auto entry = [&](std::uint64_t instance) {
    return ClaimAssertion::from_box_data(cbor_assertion("c2pa.hash.data"),
                                         label_with_instance("c2pa.hash.data", instance), new_hash,
                                         "sha256", std::nullopt);
  };
  struct Case {
    std::string name;
    std::vector<std::string> urls;
    std::vector<Bytes> hashes;
    ClaimAssertion assertion;
    std::optional<std::size_t> updated;
  };
  // The plain label is also the start of the label of instance 1. In the first case that URL comes
  // first with the same old hash, so a search for a contained label would stop at index 0, while 1
  // is expected. In the last case 01 is not the old hash AA, and nothing is updated.
  const Case kCases[] = {
      {"instance 0 is not found in the URL of instance 1",
       {"self#jumbf=c2pa.assertions/c2pa.hash.data__1",
        "self#jumbf=c2pa.assertions/c2pa.hash.data"},
       {old_hash, old_hash},
       entry(0),
       1},
      {"instance 1",
       {"self#jumbf=c2pa.assertions/c2pa.hash.data",
        "self#jumbf=c2pa.assertions/c2pa.hash.data__1"},
       {old_hash, old_hash},
       entry(1),
       1},
      {"the absolute form",
       {"self#jumbf=/c2pa/m/c2pa.assertions/c2pa.hash.data"},
       {old_hash},
       entry(0),
       0},
      {"the hash must match too",
       {"self#jumbf=c2pa.assertions/c2pa.hash.data"},
       {Bytes{0x01}},
       entry(0),
       std::nullopt},
  };
  for (const auto& c : kCases) {
    std::vector<HashedUri> references;
    for (std::size_t i = 0; i < c.urls.size(); ++i)
      references.push_back({c.urls[i], std::nullopt, c.hashes[i]});
    const auto before = references;
    auto updated = update_reference_hash(references, c.assertion, old_hash);
    for (std::size_t i = 0; i < references.size(); ++i) {
      // An empty updated equals no index, so in the case without a match every hash is compared
      // with its old value. In the others just one may change.
      EXPECT_EQ(references[i].hash, c.updated == i ? new_hash : before[i].hash)
          << c.name << " " << i;
    }
    if (c.updated) {
      EXPECT_EQ(updated, references[*c.updated]) << c.name;
    } else {
      EXPECT_FALSE(updated) << c.name;
    }
  }
}

TEST(ClaimRedactions, ApplyingThemToAnIngredientsClaims) {
  constexpr std::string_view kIngredient = "urn:uuid:ingredient";
  constexpr std::string_view kOlder = "urn:uuid:older";
  // Builds the same claims on every call: the labels are fixed and nothing is salted, so the
  // hashes repeat. One set can be handed to apply_redactions and a second one compared with what
  // it kept.
  const auto ingredient_claims = [&] {
    auto older = Claim::with_label("g", kOlder);
    EXPECT_TRUE(older.add_assertion(cbor_assertion("org.test.note")));
    auto own = Claim::with_label("g", kIngredient);
    for (auto label : {"org.test.note", "org.test.note", "c2pa.actions"}) {
      EXPECT_TRUE(own.add_assertion(cbor_assertion(label)));
    }
    return std::vector<Claim>{std::move(older), std::move(own)};
  };
  // A redaction needs the manifest in its URI: org.test.note exists in both claims, and the label
  // alone would not say which is meant.
  const auto uri = [](std::string_view manifest, std::string_view assertion) {
    return jumbf::assertion_uri(manifest, assertion);
  };
  using Redactions = std::optional<std::vector<std::string>>;
  struct Case {
    std::string name;
    Redactions redactions;
    std::optional<Error::Kind> error;
    // The box labels left in each ingredient claim, in store order.
    std::vector<std::vector<std::string>> left;
  };
  // Rows with an error give no left; the loop moves on before it would be read. A claim stays in
  // the list even when its last assertion is redacted, as the empty braces for the older one show.
  const Case kCases[] = {
      {"none: the claims are kept whole",
       std::nullopt,
       std::nullopt,
       {{"org.test.note"}, {"org.test.note", "org.test.note__1", "c2pa.actions"}}},
      {"instance 1 goes, not instance 0 whose label it contains",
       Redactions{{uri(kIngredient, "org.test.note__1")}},
       std::nullopt,
       {{"org.test.note"}, {"org.test.note", "c2pa.actions"}}},
      {"each redaction finds its own claim",
       Redactions{{uri(kOlder, "org.test.note"), uri(kIngredient, "org.test.note")}},
       std::nullopt,
       {{}, {"org.test.note__1", "c2pa.actions"}}},
      {"a claim that is not there", Redactions{{uri("urn:uuid:unknown", "org.test.note")}},
       Error::Kind::AssertionRedactionNotFound},
      {"actions are never redacted", Redactions{{uri(kIngredient, "c2pa.actions")}},
       Error::Kind::AssertionInvalidRedaction},
      {"an assertion that is not there, after one that is",
       Redactions{{uri(kIngredient, "org.test.note"), uri(kIngredient, "org.test.other")}},
       Error::Kind::AssertionInvalidRedaction},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    auto claim = Claim::with_label("g", "urn:uuid:new");
    // An earlier list of redactions. Success replaces it, with nothing at all in the first case,
    // and a refusal has to leave it.
    claim.redacted_assertions = std::vector<std::string>{"from before"};
    const Claim before = claim;
    auto applied = claim.apply_redactions(kIngredient, ingredient_claims(), c.redactions);
    if (c.error) {
      ASSERT_FALSE(applied);
      EXPECT_EQ(applied.error().kind(), *c.error);
      // In the last case the first redaction is valid and the second is not. The claim must equal
      // its copy all the same, so the redactions take effect together or not at all.
      EXPECT_EQ(claim, before);
      continue;
    }
    ASSERT_TRUE(applied) << applied.error().fmt();
    EXPECT_EQ(claim.redacted_assertions, c.redactions);
    ASSERT_EQ(claim.ingredient_claims.size(), 1u);
    const auto& kept = claim.ingredient_claims.at(std::string(kIngredient));
    ASSERT_EQ(kept.size(), c.left.size());
    for (std::size_t i = 0; i < kept.size(); ++i) {
      std::vector<std::string> labels;
      for (const auto& entry : kept[i].claim_assertions) labels.push_back(entry.box_label());
      EXPECT_EQ(labels, c.left[i]);
      // The signed references stay as they were.
      EXPECT_EQ(kept[i].assertions, ingredient_claims()[i].assertions);
    }
  }
}

}  // namespace
}  // namespace c2pa
