/*
 * Checks which bytes Store::load_bytes_for_asset returns for an asset: a store embedded in the
 * asset comes before a side-car file, and a side-car before the provenance URL in the XMP. The
 * tests of the loader write small assets into a temporary folder, call it and compare the bytes or
 * the error. Remote fetches go to a loopback server that counts requests, so a case can also show
 * that no fetch was made. The final test hands a written store to Store::from_ingredient_bytes and
 * checks which claims and redactions reach the new claim.
 */
#include <gtest/gtest.h>

#include <cstdlib>

#include "asset_fixtures.hpp"
#include "c2pa/asset_handler.hpp"
#include "c2pa/jumbf/labels.hpp"
#include "c2pa/store.hpp"
#include "support/loopback_http_server.hpp"
#include "support/temp_dir.hpp"

namespace c2pa {
namespace {

using test::Bytes;

using pryv_test::xmp_with_provenance;

// The last extension alone is replaced, so archive.tar.gz keeps its .tar, and a name without an
// extension gains one.
TEST(SidecarPath, TheExtensionBecomesC2pa) {
  EXPECT_EQ(sidecar_path("dir/photo.JPG"), "dir/photo.c2pa");
  EXPECT_EQ(sidecar_path("dir/photo"), "dir/photo.c2pa");
  EXPECT_EQ(sidecar_path("dir/archive.tar.gz"), "dir/archive.tar.c2pa");
}

TEST(LoadBytesForAsset, WhereTheStoreIsFound) {
  // The two stores are made with different arguments, so the loaded bytes tell which source won.
  const Bytes embedded = test::fake_store(200, 0x11);
  const Bytes sidecar = test::fake_store(120, 0x22);
  const std::string remote = "the remote store";
  // Any path but /store.c2pa gets a 404, which the case asking for /gone.c2pa needs for its failed
  // fetch.
  pryv_test::LoopbackHttpServer server([&](const std::string& target) {
    if (target == "/store.c2pa") return pryv_test::http_response(200, "OK", remote);
    return pryv_test::http_response(404, "Not Found", "");
  });
  // The server is on loopback, which a fetch reaches only on a host and port the settings name.
  allow_remote_manifest_hosts({server.url("/")});

  struct Case {
    std::string name;
    // The cases share one folder and a side-car is found by base name, so each case needs a base
    // name of its own; otherwise the side-car of one would serve another.
    std::string asset;  // file name in the folder
    Bytes content;
    bool with_sidecar;
    bool with_embedded;
    // The bytes found, or the error.
    std::optional<Bytes> found;
    // Compared when `found` is empty; the default suits the cases where no store turns up.
    Error::Kind error = Error::Kind::JumbfNotFound;
    int requests = 0;
  };
  const Bytes remote_bytes = test::text_bytes(remote);
  // The provenance of b.jpg would be answered if asked for, so its count of 0 requests shows that
  // the side-car ended the search.
  const Case kCases[] = {
      {"the embedded store wins over the side-car", "a.jpg", test::tiny_jpeg(), true, true,
       embedded},
      {"a side-car wins over the provenance, which is not fetched", "b.jpg",
       test::jpeg_with_xmp(xmp_with_provenance(server.url("/store.c2pa"))), true, false, sidecar},
      {"the provenance is fetched",
       "c.jpg",
       test::jpeg_with_xmp(xmp_with_provenance(server.url("/store.c2pa"))),
       false,
       false,
       remote_bytes,
       {},
       1},
      {"a failed fetch is an error", "d.jpg",
       test::jpeg_with_xmp(xmp_with_provenance(server.url("/gone.c2pa"))), false, false,
       std::nullopt, Error::Kind::RemoteManifestFetch, 1},
      {"a provenance that is no HTTP URL", "e.jpg",
       test::jpeg_with_xmp(xmp_with_provenance(jumbf::manifest_uri("urn:uuid:1"))), false, false,
       std::nullopt},
      {"no store anywhere", "f.jpg", test::tiny_jpeg(), false, false, std::nullopt},
      {"a manifest-store file is its own store", "g.c2pa", sidecar, false, false, sidecar},
      {"a type without a reader: its side-car is not read", "h.gif", test::text_bytes("GIF89a"),
       true, false, std::nullopt, Error::Kind::UnsupportedType},
      {"no extension", "i", test::tiny_jpeg(), true, false, std::nullopt,
       Error::Kind::UnsupportedType},
  };
  pryv_test::TempDir dir;
  // The server counts over the whole test, so the expectation is a running total: 0 up to b.jpg, 1
  // after c.jpg and 2 from d.jpg on.
  int requests = 0;
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    const auto asset = dir / c.asset;
    test::write_file(asset, c.content);
    if (c.with_embedded) {
      // Source and destination are the same path: the store goes into the asset just written.
      ASSERT_TRUE(save_pryv_store_to_file(embedded, asset, asset));
    }
    if (c.with_sidecar) test::write_file(sidecar_path(asset), sidecar);

    auto loaded = Store::load_bytes_for_asset(asset);
    if (c.found) {
      ASSERT_TRUE(loaded) << loaded.error().fmt_debug();
      EXPECT_EQ(*loaded, *c.found);
    } else {
      ASSERT_FALSE(loaded);
      EXPECT_EQ(loaded.error().kind(), c.error);
    }
    requests += c.requests;
    EXPECT_EQ(server.requests(), requests);
  }
}

TEST(LoadBytesForAsset, FilesThatCannotBeRead) {
  pryv_test::TempDir dir;
  test::write_file(dir / "a.jpg", test::tiny_jpeg());
  // A folder stands where the side-car of a.jpg would be. The loader must report an I/O error here
  // and not carry on as if there were no side-car, which would end in JumbfNotFound.
  std::filesystem::create_directory(dir / "a.c2pa");
  for (const auto& asset : {dir / "a.jpg", dir / "missing.jpg"}) {
    auto loaded = Store::load_bytes_for_asset(asset);
    ASSERT_FALSE(loaded) << asset;
    EXPECT_EQ(loaded.error().kind(), Error::Kind::IoError) << asset;
  }
}

// Stores are held whole, so no larger than a remote store may be: a side-car of 2 GiB beside an
// asset, or a store file of 2 GiB described itself, was read whole.
TEST(LoadBytesForAsset, StoresHeldWholeAreReadUpToTheSizeOfARemoteStore) {
  pryv_test::TempDir dir;
  test::write_file(dir / "a.jpg", test::tiny_jpeg());
  struct Case {
    const char* name;
    const char* asset;
    std::uintmax_t size;  // of the store: the side-car a.c2pa, or the asset itself
    std::string error;    // empty: read
  };
  const std::string side_car = "The file " + (dir / "a.c2pa").string();
  // The limit itself is accepted: 10485760 bytes are read, 10485761 are refused. An error about a
  // side-car names its path, while one about a store file given as the asset does not.
  const Case kCases[] = {
      {"a side-car at the limit", "a.jpg", kRemoteManifestLimit, ""},
      {"a side-car a byte past it", "a.jpg", kRemoteManifestLimit + 1,
       side_car + " is too large: 10485761 bytes, at most 10485760"},
      {"a side-car of 2 GiB", "a.jpg", std::uintmax_t{2} << 30,
       side_car + " is too large: 2147483648 bytes, at most 10485760"},
      {"a store file at the limit", "a.c2pa", kRemoteManifestLimit, ""},
      {"a store file of 2 GiB", "a.c2pa", std::uintmax_t{2} << 30,
       "The manifest store is too large: 2147483648 bytes, at most 10485760"},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    // Writing an empty file first drops what the last case left; resizing then extends it with
    // zeros. Zeros are no JUMBF, yet the cases at the limit succeed, because the loader returns
    // the bytes without parsing them.
    test::write_file(dir / "a.c2pa", {});
    std::filesystem::resize_file(dir / "a.c2pa", c.size);
    auto loaded = Store::load_bytes_for_asset(dir / c.asset);
    if (c.error.empty()) {
      ASSERT_TRUE(loaded) << loaded.error().fmt();
      EXPECT_EQ(loaded->size(), c.size);
      continue;
    }
    ASSERT_FALSE(loaded);
    EXPECT_EQ(loaded.error().fmt(), c.error);
  }
}

// /dev/zero has no end, so a loader that read up to the end of the file would never return. Each
// name picks another reader by its extension, and each must give up by itself.
TEST(LoadBytesForAsset, NamesThatLeadToFoldersAndEndlessDevicesEndPromptly) {
  pryv_test::TempDir dir;
  std::filesystem::create_directory(dir / "folder.jpg");
  for (const char* name : {"zero.jpg", "zero.png", "zero.c2pa"}) {
    std::filesystem::create_symlink("/dev/zero", dir / name);
  }
  struct Case {
    const char* name;
    std::filesystem::path asset;
    std::optional<Error::Kind> kind;  // none: read, as no bytes at all
  };
  const Case kCases[] = {
      {"a folder named as a JPEG", dir / "folder.jpg", Error::Kind::IoError},
      {"a JPEG name for /dev/zero", dir / "zero.jpg", Error::Kind::UnsupportedType},
      {"a PNG name for /dev/zero", dir / "zero.png", Error::Kind::InvalidAsset},
      {"a store file name for /dev/zero", dir / "zero.c2pa", std::nullopt},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    auto loaded = Store::load_bytes_for_asset(c.asset);
    if (!c.kind) {
      ASSERT_TRUE(loaded) << loaded.error().fmt();
      EXPECT_TRUE(loaded->empty());
      continue;
    }
    ASSERT_FALSE(loaded);
    EXPECT_EQ(loaded.error().kind(), *c.kind) << loaded.error().fmt();
  }
}

TEST(IngredientStore, ItsClaimsGoIntoTheNewClaimRedacted) {
  Store ingredient_store;
  for (auto label : {"urn:uuid:older", "urn:uuid:ingredient"}) {
    auto claim = Claim::with_label("g", label);
    ASSERT_TRUE(
        claim.add_assertion(Assertion::make("org.test.note", std::nullopt, CborData{{0xA0}})));
    // append_claim refuses a further claim while the last one is unsigned, so each claim is signed
    // before it goes in.
    claim.set_signature_bytes(test::text_bytes("signed"));
    ASSERT_TRUE(ingredient_store.append_claim(std::move(claim)));
  }
  const Bytes bytes = *ingredient_store.write_jumbf(0);
  // The URI names the manifest as well as the assertion, so the assertion of the same label in
  // urn:uuid:older is not touched.
  const std::string redacted = jumbf::assertion_uri("urn:uuid:ingredient", "org.test.note");

  auto claim = Claim::with_label("g", "urn:uuid:new");
  ASSERT_TRUE(Store::from_ingredient_bytes(claim, "urn:uuid:ingredient", bytes,
                                           std::vector<std::string>{redacted}));
  EXPECT_EQ(claim.redacted_assertions, std::vector<std::string>{redacted});
  // The whole ingredient store is filed under the label passed in, with its claims in their stored
  // order.
  const auto& claims = claim.ingredient_claims.at("urn:uuid:ingredient");
  ASSERT_EQ(claims.size(), 2u);
  EXPECT_EQ(claims[0].label, "urn:uuid:older");
  EXPECT_EQ(claims[0].claim_assertions.size(), 1u);
  EXPECT_TRUE(claims[1].claim_assertions.empty());
  EXPECT_TRUE(claims[1].loaded_bytes);

  // A copy to compare with: a call that fails must leave the claim exactly as it was.
  const Claim before = claim;
  auto unreadable = Store::from_ingredient_bytes(claim, "urn:uuid:other",
                                                 test::text_bytes("no store"), std::nullopt);
  ASSERT_FALSE(unreadable);
  EXPECT_EQ(unreadable.error().kind(), Error::Kind::JumbfParseError);
  EXPECT_EQ(claim, before);
}

}  // namespace
}  // namespace c2pa
