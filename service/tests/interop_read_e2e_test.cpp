// Files as cameras, phones and tools make them, and manifest stores as other signers write them,
// signed and described through the running binary against the fake services: each holds when
// described, and a byte changed afterwards shows.
#include <gtest/gtest.h>

#include <algorithm>
#include <nlohmann/json.hpp>

#include "c2pa/assertions/ingredient.hpp"
#include "c2pa/assertions/thumbnail.hpp"
#include "c2pa/jumbf/labels.hpp"
#include "c2pa/store.hpp"
#include "c2pa/utils/hash_utils.hpp"
#include "fakes/remote_services.hpp"
#include "support/command.hpp"
#include "support/cose_sign1_builder.hpp"
#include "support/http_client.hpp"
#include "support/service_process.hpp"
#include "support/signed_store.hpp"
#include "support/temp_dir.hpp"
#include "support/tiny_images.hpp"

namespace {

using pryv_test::Bytes;
using pryv_test::ServiceProcess;

const std::string kToken = pryv_test::bearer_token(R"({"as":"kvt-na1","sub":"u-5e2"})");
constexpr std::string_view kClientId = "interop-client-7d31";
const std::string kDefinition =
    R"({"claim_generator":"Quelt Tessivane 26.1","ingredients":[],)"
    R"("assertions":[{"label":"c2pa.actions","data":{"actions":[{"action":"c2pa.edited"}]}}]})";
const std::string kDataHashMismatch = "assertion.dataHash.mismatch";

Bytes read_bytes(const std::filesystem::path& path) {
  const std::string text = pryv_test::read_text(path);
  return Bytes(text.begin(), text.end());
}

void write(const std::filesystem::path& path, const Bytes& bytes) {
  pryv_test::write_bytes(path, std::string(bytes.begin(), bytes.end()));
}

std::string run(const std::string& command) { return pryv_test::command_output(command + " 2>&1"); }

std::string quoted(const std::filesystem::path& path) {
  return pryv_test::shell_quoted(path.string());
}

// The codes of a describe answer's validation statuses, in order.
std::vector<std::string> codes(const nlohmann::json& body) {
  std::vector<std::string> out;
  for (const auto& status : body.value("validation_status", nlohmann::json::array())) {
    out.push_back(status.at("code"));
  }
  return out;
}

// One byte in the middle of the file's first "mdat" box flipped: the media, not the layout.
Bytes with_media_byte_flipped(Bytes movie) {
  const std::string_view kMdat = "mdat";
  auto at = std::ranges::search(movie, kMdat).begin();
  if (at == movie.end()) throw std::runtime_error("no mdat box");
  const auto box = static_cast<std::size_t>(at - movie.begin()) - 4;
  const std::size_t size = std::size_t{movie[box]} << 24 | std::size_t{movie[box + 1]} << 16 |
                           std::size_t{movie[box + 2]} << 8 | std::size_t{movie[box + 3]};
  movie.at(box + size / 2) ^= 0x01;
  return movie;
}

// A QuickTime movie as ffmpeg writes it: "qt  " brand, a "wide" box, the media before the movie
// box.
Bytes quicktime_movie(const std::filesystem::path& dir) {
  const auto path = dir / "made.mov";
  run("ffmpeg -loglevel error -y -f lavfi -i testsrc=size=64x48:rate=10 -t 1 -c:v mpeg4 "
      "-f mov " +
      quoted(path));
  return read_bytes(path);
}

// An XMP packet in UTF-16, big-endian, with its byte-order mark and room to grow in place, as
// some cameras write it.
Bytes utf16_xmp_segment() {
  const std::u16string packet =
      u"\uFEFF<?xpacket begin=\"\uFEFF\" id=\"W5M0MpCehiHzreSzNTczkc9d\"?>"
      u"<x:xmpmeta xmlns:x=\"adobe:ns:meta/\"><rdf:RDF "
      u"xmlns:rdf=\"http://www.w3.org/1999/02/22-rdf-syntax-ns#\"><rdf:Description rdf:about=\"\" "
      u"xmlns:dc=\"http://purl.org/dc/elements/1.1/\"><dc:format>image/jpeg</dc:format>"
      u"</rdf:Description></rdf:RDF></x:xmpmeta>" +
      std::u16string(2048, u' ') + u"<?xpacket end=\"w\"?>";
  const std::string_view kSignature("http://ns.adobe.com/xap/1.0/\0", 29);
  Bytes body(kSignature.begin(), kSignature.end());
  for (char16_t unit : packet) {
    body.push_back(static_cast<std::uint8_t>(unit >> 8));
    body.push_back(static_cast<std::uint8_t>(unit & 0xFF));
  }
  const std::size_t length = body.size() + 2;
  Bytes segment = {0xFF, 0xE1, static_cast<std::uint8_t>(length >> 8),
                   static_cast<std::uint8_t>(length & 0xFF)};
  segment.insert(segment.end(), body.begin(), body.end());
  return segment;
}

// A camera JPEG: ffmpeg's picture, Exif and an IPTC block with its digest written by exiftool,
// then one IPTC value changed without the digest, and after the application segments a UTF-16
// XMP packet and an APP11 segment of another application (as phones write JPEG XT boxes).
Bytes camera_jpeg(const std::filesystem::path& dir) {
  const auto path = dir / "made.jpg";
  run("ffmpeg -loglevel error -y -f lavfi -i testsrc=size=32x24 -frames:v 1 " + quoted(path));
  run("exiftool -q -overwrite_original -Make=Pryvcam -Model=T1 -IPTC:City=Lyon -IPTCDigest=new " +
      quoted(path));
  Bytes jpeg = read_bytes(path);
  auto city = std::ranges::search(jpeg, std::string_view("Lyon")).begin();
  if (city == jpeg.end()) throw std::runtime_error("exiftool wrote no IPTC city");
  city[2] = 'a';
  // After the last application segment (APP0..APP15), before the tables.
  std::size_t at = 2;
  while (at + 4 <= jpeg.size() && jpeg[at] == 0xFF && jpeg[at + 1] >= 0xE0 &&
         jpeg[at + 1] <= 0xEF) {
    at += 2 + (std::size_t{jpeg[at + 2]} << 8 | jpeg[at + 3]);
  }
  Bytes segments = utf16_xmp_segment();
  const Bytes kForeignApp11 = {0xFF, 0xEB, 0x00, 0x16, 'J', 'P', 0x00, 0x01, 0, 0, 0, 1,
                               0,    0,    0,    10,   'j', 'x', 't',  ' ',  0, 0, 0, 0};
  segments.insert(segments.end(), kForeignApp11.begin(), kForeignApp11.end());
  jpeg.insert(jpeg.begin() + static_cast<std::ptrdiff_t>(at), segments.begin(), segments.end());
  write(path, jpeg);
  return jpeg;
}

class InteropRead : public ::testing::Test {
 protected:
  void SetUp() override {
    fake_.write_settings(config_ / "services.json", kClientId);
    service_ = std::make_unique<ServiceProcess>(ServiceProcess::Options{
        .env = {{"PRYV_SERVICES", (config_ / "services.json").string()}, {"PRYV_LOG", "trace"}}});
  }

  pryv_test::HttpResponse embed(const std::filesystem::path& asset,
                                const std::string& dest = "file") {
    return pryv_test::send(service_->port(),
                           pryv_test::embed_request(asset, kToken, kDefinition, dest));
  }

  nlohmann::json describe(const std::filesystem::path& asset) {
    auto r = pryv_test::get(service_->port(), pryv_test::describe_target(asset, dir_ / "out"));
    EXPECT_EQ(r.status, 200) << r.body;
    return r.status == 200 ? nlohmann::json::parse(r.body) : nlohmann::json::object();
  }

  pryv_test::FakeRemoteServices fake_;
  pryv_test::TempDir config_;
  pryv_test::TempDir dir_;
  std::unique_ptr<ServiceProcess> service_;
};

TEST_F(InteropRead, RealFilesAreSignedDescribedAndShowTampering) {
  struct Case {
    const char* name;
    Bytes (*make)(const std::filesystem::path&);
    Bytes (*tamper)(Bytes);
    std::string mismatch;
    // An independent reader's command, which must read the signed file as it read the original,
    // and the number of lines it prints.
    std::string check;
    long lines;
  };
  const Case kCases[] = {
      {"movie.mov", quicktime_movie, with_media_byte_flipped, kDataHashMismatch,
       "ffprobe -v error -show_entries format=format_name -of csv=p=0 ", 1},
      {"photo.jpg", camera_jpeg,
       [](Bytes jpeg) { return pryv_test::with_pixel_byte_changed(jpeg); }, kDataHashMismatch,
       "exiftool -q -s3 -Make -City -XMP-dc:Format ", 3},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    const auto asset = dir_ / c.name;
    write(asset, c.make(dir_.path()));
    const std::string original = run(c.check + quoted(asset));
    EXPECT_EQ(std::ranges::count(original, '\n'), c.lines) << original;

    auto r = embed(asset);
    ASSERT_EQ(r.status, 200) << r.body << "\n" << service_->log_text();
    EXPECT_EQ(run(c.check + quoted(asset)), original);

    const auto signed_body = describe(asset);
    EXPECT_TRUE(signed_body.contains("active_manifest")) << signed_body;
    EXPECT_EQ(codes(signed_body), std::vector<std::string>{}) << signed_body;

    write(asset, c.tamper(read_bytes(asset)));
    const auto tampered = describe(asset);
    EXPECT_EQ(tampered.value("active_manifest", ""), signed_body.value("active_manifest", "-"));
    EXPECT_EQ(codes(tampered), std::vector<std::string>{c.mismatch}) << tampered;
  }
}

// A QuickTime movie without a file type box, as older QuickTime and some cameras write it (here
// ffmpeg's, with "ftyp" renamed "free"), is signed in every placement, plays the same, holds when
// described and shows a flipped media byte.
TEST_F(InteropRead, QuickTimeMoviesWithoutAFileTypeBoxAreSignedInEveryPlacement) {
  for (const std::string dest : {"", "file", "cloud", "both"}) {
    SCOPED_TRACE(dest.empty() ? "no dest" : "dest " + dest);
    const auto asset = dir_ / ("old-" + dest + ".mov");
    Bytes movie = quicktime_movie(dir_.path());
    ASSERT_EQ(std::string(movie.begin() + 4, movie.begin() + 8), "ftyp");
    std::ranges::copy(std::string_view("free"), movie.begin() + 4);
    write(asset, movie);
    const std::string play = "ffmpeg -v error -i " + quoted(asset) + " -map 0 -f md5 -";
    const std::string played = run(play);
    ASSERT_TRUE(played.starts_with("MD5=")) << played;

    // Signed twice: the second store replaces the first, at the front.
    nlohmann::json signed_body = nlohmann::json::object();
    for (int round = 0; round < 2; ++round) {
      SCOPED_TRACE(round == 0 ? "first signature" : "second signature");
      auto r = embed(asset, dest);
      ASSERT_EQ(r.status, 200) << r.body << "\n" << service_->log_text();
      EXPECT_EQ(run(play), played);
      const auto body = describe(asset);
      EXPECT_TRUE(body.contains("active_manifest")) << body;
      EXPECT_NE(body.value("active_manifest", ""), signed_body.value("active_manifest", ""));
      EXPECT_EQ(codes(body), std::vector<std::string>{}) << body;
      signed_body = body;
    }

    write(asset, with_media_byte_flipped(read_bytes(asset)));
    const auto tampered = describe(asset);
    EXPECT_EQ(tampered.value("active_manifest", ""), signed_body.value("active_manifest", "-"));
    EXPECT_EQ(codes(tampered), std::vector<std::string>{kDataHashMismatch}) << tampered;
  }
}

// The answer to a failed embed carries the error's text alone; the log names the step and what
// lay under it, and never the credentials.
TEST_F(InteropRead, EveryEmbedFailureLogsItsStepAndCause) {
  using pryv_test::FakeCall;
  using pryv_test::Fault;
  struct Case {
    const char* name;
    std::string dest;
    Bytes asset;
    std::optional<std::pair<FakeCall, Fault>> fault;
    std::vector<std::string> lines;
  };
  const std::string kSigning = "failed while signing the manifest into the asset: ";
  const Case kCases[] = {
      {"signing refused",
       "file",
       pryv_test::tiny_jpeg(),
       std::pair{FakeCall::Sign, Fault::refuse(403, "expired")},
       {"failed while obtaining the claim signature (", kSigning}},
      {"no JPEG behind the name",
       "file",
       Bytes{'n', 'o', 't', ' ', 'a', ' ', 'J', 'P', 'E', 'G'},
       std::nullopt,
       {"failed while recording in the asset where its store is (", kSigning}},
      {"upload refused",
       "cloud",
       pryv_test::tiny_jpeg(),
       std::pair{FakeCall::Upload, Fault::refuse(500)},
       {"failed while publishing the manifest: "}},
  };
  int n = 0;
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    const auto asset = dir_ / ("failing" + std::to_string(++n) + ".jpg");
    write(asset, c.asset);
    if (c.fault) fake_.fail(c.fault->first, c.fault->second);
    auto r = embed(asset, c.dest);
    fake_.heal();
    EXPECT_EQ(r.status, 403) << r.body;
    for (const auto& line : c.lines) {
      EXPECT_TRUE(service_->wait_for_log(line)) << line << "\n" << service_->log_text();
    }
  }
  const std::string log = service_->log_text();
  EXPECT_NE(log.find("WARN::Embedding a manifest into " + (dir_ / "failing1.jpg").string()),
            std::string::npos)
      << log;
  EXPECT_EQ(log.find(kToken.substr(7)), std::string::npos);
  EXPECT_EQ(log.find(kClientId), std::string::npos);
}

// Side-car stores as other signers write them: the certificate chain under the registered
// header label, and a parent ingredient recorded by the digest of its manifest box.
class InteropReadStores : public InteropRead {
 protected:
  static void SetUpTestSuite() {
    pki_ = std::make_unique<pryv_test::TestPki>();
    signer_ = std::make_unique<pryv_test::Identity>(pki_->issue({}));
  }
  static void TearDownTestSuite() {
    signer_.reset();
    pki_.reset();
  }

  // The signature with its certificate chain moved from the text label to label 33, in the
  // protected header or the unprotected one, signed again over the new protected header.
  static pryv_test::Signer chain_under_label_33(bool in_protected) {
    pryv_test::Signer signer{pki_.get(), signer_.get(), pryv_test::CoseAlg::Es256, {}};
    signer.edit = [in_protected](pryv_test::CoseSign1Parts& parts,
                                 std::span<const std::uint8_t> claim) {
      auto entry = std::ranges::find(parts.unprotected, pryv_test::cbor_text("x5chain"),
                                     &std::pair<Bytes, Bytes>::first);
      ASSERT_NE(entry, parts.unprotected.end());
      if (!in_protected) {
        entry->first = pryv_test::cbor_int(33);
        return;
      }
      const Bytes chain = entry->second;
      parts.unprotected.erase(entry);
      parts.protected_header = pryv_test::cbor_map(
          {{pryv_test::cbor_int(1), pryv_test::cbor_int(-7)}, {pryv_test::cbor_int(33), chain}});
      parts.sign(*pki_, *signer_, pryv_test::CoseAlg::Es256, claim);
    };
    return signer;
  }

  // A parent ingredient whose signed manifest travels in the store, referenced by the digest of
  // that manifest box's contents.
  static void add_parent_by_box_digest(c2pa::Claim& claim, const std::filesystem::path& dir) {
    const std::string kParent = "urn:uuid:7b000000-0000-4000-8000-0000000000b1";
    pryv_test::write_bytes(dir / "parent.jpg", "the parent's asset");
    c2pa::Store own;
    pryv_test::commit_signed(own, pryv_test::claim_for_asset(kParent, dir / "parent.jpg"),
                             {pki_.get(), signer_.get(), pryv_test::CoseAlg::Es256, {}});
    const Bytes own_bytes = pryv_test::store_bytes(own);
    auto ingredient = c2pa::IngredientAssertion::make("parent.jpg", "image/jpeg", "xmp:iid:p");
    ingredient.relationship = c2pa::IngredientRelationship::ParentOf;
    ingredient.c2pa_manifest =
        c2pa::HashedUri{c2pa::jumbf::manifest_uri(kParent), "sha256",
                        c2pa::utils::sha256(pryv_test::first_manifest_box_contents(own_bytes))};
    claim.ingredient_claims[kParent] = {*pryv_test::read_back(own).active_claim()};
    ASSERT_TRUE(claim.add_ingredient_assertion(ingredient));
  }

  static inline std::unique_ptr<pryv_test::TestPki> pki_;
  static inline std::unique_ptr<pryv_test::Identity> signer_;
};

TEST_F(InteropReadStores, StoresOfOtherSignersHoldAndShowTampering) {
  const std::string kLabel = "urn:uuid:7b000000-0000-4000-8000-0000000000a7";
  const pryv_test::Signer kPlain{pki_.get(), signer_.get(), pryv_test::CoseAlg::Es256, {}};
  struct Case {
    const char* name;
    pryv_test::Signer signer;
    bool parent_by_box_digest;
  };
  const Case kCases[] = {
      {"chain under label 33, protected", chain_under_label_33(true), false},
      {"chain under label 33, unprotected", chain_under_label_33(false), false},
      {"parent ingredient by manifest box digest", kPlain, true},
  };
  int n = 0;
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    const auto asset = dir_ / ("asset" + std::to_string(++n) + ".jpg");
    write(asset, pryv_test::tiny_jpeg());
    auto claim = pryv_test::claim_for_asset(kLabel, asset);
    ASSERT_TRUE(claim.add_assertion(
        c2pa::assertions::Thumbnail::make("c2pa.thumbnail.claim.jpeg", pryv_test::tiny_jpeg())
            .to_assertion()));
    if (c.parent_by_box_digest) add_parent_by_box_digest(claim, dir_.path());
    c2pa::Store store;
    pryv_test::commit_signed(store, std::move(claim), c.signer);
    write(c2pa::sidecar_path(asset), pryv_test::store_bytes(store));

    const auto holds = describe(asset);
    EXPECT_EQ(holds.value("active_manifest", ""), kLabel) << holds;
    EXPECT_EQ(codes(holds), std::vector<std::string>{}) << holds;
    // The claim's thumbnail is shown only while the store holds; none is made instead.
    EXPECT_FALSE(holds.value("thumbnail", nlohmann::json()).is_null()) << holds;

    write(asset, pryv_test::with_pixel_byte_changed(read_bytes(asset)));
    const auto tampered = describe(asset);
    EXPECT_EQ(tampered.value("active_manifest", ""), kLabel);
    EXPECT_EQ(codes(tampered), std::vector<std::string>{kDataHashMismatch}) << tampered;
    EXPECT_TRUE(tampered.value("thumbnail", nlohmann::json()).is_null()) << tampered;
  }
}

}  // namespace
