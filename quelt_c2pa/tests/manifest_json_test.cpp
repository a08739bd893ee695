/*
 * Checks the path from a JSON manifest definition to a signed asset. Its first parts cover the
 * conversions alone: the claim generator text, an ingredient entry whose thumbnail and store files
 * are read from disk, and a whole definition. The last part runs the full embedding flow against a
 * fake of the remote services and looks at the returned result, the requests received and the
 * bytes of the asset. The order of the flow matters throughout: token, box-size query, conversion,
 * then signing, with the asset left as it was if a step before completion fails.
 */
#include "quelt_c2pa/manifest_json.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <future>
#include <stop_token>
#include <thread>

#include "asset_fixtures.hpp"
#include "c2pa/asset_handler.hpp"
#include "c2pa/embedded_xmp.hpp"
#include "c2pa/store.hpp"
#include "fake_settings.hpp"
#include "quelt_c2pa/json_model.hpp"
#include "support/temp_dir.hpp"

namespace quelt_c2pa {
namespace {

using manifest_json::claim_generator_for;

// The leading words "Quelt Tessivane ", blank included, become "Quelt_Tessivane/", so that what
// follows reads as a version: "Quelt Tessivane 26.1" turns into "Quelt_Tessivane/26.1". The
// client's own name and version are then appended after a blank, whatever the definition holds. An
// empty definition therefore gives a text that starts with a blank.
TEST(ClaimGenerator, ProductWordsBecomeOneNameAndTheClientSigns) {
  struct Case {
    const char* definition;
    const char* expected;
  };
  const Case kCases[] = {
      {"Quelt Tessivane 26.1 pryv-helper/0.5.3",
       "Quelt_Tessivane/26.1 pryv-helper/0.5.3 quelt_c2pa/0.2.1"},
      {"Quelt Tessivane ", "Quelt_Tessivane/ quelt_c2pa/0.2.1"},
      // Without the trailing blank, in another case, or not at the start: left as it is.
      {"Quelt Tessivane", "Quelt Tessivane quelt_c2pa/0.2.1"},
      {"quelt tessivane 26.1", "quelt tessivane 26.1 quelt_c2pa/0.2.1"},
      {"Other Quelt Tessivane 2", "Other Quelt Tessivane 2 quelt_c2pa/0.2.1"},
      {"", " quelt_c2pa/0.2.1"},
  };
  for (const auto& c : kCases) {
    EXPECT_EQ(claim_generator_for(c.definition), c.expected) << '"' << c.definition << '"';
  }
}

// Gives each test a temporary folder with one thumbnail and one manifest store, since an entry
// names these files by path and the conversion has to load their contents.
class ToIngredient : public ::testing::Test {
 protected:
  void SetUp() override {
    pryv_test::write_bytes(dir / "thumb.jpg", "thumbnail bytes");
    // The explicit length of 11 keeps the zero byte and what follows it; without it the string
    // would end after "store". A reader that treated the store as text would be caught by this
    // byte.
    pryv_test::write_bytes(dir / "store.c2pa", std::string("store\0bytes", 11));
  }

  // Just the three texts that identify an entry are set, so each test adds the optional members it
  // is about.
  static IngredientJson minimal() {
    return {.title = "photo.jpg", .format = "image/jpeg", .instance_id = "xmp:iid:1"};
  }

  pryv_test::TempDir dir;
};

TEST_F(ToIngredient, CopiesEveryFieldAndReadsTheNamedFiles) {
  c2pa::Metadata metadata;
  metadata.date_time = "2024-01-02T03:04:05Z";
  IngredientJson entry = minimal();
  entry.document_id = "xmp:did:2";
  entry.provenance = "self#jumbf=/c2pa/urn:uuid:p";
  // The entry carries a path, whereas the ingredient is expected to carry the bytes found there.
  entry.thumbnail = ThumbnailJson{"image/jpeg", (dir / "thumb.jpg").string()};
  entry.is_parent = true;
  entry.active_manifest = "urn:uuid:a";
  entry.manifest_path = (dir / "store.c2pa").string();
  // The second status has a code alone, so the comparison below also covers absent optional
  // members.
  entry.validation_status = std::vector<c2pa::ValidationStatus>{
      {"claimSignature.mismatch", "self#jumbf=/c2pa/urn:uuid:a/c2pa.signature", "bad"},
      {"com.quelt.other", std::nullopt, std::nullopt}};
  entry.metadata = metadata;
  entry.hash = "abcd";

  auto ingredient = entry.to_ingredient();
  // ASSERT is needed here because the lines below dereference the result; the same holds for the
  // thumbnail and manifest data checks.
  ASSERT_TRUE(ingredient) << ingredient.error().fmt();
  EXPECT_EQ(ingredient->title(), "photo.jpg");
  EXPECT_EQ(ingredient->format(), "image/jpeg");
  EXPECT_EQ(ingredient->instance_id(), "xmp:iid:1");
  EXPECT_EQ(ingredient->document_id(), "xmp:did:2");
  EXPECT_EQ(ingredient->provenance(), "self#jumbf=/c2pa/urn:uuid:p");
  ASSERT_TRUE(ingredient->thumbnail());
  EXPECT_EQ(ingredient->thumbnail()->first, "image/jpeg");
  EXPECT_EQ(
      std::string(ingredient->thumbnail()->second.begin(), ingredient->thumbnail()->second.end()),
      "thumbnail bytes");
  EXPECT_TRUE(ingredient->is_parent());
  EXPECT_EQ(ingredient->active_manifest(), "urn:uuid:a");
  ASSERT_TRUE(ingredient->manifest_data());
  // The length is compared together with the bytes, so a store cut at its zero byte would not
  // match.
  EXPECT_EQ(std::string(ingredient->manifest_data()->begin(), ingredient->manifest_data()->end()),
            std::string("store\0bytes", 11));
  EXPECT_EQ(ingredient->validation_status(), entry.validation_status);
  EXPECT_EQ(ingredient->metadata(), metadata);
  EXPECT_EQ(ingredient->hash(), "abcd");
}

// An unset is_parent and an explicit false must lead to the same ingredient. The other optional
// members have to stay absent rather than become empty values.
TEST_F(ToIngredient, AMinimalEntryIsAComponentWithNothingElse) {
  for (std::optional<bool> is_parent : {std::optional<bool>{}, std::optional<bool>{false}}) {
    IngredientJson entry = minimal();
    entry.is_parent = is_parent;
    auto ingredient = entry.to_ingredient();
    ASSERT_TRUE(ingredient);
    EXPECT_FALSE(ingredient->is_parent());
    EXPECT_FALSE(ingredient->document_id() || ingredient->provenance() || ingredient->hash() ||
                 ingredient->active_manifest() || ingredient->thumbnail() ||
                 ingredient->manifest_data() || ingredient->validation_status() ||
                 ingredient->metadata());
  }
}

// A failed read makes the whole conversion fail with IoError instead of leaving the member out.
// The folder row matters because POSIX lets a directory be opened for reading, and the failure
// comes with the first read. The last row shows that a thumbnail already loaded does not hide a
// missing store.
TEST_F(ToIngredient, AFileThatCannotBeReadFailsTheEntry) {
  struct Case {
    const char* name;
    std::optional<std::string> thumbnail;
    std::optional<std::string> manifest;
  };
  const Case kCases[] = {
      {"missing thumbnail", (dir / "none.jpg").string(), std::nullopt},
      {"thumbnail that is a folder", dir.path().string(), std::nullopt},
      {"missing manifest store", std::nullopt, (dir / "none.c2pa").string()},
      {"good thumbnail, missing store", (dir / "thumb.jpg").string(), (dir / "none.c2pa").string()},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    IngredientJson entry = minimal();
    if (c.thumbnail) entry.thumbnail = ThumbnailJson{"jpg", *c.thumbnail};
    // Assigning the optional directly leaves the path unset in the rows that test the thumbnail
    // alone.
    entry.manifest_path = c.manifest;
    auto ingredient = entry.to_ingredient();
    ASSERT_FALSE(ingredient);
    EXPECT_EQ(ingredient.error(), c2pa::Error::Kind::IoError) << ingredient.error().fmt_debug();
  }
}

}  // namespace
}  // namespace quelt_c2pa

namespace quelt_c2pa {
namespace {

// Order is kept for assertions, while ingredients are regrouped around the parent. The definition
// also holds redactions, an instance and a kind, and the checks expect none of these in the
// manifest.
TEST(ToManifest, CopiesTheDefinitionInOrder) {
  pryv_test::TempDir dir;
  pryv_test::write_bytes(dir / "thumb.png", "png bytes");
  // The parent is listed second on purpose; listed first, it could not show whether the conversion
  // moves it.
  ManifestJson definition{
      .vendor = "acme",
      .claim_generator = "Quelt Tessivane 26.1 pryv-helper/0.5.3",
      .ingredients = {{.title = "b.jpg", .format = "image/jpeg", .instance_id = "xmp:iid:b"},
                      {.title = "a.jpg",
                       .format = "image/jpeg",
                       .instance_id = "xmp:iid:a",
                       .thumbnail = ThumbnailJson{"png", (dir / "thumb.png").string()},
                       .is_parent = true}},
      .credentials = std::vector<nlohmann::json>{{{"id", "c1"}}},
      .assertions = {c2pa::ManifestAssertion::with_label_and_data("org.test.one", {{"n", 1}}),
                     {"org.test.two", nlohmann::json::array({2}), 7,
                      c2pa::ManifestAssertionKind::Binary}},
      .redactions = std::vector<std::string>{"self#jumbf=/c2pa/urn:uuid:x/c2pa.assertions/a"},
  };
  auto manifest = definition.to_manifest();
  ASSERT_TRUE(manifest) << manifest.error().fmt();
  // The generator text goes through the same rewriting as in claim_generator_for, so it is not a
  // plain copy.
  EXPECT_EQ(manifest->claim_generator(), "Quelt_Tessivane/26.1 pryv-helper/0.5.3 quelt_c2pa/0.2.1");
  EXPECT_EQ(manifest->vendor, "acme");
  EXPECT_FALSE(manifest->title());
  EXPECT_FALSE(manifest->label());
  EXPECT_FALSE(manifest->placement());
  EXPECT_FALSE(manifest->redactions());
  // Instance and kind of an entry are not carried over.
  ASSERT_EQ(manifest->assertions().size(), 2u);
  EXPECT_EQ(manifest->assertions()[0],
            c2pa::ManifestAssertion::with_label_and_data("org.test.one", {{"n", 1}}));
  // The expected assertion is built from label and data alone, so equality fails if instance 7 or
  // the Binary kind came along.
  EXPECT_EQ(manifest->assertions()[1], c2pa::ManifestAssertion::with_label_and_data(
                                           "org.test.two", nlohmann::json::array({2})));
  // The parent goes first, whatever its place in the definition.
  ASSERT_EQ(manifest->ingredients().size(), 2u);
  EXPECT_EQ(manifest->ingredients()[0].title(), "a.jpg");
  EXPECT_TRUE(manifest->ingredients()[0].is_parent());
  EXPECT_EQ(manifest->ingredients()[1].title(), "b.jpg");
  ASSERT_TRUE(manifest->credentials());
  EXPECT_EQ(*manifest->credentials(), *definition.credentials);
}

// With nothing to copy, the manifest keeps a generic format and a generated instance id. The id is
// checked by its prefix alone, because the rest is not predictable here.
TEST(ToManifest, AnEmptyDefinitionKeepsTheDefaults) {
  auto manifest = ManifestJson{.claim_generator = ""}.to_manifest();
  ASSERT_TRUE(manifest);
  EXPECT_EQ(manifest->claim_generator(), " quelt_c2pa/0.2.1");
  EXPECT_EQ(manifest->format(), "application/octet-stream");
  EXPECT_TRUE(manifest->instance_id().starts_with("xmp:iid:"));
  EXPECT_FALSE(manifest->vendor || manifest->title() || manifest->credentials());
  EXPECT_TRUE(manifest->assertions().empty() && manifest->ingredients().empty());
}

// Each row has one cause of failure at a different point: an assertion, an ingredient's file, and
// the adding of an ingredient. The parent appears before the unreadable entry, so a conversion
// that has already accepted one ingredient must still fail as a whole.
TEST(ToManifest, TheFirstFailureEndsTheConversion) {
  // Used twice in the last row; the second use is refused because a manifest takes one parent.
  const IngredientJson parent{
      .title = "p.jpg", .format = "image/jpeg", .instance_id = "xmp:iid:p", .is_parent = true};
  IngredientJson unreadable{.title = "t.jpg", .format = "image/jpeg", .instance_id = "xmp:iid:t"};
  unreadable.thumbnail = ThumbnailJson{"jpg", "/nonexistent/thumb.jpg"};
  struct Case {
    const char* name;
    ManifestJson definition;
    c2pa::Error::Kind kind;
    // Left empty where the message comes from a file error; then the kind alone is compared.
    std::string text;
  };
  const Case kCases[] = {
      {"assertion data in bytes",
       {.claim_generator = "g",
        .assertions = {{"org.test.bytes", std::vector<std::uint8_t>{1, 2}, {}, {}}}},
       c2pa::Error::Kind::UnsupportedType,
       "type is unsupported"},
      {"a thumbnail that cannot be read",
       {.claim_generator = "g", .ingredients = {parent, unreadable}},
       c2pa::Error::Kind::IoError,
       ""},
      {"a second parent",
       {.claim_generator = "g", .ingredients = {parent, parent}},
       c2pa::Error::Kind::BadParam,
       "bad parameter: Parent parent already added"},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    auto manifest = c.definition.to_manifest();
    ASSERT_FALSE(manifest);
    EXPECT_EQ(manifest.error(), c.kind) << manifest.error().fmt_debug();
    if (!c.text.empty()) {
      EXPECT_EQ(manifest.error().fmt(), c.text);
    }
  }
}

}  // namespace
}  // namespace quelt_c2pa

namespace quelt_c2pa {
namespace {

using manifest_json::embed_signed_manifest;
using manifest_json::kEmbedInCloud;
using manifest_json::kEmbedIntoAsset;
using pryv_test::FakeCall;
using pryv_test::Fault;

// In manifest_service_test.cpp this `as` value selects the staging addresses.
const std::string kToken = pryv_test::bearer_token(R"({"as":"kvt-na1-stg1"})");

// Runs the flow against a fake of the remote services with a small PNG written fresh for each
// test. GoogleTest builds a new fixture per test, so request counts start from zero and no fault
// set by one test reaches another.
class EmbedFlow : public ::testing::Test {
 protected:
  void SetUp() override { c2pa::test::write_file(asset_, c2pa::test::tiny_png()); }

  // The destination is passed for both path arguments, so these tests work on the asset in place,
  // and a failure could damage the only copy.
  manifest_json::EmbedResult embed(std::uint8_t flags, const std::filesystem::path& destination,
                                   const std::string& authorization = kToken,
                                   const ManifestJson& definition = {.claim_generator = "g"}) {
    return embed_signed_manifest(definition, destination, destination, authorization, flags,
                                 settings_);
  }

  // Members are initialised in declaration order: settings_ is built from fake_, and asset_ below
  // from dir_. Moving either one ahead of what it uses would read an object that does not exist
  // yet.
  pryv_test::FakeRemoteServices fake_;
  ServiceSettings settings_ = fake_settings(fake_);
  pryv_test::TempDir dir_;
  // PNG: its provenance link lands in its XMP.
  const std::filesystem::path asset_ = dir_ / "photo.png";
};

TEST_F(EmbedFlow, TheClaimIsTitledWithTheAssetsFileName) {
  auto done = embed(kEmbedIntoAsset, asset_);
  ASSERT_TRUE(done) << done.error().fmt();
  // Embedding into the asset alone succeeds without a url. The result has two layers: success or
  // error, and inside success an optional url.
  EXPECT_FALSE(done->has_value());
  // The title is checked by reading the store back from the written file, which also shows that
  // the store can be found and parsed there.
  auto bytes = c2pa::load_pryv_store_from_file(asset_);
  ASSERT_TRUE(bytes) << bytes.error().fmt();
  c2pa::StatusLog log(false);
  auto store = c2pa::Store::from_jumbf(*bytes, log);
  ASSERT_TRUE(store && store->active_claim());
  EXPECT_EQ(store->active_claim()->title, "photo.png");
}

// The same bad definition is sent twice, with a bad and then a good token, and the error that
// comes back tells which check ran first.
TEST_F(EmbedFlow, TheTokenIsCheckedBeforeTheDefinitionAndTheDefinitionBeforeSigning) {
  ManifestJson unreadable{.claim_generator = "g"};
  unreadable.ingredients.push_back({.title = "t",
                                    .format = "image/jpeg",
                                    .instance_id = "xmp:iid:t",
                                    .thumbnail = ThumbnailJson{"jpg", (dir_ / "none").string()}});
  const auto original = c2pa::test::read_file(asset_);

  // The authorization is not of the Bearer scheme. The header error wins over the unreadable
  // thumbnail, and no request has gone out.
  auto refused = embed(kEmbedIntoAsset, asset_, "Basic dXNlcjpwYXNz", unreadable);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().fmt(), "unable to parse authorization header");
  EXPECT_TRUE(fake_.requests().empty());

  auto unconverted = embed(kEmbedInCloud, asset_, kToken, unreadable);
  ASSERT_FALSE(unconverted);
  EXPECT_EQ(unconverted.error(), c2pa::Error::Kind::IoError);
  // One box-size query and a total of one request mean that the conversion failed after that query
  // and before signing or upload.
  EXPECT_EQ(fake_.count(FakeCall::BoxSize), 1u);
  EXPECT_EQ(fake_.requests().size(), 1u);
  EXPECT_EQ(c2pa::test::read_file(asset_), original);
}

// Cancelling is tried at two moments: before the call, and while the first remote answer is
// pending. In both the flow returns the canceled text and the asset keeps its bytes.
TEST_F(EmbedFlow, AStopRequestEndsTheFlowAtItsNextStep) {
  const auto original = c2pa::test::read_file(asset_);
  std::stop_source before;
  before.request_stop();
  // The stop must be noticed before the first request whichever way of embedding is chosen.
  for (std::uint8_t flags : {std::uint8_t{kEmbedIntoAsset}, std::uint8_t{kEmbedInCloud},
                             std::uint8_t{kEmbedIntoAsset | kEmbedInCloud}}) {
    auto stopped = embed_signed_manifest({.claim_generator = "g"}, asset_, asset_, kToken, flags,
                                         settings_, before.get_token());
    ASSERT_FALSE(stopped);
    EXPECT_EQ(stopped.error().fmt(), manifest_json::kCanceled);
  }
  EXPECT_TRUE(fake_.requests().empty());

  // Asked to stop while the signing service answers its box-size query.
  std::stop_source during;
  // The hook requests the stop once the query has already been sent, so that query still counts as
  // one and the stop takes effect before the next step. It holds `during` by reference and must
  // not run after this test ends.
  fake_.before_answer(FakeCall::BoxSize, [&] { during.request_stop(); });
  auto stopped = embed_signed_manifest({.claim_generator = "g"}, asset_, asset_, kToken,
                                       kEmbedIntoAsset | kEmbedInCloud, settings_,
                                       during.get_token());
  EXPECT_EQ(fake_.count(FakeCall::BoxSize), 1u);
  ASSERT_FALSE(stopped);
  EXPECT_EQ(stopped.error().fmt(), manifest_json::kCanceled);
  EXPECT_EQ(fake_.count(FakeCall::Sign), 0u);
  EXPECT_EQ(fake_.count(FakeCall::Upload), 0u);
  EXPECT_EQ(c2pa::test::read_file(asset_), original);
}

// Opening a FIFO for reading normally blocks until some process opens it for writing. Nothing ever
// writes to this one, so a plain blocking open would hang the test instead of failing it.
TEST_F(EmbedFlow, AThumbnailThatIsAFifoFailsWithoutWaitingForAWriter) {
  const auto original = c2pa::test::read_file(asset_);
  const auto thumbnail = dir_ / "thumbnail.jpg";
  // mkfifo returns 0 on success; without this check, a missing file would make the conversion fail
  // for a different reason and the test would still pass.
  ASSERT_EQ(::mkfifo(thumbnail.c_str(), 0600), 0);
  ManifestJson definition{.claim_generator = "g"};
  definition.ingredients.push_back({.title = "t",
                                    .format = "image/jpeg",
                                    .instance_id = "xmp:iid:t",
                                    .thumbnail = ThumbnailJson{"image/jpeg", thumbnail.string()}});
  auto done = embed_signed_manifest(definition, asset_, asset_, kToken,
                                    kEmbedIntoAsset | kEmbedInCloud, settings_);
  EXPECT_FALSE(done);
  EXPECT_EQ(fake_.count(FakeCall::Sign), 0u);
  EXPECT_EQ(c2pa::test::read_file(asset_), original);
}

// The title comes from the file name, so a path without one cannot be used. An empty-name check
// would not be enough: std::filesystem gives ".." as the file name of a path ending in "..", and
// such a path must be refused too.
TEST_F(EmbedFlow, ADestinationWithoutAFileNameFailsAfterTheBoxSizeQuery) {
  const std::filesystem::path kDestinations[] = {dir_ / "..", "/", dir_ / "sub" / ".." / ".."};
  for (const auto& destination : kDestinations) {
    SCOPED_TRACE(destination.string());
    auto done = embed(kEmbedIntoAsset, destination);
    ASSERT_FALSE(done);
    EXPECT_EQ(done.error().fmt(), "bad parameter: invalid path");
  }
  // Each of the three destinations costs one box-size query before its refusal, so the count
  // equals the length of the list.
  EXPECT_EQ(fake_.count(FakeCall::BoxSize), std::size(kDestinations));
  EXPECT_EQ(fake_.count(FakeCall::Sign), 0u);
}

// The side-car shares the asset's stem, photo, with the extension c2pa. It may be the only record
// of the older store, so it must survive a failed run and go only once the new store is in the
// asset.
TEST_F(EmbedFlow, AnOldSideCarGoesOnlyWithASuccessfulEmbed) {
  const auto side_car = dir_ / "photo.c2pa";
  pryv_test::write_bytes(side_car, "an older store");
  const auto original = c2pa::test::read_file(asset_);

  // Signing is refused after the earlier steps have passed, a late point at which both files still
  // have to be untouched.
  fake_.fail(FakeCall::Sign, Fault::refuse(403, "expired"));
  auto refused = embed(kEmbedIntoAsset, asset_);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().fmt(),
            "unexpected HTTP response status 403 Forbidden from remote signing service with "
            "message: expired");
  EXPECT_EQ(pryv_test::read_text(side_car), "an older store");
  EXPECT_EQ(c2pa::test::read_file(asset_), original);

  // Clears the refusal so that the same call can now succeed.
  fake_.heal();
  auto done = embed(kEmbedIntoAsset, asset_);
  ASSERT_TRUE(done) << done.error().fmt();
  EXPECT_FALSE(std::filesystem::exists(side_car));
  // The side-car is already known to be gone, so this store can only have come from the asset.
  EXPECT_TRUE(c2pa::load_pryv_store_from_file(asset_));
}

// Two addresses are kept apart: the one returned to the caller, taken from the service's answer,
// and the one written into the asset, computed from its manifest id.
TEST_F(EmbedFlow, TheUrlIsTheOneTheServiceAnswers) {
  auto first = embed(kEmbedInCloud, asset_);
  ASSERT_TRUE(first && first->has_value()) << (first ? "no url" : first.error().fmt());
  const std::string published = **first;

  // The service answers for the second store with the first one's address, which it serves.
  const auto second_asset = dir_ / "second.png";
  c2pa::test::write_file(second_asset, c2pa::test::tiny_png());
  // The address must be one the fake really serves, because an upload is followed by a request
  // that checks the answered url. An invented address would fail there.
  fake_.fail(FakeCall::Upload, Fault::answer(nlohmann::json{{"url", published}}.dump()));
  auto second = embed(kEmbedInCloud, second_asset);
  ASSERT_TRUE(second && second->has_value()) << (second ? "no url" : second.error().fmt());
  EXPECT_EQ(**second, published);

  // The asset names the address computed for its own manifest.
  auto file = c2pa::FileStream::open(second_asset);
  ASSERT_TRUE(file);
  auto provenance = c2pa::embedded_xmp::read_xmp_provenance(*file, "png").provenance;
  ASSERT_TRUE(provenance);
  // If the flow wrote the answered url into the asset, the two would be equal. The expected start
  // shows the id's colons turned into hyphens, as in quelt-urn-uuid-.
  EXPECT_NE(*provenance, published);
  EXPECT_TRUE(provenance->starts_with(fake_.base_url() + "/manifests/quelt-urn-uuid-"))
      << *provenance;
}

}  // namespace
}  // namespace quelt_c2pa
