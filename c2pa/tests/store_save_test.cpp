/*
 * Checks saving a signed manifest store for an asset with a remote signer: where each placement
 * puts the store, what a failed save leaves behind, and what the folder holds between the renames.
 * A test builds a manifest with new_manifest, signs it through a SignerDouble, and reads the
 * result back with Store::from_jumbf or validate. The signer first names a reserve, which sizes
 * the signature box, and is then called with the claim's bytes; the signature must fill the box to
 * the byte. The test PKI and the signing identity are shared by the suite, while the temporary
 * folder belongs to one test.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <stop_token>
#include <thread>

#include "asset_fixtures.hpp"
#include "c2pa/assertions/bmff_hash.hpp"
#include "c2pa/assertions/data_hash.hpp"
#include "c2pa/asset_handler.hpp"
#include "c2pa/embedded_xmp.hpp"
#include "c2pa/jumbf/labels.hpp"
#include "c2pa/manifest.hpp"
#include "c2pa/store.hpp"
#include "c2pa/utils/temp_folder.hpp"
#include "c2pa/utils/work_stop.hpp"
#include "support/command.hpp"
#include "support/cose_sign1_builder.hpp"
#include "support/pause_points.hpp"
#include "support/signer_double.hpp"
#include "support/temp_dir.hpp"
#include "support/test_pki.hpp"

namespace c2pa {
namespace {

using pryv_test::Bytes;
using pryv_test::SignerDouble;
using pryv_test::SignFunction;
using test::read_file;
using test::write_file;
using Kind = ClaimPlacement::Kind;

// The .invalid top-level domain is reserved and never resolves, so a save that tried to reach this
// URL could not succeed by chance.
constexpr std::string_view kRemoteUrl = "https://manifests.example.invalid/m/1";

// Builds a manifest with one JSON assertion and the given placement. Embedded is what a new
// manifest does anyway and needs no call. The two remote kinds dereference `placement.url`, so it
// must be set for them.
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

// What validating a saved store for its asset logs.
struct Validation {
  // Every code the log recorded, successes included. Tests look here for the match codes, since an
  // empty failure list alone would not show that a check ran at all.
  std::vector<std::string> codes;
  std::vector<std::string> failures;
};

// Parses the store, then verifies it against the asset with one log for both steps, so problems of
// either end up in the same lists. The log is made with false and collects problems instead of
// stopping at the first. If the store cannot be parsed, the expectation fails and an empty result
// is returned.
Validation validate(const Bytes& store_bytes, const std::filesystem::path& asset) {
  Validation out;
  StatusLog log(false);
  auto store = Store::from_jumbf(store_bytes, log);
  EXPECT_TRUE(store) << store.error().fmt();
  if (!store) return out;
  // The saves tested here produce a store of one claim; a claim carried over from an earlier save
  // would show up at this point.
  EXPECT_EQ(store->claims().size(), 1u);
  auto verified = store->verify_store(asset, log);
  EXPECT_TRUE(verified) << verified.error().fmt_debug();
  for (const auto& item : log.items()) {
    if (item.code) out.codes.push_back(*item.code);
  }
  for (const auto& status : log.failures()) out.failures.push_back(status.code);
  return out;
}

bool logged(const Validation& validation, std::string_view code) {
  return std::ranges::find(validation.codes, code) != validation.codes.end();
}

// The provenance in the asset's XMP, read by the library's own reader.
std::optional<std::string> xmp_provenance(const std::filesystem::path& asset) {
  auto file = FileStream::open(asset);
  if (!file) return std::nullopt;
  // substr(1) drops the dot, as the reader takes the bare extension. The asset must have one: on
  // an empty extension substr(1) throws.
  return embedded_xmp::read_xmp_provenance(*file, asset.extension().string().substr(1)).provenance;
}

class SaveWithRemoteSigner : public ::testing::Test {
 protected:
  // Runs once before the first test of the suite. The static helpers below dereference both
  // pointers, so they work between this and TearDownTestSuite.
  static void SetUpTestSuite() {
    pki_ = std::make_unique<pryv_test::TestPki>();
    signer_ = std::make_unique<pryv_test::Identity>(pki_->issue({}));
  }
  static void TearDownTestSuite() {
    signer_.reset();
    pki_.reset();
  }

  // The size in bytes to set aside for a signature by the suite's signer; the tests hand it to the
  // signer double as its reserve.
  static std::size_t reserve() { return pryv_test::signature_reserve(*pki_, *signer_); }

  // A signature by the test signer over the claim, padded to exactly `size` bytes.
  static Result<Bytes> cose_of_size(const Bytes& claim, std::size_t size) {
    return pryv_test::padded_claim_signature(*pki_, *signer_, claim, size);
  }
  // Has the shape of a SignFunction, so it can be passed to a SignerDouble directly. It is the
  // well-behaved signer: its answer is exactly as long as the reserve.
  static Result<Bytes> sign_to_reserve(const Bytes& claim, std::size_t reserve) {
    return cose_of_size(claim, reserve);
  }

  // The save works in a hidden folder beside the asset, and in temporary files beside the files
  // it replaces; none of them may stay once it has returned.
  static std::vector<std::string> working_entries(const std::filesystem::path& folder) {
    std::vector<std::string> found;
    for (const auto& entry : pryv_test::files_in(folder)) {
      const std::string name = entry.filename().string();
      if (name.starts_with(".tmp") || name.starts_with("c2pa_temp") ||
          name.starts_with(utils::kWorkingFolderPrefix) ||
          name.starts_with(utils::kWorkingFilePrefix))
        found.push_back(name);
    }
    return found;
  }

  pryv_test::TempDir dir_;

  static inline std::unique_ptr<pryv_test::TestPki> pki_;
  static inline std::unique_ptr<pryv_test::Identity> signer_;
};

// A picture of noise from ImageMagick, made once: some megabytes, enough for the save to hash
// the working copy while it writes the store into it.
Bytes noise_picture(const std::string& name) {
  // Static, so the folder and its pictures last until the program ends. Noise differs from one run
  // of the tool to the next, but a picture is made once and then read from disk, so repeated calls
  // give equal bytes. EveryPlacementReadsBackSignedAndBound relies on this when it compares a
  // source with a second call.
  static pryv_test::TempDir tools;
  const auto path = tools / name;
  if (!std::filesystem::exists(path)) {
    // LZW for TIFF, and quality 100 for the others, where JPEG would otherwise compress the noise
    // much further.
    const std::string options = path.extension() == ".tif" ? "-compress lzw " : "-quality 100 ";
    pryv_test::command_output("convert -size 800x700 xc: +noise Random -depth 8 " + options +
                              pryv_test::shell_quoted(path.string()));
  }
  return read_file(path);
}
Bytes noise_jpeg() { return noise_picture("noise.jpg"); }
Bytes noise_png() { return noise_picture("noise.png"); }
// Many strips, and a store whose place only the rewrite that puts it in decides.
Bytes noise_tiff() { return noise_picture("noise.tif"); }

TEST_F(SaveWithRemoteSigner, EveryPlacementReadsBackSignedAndBound) {
  struct Format {
    const char* extension;
    // Called once to write the source and again to compare it after the save, so it must return
    // the same bytes both times.
    Bytes (*asset)();
    std::string_view binding;
  };
  // Guards the premise of the noise cases: a picture of 1 MiB or less might not exercise the
  // hashing that runs while the store is being written.
  ASSERT_GT(noise_jpeg().size(), 1u << 20);
  ASSERT_GT(noise_png().size(), 1u << 20);
  // The hard binding depends on the container: the MP4 is bound by a BMFF hash, the JPEG, PNG and
  // TIFF files by a data hash.
  const Format kFormats[] = {
      {"jpg", test::tiny_jpeg, kDataHashLabel},  {"png", test::tiny_png, kDataHashLabel},
      {"jpg", noise_jpeg, kDataHashLabel},       {"png", noise_png, kDataHashLabel},
      {"tif", noise_tiff, kDataHashLabel},       {"tif", test::tiny_tiff, kDataHashLabel},
      {"mp4", test::tiny_movie, kBmffHashLabel},
  };
  const ClaimPlacement kPlacements[] = {
      {Kind::Embedded},
      {Kind::SideCarOnly},
      {Kind::RemoteUrl, std::string(kRemoteUrl)},
      {Kind::EmbeddedAndRemoteUrl, std::string(kRemoteUrl)},
  };
  int index = 0;
  for (const auto& format : kFormats) {
    for (const auto& placement : kPlacements) {
      // The 7 formats times 4 placements share one folder, so each combination gets a number:
      // 0.jpg up to 27.mp4.
      const std::string name = std::to_string(index++) + "." + format.extension;
      SCOPED_TRACE(name);
      // The destination does not exist yet: it starts as a copy of the source.
      const auto source = dir_ / ("source-" + name);
      const auto destination = dir_ / name;
      write_file(source, format.asset());
      Manifest manifest = new_manifest(placement);
      SignerDouble signer({reserve()}, sign_to_reserve);

      auto signed_bytes = manifest.embed_via_remote_signer(source, destination, signer);
      ASSERT_TRUE(signed_bytes) << signed_bytes.error().fmt();
      EXPECT_TRUE(working_entries(dir_.path()).empty());
      // The save copies the source and must not write to it.
      EXPECT_EQ(read_file(source), format.asset());

      // The two flags are not opposites. EmbeddedAndRemoteUrl sets both, and RemoteUrl alone sets
      // only `beside`: the store to be published is left as a side-car.
      const bool in_asset =
          placement.kind == Kind::Embedded || placement.kind == Kind::EmbeddedAndRemoteUrl;
      const bool beside = placement.kind != Kind::Embedded;
      auto embedded = load_pryv_store_from_file(destination);
      if (in_asset) {
        ASSERT_TRUE(embedded) << embedded.error().fmt();
        EXPECT_EQ(*embedded, *signed_bytes);
      } else {
        ASSERT_FALSE(embedded);
        // Without an embedded store the asset must read as having none, not as damaged.
        EXPECT_EQ(embedded.error().kind(), Error::Kind::JumbfNotFound);
      }
      EXPECT_EQ(std::filesystem::exists(sidecar_path(destination)), beside);
      if (beside) {
        EXPECT_EQ(read_file(sidecar_path(destination)), *signed_bytes);
      }

      StatusLog log(true);
      auto store = Store::from_jumbf(*signed_bytes, log);
      ASSERT_TRUE(store) << store.error().fmt();
      const Claim& claim = *store->active_claim();
      // The side-car placement alone leaves the XMP without a link.
      std::optional<std::string> expected;
      if (placement.kind == Kind::Embedded) expected = claim_uri(claim.label);
      // Replaces the claim's own URI, so with EmbeddedAndRemoteUrl the XMP links the remote store
      // although the asset also carries one.
      if (placement.url) expected = placement.url;
      EXPECT_EQ(xmp_provenance(destination), expected);
      ASSERT_EQ(signer.claims.size(), 1u);
      // The signer was asked once, and for the very bytes that stand in the store. A claim encoded
      // again after signing, even with one byte changed, would no longer match its signature.
      EXPECT_EQ(*claim.cbor_bytes(), signer.claims.front());
      const auto bindings = claim.hard_binding_assertions();
      ASSERT_EQ(bindings.size(), 1u);
      EXPECT_EQ(bindings.front()->assertion.base_label(), format.binding);

      const Validation validation = validate(*signed_bytes, destination);
      EXPECT_EQ(validation.failures, std::vector<std::string>{});
      EXPECT_TRUE(logged(validation, status_codes::kAssertionHashedUriMatch));
      EXPECT_TRUE(logged(validation, status_codes::kAssertionDataHashMatch));
      EXPECT_TRUE(logged(validation, status_codes::kClaimSignatureValidated));
    }
  }
}

// Each case saves with a side-car placement, so both the asset and its side-car are due for
// replacement, and expects an exact error message with the folder left as it was set up.
TEST_F(SaveWithRemoteSigner, FailuresLeaveTheDestinationAsItWas) {
  const std::size_t r = reserve();
  struct Case {
    const char* name;
    // The sizes the signer double reports, one after another: with {r, r + 1} the second answer no
    // longer fits the box written for the first.
    std::vector<std::size_t> reserves;
    // Empty for the signer that drops its answer.
    SignFunction sign;
    const char* source;
    // Relative to the case's folder. "dest/" ends in a separator and so has no file name.
    std::filesystem::path destination;
    std::string error;
    // A folder where the destination's side-car is to go.
    bool side_car_folder = false;
    // The work of the save is asked to stop while the signer works.
    bool stopped_while_signing = false;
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
      {"the signer drops its answer",
       {r},
       nullptr,
       "source.jpg",
       "dest.jpg",
       "thread receive error"},
      // The asset is not replaced when its side-car cannot be.
      {"the side-car cannot be moved into place",
       {r},
       sign_to_reserve,
       "source.jpg",
       "dest.jpg",
       std::string(std::strerror(EISDIR)) + " (os error " + std::to_string(EISDIR) + ")",
       true},
      {"the caller leaves while the signer works",
       {r},
       sign_to_reserve,
       "source.jpg",
       "dest.jpg",
       utils::work_stopped().fmt(),
       false,
       true},
  };
  // Not a picture: the save never reads the destination, it only replaces it.
  const Bytes original = test::text_bytes("the destination as it was");
  int index = 0;
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    const auto dir = dir_ / std::to_string(index++);
    std::filesystem::create_directory(dir);
    // The source named source.gif gets JPEG bytes as well: its case fails on the type taken from
    // the extension, not on the content.
    write_file(dir / c.source, test::tiny_jpeg());
    write_file(dir / "dest.jpg", original);
    // A file cannot be renamed onto a folder, so moving the side-car into place fails with EISDIR.
    if (c.side_car_folder) std::filesystem::create_directory(dir / "dest.c2pa");
    auto store = new_manifest({Kind::SideCarOnly}).into_store();
    ASSERT_TRUE(store) << store.error().fmt();
    std::stop_source work;
    SignFunction sign = c.sign;
    if (c.stopped_while_signing) {
      // The stop is requested while the signer works, and a valid signature is still returned. The
      // failure must therefore come from the save noticing the stop afterwards, before it replaces
      // a file.
      sign = [&work, &c](const Bytes& claim, std::size_t size) {
        work.request_stop();
        return c.sign(claim, size);
      };
    }
    SignerDouble signer(c.reserves, sign);

    // Makes the token current for the work done below and must live through the call. In the cases
    // that do not sign with a stop, the token is never triggered.
    const utils::WorkStopScope scope(work.get_token());
    auto result = store->save_with_remote_signer(dir / c.source, signer, dir / c.destination);
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error().fmt(), c.error);
    EXPECT_EQ(read_file(dir / "dest.jpg"), original);
    // The source and the destination make 2, and the folder dest.c2pa makes 3 in its case. A
    // larger count would mean a side-car or a working file was left behind.
    EXPECT_EQ(pryv_test::files_in(dir).size(), c.side_car_folder ? 3u : 2u);
    EXPECT_TRUE(working_entries(dir).empty());
  }
}

// The placeholder's bytes may stand elsewhere in the store, here inside an assertion written
// before the signature box; the signature goes where the writer put the placeholder.
TEST_F(SaveWithRemoteSigner, SignatureGoesWhereTheWriterPutThePlaceholder) {
  // Less than the 47 bytes of the placeholder text, so no zeros are added and the placeholder can
  // stand in a JSON string unchanged.
  constexpr std::size_t kReserve = 10;
  constexpr std::string_view kLabel = "pryv:urn:uuid:placeholder-twin";
  const Bytes placeholder = Store::placeholder_signature(Claim::with_label("g", kLabel), kReserve);
  ASSERT_EQ(placeholder.size(), 47u);
  Manifest manifest("pryv-test/1.0");
  // The placeholder is derived from the label, so the manifest must bear the same one for the save
  // to write this very placeholder.
  manifest.set_label(std::string(kLabel));
  manifest.add_json_assertion("org.example.note",
                              std::string(placeholder.begin(), placeholder.end()));
  auto store = manifest.into_store();
  ASSERT_TRUE(store) << store.error().fmt();
  write_file(dir_ / "a.jpg", test::tiny_jpeg());
  // As long as the placeholder, not as the reserve of 10, since it takes the place of those 47
  // bytes.
  const Bytes signature(placeholder.size(), 'S');
  SignerDouble signer({kReserve},
                      [&](const Bytes&, std::size_t) -> Result<Bytes> { return signature; });

  auto signed_bytes = store->save_with_remote_signer(dir_ / "a.jpg", signer, dir_ / "a.jpg");
  ASSERT_TRUE(signed_bytes) << signed_bytes.error().fmt();
  // The copy inside the assertion must still be there after the save.
  EXPECT_EQ(std::ranges::search(*signed_bytes, placeholder).size(), placeholder.size());
  StatusLog log(true);
  auto read = Store::from_jumbf(*signed_bytes, log);
  ASSERT_TRUE(read) << read.error().fmt();
  // Had the save replaced the first match it found, the assertion would now hold the S bytes and
  // this field would still hold the placeholder.
  EXPECT_EQ(read->active_claim()->signature_bytes, signature);
  // Only the signature, which is no COSE_Sign1, fails; the rest of the store is intact.
  const Validation validation = validate(*signed_bytes, dir_ / "a.jpg");
  ASSERT_FALSE(validation.failures.empty());
  for (const auto& code : validation.failures) EXPECT_EQ(code, "claimSignature.mismatch");
  EXPECT_TRUE(logged(validation, status_codes::kAssertionHashedUriMatch));
  EXPECT_TRUE(logged(validation, status_codes::kAssertionDataHashMatch));
}

// The save works in a folder beside the asset, so that its working files are renamed into place on
// the asset's own file system; nothing of that work stays once it has returned.
TEST_F(SaveWithRemoteSigner, TheWorkingFolderLiesBesideTheAsset) {
  write_file(dir_ / "a.png", test::tiny_png());
  Manifest manifest = new_manifest({Kind::EmbeddedAndRemoteUrl, std::string(kRemoteUrl)});
  std::vector<std::string> while_signing;
  SignerDouble signer({reserve()}, [&](const Bytes& claim, std::size_t size) {
    // The signer is called in the middle of the save, which makes this a look at the folder while
    // the work is going on.
    while_signing = working_entries(dir_.path());
    return sign_to_reserve(claim, size);
  });

  // Source and destination are the same file, so the asset is replaced in place.
  auto signed_bytes = manifest.embed_via_remote_signer(dir_ / "a.png", dir_ / "a.png", signer);
  ASSERT_TRUE(signed_bytes) << signed_bytes.error().fmt();
  ASSERT_EQ(while_signing.size(), 1u);
  EXPECT_TRUE(while_signing[0].starts_with(utils::kWorkingFolderPrefix)) << while_signing[0];
  EXPECT_TRUE(working_entries(dir_.path()).empty());
  // The asset a.png and its side-car a.c2pa.
  EXPECT_EQ(pryv_test::files_in(dir_.path()).size(), 2u);
  EXPECT_EQ(*load_pryv_store_from_file(dir_ / "a.png"), *signed_bytes);
  EXPECT_EQ(read_file(dir_ / "a.c2pa"), *signed_bytes);
}

// A save killed at any point leaves beside the destination the old pair, the old asset alone, the
// new asset alone or the new pair: never a side-car beside a version of the asset it was not made
// for, which a describe would read before anything else and find mismatched. The save stops at
// its pauses between the renames, where a kill would leave what the test sees.
TEST_F(SaveWithRemoteSigner, ASideCarNeverStandsBesideAnotherVersionOfItsAsset) {
  const ClaimPlacement kPlacements[] = {
      {Kind::SideCarOnly},
      {Kind::RemoteUrl, std::string(kRemoteUrl)},
      {Kind::EmbeddedAndRemoteUrl, std::string(kRemoteUrl)},
  };
  // In the order the save reaches them. The first comes when the old side-car is out of the way
  // but the asset is still the old one, the second when the new asset is in place but its side-car
  // is not.
  const std::string kPauses[] = {"side-car-aside", "asset-replaced"};
  int n = 0;
  for (const auto& placement : kPlacements) {
    SCOPED_TRACE(n);
    const auto folder = dir_ / std::to_string(n++);
    std::filesystem::create_directory(folder);
    const auto asset = folder / "photo.jpg";
    write_file(asset, test::tiny_jpeg());
    {
      // A first save gives the folder the old pair that the second save will replace.
      Manifest earlier = new_manifest(placement);
      SignerDouble signer({reserve()}, sign_to_reserve);
      ASSERT_TRUE(earlier.embed_via_remote_signer(asset, asset, signer).has_value());
    }
    const Bytes old_asset = read_file(asset);
    ASSERT_TRUE(std::filesystem::exists(sidecar_path(asset)));
    for (const auto& pause : kPauses) {
      // The FIFOs are made before the thread starts, so that the save finds them whenever it
      // reaches a pause.
      ASSERT_EQ(::mkfifo((folder / (std::string(pryv_test::kPausePrefix) + pause)).c_str(), 0600),
                0);
    }

    // Filled by the thread and read after join(), so it needs no lock.
    std::optional<Result<std::vector<std::uint8_t>>> signed_bytes;
    // The save needs a thread of its own: it blocks at each pause until the test below lets it go.
    std::thread save([&] {
      Manifest manifest = new_manifest(placement);
      SignerDouble signer({reserve()}, sign_to_reserve);
      signed_bytes = manifest.embed_via_remote_signer(asset, asset, signer);
    });
    struct Seen {
      Bytes asset;
      bool side_car;
    };
    std::vector<Seen> seen;
    for (const auto& pause : kPauses) {
      const auto fifo = folder / (std::string(pryv_test::kPausePrefix) + pause);
      const int held = pryv_test::hold_at_pause(fifo);
      // An expectation, not an assertion. ASSERT would return from the test with the thread still
      // joinable, and destroying such a thread ends the program.
      EXPECT_GE(held, 0) << pause;
      seen.push_back({read_file(asset), std::filesystem::exists(sidecar_path(asset))});
      std::filesystem::remove(fifo);
      // Closed last, after the folder was looked at, since holding the descriptor is what keeps
      // the save at its pause.
      if (held >= 0) ::close(held);
    }
    save.join();
    ASSERT_TRUE(signed_bytes && *signed_bytes) << signed_bytes->error().fmt();

    ASSERT_EQ(seen.size(), 2u);
    // At the first pause the old asset stands alone and at the second the new one does. Replacing
    // the asset before moving the old side-car aside would leave a mismatched pair in between.
    EXPECT_EQ(seen[0].asset, old_asset);
    EXPECT_FALSE(seen[0].side_car);
    EXPECT_EQ(seen[1].asset, read_file(asset));
    EXPECT_FALSE(seen[1].side_car);
    EXPECT_EQ(read_file(sidecar_path(asset)), **signed_bytes);
    // validate also expects a single claim, so the claim of the earlier save must not have been
    // taken over into the new store.
    EXPECT_EQ(validate(**signed_bytes, asset).failures, std::vector<std::string>{});
    EXPECT_TRUE(working_entries(folder).empty());
  }
}

}  // namespace
}  // namespace c2pa
