/*
 * Tests how an ingredient is described from a path or a file: title, format, identifiers, hash,
 * thumbnail, and the store found with it and the outcome of its validation. Most tests write a
 * tiny JPEG into a temporary directory, place a side-car or XMP beside or in it, and call
 * Ingredient::from_file with hooks that log each request they record. The log shows which values
 * came from the caller and in what order they were wanted. Side-cars are signed over the asset's
 * current bytes, so the order in which asset and side-car are written decides whether validation
 * succeeds.
 */
#include "c2pa/ingredient.hpp"

#include <gtest/gtest.h>

#include <cstdlib>
#include <functional>

#include "asset_fixtures.hpp"
#include "c2pa/assertions/thumbnail.hpp"
#include "c2pa/jumbf/labels.hpp"
#include "c2pa/store.hpp"
#include "support/loopback_http_server.hpp"
#include "support/signed_store.hpp"
#include "support/temp_dir.hpp"

namespace c2pa {
namespace {

using test::Bytes;

TEST(Ingredient, TitleAndFormatFromPath) {
  struct Case {
    std::string path;
    std::string title;
    std::string extension;
    std::string format;
  };
  // The title is the last path component with its case kept, while the extension is lower-cased
  // before the format is looked up: PHOTO.JPG gives jpg and image/jpeg. An extension without a
  // known format, tif among them, gives application/octet-stream. A leading dot starts a name and
  // not an extension, trailing slashes and dots are dropped to find the folder's name, and a path
  // ending in two dots has no title. A byte that is not valid UTF-8 becomes U+FFFD in the title.
  const Case kCases[] = {
      {"shots/PHOTO.JPG", "PHOTO.JPG", "jpg", "image/jpeg"},
      {"/a/b/clip.MOV", "clip.MOV", "mov", "video/quicktime"},
      {"song.Mp3", "song.Mp3", "mp3", "audio/mpeg"},
      {"poster.ai", "poster.ai", "ai", "application/postscript"},
      {"scan.tif", "scan.tif", "tif", "application/octet-stream"},
      {"scan.tiff", "scan.tiff", "tiff", "image/tiff"},
      {"backup.tar.GZ", "backup.tar.GZ", "gz", "application/octet-stream"},
      {"dir/.jpg", ".jpg", "", "application/octet-stream"},
      {"README", "README", "", "application/octet-stream"},
      {"name.", "name.", "", "application/octet-stream"},
      {"folder/", "folder", "", "application/octet-stream"},
      {"folder/./", "folder", "", "application/octet-stream"},
      {"a/..", "", "", "application/octet-stream"},
      {"", "", "", "application/octet-stream"},
      {"\xFF.PNG", "\uFFFD.PNG", "png", "image/png"},
  };
  for (const auto& c : kCases) {
    auto got = title_and_format_from_path(c.path);
    EXPECT_EQ(got.title, c.title) << c.path;
    EXPECT_EQ(got.extension, c.extension) << c.path;
    EXPECT_EQ(got.format, c.format) << c.path;
  }
}

TEST(Ingredient, NewXmpIds) {
  const std::string id = new_xmp_id("i");
  // The prefix xmp:iid: has 8 characters and a UUID in text form has 36, hyphens included, so the
  // whole is 44 long.
  ASSERT_EQ(id.size(), 8u + 36u);
  EXPECT_TRUE(id.starts_with("xmp:iid:"));
  // The third group of a UUID starts at index 14, after 8 and 4 digits and two hyphens. Its first
  // digit is the version, here 4 for a random one.
  EXPECT_EQ(id[8 + 14], '4');
  // The search starts behind the prefix and also rejects upper-case digits.
  EXPECT_EQ(id.find_first_not_of("0123456789abcdef-", 8), std::string::npos);
  EXPECT_NE(new_xmp_id("i"), id);
}

TEST(Ingredient, ParentFlagAndStatusList) {
  Ingredient ingredient("t", "image/jpeg", "xmp:iid:1");
  EXPECT_FALSE(ingredient.is_parent());
  // The list is absent, not empty, until the first status is added, so a reader can tell an
  // ingredient without statuses from one with some.
  EXPECT_FALSE(ingredient.validation_status());
  ingredient.add_validation_status({"claim.missing", std::nullopt, std::nullopt});
  ASSERT_TRUE(ingredient.validation_status());
  EXPECT_EQ(ingredient.validation_status()->size(), 1u);
  EXPECT_TRUE(ingredient.set_is_parent().is_parent());
}

// Hooks that answer fixed values and remember what they were asked.
class RecordingHooks final : public IngredientHooks {
 public:
  // Left without a value, it makes from_file use the file's name as the title.
  std::optional<std::string> title;
  // Grows over the life of the object and is not cleared between calls, so a test that checks the
  // whole list does it after one from_file.
  std::vector<std::string> asked;

  std::optional<std::string> title_of(const std::filesystem::path&) override {
    asked.push_back("title");
    return title;
  }
  std::optional<std::string> hash_of(const std::filesystem::path&) override {
    asked.push_back("hash");
    return "the file hash";
  }
  std::optional<Thumbnail> thumbnail_of(const std::filesystem::path&) override {
    asked.push_back("thumbnail");
    return kHookThumbnail;
  }

  // Differs from the claim thumbnail of the signed side-cars in both type and bytes, so a
  // comparison tells which source was used.
  static inline const Thumbnail kHookThumbnail{"image/png", {1, 2, 3}};
};

// Keeps one test PKI and one signing identity for the whole suite, while each test gets a
// temporary directory of its own.
class IngredientFromFile : public ::testing::Test {
 protected:
  // The environment variable keeps requests to the loopback server from going through a proxy that
  // the machine may have configured. The final argument overwrites a value that is already set.
  static void SetUpTestSuite() {
    ::setenv("no_proxy", "127.0.0.1", 1);
    pki_ = std::make_unique<pryv_test::TestPki>();
    signer_ = std::make_unique<pryv_test::Identity>(pki_->issue({}));
  }
  static void TearDownTestSuite() {
    // The identity was issued by the PKI and is released before it.
    signer_.reset();
    pki_.reset();
  }

  // A side-car store for the asset as it is now, signed, whose claim has a JPEG thumbnail.
  static Bytes signed_sidecar(const std::filesystem::path& asset) {
    auto claim = pryv_test::claim_for_asset(kLabel, asset);
    // The thumbnail has to be in the claim before it is signed, as the signature covers the claim.
    EXPECT_TRUE(claim.add_thumbnail(
        assertions::Thumbnail::make("c2pa.thumbnail.claim.jpeg", kClaimThumbnail)));
    Store store;
    pryv_test::commit_signed(store, std::move(claim), {pki_.get(), signer_.get(), {}, {}});
    return pryv_test::store_bytes(store);
  }

  static inline const std::string kLabel = "urn:uuid:7b000000-0000-4000-8000-0000000000f1";
  static inline const Bytes kClaimThumbnail = {0xFF, 0xD8, 0xFF, 0xD9};
  static inline std::unique_ptr<pryv_test::TestPki> pki_;
  static inline std::unique_ptr<pryv_test::Identity> signer_;
  pryv_test::TempDir dir_;
};

TEST_F(IngredientFromFile, AMissingFileAsksNoHook) {
  RecordingHooks hooks;
  auto ingredient = Ingredient::from_file(dir_ / "missing.jpg", hooks);
  ASSERT_FALSE(ingredient);
  // The message names the file without its directory.
  EXPECT_EQ(ingredient.error().fmt(), "file not found: missing.jpg");
  EXPECT_TRUE(hooks.asked.empty());
}

TEST_F(IngredientFromFile, XmpIdentifiersAndHooks) {
  // The provenance points into the file itself although the file holds no store. This must be kept
  // as a plain value and must not lead to a validation status.
  const std::string xmp =
      "<x:xmpmeta xmlns:x=\"adobe:ns:meta/\"><rdf:RDF "
      "xmlns:rdf=\"http://www.w3.org/1999/02/22-rdf-syntax-ns#\"><rdf:Description "
      "xmpMM:DocumentID=\"xmp:did:1\" xmpMM:InstanceID=\"xmp:iid:1\" "
      "dcterms:provenance=\"self#jumbf=/c2pa/urn:uuid:1\"/></rdf:RDF></x:xmpmeta>";
  test::write_file(dir_ / "with-xmp.jpg", test::jpeg_with_xmp(xmp));
  test::write_file(dir_ / "plain.jpg", test::tiny_jpeg());

  RecordingHooks hooks;
  auto with_xmp = Ingredient::from_file(dir_ / "with-xmp.jpg", hooks);
  ASSERT_TRUE(with_xmp) << with_xmp.error().fmt();
  EXPECT_EQ(with_xmp->title(), "with-xmp.jpg");
  EXPECT_EQ(with_xmp->format(), "image/jpeg");
  EXPECT_EQ(with_xmp->instance_id(), "xmp:iid:1");
  EXPECT_EQ(with_xmp->document_id(), "xmp:did:1");
  EXPECT_EQ(with_xmp->provenance(), "self#jumbf=/c2pa/urn:uuid:1");
  EXPECT_EQ(with_xmp->hash(), "the file hash");
  // No store: nothing about one, and the hook's thumbnail.
  EXPECT_FALSE(with_xmp->validation_status());
  EXPECT_FALSE(with_xmp->active_manifest());
  EXPECT_FALSE(with_xmp->manifest_data());
  EXPECT_EQ(with_xmp->thumbnail(), RecordingHooks::kHookThumbnail);
  // Pins the order of the requests: title, hash, then thumbnail. Since there is no store, the hash
  // has to come from the hook.
  EXPECT_EQ(hooks.asked, (std::vector<std::string>{"title", "hash", "thumbnail"}));

  hooks.title = "a title of the caller's";
  auto plain = Ingredient::from_file(dir_ / "plain.jpg", hooks);
  ASSERT_TRUE(plain);
  EXPECT_EQ(plain->title(), "a title of the caller's");
  // Without XMP a fresh instance ID is made up, with the same 44 characters as in NewXmpIds. The
  // document ID and provenance have no such substitute and stay absent.
  EXPECT_TRUE(plain->instance_id().starts_with("xmp:iid:"));
  EXPECT_EQ(plain->instance_id().size(), 8u + 36u);
  EXPECT_FALSE(plain->document_id());
  EXPECT_FALSE(plain->provenance());
}

TEST_F(IngredientFromFile, StoresAndTheirStatuses) {
  // Answers each request with 404, so the fetch itself works and the store is what cannot be had.
  pryv_test::LoopbackHttpServer server(
      [](const std::string&) { return pryv_test::http_response(404, "Not Found", ""); });
  // The server is on loopback, which a fetch reaches only on a host and port the settings name.
  allow_remote_manifest_hosts({server.url("/")});
  const std::string remote_xmp =
      "<x:xmpmeta xmlns:x=\"adobe:ns:meta/\"><rdf:RDF "
      "xmlns:rdf=\"http://www.w3.org/1999/02/22-rdf-syntax-ns#\"><rdf:Description "
      "dcterms:provenance=\"" +
      server.url("/gone.c2pa") + "\"/></rdf:RDF></x:xmpmeta>";
  using Prepare = std::function<void(const std::filesystem::path& asset)>;
  // Shared by the first two cases. It signs over the asset's present bytes, so it has to run after
  // the asset is written.
  const Prepare valid = [](const auto& asset) {
    test::write_file(sidecar_path(asset), signed_sidecar(asset));
  };
  struct Case {
    std::string name;
    Prepare prepare;
    // The codes and urls of the statuses; none for no list.
    std::optional<std::vector<std::pair<std::string, std::string>>> statuses;
    // True where the store could be read, even if it did not match the asset. Both the bytes and
    // the active manifest's label are then expected.
    bool keeps_store;
    bool claim_thumbnail;
  };
  // A store that holds leaves no list at all. A mismatch is reported with the URI of the data hash
  // assertion and the store is kept, whereas a store that cannot be parsed, read or fetched leaves
  // one general status on the asset and nothing of the store. In none of these cases does
  // from_file itself fail.
  const Case kCases[] = {
      {"a store that holds, with a claim thumbnail", valid, std::nullopt, true, true},
      {"a store that holds but whose asset changed: the claim thumbnail is not shown",
       [&](const auto& asset) {
         // The order matters: the side-car is signed first and the asset replaced afterwards, so
         // the signed data hash no longer fits the file.
         valid(asset);
         test::write_file(asset, test::jpeg_with_xmp("<x:xmpmeta/>"));
       },
       std::vector<std::pair<std::string, std::string>>{
           {"assertion.dataHash.mismatch", jumbf::assertion_uri(kLabel, "c2pa.hash.data")}},
       true, false},
      {"a store the reader rejects",
       [](const auto& asset) { test::write_file(sidecar_path(asset), test::text_bytes("junk")); },
       std::vector<std::pair<std::string, std::string>>{{"com.quelt.other", "asset"}}, false,
       false},
      {"a side-car that cannot be read",
       [](const auto& asset) { std::filesystem::create_directory(sidecar_path(asset)); },
       std::vector<std::pair<std::string, std::string>>{{"com.quelt.other", "asset"}}, false,
       false},
      {"a remote store that cannot be fetched",
       [&](const auto& asset) { test::write_file(asset, test::jpeg_with_xmp(remote_xmp)); },
       std::vector<std::pair<std::string, std::string>>{{"com.quelt.other", "asset"}}, false,
       false},
  };
  int n = 0;
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    // Every case gets a new name, asset1.jpg and so on. They share one directory, so a repeated
    // name would let a case pick up the side-car of an earlier one.
    const auto asset = dir_ / ("asset" + std::to_string(++n) + ".jpg");
    test::write_file(asset, test::tiny_jpeg());
    c.prepare(asset);

    RecordingHooks hooks;
    auto ingredient = Ingredient::from_file(asset, hooks);
    ASSERT_TRUE(ingredient) << ingredient.error().fmt();
    if (c.statuses) {
      ASSERT_TRUE(ingredient->validation_status());
      std::vector<std::pair<std::string, std::string>> got;
      for (const auto& status : *ingredient->validation_status()) {
        got.emplace_back(status.code, status.url.value_or(""));
      }
      EXPECT_EQ(got, *c.statuses);
    } else {
      EXPECT_FALSE(ingredient->validation_status());
    }
    EXPECT_EQ(ingredient->manifest_data().has_value(), c.keeps_store);
    EXPECT_EQ(ingredient->active_manifest().has_value(), c.keeps_store);
    if (c.keeps_store) {
      // The kept bytes must equal the side-car exactly; they are not a store parsed and written
      // anew.
      EXPECT_EQ(*ingredient->manifest_data(), test::read_file(sidecar_path(asset)));
      EXPECT_EQ(ingredient->active_manifest(), kLabel);
    }
    const Thumbnail expected = c.claim_thumbnail ? Thumbnail{"image/jpeg", kClaimThumbnail}
                                                 : RecordingHooks::kHookThumbnail;
    EXPECT_EQ(ingredient->thumbnail(), expected);
    // The thumbnail request comes last, so the final log entry tells whether it was made. If the
    // claim's thumbnail is used, the hook must not be asked, which spares the caller from making
    // an image.
    EXPECT_EQ(hooks.asked.back() == "thumbnail", !c.claim_thumbnail);
  }
  // Just the remote case may reach the server, and it must not try again after the 404.
  EXPECT_EQ(server.requests(), 1);
}

// Hooks whose hash can ride along with the hard binding's read of the asset.
class SharingHooks final : public IngredientHooks {
 public:
  std::vector<std::string> asked;
  // Receives the bytes passed to the sink, in order. It belongs to the hooks so that a test can
  // still read it after from_file has finished with the sink.
  std::vector<std::uint8_t> fed;

  std::optional<std::string> title_of(const std::filesystem::path&) override { return {}; }
  std::optional<std::string> hash_of(const std::filesystem::path&) override {
    asked.push_back("hash");
    return "read on its own";
  }
  std::optional<Thumbnail> thumbnail_of(const std::filesystem::path&) override { return {}; }
  // Offers a sink for bytes that are being read anyway. Its result differs from that of hash_of,
  // so the ingredient's hash shows which way was taken.
  std::unique_ptr<FileHashSink> hash_sink_of(const std::filesystem::path&) override {
    class Sink final : public FileHashSink {
     public:
      // Holds a reference to the vector of the hooks, which therefore have to outlive the sink.
      explicit Sink(std::vector<std::uint8_t>& fed) : fed_(fed) {}
      void update(std::span<const std::uint8_t> bytes) override {
        fed_.insert(fed_.end(), bytes.begin(), bytes.end());
      }
      std::optional<std::string> finish() override { return "fed along"; }

     private:
      std::vector<std::uint8_t>& fed_;
    };
    asked.push_back("sink");
    return std::make_unique<Sink>(fed);
  }
};

TEST_F(IngredientFromFile, AHashSinkIsFedByTheHardBindingCheckOrTheHookReadsAlone) {
  struct Case {
    const char* name;
    std::function<void(const std::filesystem::path& asset)> prepare;
    bool fed;
  };
  // The sink is used when the data hash check reads the asset, whether or not the hash then
  // matches. Without a store, or with one that cannot be parsed, there is no such read to share
  // and hash_of has to do its own.
  const Case kCases[] = {
      {"a store that holds",
       [](const auto& asset) { test::write_file(sidecar_path(asset), signed_sidecar(asset)); },
       true},
      {"a store whose asset changed: the check still read it whole",
       [](const auto& asset) {
         test::write_file(sidecar_path(asset), signed_sidecar(asset));
         test::write_file(asset, test::jpeg_with_xmp("<x:xmpmeta/>"));
       },
       true},
      {"no store", [](const auto&) {}, false},
      {"a store the reader rejects",
       [](const auto& asset) { test::write_file(sidecar_path(asset), test::text_bytes("junk")); },
       false},
  };
  int n = 0;
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    const auto asset = dir_ / ("shared" + std::to_string(++n) + ".jpg");
    test::write_file(asset, test::tiny_jpeg());
    c.prepare(asset);

    SharingHooks sharing;
    RecordingHooks recording;
    auto shared = Ingredient::from_file(asset, sharing);
    // RecordingHooks does not override hash_sink_of, so this run shows the ingredient as it is
    // without a shared read.
    auto alone = Ingredient::from_file(asset, recording);
    ASSERT_TRUE(shared && alone);
    if (c.fed) {
      EXPECT_EQ(shared->hash(), "fed along");
      // Comparing with the whole file catches bytes that were skipped, fed twice or fed out of
      // order. For the changed asset these are the new bytes, not the signed ones.
      EXPECT_EQ(sharing.fed, test::read_file(asset));
      EXPECT_EQ(sharing.asked, std::vector<std::string>{"sink"});
    } else {
      EXPECT_EQ(shared->hash(), "read on its own");
      // The sink is asked for first even where it turns out to be of no use, and hash_of follows
      // as the fallback.
      EXPECT_EQ(sharing.asked, (std::vector<std::string>{"sink", "hash"}));
    }
    // What the ingredient says of its store does not depend on where the hash came from.
    EXPECT_EQ(shared->validation_status().has_value(), alone->validation_status().has_value());
    if (shared->validation_status()) {
      // The sizes must agree before the loop, which indexes both lists with the same counter.
      ASSERT_EQ(shared->validation_status()->size(), alone->validation_status()->size());
      for (std::size_t i = 0; i < shared->validation_status()->size(); ++i) {
        EXPECT_EQ((*shared->validation_status())[i].code, (*alone->validation_status())[i].code);
      }
    }
    EXPECT_EQ(shared->manifest_data(), alone->manifest_data());
  }
}

}  // namespace
}  // namespace c2pa
