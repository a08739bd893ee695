// The pryv-helper binary, started as users start it, spoken to over HTTP.
#include <gtest/gtest.h>

#include <mutex>
#include <nlohmann/json.hpp>
#include <regex>

#include "c2pa/assertions/ingredient.hpp"
#include "c2pa/jumbf/labels.hpp"
#include "c2pa/manifest.hpp"
#include "c2pa/store.hpp"
#include "support/http_client.hpp"
#include "support/loopback_http_server.hpp"
#include "support/service_process.hpp"
#include "support/signed_store.hpp"
#include "support/signer_double.hpp"
#include "support/tiny_images.hpp"

namespace {

using pryv_test::HttpRequest;
using pryv_test::ServiceProcess;
using pryv_test::url_encode;

// The body that /api/health answers with. It is 25 characters long, which is the 25 that
// AccessLogLine expects as the logged body size, so a new version string may have to change there
// and in the start-up pattern too.
constexpr std::string_view kIdentity = "pryv-helper:0.5.3:release";

// The service listens on the fixed port 56433, so two instances cannot serve at the same time.
// Tests that start several in turn put each in its own block, whose end destroys it before the
// next one starts.
TEST(Service, StartsLogsAndPublishesItsPort) {
  ServiceProcess service;
  EXPECT_EQ(pryv_test::read_text(service.data_folder() / "info.json"), R"({"port":56433})");
  // The ^ ties the pattern to the start of the log, so the start line has to come before anything
  // else. The time is matched by its form alone.
  std::regex start(
      R"(^\d{4}-\d\d-\d\d \d\d:\d\d:\d\d INFO::Starting pryv-helper:0\.5\.3:release\n)");
  std::string log = service.log_text();
  EXPECT_TRUE(std::regex_search(log, start)) << log;
  EXPECT_NE(log.find(" INFO::Listening on port 56433 ...\n"), std::string::npos) << log;
}

// The old content is longer than the 14 characters of {"port":56433}, so a write that did not cut
// the file first would leave a tail of old text and fail the comparison.
TEST(Service, ReplacesAnOldPortFile) {
  pryv_test::TempDir app_data;
  std::filesystem::create_directories(app_data / "Quelt" / "Pryv");
  pryv_test::write_bytes(app_data / "Quelt" / "Pryv" / "info.json",
                         R"({"port":1, "old": "content that is longer"})");
  ServiceProcess service({.env = {{"XDG_DATA_HOME", app_data.path().string()}}});
  EXPECT_EQ(pryv_test::read_text(app_data / "Quelt" / "Pryv" / "info.json"), R"({"port":56433})");
}

// The level is checked through what stays out of the log: start-up and access lines are INFO, so
// at warn the file is still empty after a successful request.
TEST(Service, LogLevelDecidesWhatIsWritten) {
  {
    ServiceProcess quiet({.env = {{"PRYV_LOG", "warn"}}});
    pryv_test::get(quiet.port(), "/api/health");
    EXPECT_EQ(quiet.log_text(), "");
  }
  {
    ServiceProcess odd({.env = {{"PRYV_LOG", "INFO"}}});  // any unknown value means warn
    EXPECT_EQ(odd.log_text(), "");
  }
  {
    ServiceProcess off({.env = {{"PRYV_LOG", "off"}}});
    // Without an Authorization header this route logs a WARN line, as
    // C2paRoutesAnswerWithErrorBodies expects, so an empty log here shows that off drops warnings
    // too.
    pryv_test::send(off.port(), {.method = "PUT", .target = "/working_store_embed/v2?path=x"});
    EXPECT_TRUE(std::filesystem::exists(off.log_folder() / "pryv-helper.log"));
    EXPECT_EQ(off.log_text(), "");
  }
}

// Each failure must end the process with a non-zero code and a message on stderr. Searching
// backwards from position 0 can match only there, so a result of 0 means that the text starts with
// the message.
TEST(Service, FatalStartUpMessages) {
  {
    ServiceProcess first;
    // The first service still holds the port in this scope, so the second cannot bind it. Waiting
    // for readiness is off because a process that fails at start never becomes ready.
    ServiceProcess second({.wait_until_ready = false});
    EXPECT_NE(second.wait_exit(), 0);
    EXPECT_EQ(second.stderr_text().rfind("failed to start server", 0), 0u) << second.stderr_text();
  }
  {
    ServiceProcess homeless({.env = {{"XDG_DATA_HOME", std::nullopt}, {"HOME", std::nullopt}},
                             .wait_until_ready = false});
    EXPECT_NE(homeless.wait_exit(), 0);
    EXPECT_EQ(homeless.stderr_text(), "Can't find home dir\n");
  }
  {
    pryv_test::TempDir dir;
    // A regular file stands where the data folder should be. Nothing can be created beneath a
    // file, so making the log folder fails whatever rights the user has.
    pryv_test::write_bytes(dir / "file", "not a folder");
    ServiceProcess blocked(
        {.env = {{"XDG_DATA_HOME", (dir / "file").string()}}, .wait_until_ready = false});
    EXPECT_NE(blocked.wait_exit(), 0);
    EXPECT_EQ(blocked.stderr_text().rfind("Can't create Pryv log directory: ", 0), 0u)
        << blocked.stderr_text();
  }
}

TEST(Service, HealthAndRouting) {
  ServiceProcess service;
  auto health = pryv_test::get(service.port(), "/api/health?anything=1");
  EXPECT_EQ(health.status, 200);
  EXPECT_EQ(health.body, kIdentity);
  EXPECT_FALSE(health.header("content-type").has_value());
  EXPECT_EQ(health.header("connection"), "close");
  EXPECT_TRUE(health.closed);

  struct Case {
    std::string method, target;
  };
  // Wrong methods on known paths, then near misses in spelling: the trailing slash and the
  // upper-case API show that paths are matched exactly. The loop accepts any 4xx status, so 404
  // and 405 are equally good.
  const Case refused[] = {
      {"PUT", "/api/health"},
      {"POST", "/api/health"},
      {"GET", "/working_store_embed/v2?path=x"},
      {"PUT", "/working_asset/v2?path=x"},
      {"GET", "/api/health/"},
      {"GET", "/API/health"},
      {"GET", "/"},
  };
  for (const auto& c : refused) {
    auto r = pryv_test::send(service.port(), {.method = c.method, .target = c.target});
    EXPECT_GE(r.status, 400) << c.method << " " << c.target;
    EXPECT_LT(r.status, 500) << c.method << " " << c.target;
    EXPECT_NE(r.body, kIdentity);
  }
}

TEST(Service, RefusesForeignHostNames) {
  ServiceProcess service;
  for (std::string host : {"evil.example:56433", "127.0.0.1:80", "localhost"}) {
    auto r =
        pryv_test::send(service.port(), {.target = "/api/health", .headers = {{"Host", host}}});
    EXPECT_EQ(r.status, 400) << host;
  }
  auto localhost = pryv_test::send(
      service.port(), {.target = "/api/health", .headers = {{"Host", "localhost:56433"}}});
  EXPECT_EQ(localhost.status, 200);
}

TEST(Service, RefusedQueriesNeverReachTheHandler) {
  ServiceProcess service;
  struct Case {
    std::string method, target, message;
  };
  // The PUT case has no Authorization header and still gets 400 instead of 401, which shows that
  // the query is parsed before that header is checked. TRUE and File show that values are
  // case-sensitive.
  const Case cases[] = {
      {"GET", "/working_asset/v2", "missing field `path`"},
      {"GET", "/working_asset/v2?path=a&path=b", "duplicate field `path`"},
      {"GET", "/working_asset/v2?path=a&thumbnails=TRUE",
       "provided string was not `true` or `false`"},
      {"PUT", "/working_store_embed/v2?path=a&dest=File",
       "unknown variant `File`, expected one of `file`, `cloud`, `both`"},
  };
  for (const auto& c : cases) {
    auto r = pryv_test::send(service.port(), {.method = c.method, .target = c.target});
    EXPECT_EQ(r.status, 400);
    EXPECT_EQ(r.body, "Query deserialize error: " + c.message);
  }
}

// The limit is inclusive: 1024 * 1024 = 1,048,576 bytes are still read, and one byte more gives
// 413. The Authorization header gets the smaller request past the 401, and a body of spaces then
// fails as a manifest, which proves that it was read.
TEST(Service, BodyLimit) {
  ServiceProcess service;
  auto put = [&](std::size_t size) {
    return pryv_test::send(service.port(), {.method = "PUT",
                                            .target = "/working_store_embed/v2?path=x",
                                            .headers = {{"Authorization", "Bearer t"}},
                                            .body = std::string(size, ' ')});
  };
  auto at_limit = put(1'048'576);
  EXPECT_EQ(at_limit.status, 400);  // read, then refused as a manifest
  EXPECT_NE(at_limit.body.find("Invalid working store"), std::string::npos);
  auto over = put(1'048'577);
  EXPECT_EQ(over.status, 413);
  EXPECT_EQ(over.body, "A payload reached size limit.");
}

TEST(Service, AccessLogLine) {
  ServiceProcess service;
  pryv_test::send(
      service.port(),
      {.target = "/api/health?x=1",
       .headers = {{"Referer", "http://r/"}, {"User-Agent", "agent/1"}, {"X-Plugin-Rev", "42"}}});
  pryv_test::send(service.port(), {.target = "/missing"});
  // The log line may be written after the client has its answer, so the test waits for the later
  // request's line before it reads the log.
  ASSERT_TRUE(service.wait_for_log("/missing"));
  std::string log = service.log_text();
  // After the request line come status, body size, Referer, User-Agent and X-Plugin-Rev. The
  // closing number varies, so only its form is matched. In the second pattern each absent header
  // is a dash and the empty body counts 0.
  std::regex full(
      R"(INFO::"GET /api/health\?x=1 HTTP/1\.1" 200 25 "http://r/" "agent/1" "42" \d+\.\d+\n)");
  std::regex bare(R"(INFO::"GET /missing HTTP/1\.1" 404 0 "-" "-" "-" \d+\.\d+\n)");
  EXPECT_TRUE(std::regex_search(log, full)) << log;
  EXPECT_TRUE(std::regex_search(log, bare)) << log;
}

TEST(Service, C2paRoutesAnswerWithErrorBodies) {
  ServiceProcess service;
  pryv_test::TempDir dir;
  auto missing = pryv_test::get(
      service.port(), "/working_asset/v2?path=" + url_encode((dir / "none.jpg").string()));
  EXPECT_EQ(missing.status, 403);
  EXPECT_EQ(missing.header("content-type"), "application/json");
  // The raw string needs its own delimiter J, because the text holds a closing parenthesis
  // followed by a quote, after "os error 2", which would end a plain raw string there.
  EXPECT_EQ(
      missing.body,
      R"J({"error":"No such file or directory (os error 2)","code":"NotFound","context":"reading working asset"})J");

  auto no_auth = pryv_test::send(
      service.port(), {.method = "PUT", .target = "/working_store_embed/v2?path=x", .body = "{}"});
  EXPECT_EQ(no_auth.status, 401);
  EXPECT_EQ(no_auth.body, R"({"error":"Authorization header missing"})");
  ASSERT_TRUE(service.wait_for_log("WARN::Authorization header missing\n"));
}

// The describe route on assets whose side-car stores the tests wrote and signed.
class Describe : public ::testing::Test {
 protected:
  // The test authority and the identities it issued, made once and shared by the suite. The pki
  // member has to stay first: members are initialised in order of declaration, and the others call
  // it to be issued.
  struct Pki {
    pryv_test::TestPki pki;
    pryv_test::Identity signer = pki.issue({});
    // Valid for the year 2020 only, so it is expired today, while a time stamp of 20200601000000Z
    // falls inside its validity.
    pryv_test::Identity expired =
        pki.issue({.not_before = "20200101000000Z", .not_after = "20210101000000Z"});
    pryv_test::Identity tsa = pki.issue_tsa();
  };
  static void SetUpTestSuite() { pki_ = std::make_unique<Pki>(); }
  static void TearDownTestSuite() { pki_.reset(); }

  // A JPEG without a store of its own: start, a comment, end.
  static std::string jpeg(std::string_view comment) {
    // The last two bytes open a comment segment, whose two-byte length counts itself: the 9
    // characters of "as signed" give 11. The high byte is fixed at 0, so a comment may have at
    // most 253 characters.
    std::string bytes = "\xFF\xD8\xFF\xFE";
    // The zero is appended as a char because a zero inside the literal would end the string there.
    bytes += static_cast<char>(0);
    bytes += static_cast<char>(comment.size() + 2);
    return bytes + std::string(comment) + "\xFF\xD9";
  }

  static std::string text(const pryv_test::Bytes& bytes) {
    return std::string(bytes.begin(), bytes.end());
  }

  // The route's answer for the asset, which must be 200, with its outputs in dir/out.
  static nlohmann::json describe(const ServiceProcess& service, const std::filesystem::path& asset,
                                 bool thumbnails = false) {
    auto r = pryv_test::get(
        service.port(),
        "/working_asset/v2?thumbnails=" + std::string(thumbnails ? "true" : "false") +
            "&path=" + url_encode(asset.string()) +
            "&output_path=" + url_encode((asset.parent_path() / "out").string()));
    EXPECT_EQ(r.status, 200) << r.body;
    // After a failure the caller gets an empty object: value() then falls back to its default,
    // while at() throws and ends the test.
    return r.status == 200 ? nlohmann::json::parse(r.body) : nlohmann::json::object();
  }

  // The codes of the answer's validation statuses, in order; none when it has no list.
  static std::vector<std::string> codes(const nlohmann::json& body) {
    std::vector<std::string> out;
    for (const auto& status : body.value("validation_status", nlohmann::json::array())) {
      out.push_back(status.at("code"));
    }
    return out;
  }

  // Signs a store for `asset` (a tiny picture of its extension, written here) through the
  // library's save road and returns the store's bytes. Without `remote_url` the store is embedded;
  // with it the store is left to be served from there, as the embed flow leaves it: the side-car
  // the save wrote goes, and the address stays in the asset's XMP.
  static std::string save_signed(const std::filesystem::path& asset,
                                 const std::optional<std::string>& remote_url = std::nullopt) {
    const bool jpeg = asset.extension() == ".jpg";
    pryv_test::write_bytes(asset, text(jpeg ? pryv_test::tiny_jpeg() : pryv_test::tiny_png()));
    c2pa::Manifest manifest("pryv-test/1.0");
    manifest.set_label(kLabel);
    if (remote_url) manifest.set_remote_url_placement(*remote_url);
    const auto signer = pryv_test::signing_service(pki_->pki, pki_->signer);
    // Source and destination are the same path, so the asset is signed in place and a later read
    // of it gives the signed picture.
    auto store = manifest.embed_via_remote_signer(asset, asset, signer);
    EXPECT_TRUE(store) << store.error().fmt();
    // With the side-car gone the service has no local copy to read and must fetch the store from
    // the address in the XMP.
    if (remote_url) std::filesystem::remove(c2pa::sidecar_path(asset));
    return store ? text(*store) : std::string();
  }

  // The service with settings that put a deployment on the server's port of 127.0.0.1, as a test
  // deployment is, so that it fetches stores from it (over HTTP too: the host and port count).
  static ServiceProcess::Options settings_naming_loopback(
      const pryv_test::TempDir& config, const pryv_test::LoopbackHttpServer& server) {
    pryv_test::write_bytes(config / "services.json",
                           R"({"production":{"download":"https://127.0.0.1:)" +
                               std::to_string(server.port()) + R"("}})");
    return {.env = {{"PRYV_SERVICES", (config / "services.json").string()}}};
  }

  static inline const std::string kLabel = "urn:uuid:7b000000-0000-4000-8000-0000000000e2";
  // The signers in the test cases hold raw pointers into this object, so it must not be replaced
  // while a test runs. Being static, it can be used in the lambdas without a capture.
  static inline std::unique_ptr<Pki> pki_;
};

TEST_F(Describe, ValidationStatusesOfSideCarStores) {
  using pryv_test::CoseSign1Parts;
  using pryv_test::Signer;
  using Change = std::function<void(c2pa::Claim&)>;
  const Signer good{&pki_->pki, &pki_->signer, pryv_test::CoseAlg::Es256, {}};
  auto with_edit = [](Signer signer, pryv_test::SignatureEdit edit) {
    signer.edit = std::move(edit);
    return signer;
  };
  // In CBOR, A1 opens a map of one pair and 61 a text of one byte, so note(1) is {"n": 1}. A value
  // below 24 fits in that single last byte.
  const auto note = [](std::uint8_t value) {
    return c2pa::Assertion::make("org.test.note", std::nullopt,
                                 c2pa::CborData{{0xA1, 0x61, 'n', value}});
  };
  // A failed ASSERT_TRUE returns from this lambda only, not from the test, so the case goes on
  // with the claim as it is.
  const Change add_note = [&](c2pa::Claim& claim) { ASSERT_TRUE(claim.add_assertion(note(1))); };
  // One row of the table. The shape function alters the claim before it is signed, so the
  // signature covers it; the damage function alters it afterwards, so it does not. The codes must
  // match in order, and an empty list means that the store holds.
  struct Case {
    std::string name;
    Signer signer;
    std::vector<std::string> codes;
    Change shape = {};
    Change damage = {};
    bool asset_changed = false;
  };
  // The expired signer shows what a time stamp changes. Without one, the certificate and the
  // signature are both reported; with a stamp from June 2020, nothing is; with a stamp over other
  // bytes, the stamp's own mismatch comes first and the other two return. A bad stamp on the valid
  // signer adds just its own code.
  const Case kCases[] = {
      {"a store that holds", good, {}},
      {"a signature over other bytes",
       with_edit(good,
                 [](CoseSign1Parts& parts, std::span<const std::uint8_t>) {
                   parts.sign(pki_->pki, pki_->signer, pryv_test::CoseAlg::Es256,
                              pryv_test::Bytes{'x'});
                 }),
       {"claimSignature.mismatch"}},
      {"a signature algorithm that is not supported",
       with_edit(good,
                 [](CoseSign1Parts& parts, std::span<const std::uint8_t>) {
                   // Label 1 of a COSE header names the algorithm. The new header holds that one
                   // entry, and the signature is expected to fail along with it.
                   parts.protected_header =
                       pryv_test::cbor_map({{pryv_test::cbor_int(1), pryv_test::cbor_int(-65535)}});
                 }),
       {"algorithm.unsupported", "claimSignature.mismatch"}},
      {"an expired certificate",
       {&pki_->pki, &pki_->expired, pryv_test::CoseAlg::Es256, {}},
       {"signingCredential.expired", "claimSignature.mismatch"}},
      {"an expired certificate with a time stamp from its validity",
       {&pki_->pki, &pki_->expired, pryv_test::CoseAlg::Es256,
        pryv_test::add_time_stamp(pki_->pki, pki_->tsa, "20200601000000Z")},
       {}},
      {"a time stamp over other bytes",
       with_edit(good, pryv_test::add_time_stamp(pki_->pki, pki_->tsa, "20240601000000Z",
                                                 pryv_test::CoseAlg::Es256, pryv_test::Bytes{'x'})),
       {"timeStamp.mismatch"}},
      {"an expired certificate with a time stamp over other bytes",
       {&pki_->pki, &pki_->expired, pryv_test::CoseAlg::Es256,
        pryv_test::add_time_stamp(pki_->pki, pki_->tsa, "20200601000000Z",
                                  pryv_test::CoseAlg::Es256, pryv_test::Bytes{'x'})},
       {"timeStamp.mismatch", "signingCredential.expired", "claimSignature.mismatch"}},
      {"the asset changed after signing", good, {"assertion.dataHash.mismatch"}, {}, {}, true},
      {"an assertion changed after signing",
       good,
       {"assertion.hashedURI.mismatch"},
       add_note,
       [&](c2pa::Claim& claim) {
         // The assertion is swapped in place and its hash in the claim is left alone. The signed
         // claim thus still refers to note(1) while the store carries note(2), which breaks the
         // hashed URI and not the signature.
         for (auto& entry : claim.claim_assertions) {
           if (entry.box_label() == "org.test.note") entry.assertion = note(2);
         }
       }},
      {"an ingredient whose manifest is missing",
       good,
       {"claim.missing"},
       [](c2pa::Claim& claim) {
         // No manifest with this label is in the store. Only claim.missing is expected, so the
         // two-byte hash needs no real value.
         auto ingredient = c2pa::IngredientAssertion::make("a.jpg", "image/jpeg", "xmp:iid:a");
         ingredient.c2pa_manifest =
             c2pa::HashedUri{c2pa::jumbf::manifest_uri("urn:uuid:absent"), "sha256", {1, 2}};
         ASSERT_TRUE(claim.add_ingredient_assertion(ingredient));
       }},
  };

  ServiceProcess service;
  pryv_test::TempDir dir;
  int n = 0;
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    // The counter gives each case its own pair, such as asset1.jpg and asset1.c2pa, so no case
    // picks up the side-car of another.
    const auto asset = dir / ("asset" + std::to_string(++n) + ".jpg");
    pryv_test::write_bytes(asset, jpeg("as signed"));
    auto claim = pryv_test::claim_for_asset(kLabel, asset);
    if (c.shape) c.shape(claim);
    c2pa::Store store;
    // The claim is moved into the store here, so later damage has to reach it through
    // active_claim(). The store is turned into bytes after that, which carries the damage into the
    // side-car.
    pryv_test::commit_signed(store, std::move(claim), c.signer);
    if (c.damage) c.damage(*store.active_claim());
    const std::string sidecar = text(pryv_test::store_bytes(store));
    pryv_test::write_bytes(dir / ("asset" + std::to_string(n) + ".c2pa"), sidecar);
    if (c.asset_changed) pryv_test::write_bytes(asset, jpeg("changed"));

    const auto body = describe(service, asset);
    EXPECT_EQ(body.at("active_manifest"), kLabel);
    EXPECT_EQ(pryv_test::read_text(body.at("manifest_path").get<std::string>()), sidecar);
    EXPECT_EQ(body.at("hash").get<std::string>().size(), 64u);
    EXPECT_TRUE(body.at("thumbnail").is_null());
    EXPECT_EQ(codes(body), c.codes) << body;
  }
}

// A broken side-car does not fail the request: describe() still expects 200, and the trouble is
// reported as a single status in the body.
TEST_F(Describe, AStoreThatCannotBeRead) {
  ServiceProcess service;
  pryv_test::TempDir dir;
  pryv_test::write_bytes(dir / "asset.jpg", jpeg("no store of its own"));
  pryv_test::write_bytes(dir / "asset.c2pa", "not a manifest store");
  const auto body = describe(service, dir / "asset.jpg", true);
  EXPECT_FALSE(body.contains("active_manifest"));
  EXPECT_FALSE(body.contains("manifest_path"));
  // Stops the test unless there is exactly one status, because indexing a const JSON array past
  // its end is undefined.
  ASSERT_EQ(body.value("validation_status", nlohmann::json::array()).size(), 1u) << body;
  const auto& status = body.at("validation_status")[0];
  EXPECT_EQ(status.at("code"), "com.quelt.other");
  EXPECT_EQ(status.at("url"), "asset");
  EXPECT_TRUE(status.at("explanation").get<std::string>().starts_with("error loading file: "));
}

// Stores that the library's own save road signed into JPEG and PNG assets, or left on a server
// that the assets' XMP names; a damaged asset is still a picture, its pixels changed a little
// after signing.
TEST_F(Describe, StoresWrittenByTheSaveRoad) {
  // Guards the map, which the loop below fills while the server's handler reads it.
  std::mutex lock;
  std::map<std::string, std::string> served;  // request target → store
  pryv_test::LoopbackHttpServer server([&](const std::string& target) {
    std::lock_guard guard(lock);
    auto store = served.find(target);
    if (store == served.end()) return pryv_test::http_response(404, "Not Found", "");
    return pryv_test::http_response(200, "OK", store->second);
  });
  struct Case {
    std::string name;
    std::string extension;
    bool remote;
    bool damaged;
    std::vector<std::string> codes;
  };
  const std::vector<std::string> kHolds;
  const std::vector<std::string> kPixelsChanged = {"assertion.dataHash.mismatch"};
  const Case kCases[] = {
      {"a JPEG with its store", "jpg", false, false, kHolds},
      {"a damaged JPEG with its store", "jpg", false, true, kPixelsChanged},
      {"a PNG with its store", "png", false, false, kHolds},
      {"a damaged PNG with its store", "png", false, true, kPixelsChanged},
      {"a JPEG whose store is served", "jpg", true, false, kHolds},
      {"a damaged JPEG whose store is served", "jpg", true, true, kPixelsChanged},
      {"a PNG whose store is served", "png", true, false, kHolds},
      {"a damaged PNG whose store is served", "png", true, true, kPixelsChanged},
  };

  pryv_test::TempDir config;
  ServiceProcess service(settings_naming_loopback(config, server));
  pryv_test::TempDir dir;
  int n = 0;
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    const std::string name = "asset" + std::to_string(++n);
    const auto asset = dir / (name + "." + c.extension);
    std::optional<std::string> url;
    // The address is chosen before signing because the save writes it into the asset. The store's
    // bytes exist only afterwards, so they are added to the served map after the save and before
    // the service asks for them.
    if (c.remote) url = server.url("/" + name + ".c2pa");
    const std::string store = save_signed(asset, url);
    if (c.remote) {
      std::lock_guard guard(lock);
      served["/" + name + ".c2pa"] = store;
    }
    if (c.damaged) {
      const std::string signed_picture = pryv_test::read_text(asset);
      pryv_test::write_bytes(asset, text(pryv_test::with_pixel_byte_changed(pryv_test::Bytes(
                                        signed_picture.begin(), signed_picture.end()))));
    }

    const auto body = describe(service, asset);
    EXPECT_EQ(codes(body), c.codes) << body;
    EXPECT_EQ(body.value("active_manifest", ""), kLabel);
    EXPECT_EQ(pryv_test::read_text(body.value("manifest_path", "")), store);
    // An embedded store is named by the URI of its claim, a served one by the address it was
    // fetched from.
    EXPECT_EQ(body.value("provenance", ""), url.value_or(c2pa::claim_uri(kLabel)));
    // The claim's thumbnail is shown only while the store holds; none is made instead.
    EXPECT_EQ(body.at("thumbnail").is_null(), c.damaged) << body;
  }
  // Four of the eight cases are remote and each costs one fetch; the embedded ones must not
  // contact the server at all.
  EXPECT_EQ(server.requests(), 4);
}

// A store named by the XMP that the server does not deliver whole is a failure of the asset.
TEST_F(Describe, ServedStoresThatDoNotArrive) {
  std::mutex lock;
  // What the server sends to any request. Each case replaces it under the lock before it calls the
  // route.
  std::string answer;
  pryv_test::LoopbackHttpServer server([&](const std::string&) {
    std::lock_guard guard(lock);
    return answer;
  });
  pryv_test::TempDir config;
  ServiceProcess service(settings_naming_loopback(config, server));
  pryv_test::TempDir dir;
  for (std::string extension : {"jpg", "png"}) {
    const auto asset = dir / ("asset." + extension);
    const std::string url = server.url("/store.c2pa");
    const std::string store = save_signed(asset, url);
    const std::string half = store.substr(0, store.size() / 2);
    struct Case {
      std::string name;
      std::string answer;
      std::string explanation;  // what the status's explanation holds
    };
    // The last two cases send the same half of the store. In the first the header promises the
    // full size, so the transfer itself breaks off; in the second the length fits the body, so the
    // transfer succeeds and parsing fails.
    const Case kCases[] = {
        {"not found", pryv_test::http_response(404, "Not Found", ""),
         "code: 404, response: Not Found"},
        {"a body that ends before its length",
         pryv_test::http_response(200, "OK", half, false,
                                  "Content-Length: " + std::to_string(store.size())),
         "error reading content stream"},
        {"half a store", pryv_test::http_response(200, "OK", half), "JumbfParseError"},
    };
    for (const auto& c : kCases) {
      SCOPED_TRACE(extension + ": " + c.name);
      {
        std::lock_guard guard(lock);
        answer = c.answer;
      }
      const auto body = describe(service, asset);
      // The address is known from the asset alone, so it is reported even though the fetch failed.
      EXPECT_EQ(body.value("provenance", ""), url);
      EXPECT_FALSE(body.contains("active_manifest"));
      EXPECT_FALSE(body.contains("manifest_path"));
      ASSERT_EQ(codes(body), std::vector<std::string>{"com.quelt.other"}) << body;
      const auto& status = body.at("validation_status")[0];
      EXPECT_EQ(status.at("url"), "asset");
      const std::string explanation = status.at("explanation");
      EXPECT_TRUE(explanation.starts_with("error loading file: ")) << explanation;
      EXPECT_NE(explanation.find(c.explanation), std::string::npos) << explanation;
    }
  }
}

}  // namespace
