/*
 * Takes a Manifest from construction to a finished claim: ingredients, assertions and credentials
 * are collected, details are read from an asset file, and build_claim or into_store turns the
 * result into a claim that is then inspected. Failures come back as values, so the tests look at
 * the error's kind or text instead of catching exceptions. Assertions in a claim are found with
 * entries(), and json_of() reads back those stored as JSON text. Tests that need files work in a
 * temporary folder of their own.
 */
#include "c2pa/manifest.hpp"

#include <gtest/gtest.h>

#include <algorithm>

#include "asset_fixtures.hpp"
#include "c2pa/assertions/actions.hpp"
#include "c2pa/cbor/encoder.hpp"
#include "c2pa/jumbf/labels.hpp"
#include "c2pa/store.hpp"
#include "c2pa/utils/hash_utils.hpp"
#include "support/temp_dir.hpp"

namespace c2pa {
namespace {

using nlohmann::json;
using pryv_test::Bytes;
using test::read_file;
using test::write_file;

constexpr std::string_view kXmpIid = "xmp:iid:";

// The tiny JPEG with an XMP packet holding `instance_id` as xmpMM:InstanceID.
Bytes jpeg_with_instance_id(std::string_view instance_id) {
  return test::jpeg_with_xmp(
      "<x:xmpmeta xmlns:x=\"adobe:ns:meta/\"><rdf:RDF "
      "xmlns:rdf=\"http://www.w3.org/1999/02/22-rdf-syntax-ns#\"><rdf:Description "
      "xmlns:xmpMM=\"http://ns.adobe.com/xap/1.0/mm/\" xmpMM:InstanceID=\"" +
      std::string(instance_id) + "\"/></rdf:RDF></x:xmpmeta>");
}

// The assertion entries of a claim whose label is `label` as it was given.
std::vector<const ClaimAssertion*> entries(const Claim& claim, std::string_view label) {
  // The pointers lead into claim.claim_assertions, so the claim must outlive them and stay
  // unchanged. Matches keep the claim's order, and a label that is not there gives an empty list,
  // so check the size before indexing.
  std::vector<const ClaimAssertion*> found;
  for (const auto& entry : claim.claim_assertions) {
    if (entry.assertion.stored_label() == label) found.push_back(&entry);
  }
  return found;
}

// Works only for an assertion held as JSON text. For one held as CBOR, std::get throws
// std::bad_variant_access.
json json_of(const ClaimAssertion& entry) {
  return json::parse(std::get<JsonData>(entry.assertion.data()).text);
}

TEST(Manifest, NewManifest) {
  Manifest a("pryv-test/1.0");
  Manifest b("pryv-test/1.0");
  EXPECT_EQ(a.claim_generator(), "pryv-test/1.0");
  EXPECT_EQ(a.format(), "application/octet-stream");
  ASSERT_TRUE(a.instance_id().starts_with(kXmpIid));
  // The prefix has 8 characters, so the whole ID has 44. The generated part differs from one
  // manifest to the next, which leaves only its length to check.
  EXPECT_EQ(a.instance_id().size(), kXmpIid.size() + 36);
  EXPECT_NE(a.instance_id(), b.instance_id());
  EXPECT_FALSE(a.title() || a.thumbnail() || a.placement() || a.label() || a.credentials() ||
               a.vendor);
  EXPECT_TRUE(a.ingredients().empty() && a.assertions().empty());
}

TEST(Manifest, IngredientLists) {
  struct Step {
    bool parent;
    const char* title;
    // Without a hash, an ingredient is not treated as a duplicate of another.
    std::optional<std::string> hash;
  };
  struct Case {
    const char* name;
    std::vector<Step> steps;
    std::vector<std::string> titles;
    // The step that fails with "Parent parent already added", if any.
    std::optional<std::size_t> refused;
  };
  const Case kCases[] = {
      {"the parent goes first, components keep their order",
       {{false, "a", "h1"}, {false, "b", "h2"}, {true, "p", "h3"}},
       {"p", "a", "b"}},
      {"a parent with a listed hash is dropped", {{false, "a", "h1"}, {true, "p", "h1"}}, {"a"}},
      {"a second parent is refused", {{true, "p", "h1"}, {true, "q", "h2"}}, {"p"}, 1},
      {"a second parent is refused even as a duplicate",
       {{true, "p", "h1"}, {true, "q", "h1"}},
       {"p"},
       1},
      {"a component with a listed hash is dropped",
       {{false, "a", "h1"}, {false, "b", "h1"}},
       {"a"}},
      {"components without hashes are all kept", {{false, "a", {}}, {false, "a", {}}}, {"a", "a"}},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    Manifest manifest("pryv-test/1.0");
    for (std::size_t i = 0; i < c.steps.size(); ++i) {
      const Step& step = c.steps[i];
      // The instance ID is the same for all ingredients here, so only the hash can explain why one
      // is dropped.
      Ingredient ingredient(step.title, "image/jpeg", "xmp:iid:same");
      if (step.hash) ingredient.set_hash(*step.hash);
      if (!step.parent) {
        manifest.add_component_ingredient(std::move(ingredient));
        continue;
      }
      auto added = manifest.add_parent_ingredient(std::move(ingredient));
      // An empty optional is unequal to any index, so a case without a refusal expects success at
      // every parent step. With refused set to 1, step 1 must fail. A parent dropped as a
      // duplicate still counts as success.
      EXPECT_EQ(added.has_value(), c.refused != i);
      if (!added) {
        EXPECT_EQ(added.error().fmt(), "bad parameter: Parent parent already added");
      }
    }
    std::vector<std::string> titles;
    for (const auto& ingredient : manifest.ingredients()) titles.push_back(ingredient.title());
    EXPECT_EQ(titles, c.titles);
    for (const auto& ingredient : manifest.ingredients()) {
      // When the parent "p" is dropped because "a" has the same hash, "a" stays a component and
      // does not take over the parent role.
      EXPECT_EQ(ingredient.is_parent(), ingredient.title() == "p");
    }
  }
}

TEST(ManifestAssertion, TypedConversions) {
  // Raw bytes under a label that normally holds JSON. The conversions refuse the kind of data,
  // which is a different error from JSON of the wrong shape, as tested next.
  const auto bytes = ManifestAssertion{"c2pa.actions", Bytes{1, 2}, std::nullopt, std::nullopt};
  EXPECT_EQ(bytes.json_data().error().kind(), Error::Kind::UnsupportedType);
  EXPECT_EQ(bytes.to_actions().error().kind(), Error::Kind::UnsupportedType);
  EXPECT_EQ(bytes.to_exif().error().kind(), Error::Kind::UnsupportedType);

  // The data is JSON, but "actions" holds a string where a list is needed, so the failure comes
  // from decoding.
  const auto not_a_list =
      ManifestAssertion::with_label_and_data("c2pa.actions", json{{"actions", "opened"}});
  auto actions = not_a_list.to_actions();
  ASSERT_FALSE(actions);
  EXPECT_EQ(actions.error().kind(), Error::Kind::AssertionDecoding);
  // Only the start is compared, because the text after the last colon is the decoder's own detail.
  EXPECT_TRUE(actions.error().fmt().starts_with(
      "could not decode assertion c2pa.actions (version (no version), content type "
      "application/json): "))
      << actions.error().fmt();
  // An array, where both conversions need an object.
  const auto not_an_object = ManifestAssertion::with_label_and_data("stds.exif", json::array());
  EXPECT_EQ(not_an_object.to_creative_work().error().kind(), Error::Kind::AssertionDecoding);
  EXPECT_EQ(not_an_object.to_exif().error().kind(), Error::Kind::AssertionDecoding);

  const auto work = ManifestAssertion::with_label_and_data(
      "stds.schema-org.CreativeWork",
      json{{"@context", "https://schema.org"}, {"@type", "CreativeWork"}});
  auto read = work.to_creative_work();
  ASSERT_TRUE(read) << read.error().fmt();
  EXPECT_EQ(read->type, "CreativeWork");
}

TEST(Manifest, PrepareDestination) {
  pryv_test::TempDir dir;
  // The source carries a known instance ID, so the copy case can tell an ID read from the file
  // from a generated one.
  const Bytes source = jpeg_with_instance_id("xmp:iid:from-source");
  write_file(dir / "source.jpg", source);
  write_file(dir / "existing.png", test::tiny_png());
  std::filesystem::create_directory(dir / "folder");
  struct Case {
    const char* name;
    std::filesystem::path source;
    std::filesystem::path destination;
    std::optional<Error::Kind> error;
    // What the destination holds afterwards, and where the asset is read from.
    Bytes content;
    // Differs from the destination only when the destination already existed. After a copy, the
    // asset is read from the new file.
    std::filesystem::path read_from;
    const char* format;
    // None: a generated one.
    std::optional<std::string> instance_id;
  };
  // Rows that expect an error leave out the later fields, which makes the format a null pointer.
  // The loop must therefore finish with such rows before it looks at those fields.
  const Case kCases[] = {
      {"an existing destination: the asset is read from the source", dir / "source.jpg",
       dir / "existing.png", std::nullopt, test::tiny_png(), dir / "source.jpg", "image/png"},
      {"a missing destination is made a copy of the source", dir / "source.jpg", dir / "new.jpg",
       std::nullopt, source, dir / "new.jpg", "image/jpeg", "xmp:iid:from-source"},
      {"a missing source", dir / "missing.jpg", dir / "never.jpg", Error::Kind::FileNotFound},
      {"a copy that cannot start leaves nothing behind", dir / "source.jpg",
       dir / "no-folder/x.jpg", Error::Kind::IoError},
      // A folder opens, but fails on the first read, once the copy has begun.
      {"a copy that fails midway leaves nothing behind", dir / "folder", dir / "never.jpg",
       Error::Kind::IoError},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    // Counted anew for each case, because the cases share one folder and a successful copy adds
    // new.jpg to it.
    const auto files_before = pryv_test::files_in(dir.path()).size();
    Manifest manifest("pryv-test/1.0");
    // Kept as a copy, since a successful call replaces the manifest's ID.
    const std::string generated_id = manifest.instance_id();
    auto read_from = manifest.prepare_destination(c.source, c.destination);
    if (c.error) {
      ASSERT_FALSE(read_from);
      EXPECT_EQ(read_from.error().kind(), *c.error);
      if (*c.error == Error::Kind::FileNotFound) {
        EXPECT_EQ(read_from.error().fmt(), "file not found: " + c.source.string());
      }
      EXPECT_EQ(pryv_test::files_in(dir.path()).size(), files_before);
      // A failed call must also leave the manifest's own ID as it was.
      EXPECT_EQ(manifest.instance_id(), generated_id);
      continue;
    }
    ASSERT_TRUE(read_from) << read_from.error().fmt();
    EXPECT_EQ(*read_from, c.read_from);
    EXPECT_EQ(read_file(c.destination), c.content);
    // The format follows the destination: with a JPEG source and existing.png as destination, it
    // is image/png.
    EXPECT_EQ(manifest.format(), c.format);
    EXPECT_EQ(manifest.title(), c.destination.filename().string());
    ASSERT_TRUE(manifest.thumbnail());
    // The thumbnail is a JPEG in both successful cases, even where the manifest's format is
    // image/png.
    EXPECT_EQ(manifest.thumbnail()->first, "image/jpeg");
    if (c.instance_id) {
      EXPECT_EQ(manifest.instance_id(), *c.instance_id);
    } else {
      EXPECT_TRUE(manifest.instance_id().starts_with(kXmpIid));
      // Where no ID is expected from a file, the one made by the constructor is still replaced by
      // a fresh one.
      EXPECT_NE(manifest.instance_id(), generated_id);
    }
  }
}

TEST(Manifest, FillFromAssetKeepsTitleAndThumbnail) {
  pryv_test::TempDir dir;
  write_file(dir / "a.jpg", test::tiny_jpeg());
  write_file(dir / "b.png", test::tiny_png());
  Manifest manifest("pryv-test/1.0");
  // Set before the first fill, because a title that is already present is kept.
  manifest.set_title("My title");
  manifest.fill_from_asset(dir / "a.jpg");
  ASSERT_TRUE(manifest.thumbnail());
  // A copy, so that a thumbnail replaced by the second fill would show up in the comparison.
  const Thumbnail first = *manifest.thumbnail();
  // The second asset changes the format only: the title and the first thumbnail stay, while
  // image/jpeg gives way to image/png.
  manifest.fill_from_asset(dir / "b.png");
  EXPECT_EQ(manifest.title(), "My title");
  EXPECT_EQ(manifest.thumbnail(), first);
  EXPECT_EQ(manifest.format(), "image/png");

  // A file that does not exist is no error here. The title and format come from its name alone,
  // and the instance ID is generated.
  const Ingredient info = asset_file_info(dir / "missing.gif");
  EXPECT_EQ(info.title(), "missing.gif");
  EXPECT_EQ(info.format(), "image/gif");
  EXPECT_TRUE(info.instance_id().starts_with(kXmpIid));
  EXPECT_FALSE(info.document_id() || info.provenance());
}

TEST(BuildClaim, LabelGeneratorAndPlacement) {
  Manifest manifest("pryv-test/1.0");
  manifest.vendor = "Quelt";
  // With no label set, one is generated and starts with the vendor in lower case, so "Quelt" gives
  // "quelt:urn:uuid:". The library adds its own name and version to the claim generator.
  auto generated = manifest.build_claim();
  ASSERT_TRUE(generated) << generated.error().fmt();
  EXPECT_EQ(generated->claim_generator, "pryv-test/1.0 c2pa-kit/0.16.0");
  EXPECT_TRUE(generated->label.starts_with("quelt:urn:uuid:")) << generated->label;
  EXPECT_EQ(generated->format, "application/octet-stream");
  EXPECT_EQ(generated->instance_id, manifest.instance_id());
  EXPECT_FALSE(generated->title);

  manifest.set_label("pryv:urn:uuid:given");
  manifest.set_title("t.jpg");
  manifest.set_remote_url_placement("https://manifests.example.invalid/m");
  // The later placement replaces the earlier one, so nothing of the remote address may remain in
  // the claim.
  manifest.set_side_car_placement();
  auto labelled = manifest.build_claim();
  ASSERT_TRUE(labelled) << labelled.error().fmt();
  EXPECT_EQ(labelled->label, "pryv:urn:uuid:given");
  EXPECT_EQ(labelled->title, "t.jpg");
  EXPECT_EQ(labelled->placement, ClaimPlacement{ClaimPlacement::Kind::SideCarOnly});

  // The setter takes any text. The address is checked only when the claim is built, so the error
  // appears there.
  manifest.set_embedded_and_remote_url_placement("not a url");
  manifest.add_json_assertion("org.example.x", json{{"a", 1}});
  auto refused = manifest.build_claim();
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().fmt(), "bad parameter: remote url is badly formed");

  // The refused build leaves the manifest usable: with a proper address in place, the same object
  // goes on to make a store whose active claim has the label given earlier.
  manifest.set_remote_url_placement("https://manifests.example.invalid/m");
  auto store = manifest.into_store();
  ASSERT_TRUE(store) << store.error().fmt();
  ASSERT_EQ(store->claims().size(), 1u);
  EXPECT_EQ(store->active_claim()->label, "pryv:urn:uuid:given");
  EXPECT_EQ(store->active_claim()->placement.kind, ClaimPlacement::Kind::RemoteUrl);
}

TEST(BuildClaim, AssertionsByLabel) {
  Manifest manifest("pryv-test/1.0");
  manifest.add_json_assertion("stds.exif", json{{"exif:Make", "Quelt"}});
  manifest.add_json_assertion("org.example.data", json{{"b", 2}, {"a", 1}});
  manifest.add_json_assertion("c2pa.actions.v2", json{{"actions", 1}});
  manifest.add_json_assertion("org.example.data", json{{"c", 3}});
  auto claim = manifest.build_claim();
  ASSERT_TRUE(claim) << claim.error().fmt();

  auto exif = entries(*claim, "stds.exif");
  ASSERT_EQ(exif.size(), 1u);
  // This label keeps its data as compact JSON text instead of CBOR.
  EXPECT_EQ(std::get<JsonData>(exif[0]->assertion.data()).text, R"({"exif:Make":"Quelt"})");
  EXPECT_EQ(exif[0]->salt->size(), 16u);
  // Any other label becomes CBOR, a label that only starts like a known one included; repeated
  // labels are numbered.
  auto data = entries(*claim, "org.example.data");
  ASSERT_EQ(data.size(), 2u);
  // The data was added with "b" before "a". The json type keeps object keys sorted, so both
  // spellings encode to the same bytes.
  cbor::Encoder encoder;
  encoder.json(json{{"a", 1}, {"b", 2}});
  EXPECT_EQ(std::get<CborData>(data[0]->assertion.data()).bytes, encoder.take());
  // Both entries share one stored label, which is why a single lookup finds them. Only the box
  // label tells them apart: the first has no suffix and the second gets "__1".
  EXPECT_EQ(data[0]->box_label(), "org.example.data");
  EXPECT_EQ(data[1]->box_label(), "org.example.data__1");
  // The number under "actions" is no list, yet the claim builds, because data under this label is
  // not decoded as actions.
  auto suffixed = entries(*claim, "c2pa.actions.v2");
  ASSERT_EQ(suffixed.size(), 1u);
  EXPECT_TRUE(std::holds_alternative<CborData>(suffixed[0]->assertion.data()));
  EXPECT_TRUE(suffixed[0]->salt);

  Manifest bad("pryv-test/1.0");
  // Adding the array succeeds. The wrong shape is reported by build_claim, which has to decode
  // data under this label.
  bad.add_json_assertion("stds.exif", json::array({1}));
  EXPECT_EQ(bad.build_claim().error().kind(), Error::Kind::AssertionDecoding);
}

TEST(BuildClaim, ActionsLinkTheirIngredients) {
  Manifest manifest("pryv-test/1.0");
  manifest.add_component_ingredient(Ingredient("a.jpg", "image/jpeg", "xmp:iid:ingredient-a"));
  // Points somewhere other than the ingredient in this claim, so an overwritten link would be
  // noticed.
  const HashedUri kOld{"self#jumbf=c2pa.assertions/elsewhere", std::nullopt, {1}};
  // Three situations in turn: a known instance ID without a link, the same ID with a link already
  // present, and an ID that matches no ingredient.
  manifest.add_json_assertion(
      "c2pa.actions", json{{"actions",
                            {{{"action", "c2pa.placed"}, {"instanceId", "xmp:iid:ingredient-a"}},
                             {{"action", "c2pa.placed"},
                              {"instanceId", "xmp:iid:ingredient-a"},
                              {"parameters", {{"ingredient", kOld.to_json_value()}}}},
                             {{"action", "c2pa.edited"}, {"instanceId", "xmp:iid:unknown"}}}}});
  auto claim = manifest.build_claim();
  ASSERT_TRUE(claim) << claim.error().fmt();

  auto ingredient = entries(*claim, "c2pa.ingredient");
  ASSERT_EQ(ingredient.size(), 1u);
  // The link holds the hash of the ingredient assertion as it stands in this claim, so ingredients
  // must be in the claim before the actions that refer to them are written.
  const HashedUri link{"self#jumbf=c2pa.assertions/c2pa.ingredient", std::nullopt,
                       ingredient[0]->hash};
  // Only the first action gains a link. The second keeps the one it came with, and the third gets
  // no parameters at all.
  Actions expected;
  expected.actions = {
      Action{.action = "c2pa.placed",
             .instance_id = "xmp:iid:ingredient-a",
             .parameters = JsonMap{{"ingredient", link.to_json_value()}}},
      Action{.action = "c2pa.placed",
             .instance_id = "xmp:iid:ingredient-a",
             .parameters = JsonMap{{"ingredient", kOld.to_json_value()}}},
      Action{.action = "c2pa.edited", .instance_id = "xmp:iid:unknown"},
  };
  auto actions = entries(*claim, "c2pa.actions");
  ASSERT_EQ(actions.size(), 1u);
  EXPECT_EQ(actions[0]->assertion, *expected.to_assertion());
}

TEST(BuildClaim, AuthorsLinkTheirCredentials) {
  // The two credentials share an id and differ in "n", so their hashes differ and show which of
  // them was linked.
  const json first{{"credentialSubject", {{"id", "did:example:alice"}}}, {"n", 1}};
  const json second{{"credentialSubject", {{"id", "did:example:alice"}}}, {"n", 2}};
  const HashedUri kOld{"self#jumbf=/c2pa/x/c2pa.credentials/old", "sha256", {9}};
  Manifest manifest("pryv-test/1.0");
  manifest.set_label("pryv:urn:uuid:authors");
  manifest.add_credential(first);
  manifest.add_credential(second);
  // The four authors cover an identifier with no credential, no identifier, a credential list that
  // already has an entry, and a credential that is not a list.
  manifest.add_json_assertion(
      "stds.schema-org.CreativeWork",
      json{{"@context", "https://schema.org"},
           {"@type", "CreativeWork"},
           {"author",
            {{{"@type", "Person"}, {"name", "A"}, {"identifier", "did:example:alice"}},
             {{"@type", "Person"}, {"name", "B"}},
             {{"@type", "Person"},
              {"name", "C"},
              {"identifier", "did:example:alice"},
              {"credential", {kOld.to_json_value()}}},
             {{"@type", "Person"},
              {"name", "D"},
              {"identifier", "did:example:alice"},
              {"credential", "plain text"}}}}});
  Manifest single_author("pryv-test/1.0");
  // Here "author" is a single object instead of a list.
  const json lone{{"@context", "https://schema.org"},
                  {"@type", "CreativeWork"},
                  {"author", {{"@type", "Person"}, {"identifier", "did:example:alice"}}}};
  single_author.add_credential(first);
  single_author.add_json_assertion("stds.schema-org.CreativeWork", lone);

  auto claim = manifest.build_claim();
  ASSERT_TRUE(claim) << claim.error().fmt();
  // Sharing an id does not merge credentials: both are kept in the claim, though only one is
  // linked.
  EXPECT_EQ(claim->credentials.size(), 2u);
  // The later credential of an id is the one linked.
  const HashedUri later{
      jumbf::credential_uri("pryv:urn:uuid:authors", "did:example:alice"), "sha256",
      *utils::hash_bytes_with_exclusions("sha256", test::text_bytes(second.dump()))};
  auto work = entries(*claim, "stds.schema-org.CreativeWork");
  ASSERT_EQ(work.size(), 1u);
  const json authors = json_of(*work[0])["author"];
  ASSERT_EQ(authors.size(), 4u);
  EXPECT_EQ(authors[0]["name"], "A");
  // The link is wrapped in a list even when it is the only one. Its hash is taken over the
  // credential's dumped JSON text.
  EXPECT_EQ(authors[0]["credential"], json::array({later.to_json_value()}));
  // Without an identifier there is nothing to match, so no credential key is added.
  EXPECT_EQ(authors[1], (json{{"@type", "Person"}, {"name", "B"}}));
  // Unlike an action's ingredient link, an existing credential does not prevent a new one: the new
  // link goes after the old.
  EXPECT_EQ(authors[2]["credential"], json::array({kOld.to_json_value(), later.to_json_value()}));
  // The plain text is not a list that could be extended, so a new list takes its place.
  EXPECT_EQ(authors[3]["credential"], json::array({later.to_json_value()}));

  // Only authors in a list are linked. A single author object stays as it was, although its
  // identifier matches a credential.
  auto unchanged = single_author.build_claim();
  ASSERT_TRUE(unchanged) << unchanged.error().fmt();
  EXPECT_EQ(json_of(*entries(*unchanged, "stds.schema-org.CreativeWork")[0]), lone);
}

}  // namespace
}  // namespace c2pa
