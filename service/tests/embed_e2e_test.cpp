// The embed route of the running binary against the fake signing and manifest services.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <fstream>
#include <future>
#include <memory>
#include <nlohmann/json.hpp>
#include <thread>
#include <vector>

#include "asset_fixtures.hpp"
#include "c2pa/asset_handler.hpp"
#include "c2pa/embedded_xmp.hpp"
#include "c2pa/jumbf/labels.hpp"
#include "c2pa/status_tracker.hpp"
#include "c2pa/store.hpp"
#include "c2pa/utils/temp_folder.hpp"
#include "fakes/remote_services.hpp"
#include "support/command.hpp"
#include "support/escapes.hpp"
#include "support/http_client.hpp"
#include "support/loopback_http_server.hpp"
#include "support/pause_points.hpp"
#include "support/service_process.hpp"
#include "support/temp_dir.hpp"
#include "support/wait.hpp"

namespace {

using c2pa::test::read_file;
using pryv_test::Bytes;
using pryv_test::FakeCall;
using pryv_test::Fault;
using pryv_test::ServiceProcess;

// The value is the whole Authorization header: tests cut its first seven characters, "Bearer ",
// with substr(7) to get the bare secret they search for. The "as" claim has to be one the service
// knows a deployment for; the same kind of token with "kvt-eu1" is refused further down before a
// service is called.
const std::string kToken = pryv_test::bearer_token(R"({"as":"kvt-na1","sub":"u-5e2"})");
// Written into the settings as the client's id, and treated as a secret by the tests: they search
// answers and logs for this exact text, so it must not be a string that could turn up there for
// another reason.
constexpr std::string_view kClientId = "e2e-client-51c0";
const std::string kDefinition =
    R"({"claim_generator":"Quelt Tessivane 26.1","ingredients":[],)"
    R"("assertions":[{"label":"c2pa.actions","data":{"actions":[{"action":"c2pa.edited"}]}}]})";

const auto& kAssets = c2pa::test::kEmbeddableAssets;

// The link in the asset's XMP, or nullopt both when the file cannot be opened and when it holds no
// link. The reader is picked by the extension without its dot ("jpg" from ".jpg"), so the asset
// needs an extension: substr(1) of an empty one throws.
std::optional<std::string> xmp_provenance(const std::filesystem::path& asset) {
  auto file = c2pa::FileStream::open(asset);
  if (!file) return std::nullopt;
  return c2pa::embedded_xmp::read_xmp_provenance(*file, asset.extension().string().substr(1))
      .provenance;
}

// A store validated against an asset as the describe route validates it: its active label,
// every status code the log took, and the failures among them.
struct Validation {
  // "(unreadable)" when the bytes give no store or the store has no active claim.
  std::string label;
  // Log entries that carry no code are left out, so this can be shorter than the log.
  std::vector<std::string> codes;
  // Empty for an unreadable store as well, since nothing was checked then. An empty list shows a
  // valid store only together with a label or a success code.
  std::vector<c2pa::ValidationStatus> failures;
};

// The result of verify_store is dropped on purpose: what it finds is collected in the log, from
// which both lists are filled. The early return comes before the verification, because there is no
// claim to take a label from.
Validation validate(const Bytes& store_bytes, const std::filesystem::path& asset) {
  c2pa::StatusLog log(false);
  auto store = c2pa::Store::from_jumbf(store_bytes, log);
  if (!store || store->active_claim() == nullptr) return {"(unreadable)", {}, {}};
  (void)store->verify_store(asset, log);
  Validation validation{store->active_claim()->label, {}, log.failures()};
  for (const auto& entry : log.items()) {
    if (entry.code) validation.codes.push_back(*entry.code);
  }
  return validation;
}

// Without a dest the parameter is left out of the query altogether, which is a case of its own and
// not the same request as "file". Tests that look for the request in the log must use the target
// built here, since the path in it is percent-encoded.
pryv_test::HttpRequest embed_request(const std::filesystem::path& asset,
                                     const std::optional<std::string>& dest,
                                     const std::string& authorization = kToken) {
  std::string target = "/working_store_embed/v2?path=" + pryv_test::url_encode(asset.string());
  if (dest) target += "&dest=" + *dest;
  return {.method = "PUT",
          .target = target,
          .headers = {{"Authorization", authorization}},
          .body = kDefinition};
}

bool has(const std::vector<std::string>& codes, std::string_view code) {
  return std::ranges::find(codes, code) != codes.end();
}

// The start of the access line of `request` with this status (and body size).
std::string access_line(const pryv_test::HttpRequest& request, int status,
                        std::optional<std::size_t> size = std::nullopt) {
  // For a 403 with a body of 51 bytes the text ends in `HTTP/1.1" 403 51 `. The space after each
  // number matters: without it a size of 5 would also be found in a line that says 51.
  std::string line = request.target + " HTTP/1.1\" " + std::to_string(status) + " ";
  if (size) line += std::to_string(*size) + " ";
  return line;
}

// A client that sends its request and, when a hook of the fake calls `hang_up`, resets its
// connection and waits for the service to notice.
class HungUpClient {
 public:
  // The service is held by reference and must outlive the client. Nothing is sent yet, so a test
  // can install the hook that calls hang_up before the request leaves.
  HungUpClient(const ServiceProcess& service, pryv_test::HttpRequest request)
      : service_(service), request_(std::move(request)) {}
  // Sets the promise once the open request is stored, which lets a waiting hang_up go on. It can
  // be called once per client: a second set_value on the same promise throws.
  void send() {
    open_ = std::make_unique<pryv_test::OpenRequest>(service_.port(), request_);
    sent_.set_value();
  }
  // Runs in a hook of the fake, on another thread than send. The request can get as far as the
  // fake before send has stored the open connection, so it first waits for the promise; without
  // that it could use a null open_.
  void hang_up() {
    sent_future_.wait();
    open_->hang_up();
    // The hook does not return until the service has logged the loss of its client or the wait has
    // ended without it. The fake's answer therefore comes after the service knows, and the test
    // does not depend on which of the two is faster.
    seen_gone_ = service_.wait_for_log("the client of \"" + request_.method + " " +
                                       request_.target + "\" has gone");
  }
  // False as long as hang_up has not run, and also when the line did not turn up in the log, so
  // tests check it after the request has ended.
  bool seen_gone() const { return seen_gone_; }

 private:
  const ServiceProcess& service_;
  pryv_test::HttpRequest request_;
  std::unique_ptr<pryv_test::OpenRequest> open_;
  std::promise<void> sent_;
  // Initialized from sent_, so it has to stay declared after it: members are initialized in the
  // order of their declaration.
  std::shared_future<void> sent_future_ = sent_.get_future().share();
  // Atomic because the hook's thread writes it and the test's thread reads it.
  std::atomic<bool> seen_gone_{false};
};

// The fake services, the binary pointed at them through PRYV_SERVICES, and a temporary folder of
// the binary's own; no working folder may outlive a request, there or beside the assets.
class EmbedRoute : public ::testing::Test {
 protected:
  // The settings come first, since the binary is given no more than their path. They point it at
  // this test's fake, so each test has its own services and its own count of requests.
  void SetUp() override {
    fake_.write_settings(config_ / "services.json", kClientId);
    start(pryv_test::service_binary());
  }

  // Tests that need pause points call this again with the tests' own build. The reset ends the
  // running process before the next one starts; without it the new process would be started while
  // the old one still ran, because the assignment destroys the old one last.
  void start(const std::filesystem::path& binary) {
    service_.reset();
    service_ = std::make_unique<ServiceProcess>(
        ServiceProcess::Options{.binary = binary,
                                .env = {{"PRYV_SERVICES", (config_ / "services.json").string()},
                                        {"TMPDIR", temp_.path().string()}}});
  }

  void expect_no_working_folder_left() {
    // The binary's TMPDIR belongs to it alone, so here the folder must be quite empty. The assets'
    // folder holds files of the test, so there the search goes by the two name prefixes.
    EXPECT_EQ(pryv_test::files_in(temp_.path()), std::vector<std::filesystem::path>{});
    // Nor beside any asset: the working folders and the copies staged there.
    for (const auto& entry : std::filesystem::recursive_directory_iterator(dir_.path())) {
      const std::string name = entry.path().filename().string();
      EXPECT_FALSE(name.starts_with(c2pa::utils::kWorkingFolderPrefix) ||
                   name.starts_with(c2pa::utils::kWorkingFilePrefix))
          << entry.path();
    }
  }

  // Blocks until the answer is there. A test that has to act during an embed does so from a hook
  // of the fake, or calls this from a thread of its own.
  pryv_test::HttpResponse embed(const std::filesystem::path& asset,
                                const std::optional<std::string>& dest,
                                const std::string& authorization = kToken) {
    return pryv_test::send(service_->port(), embed_request(asset, dest, authorization));
  }

  pryv_test::FakeRemoteServices fake_;
  pryv_test::TempDir config_;
  pryv_test::TempDir temp_;
  pryv_test::TempDir dir_;
  // Declared last and so destroyed first: the process has ended before its folders are removed and
  // the fake services go away.
  std::unique_ptr<ServiceProcess> service_;
};

// Runs each kind of asset through each placement and checks the result from four sides: the calls
// that reached the fake, the store and link in the file, an outside XMP reader, and the service's
// own describe route.
TEST_F(EmbedRoute, EveryPlacementEmbedsASignedManifestThatValidates) {
  struct Case {
    std::optional<std::string> dest;
    bool embedded;
    bool cloud;
  };
  // The first two rows expect the same, as an absent dest means "file". Only a placement with a
  // cloud part has a url in its answer.
  const Case kCases[] = {
      {std::nullopt, true, false},
      {"file", true, false},
      {"cloud", false, true},
      {"both", true, true},
  };
  for (const auto& kind : kAssets) {
    for (const auto& c : kCases) {
      SCOPED_TRACE(std::string(kind.name) + ", dest " + c.dest.value_or("absent"));
      const auto asset = dir_ / (c.dest.value_or("absent") + "-" + kind.name);
      c2pa::test::write_file(asset, kind.make());
      // The fake counts over the whole test, so each case compares with the count before it.
      const auto before = fake_.requests().size();

      auto r = embed(asset, c.dest);
      ASSERT_EQ(r.status, 200) << r.body;
      EXPECT_EQ(r.header("content-type"), "application/json");
      const auto body = nlohmann::json::parse(r.body);
      EXPECT_EQ(body.at("asset"), asset.string());
      EXPECT_EQ(body.contains("url"), c.cloud) << r.body;
      // An embed into the file takes two calls, the box size and the signature. A cloud placement
      // adds the upload and the check of the published store, which makes four.
      EXPECT_EQ(fake_.requests().size() - before, c.cloud ? 4u : 2u);
      EXPECT_FALSE(std::filesystem::exists(c2pa::sidecar_path(asset)));

      auto embedded = c2pa::load_pryv_store_from_file(asset);
      ASSERT_EQ(embedded.has_value(), c.embedded);
      std::optional<Bytes> published;
      if (c.cloud) {
        const std::string url = body.at("url");
        published = fake_.published(url);
        ASSERT_TRUE(published) << url;
        // With "both" the asset and the manifest service must hold the very same bytes, not two
        // stores signed one after the other.
        if (embedded) {
          EXPECT_EQ(*embedded, *published);
        }
        EXPECT_EQ(xmp_provenance(asset), url);
      }

      // An independent reader finds the same link in the asset's own XMP.
      const auto link = xmp_provenance(asset);
      ASSERT_TRUE(link.has_value());
      // With -s3 exiftool prints the bare value and no tag name, so its output is the link and a
      // newline. The path is quoted because it goes through a shell.
      EXPECT_EQ(pryv_test::command_output("exiftool -q -s3 -XMP-dcterms:Provenance " +
                                          pryv_test::shell_quoted(asset.string())),
                *link + "\n");

      // The store the asset's reader finds (in it, or at its public URL) holds for it.
      const Validation validation = validate(embedded ? *embedded : *published, asset);
      EXPECT_TRUE(has(validation.codes, c2pa::status_codes::kClaimSignatureValidated));
      // Movies are bound by a BMFF hash, which reports with the data-hash codes too.
      EXPECT_TRUE(has(validation.codes, c2pa::status_codes::kAssertionDataHashMatch));
      // The two codes before this show that the signature and the hash were really checked; the
      // empty list alone would not, as an unreadable store gives one too.
      EXPECT_EQ(validation.failures, std::vector<c2pa::ValidationStatus>{});
      if (c.cloud) {
        EXPECT_TRUE(validation.label.starts_with("quelt:urn:uuid:")) << validation.label;
        // The public address is made from the label with each colon turned into a dash: a label
        // "quelt:urn:uuid:1b2c" is published under "/manifests/quelt-urn-uuid-1b2c".
        std::string segment = validation.label;
        std::ranges::replace(segment, ':', '-');
        EXPECT_EQ(body.at("url"), fake_.base_url() + "/manifests/" + segment);
      } else {
        // Without a cloud copy the link points into the asset itself: the JUMBF address of the
        // active manifest followed by the label of its claim.
        EXPECT_EQ(xmp_provenance(asset), c2pa::jumbf::manifest_uri(validation.label) + "/" +
                                             std::string(c2pa::jumbf::kClaimLabel));
      }

      // Described as the route describes it: from the asset, or from the URL its XMP names.
      auto described = pryv_test::get(
          service_->port(),
          "/working_asset/v2?thumbnails=false&path=" + pryv_test::url_encode(asset.string()) +
              "&output_path=" + pryv_test::url_encode((dir_ / "described").string()));
      ASSERT_EQ(described.status, 200) << described.body;
      const auto ingredient = nlohmann::json::parse(described.body);
      EXPECT_EQ(ingredient.at("active_manifest"), validation.label);
      // The describe route adds validation_status when it has something to report, so for a valid
      // asset the key must be missing, not empty.
      EXPECT_FALSE(ingredient.contains("validation_status")) << described.body;
      expect_no_working_folder_left();
    }
  }
}

// Breaks one call at a time, from the box size to the check of the published store, for each kind
// of asset. Whatever the call, the answer must be a 403 with a reason, and the asset must have its
// old bytes with nothing left beside it.
TEST_F(EmbedRoute, EveryFailingServiceCallLeavesTheAssetAsItWas) {
  const std::string base = fake_.base_url();
  const std::string forbidden =
      "unexpected HTTP response status 403 Forbidden from remote signing service with message: "
      "expired";
  const std::string box = std::to_string(fake_.box_size());
  const std::string too_long = "COSE Signature too big for JUMBF box";
  // Built from the size the fake announces, to match a signature that Fault::resize(-1) makes one
  // byte shorter.
  const std::string too_short =
      "the signing service returned a signature of " + std::to_string(fake_.box_size() - 1) +
      " bytes, shorter than the box size of " + box + " bytes it announced";
  const std::string invalid = "the signing service returned an invalid signature";
  // Well-formed JSON with a usable box size, so that its length is the one thing to refuse: the
  // note has 1048576 characters and the text around it 28, which makes 1048604 bytes against a
  // limit of 1048576.
  const std::string over_a_mebibyte =
      R"({"box_size":10240,"note":")" + std::string(1024 * 1024, 'n') + R"("})";
  struct Case {
    const char* name;
    std::string dest;
    FakeCall call;
    Fault fault;
    std::string error;
    // Set where the message goes on with a cause from a lower layer, whose wording the test does
    // not fix; then the start alone is compared.
    bool prefix = false;
  };
  // The same oversized body is refused with different words by call: as a box size answer it
  // breaks the limit on response bodies, as a signature it is too big for the box. The rows with
  // signatures of the right length show that the signature is verified before the asset is
  // replaced.
  const Case kCases[] = {
      {"box size refused", "file", FakeCall::BoxSize, Fault::refuse(403, "expired"), forbidden},
      {"box size refused, odd status", "cloud", FakeCall::BoxSize, Fault::refuse(599),
       "unexpected HTTP response status 599 <unknown status code> from remote signing service "
       "with message: "},
      {"box size not JSON", "file", FakeCall::BoxSize, Fault::answer("twenty"),
       "unable to decode response"},
      {"box size a fraction", "both", FakeCall::BoxSize, Fault::answer(R"({"box_size":1.5})"),
       "unable to decode response"},
      {"signing service hangs up", "file", FakeCall::Sign, Fault::hang_up(),
       "error sending request for url (" + base + "/manifest/sign/v2): ", true},
      {"signing refused", "file", FakeCall::Sign, Fault::refuse(403, "expired"), forbidden},
      {"signing refused in the cloud", "cloud", FakeCall::Sign, Fault::refuse(403, "expired"),
       forbidden},
      {"box size answer past a mebibyte", "file", FakeCall::BoxSize, Fault::answer(over_a_mebibyte),
       "error reading response body for url (" + base +
           "/signature/box_size/v1): response body larger than 1048576 bytes"},
      {"signature longer than announced", "file", FakeCall::Sign, Fault::resize(1), too_long},
      {"signature far longer than announced", "cloud", FakeCall::Sign,
       Fault::answer(over_a_mebibyte), too_long},
      {"signature shorter than announced", "both", FakeCall::Sign, Fault::resize(-1), too_short},
      {"random bytes of the box size", "file", FakeCall::Sign, Fault::random_signature(), invalid},
      {"random bytes of the box size in the cloud", "cloud", FakeCall::Sign,
       Fault::random_signature(), invalid},
      {"signature over other claim bytes", "both", FakeCall::Sign, Fault::foreign_signature(),
       invalid},
      {"upload answer past a mebibyte", "cloud", FakeCall::Upload,
       Fault::answer(R"({"url":")" + std::string(1024 * 1024, 'u') + R"("})"),
       "error reading response body for url (" + base +
           "/manifests/v1): response body larger than 1048576 bytes"},
      {"upload refused", "cloud", FakeCall::Upload, Fault::refuse(500),
       "bad parameter: Manifest server error 500 Internal Server Error"},
      {"upload answered without url", "both", FakeCall::Upload, Fault::answer(R"({"uri":"x"})"),
       "error decoding response body for url (" + base + "/manifests/v1): ", true},
      {"upload answer cut short", "cloud", FakeCall::Upload, Fault::cut_body(),
       "error reading response body for url (" + base + "/manifests/v1): ", true},
      {"published store not found", "both", FakeCall::Check, Fault::refuse(404),
       "bad parameter: Manifest server error 404 Not Found"},
  };
  int n = 0;
  for (const auto& kind : kAssets) {
    for (const auto& c : kCases) {
      SCOPED_TRACE(std::string(kind.name) + ": " + c.name);
      // The counter runs across kinds and cases, so each embed gets a fresh file and a leftover of
      // one case cannot hide in the next.
      const auto asset = dir_ / (std::to_string(++n) + "-" + kind.name);
      c2pa::test::write_file(asset, kind.make());
      const Bytes original = read_file(asset);
      fake_.fail(c.call, c.fault);

      auto r = embed(asset, c.dest);
      // Healed straight after the embed, so that the fault does not reach into the next case.
      fake_.heal();
      EXPECT_EQ(r.status, 403);
      const auto body = nlohmann::json::parse(r.body);
      EXPECT_EQ(body.at("context"), "embedding manifest");
      const std::string error = body.at("error");
      if (c.prefix) {
        EXPECT_TRUE(error.starts_with(c.error)) << error;
      } else {
        EXPECT_EQ(error, c.error);
      }
      // The client id goes out to the services with the requests, so an error built from a request
      // or its address could carry it back to the caller.
      EXPECT_EQ(r.body.find(kClientId), std::string::npos) << r.body;
      EXPECT_EQ(read_file(asset), original);
      EXPECT_FALSE(std::filesystem::exists(c2pa::sidecar_path(asset)));
      expect_no_working_folder_left();
    }
  }
  // The reason must reach the log in full and end there: the newline in the searched text shows
  // that nothing is added to it.
  EXPECT_TRUE(service_->wait_for_log("WARN::" + forbidden + "\n"));
  EXPECT_EQ(service_->log_text().find(kToken.substr(7)), std::string::npos);
}

// A gateway's or proxy's error page may echo the request it refused, credentials and all, and a
// manifest service may hand back an address that holds them: they reach neither a log line nor
// the answer, in any escaping, and the asset stays as it was.
TEST_F(EmbedRoute, CredentialsEchoedByAServiceReachNoLogLineNorAnswer) {
  const std::string box = std::to_string(fake_.box_size());
  // A token whose signature, in the standard base64 alphabet, has characters that escapes change.
  const std::string escapable_token = kToken + "/+A=";
  // The token's last characters "/+A=" become "%2f%2bA%3d" here. A redaction that looked for the
  // plain token, or for upper-case escapes alone, would miss this form.
  const std::string escaped_secret = pryv_test::lower_case_escaped(escapable_token.substr(7));
  // Holds both secrets, the client id as it is and the token percent-encoded behind "Bearer%20",
  // as a service might hand them back in a query.
  const std::string returned_url = fake_.base_url() +
                                   "/manifests/m1?api_key=" + std::string(kClientId) +
                                   "&auth=Bearer%20" + escaped_secret;
  struct Case {
    const char* name;
    std::string dest;
    FakeCall call;
    Fault fault;
    std::string error;  // the answer's text starts so
    std::string token = kToken;
  };
  const std::string kSigner = " from remote signing service with message: ";
  // What an echo shows depends on the call. A refusal of the signing service is quoted in the
  // answer, so those rows expect the start of the echoed request; a refused upload gives the
  // caller just the status, and its body is looked for in the log.
  const Case kCases[] = {
      {"box size", "file", FakeCall::BoxSize, Fault::echo(400),
       "unexpected HTTP response status 400 Bad Request" + kSigner +
           "GET /signature/box_size/v1 HTTP/1.1\n"},
      {"box size in the cloud", "cloud", FakeCall::BoxSize, Fault::echo(403),
       "unexpected HTTP response status 403 Forbidden" + kSigner +
           "GET /signature/box_size/v1 HTTP/1.1\n"},
      {"signing", "file", FakeCall::Sign, Fault::echo(400),
       "unexpected HTTP response status 400 Bad Request" + kSigner +
           "POST /manifest/sign/v2?box_size=" + box + " HTTP/1.1\n"},
      {"signing for both", "both", FakeCall::Sign, Fault::echo(502),
       "unexpected HTTP response status 502 Bad Gateway" + kSigner +
           "POST /manifest/sign/v2?box_size=" + box + " HTTP/1.1\n"},
      {"signing, with a token that escapes change", "file", FakeCall::Sign, Fault::echo(400),
       "unexpected HTTP response status 400 Bad Request" + kSigner +
           "POST /manifest/sign/v2?box_size=" + box + " HTTP/1.1\n",
       escapable_token},
      {"upload", "cloud", FakeCall::Upload, Fault::echo(500),
       "bad parameter: Manifest server error 500 Internal Server Error"},
      {"upload for both", "both", FakeCall::Upload, Fault::echo(403),
       "bad parameter: Manifest server error 403 Forbidden"},
      // The address is not served, so the check of it fails.
      {"upload answered with an address that holds the credentials", "cloud", FakeCall::Upload,
       Fault::answer(R"({"url":")" + returned_url + R"(","size":1})"),
       "bad parameter: Manifest server error 404 Not Found", escapable_token},
  };
  int n = 0;
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    const auto asset = dir_ / (std::to_string(++n) + "-photo.jpg");
    c2pa::test::write_file(asset, c2pa::test::tiny_jpeg());
    const Bytes original = read_file(asset);
    fake_.fail(c.call, c.fault);
    auto r = embed(asset, c.dest, c.token);
    fake_.heal();
    EXPECT_EQ(r.status, 403);
    const std::string error = nlohmann::json::parse(r.body).at("error");
    EXPECT_TRUE(error.starts_with(c.error)) << error;
    // Only the echoes of the two signing calls are quoted in the answer, hence the exception for
    // the upload. The text must still be there with its secrets replaced: an answer that dropped
    // the whole quotation would fail here.
    if (c.fault.kind == Fault::Kind::Echo && c.call != FakeCall::Upload) {
      EXPECT_NE(error.find("Authorization: Bearer <redacted>\n"), std::string::npos) << error;
      EXPECT_NE(error.find("x-api-key: <redacted>\n"), std::string::npos) << error;
      // The echo repeats the request in percent-encoded form too, and there the escapes around the
      // secret have to survive: just the token itself is replaced.
      EXPECT_NE(error.find("Authorization%3a%20Bearer%20<redacted>%0a"), std::string::npos)
          << error;
    }
    for (const std::string& secret :
         {c.token.substr(7), pryv_test::lower_case_escaped(c.token.substr(7))}) {
      EXPECT_EQ(r.body.find(secret), std::string::npos) << r.body;
    }
    EXPECT_EQ(r.body.find(kClientId), std::string::npos) << r.body;
    EXPECT_EQ(read_file(asset), original);
    EXPECT_FALSE(std::filesystem::exists(c2pa::sidecar_path(asset)));
    expect_no_working_folder_left();
  }
  // The lines that quote the answers: the service's, the signer's, the save's, the upload's.
  for (const std::string& line : std::vector<std::string>{
           "WARN::unexpected HTTP response status 400 Bad Request" + kSigner,
           "Bad response from claims signer: ",
           "failed while obtaining the claim signature (",
           "ERROR::Upload manifest error: status=500 Internal Server Error POST "
           "/manifests/v1?api_key=<redacted> HTTP/1.1\n",
           "Uploaded manifest: status=200 OK url=" + fake_.base_url() +
               "/manifests/m1?api_key=<redacted>&auth=Bearer%20<redacted>\n",
       }) {
    // The log comes from another process and can lag behind the answer, so each line is waited
    // for. This also has to come before the search below, which proves little about lines not yet
    // written.
    EXPECT_TRUE(service_->wait_for_log(line)) << line << "\n" << service_->log_text();
  }
  const std::string log = service_->log_text();
  // The fake also echoes the token in a response header, and the service logs those headers: the
  // name stays readable and the value is replaced.
  EXPECT_NE(log.find(R"("x-echo-authorization": "Bearer <redacted>")"), std::string::npos) << log;
  for (const std::string& secret :
       {kToken.substr(7), escapable_token.substr(7), escaped_secret, std::string(kClientId)}) {
    EXPECT_EQ(log.find(secret), std::string::npos) << secret << "\n" << log;
  }
}

// Every answer and every line leaves through one redaction: the token and the client id come out
// of them in each writing that a service, a gateway or a JSON encoder may give them, and out of
// the address that an upload answers with, in the embed's answer and its line, and in the error
// of the check that cannot connect to it.
TEST_F(EmbedRoute, SecretsInAnyWritingReachNoAnswerNorLine) {
  // A token whose signature holds characters that each escaping changes.
  const std::string token = kToken + "%5c\\+<>&=/";
  // The token without "Bearer ", as the writings are made from the secret itself.
  const std::string secret = token.substr(7);
  const std::string client_id(kClientId);
  // Both texts are built line by line in step: a writing gives "name: text" in the first and
  // "name: <redacted>" in the second. Comparing with the second thus shows that each writing was
  // replaced whole, with no piece of it left and nothing beside it taken.
  std::string quoted;    // every writing of both, as a refusal may quote them
  std::string redacted;  // the same, as the answer and the line must give it
  std::vector<std::string> writings;
  for (const std::string& each : {secret, client_id}) {
    for (const auto& writing : pryv_test::writings_of(each)) {
      quoted += writing.name + ": " + writing.text + "\n";
      redacted += writing.name + ": <redacted>\n";
      writings.push_back(writing.text);
    }
  }
  // The listener takes a free port and gives it up at the end of the block. What remains is a
  // loopback address with nobody behind it, so that connecting fails without a wait.
  std::string closed;
  {
    const pryv_test::LoopbackListener gone;
    closed = "https://127.0.0.1:" + std::to_string(gone.port());
  }
  const std::string in_path = "/" + pryv_test::lower_case_escaped(secret) + "/" + client_id;
  // The secrets stand in the path as well as in the query, and the token is escaped in one way in
  // the path and in another in the query. In the shown form each of the four places becomes one
  // "<redacted>".
  const std::string returned = fake_.base_url() + "/manifests" + in_path + "?api_key=" + client_id +
                               "&token=" + pryv_test::percent_escaped(secret);
  const std::string returned_shown =
      fake_.base_url() + "/manifests/<redacted>/<redacted>?api_key=<redacted>&token=<redacted>";
  const std::string kRefusal =
      "unexpected HTTP response status 403 Forbidden from remote signing service with message: ";

  struct Case {
    const char* name;
    std::string dest;
    // More than one call can be changed in a case. The second row needs that: the fake has nothing
    // published at the returned address, so the check must be told to answer 200 for the embed to
    // succeed.
    std::vector<std::pair<FakeCall, Fault>> faults;
    int status;
    // Read in two ways: for a status of 200 it is the whole url of the answer, otherwise the start
    // of the error.
    std::string error;  // the start of the answer's error, or the answer's url
    std::string line;   // a line of the log that quotes it
  };
  const Case kCases[] = {
      {"a refusal that quotes them",
       "file",
       {{FakeCall::BoxSize, Fault::refuse(403, quoted)}},
       403,
       kRefusal + redacted,
       "WARN::" + kRefusal + redacted},
      {"an address with them that answers",
       "cloud",
       {{FakeCall::Upload,
         Fault::answer(R"({"url":")" + pryv_test::json_escaped(returned, true) + R"("})")},
        {FakeCall::Check, Fault::refuse(200)}},
       200,
       returned_shown,
       "Uploaded manifest: status=200 OK url=" + returned_shown + "\n"},
      {"an address with them that cannot be reached",
       "both",
       {{FakeCall::Upload, Fault::answer(R"({"url":")" + closed + in_path + R"("})")}},
       403,
       "error sending request for url (" + closed + "/<redacted>/<redacted>): ",
       "WARN::error sending request for url (" + closed + "/<redacted>/<redacted>): "},
  };
  int n = 0;
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    const auto asset = dir_ / (std::to_string(++n) + "-secrets.jpg");
    c2pa::test::write_file(asset, c2pa::test::tiny_jpeg());
    for (const auto& [call, fault] : c.faults) fake_.fail(call, fault);
    auto r = embed(asset, c.dest, token);
    fake_.heal();
    ASSERT_EQ(r.status, c.status) << r.body;
    const auto body = nlohmann::json::parse(r.body);
    if (c.status == 200) {
      // The caller gets the address in its redacted form too, even though the embed succeeded.
      EXPECT_EQ(body.at("url"), c.error);
      // The service logs its answer as well, so the same address passes through the log a second
      // time, apart from the upload's own line.
      EXPECT_TRUE(service_->wait_for_log(R"(EmbedResponse { asset: Some(")" + asset.string() +
                                         R"("), manifest: None, url: Some(")" + c.error +
                                         "\") }\n"))
          << service_->log_text();
    } else {
      const std::string error = body.at("error");
      EXPECT_TRUE(error.starts_with(c.error)) << error;
    }
    EXPECT_TRUE(service_->wait_for_log(c.line)) << c.line << "\n" << service_->log_text();
    for (const std::string& writing : writings) {
      EXPECT_EQ(r.body.find(writing), std::string::npos) << writing << "\n" << r.body;
    }
  }
  // Read after the last awaited line, and searched for all writings at once, so a line of one case
  // that leaks a secret is found whichever case it belongs to.
  const std::string log = service_->log_text();
  for (const std::string& writing : writings) {
    EXPECT_EQ(log.find(writing), std::string::npos) << writing << "\n" << log;
  }
}

// The edit is made from the hook of the signing call, so it falls after the service has read the
// asset and before it replaces it. Each kind of edit must be noticed before the rename, or the
// signed copy of the old version would overwrite the user's work.
TEST_F(EmbedRoute, AChangeMadeWhileTheStoreIsSignedIsKept) {
  const std::string changed = "the asset changed during the embed";
  // As the user's own tools would save the asset meanwhile.
  struct Change {
    const char* name;
    // A plain function pointer: the lambdas below capture nothing and get the asset as their
    // argument.
    void (*apply)(const std::filesystem::path& asset);
  };
  const Change kChanges[] = {
      {"grown in place",
       [](const std::filesystem::path& asset) {
         // One zero byte more changes the size, the simplest sign of an edit.
         std::ofstream(asset, std::ios::binary | std::ios::app).put('\0');
       }},
      {"one byte changed in place, same length",
       [](const std::filesystem::path& asset) {
         // Inverting the bits makes certain that the byte differs whatever it was: 0xD9 becomes
         // 0x26. The second seek is needed twice over: reading has moved the position past the
         // byte, and a file stream needs a seek between reading and writing.
         std::fstream file(asset, std::ios::binary | std::ios::in | std::ios::out);
         file.seekg(-1, std::ios::end);
         const char last = static_cast<char>(file.get());
         file.seekp(-1, std::ios::end);
         file.put(static_cast<char>(~last));
       }},
      {"one byte changed in place, size and modification time put back",
       [](const std::filesystem::path& asset) {
         // The times are taken before the write, which would change them.
         struct stat seen {};
         ::stat(asset.c_str(), &seen);
         {
           // The inner block closes the stream, and with it the byte reaches the file before the
           // times are put back. A later flush would set a new modification time and turn this
           // case into the one above.
           std::fstream file(asset, std::ios::binary | std::ios::in | std::ios::out);
           file.seekg(-1, std::ios::end);
           const char last = static_cast<char>(file.get());
           file.seekp(-1, std::ios::end);
           file.put(static_cast<char>(~last));
         }
         // Size, inode and modification time now say that nothing happened. The change time still
         // gives the edit away: utimensat cannot set it, and moves it by its own call.
         const struct timespec times[2] = {seen.st_atim, seen.st_mtim};
         ::utimensat(AT_FDCWD, asset.c_str(), times, 0);
       }},
      {"replaced by another file",
       [](const std::filesystem::path& asset) {
         // The usual way of a careful editor: a new file is written beside the asset and takes its
         // name in one step. The name then stands for another inode, and "next" is gone again
         // before the folder is listed.
         const auto next = asset.parent_path() / "next";
         Bytes bytes = read_file(asset);
         bytes.push_back(0);
         c2pa::test::write_file(next, bytes);
         std::filesystem::rename(next, asset);
       }},
  };
  const std::string kDests[] = {"file", "cloud", "both"};
  int n = 0;
  for (const auto& kind : kAssets) {
    for (const auto& change : kChanges) {
      for (const auto& dest : kDests) {
        SCOPED_TRACE(std::string(kind.name) + ", " + change.name + ", dest " + dest);
        // A folder for each case lets the check below demand that the asset is the one thing in
        // it.
        const auto folder = dir_ / std::to_string(++n);
        std::filesystem::create_directory(folder);
        const auto asset = folder / kind.name;
        c2pa::test::write_file(asset, kind.make());
        Bytes edited;
        // The edited bytes are read back inside the hook, before the service goes on, so they are
        // the user's version and not something the embed wrote later.
        fake_.before_answer(FakeCall::Sign, [&] {
          change.apply(asset);
          edited = read_file(asset);
        });

        auto r = embed(asset, dest);
        fake_.heal();
        EXPECT_EQ(r.status, 403) << r.body;
        EXPECT_EQ(nlohmann::json::parse(r.body).at("error"), changed);
        // Compared with the edited bytes, not the first ones: the embed must neither put its copy
        // there nor restore what it had read.
        EXPECT_EQ(read_file(asset), edited);
        EXPECT_EQ(pryv_test::files_in(folder), std::vector<std::filesystem::path>{asset});
        expect_no_working_folder_left();
      }
    }
  }
}

// The second request runs inside the hook of the first one's signing call. The first cannot finish
// before the second has its answer, so the two overlap without any timing.
TEST_F(EmbedRoute, ASecondEmbedOfAnAssetWhileOneRunsIsRefusedAndTheFirstIsKept) {
  const std::string busy =
      "The asset is being embedded by another request; try again once it is done";
  const std::string kDests[] = {"file", "cloud", "both"};
  for (const auto& kind : kAssets) {
    for (const auto& dest : kDests) {
      SCOPED_TRACE(std::string(kind.name) + ", dest " + dest);
      const auto folder = dir_ / (dest + "-" + kind.name);
      std::filesystem::create_directory(folder);
      const auto asset = folder / kind.name;
      c2pa::test::write_file(asset, kind.make());
      // The second embed starts while the first waits for its signature.
      std::atomic<bool> started{false};
      pryv_test::HttpResponse second;
      // The exchange lets just the first signing call start another embed. If the second were let
      // through to the signing service, its call would run the hook again, and without the flag
      // the embeds would nest without end.
      fake_.before_answer(FakeCall::Sign, [&] {
        if (!started.exchange(true)) second = embed(asset, dest);
      });
      auto first = embed(asset, dest);
      // The hook goes before the third embed, which must run undisturbed.
      fake_.heal();
      EXPECT_EQ(first.status, 200) << first.body;
      EXPECT_EQ(second.status, 403) << second.body;
      EXPECT_EQ(nlohmann::json::parse(second.body).at("error"), busy);

      // Once the first is done, the asset is free again and its manifest is the parent's.
      auto third = embed(asset, dest);
      EXPECT_EQ(third.status, 200) << third.body;
      expect_no_working_folder_left();
    }
  }
}

// A program that keeps the asset open for writing (a recorder still appending, an editor that
// keeps its file) would write on into the replaced file, which no longer has a name: the embed is
// refused, however late the program opened it, and the asset and its side-car stay for it. A
// reader does not stand in the way.
TEST_F(EmbedRoute, AnAssetOpenForWritingInAnotherProgramIsRefusedAndKept) {
  // The tests' own build, whose pause point lets the asset be opened just before the rename.
  start(pryv_test::test_service_binary());
  const std::string refused =
      "the asset is open for writing in another program; embed it once that program has closed it";
  struct Case {
    const char* name;
    int access;       // how the other program opens the asset
    bool at_the_end;  // only once the embed stands before its rename
    bool refused;
  };
  // The middle row opens the asset at the last moment, so a check at the start of the embed alone
  // would let it pass. The last row makes sure that the check asks about writers and not about any
  // open descriptor.
  const Case kCases[] = {
      {"open for writing all along", O_WRONLY, false, true},
      {"opened for reading and writing just before the rename", O_RDWR, true, true},
      {"open for reading", O_RDONLY, false, false},
  };
  const std::string kDests[] = {"file", "cloud", "both"};
  const Bytes side_car = c2pa::test::fake_store(64);
  int n = 0;
  for (const auto& c : kCases) {
    for (const auto& dest : kDests) {
      SCOPED_TRACE(std::string(c.name) + ", dest " + dest);
      const auto folder = dir_ / std::to_string(++n);
      std::filesystem::create_directory(folder);
      const auto asset = folder / "photo.jpg";
      const Bytes before = c2pa::test::tiny_jpeg();
      c2pa::test::write_file(asset, before);
      c2pa::test::write_file(c2pa::sidecar_path(asset), side_car);
      // A FIFO with this name in the asset's folder is what makes the tests' build stop at the
      // point named after the prefix.
      const auto fifo = folder / (std::string(pryv_test::kPausePrefix) + "before-rename");
      ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);

      // Minus one marks the case where the file is opened later, once the embed is held.
      int other = c.at_the_end ? -1 : ::open(asset.c_str(), c.access | O_CLOEXEC);
      pryv_test::HttpResponse r;
      // The embed needs a thread of its own, as it will not answer until this one has let it go on
      // from the pause.
      std::thread client([&] { r = embed(asset, dest); });
      // Comes back when the embed stands at the pause point. Its descriptor keeps the embed there,
      // and closing it below releases it.
      const int held = pryv_test::hold_at_pause(fifo);
      EXPECT_GE(held, 0);
      if (c.at_the_end) other = ::open(asset.c_str(), c.access | O_CLOEXEC);
      ASSERT_GE(other, 0);
      if (held >= 0) ::close(held);
      client.join();
      std::filesystem::remove(fifo);

      if (c.refused) {
        EXPECT_EQ(r.status, 403) << r.body;
        EXPECT_EQ(nlohmann::json::parse(r.body).at("error"), refused);
        // What the program writes afterwards is in the asset.
        ASSERT_EQ(::pwrite(other, "!", 1, 0), 1);
        Bytes written = before;
        // Written through the descriptor opened before or during the embed and read back by name:
        // the two agree only if the name still belongs to the file that the other program has
        // open.
        written[0] = '!';
        EXPECT_EQ(read_file(asset), written);
        EXPECT_EQ(read_file(c2pa::sidecar_path(asset)), side_car);
      } else {
        EXPECT_EQ(r.status, 200) << r.body;
        EXPECT_NE(read_file(asset), before);
        // The side-car holds an older store, so it goes once the signed asset has taken its place.
        // In the refused cases it stays with the old asset.
        EXPECT_FALSE(std::filesystem::exists(c2pa::sidecar_path(asset)));
      }
      ::close(other);
      expect_no_working_folder_left();
    }
  }
}

// The describe takes two steps, reading the store and hashing the asset. If the new version came
// between them, the old store's hash would be checked against the new bytes and a sound asset
// would be reported as changed.
TEST_F(EmbedRoute, ADescribeWhileTheAssetIsSignedAgainSeesOneVersionOfIt) {
  // The tests' own build, whose pause point holds the describe.
  start(pryv_test::test_service_binary());
  for (const auto& kind : kAssets) {
    SCOPED_TRACE(kind.name);
    const auto folder = dir_ / (std::string("described-") + kind.name);
    std::filesystem::create_directory(folder);
    const auto asset = folder / kind.name;
    c2pa::test::write_file(asset, kind.make());
    // The first embed gives the describe a store to read. Without one there would be no older
    // version to mix with the new one.
    ASSERT_EQ(embed(asset, "file").status, 200);
    // The describe has read the asset's store and stops before it hashes the asset; meanwhile
    // the asset is signed again, and a new version takes its name.
    const auto fifo = folder / (std::string(pryv_test::kPausePrefix) + "describe-read");
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    pryv_test::HttpResponse described;
    std::thread describer([&] {
      described =
          pryv_test::get(service_->port(), pryv_test::describe_target(asset, dir_ / "described"));
    });
    const int held = pryv_test::hold_at_pause(fifo);
    // An expectation and not an assertion, because leaving the test here would destroy a thread
    // that was not joined, which ends the program.
    EXPECT_GE(held, 0);
    // Must succeed while the describe is still held: a reader does not block an embed.
    EXPECT_EQ(embed(asset, "file").status, 200);
    // The name is removed before the describe is let go, so that if it passes the same point again
    // it finds no FIFO to stop at.
    std::filesystem::remove(fifo);
    if (held >= 0) ::close(held);
    describer.join();

    ASSERT_EQ(described.status, 200) << described.body;
    const auto ingredient = nlohmann::json::parse(described.body);
    EXPECT_FALSE(ingredient.contains("validation_status")) << described.body;
    const Validation now = validate(*c2pa::load_pryv_store_from_file(asset), asset);
    // Stricter than one consistent version: the describe must report the one that now has the
    // name, although it had already read the store of the version before.
    EXPECT_EQ(ingredient.at("active_manifest"), now.label);
  }
}

// The rename has to happen at the end of the chain of links. Done at the name the request gave, it
// would put a signed file in place of the link and leave the real asset unsigned.
TEST_F(EmbedRoute, AnAssetReachedThroughASymlinkIsSignedAndTheLinkStays) {
  const std::string kDests[] = {"file", "cloud", "both"};
  int n = 0;
  for (const auto& kind : kAssets) {
    for (const auto& dest : kDests) {
      SCOPED_TRACE(std::string(kind.name) + ", dest " + dest);
      const auto folder = dir_ / std::to_string(++n);
      std::filesystem::create_directories(folder / "photos");
      const auto asset = folder / "photos" / kind.name;
      c2pa::test::write_file(asset, kind.make());
      // A link to a link, the first relative: both are followed.
      const auto inner = folder / ("inner-" + std::string(kind.name));
      const auto link = folder / ("link-" + std::string(kind.name));
      // A relative target is resolved from the folder of the link, so "photos/" and the name lead
      // to the asset whatever the test's working directory.
      std::filesystem::create_symlink(std::filesystem::path("photos") / kind.name, inner);
      std::filesystem::create_symlink(inner, link);

      auto r = embed(link, dest);
      ASSERT_EQ(r.status, 200) << r.body;
      // Both links must still be links with their old targets; a regular file at either name would
      // make read_symlink throw.
      EXPECT_EQ(std::filesystem::read_symlink(link), inner);
      EXPECT_EQ(std::filesystem::read_symlink(inner), std::filesystem::path("photos") / kind.name);

      const auto body = nlohmann::json::parse(r.body);
      auto embedded = c2pa::load_pryv_store_from_file(asset);
      ASSERT_EQ(embedded.has_value(), dest != "cloud");
      const Bytes store = embedded ? *embedded : fake_.published(body.at("url")).value_or(Bytes{});
      const Validation validation = validate(store, asset);
      EXPECT_TRUE(has(validation.codes, c2pa::status_codes::kClaimSignatureValidated));
      EXPECT_EQ(validation.failures, std::vector<c2pa::ValidationStatus>{});
      // The working files belong beside the real asset and not beside the links, so this is the
      // folder to look through for leftovers.
      EXPECT_EQ(pryv_test::files_in(folder / "photos"), std::vector<std::filesystem::path>{asset});
      expect_no_working_folder_left();
    }
  }
}

// Names are the file system's bytes: of "café" composed and decomposed, which look alike, each
// embed signs the one it names, and a name of four-byte characters works as any other.
TEST_F(EmbedRoute, NamesThatLookAlikeAreEachTheFileTheyName) {
  // The first name has é as one character, C3 A9; the second has a plain e followed by a combining
  // accent, CC 81. They look the same on screen but differ as bytes, and a service that normalized
  // names would open the wrong file.
  const std::string kNames[] = {"caf\xC3\xA9.jpg", "cafe\xCC\x81.jpg",
                                "\xF0\x9F\x93\xB7 photo.jpg"};
  const auto folder = dir_ / "\xC3\xA9t\xC3\xA9";
  std::filesystem::create_directories(folder);
  for (const auto& name : kNames) c2pa::test::write_file(folder / name, c2pa::test::tiny_jpeg());
  const Bytes untouched = c2pa::test::tiny_jpeg();
  // The files are signed one after another and all are checked after each round. After the second
  // round, index 1, the first two must have a store and the third must still have its first bytes.
  for (std::size_t signed_now = 0; signed_now < std::size(kNames); ++signed_now) {
    SCOPED_TRACE(kNames[signed_now]);
    const auto asset = folder / kNames[signed_now];
    auto r = embed(asset, "file");
    ASSERT_EQ(r.status, 200) << r.body;
    EXPECT_EQ(nlohmann::json::parse(r.body).at("asset"), asset.string());
    for (std::size_t i = 0; i < std::size(kNames); ++i) {
      EXPECT_EQ(c2pa::load_pryv_store_from_file(folder / kNames[i]).has_value(), i <= signed_now)
          << kNames[i];
      if (i > signed_now) {
        EXPECT_EQ(c2pa::test::read_file(folder / kNames[i]), untouched);
      }
    }
  }
  expect_no_working_folder_left();
}

// Uses "both", the placement with the most calls, so that a token let through by mistake would
// show in the fake's requests.
TEST_F(EmbedRoute, TokensOfNoKnownDeploymentReachNoService) {
  struct Case {
    std::string authorization;
    std::string error;
  };
  // The first two fail as headers, one by its scheme and one by its content. The third can be read
  // but names an "as" that the settings do not cover, which gives another error.
  const Case kCases[] = {
      {"Basic dXNlcjpwYXNz", "unable to parse authorization header"},
      {"Bearer not-a-token", "unable to parse authorization header"},
      {pryv_test::bearer_token(R"({"as":"kvt-eu1"})"), "unable to decode response"},
  };
  const auto asset = dir_ / "photo.jpg";
  c2pa::test::write_file(asset, c2pa::test::tiny_jpeg());
  const Bytes original = read_file(asset);
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.authorization);
    auto r = embed(asset, "both", c.authorization);
    EXPECT_EQ(r.status, 403);
    // The whole body is compared, so the answer can say nothing more about the token than this.
    EXPECT_EQ(r.body, R"({"error":")" + c.error + R"(","context":"embedding manifest"})");
  }
  // Not even the box size was asked for: the token is judged before it is sent anywhere.
  EXPECT_TRUE(fake_.requests().empty());
  EXPECT_EQ(read_file(asset), original);
}

// Some clients and proxies shut their sending side once the request is sent, and read on.
TEST_F(EmbedRoute, AClientThatShutsItsSendingSideGetsItsAnswer) {
  const auto asset = dir_ / "photo.jpg";
  c2pa::test::write_file(asset, c2pa::test::tiny_jpeg());
  pryv_test::HttpRequest describe{.target = pryv_test::describe_target(asset, dir_ / "out"),
                                  .half_close = true};
  auto described = pryv_test::send(service_->port(), describe);
  EXPECT_EQ(described.status, 200) << described.body;
  EXPECT_TRUE(nlohmann::json::parse(described.body).contains("instance_id")) << described.body;

  // The order matters for the check after the loop: "cloud" leaves no store in the asset, so
  // "file" has to come last for one to be found there.
  for (const std::string dest : {"cloud", "file"}) {
    SCOPED_TRACE(dest);
    auto request = embed_request(asset, dest);
    request.half_close = true;
    auto r = pryv_test::send(service_->port(), request);
    ASSERT_EQ(r.status, 200) << r.body;
    EXPECT_EQ(nlohmann::json::parse(r.body).at("asset"), asset.string());
  }
  EXPECT_TRUE(c2pa::load_pryv_store_from_file(asset).has_value());
  // The log says "has gone" of a client that is taken for lost, which must not happen to these.
  EXPECT_EQ(service_->log_text().find("has gone"), std::string::npos);
  expect_no_working_folder_left();
}

// A client whose connection is reset while the signing service works, by a hook of the fake
// before it answers: the embed stops before anything replaces the asset or publishes its store.
TEST_F(EmbedRoute, AClientThatHangsUpWhileTheStoreIsSignedStopsItsEmbed) {
  const std::string canceled = R"({"error":"canceled","context":"embedding manifest"})";
  const std::string kDests[] = {"file", "cloud", "both"};
  int n = 0;
  for (const auto& kind : kAssets) {
    for (const auto& dest : kDests) {
      SCOPED_TRACE(std::string(kind.name) + ", dest " + dest);
      const auto folder = dir_ / std::to_string(++n);
      std::filesystem::create_directory(folder);
      const auto asset = folder / kind.name;
      c2pa::test::write_file(asset, kind.make());
      const Bytes original = read_file(asset);
      // The same request serves the client and both searches of the log, so the target that is
      // sent and the one looked for cannot differ.
      const auto request = embed_request(asset, dest);

      HungUpClient client(*service_, request);
      // The hook is set before the request is sent, and it refers to the client, so it has to be
      // removed by heal before the client's scope ends.
      fake_.before_answer(FakeCall::Sign, [&] { client.hang_up(); });
      client.send();
      // The client's connection is gone and nobody can read the answer, so the access line stands
      // in for it: status 403 and the 51 bytes of the canceled body. Waiting for it also makes
      // sure that the embed is over before the files are looked at.
      EXPECT_TRUE(service_->wait_for_log(access_line(request, 403, canceled.size())));
      fake_.heal();
      EXPECT_TRUE(client.seen_gone());
      EXPECT_EQ(read_file(asset), original);
      EXPECT_EQ(pryv_test::files_in(folder), std::vector<std::filesystem::path>{asset});
      expect_no_working_folder_left();
    }
  }
  // Counted over all the runs, the cloud ones among them: a store must not be published for a
  // client that had left before it was signed.
  EXPECT_EQ(fake_.count(FakeCall::Upload), 0u);
  EXPECT_EQ(service_->log_text().find("thread receive error"), std::string::npos);
}

// A store published after its client went is not taken back: the embed completes, and the log
// tells so.
TEST_F(EmbedRoute, AnEmbedWhoseClientLeavesWhileItsStoreIsPublishedCompletes) {
  for (const std::string dest : {"cloud", "both"}) {
    SCOPED_TRACE(dest);
    const auto asset = dir_ / (dest + ".jpg");
    c2pa::test::write_file(asset, c2pa::test::tiny_jpeg());
    const auto request = embed_request(asset, dest);

    HungUpClient client(*service_, request);
    // Later than in the test before: the signature is there and the upload has reached the
    // manifest service, so from here the embed can no longer be undone.
    fake_.before_answer(FakeCall::Upload, [&] { client.hang_up(); });
    client.send();
    // No size is given, as the body has an address that differs from run to run.
    EXPECT_TRUE(service_->wait_for_log(access_line(request, 200)));
    fake_.heal();
    EXPECT_TRUE(client.seen_gone());
    // The answer went to nobody, so the address is taken from the asset. That it leads to a
    // published store valid for the asset shows that both halves of the embed were finished.
    const auto link = xmp_provenance(asset);
    ASSERT_TRUE(link.has_value());
    const auto published = fake_.published(*link);
    ASSERT_TRUE(published.has_value()) << *link;
    EXPECT_EQ(validate(*published, asset).failures, std::vector<c2pa::ValidationStatus>{});
    expect_no_working_folder_left();
  }
  EXPECT_EQ(service_->log_text().find("HTTP/1.1\" 403"), std::string::npos);
}

// The embeds block in a pool of their own, so the workers that take requests stay free. The health
// route is the probe: it must answer while the signing service says nothing.
TEST_F(EmbedRoute, StalledServicesHoldNoWorker) {
  fake_.fail(FakeCall::Sign, Fault::stall());
  // More embeds than the service has workers, each waiting for its signature or, beyond the
  // embed pool's workers, for a place; their clients wait too (one that hangs up stops its embed).
  constexpr std::size_t kStalled = 6;
  constexpr std::size_t kEmbedWorkers = 4;
  std::vector<std::unique_ptr<pryv_test::OpenRequest>> waiting;
  for (std::size_t i = 0; i < kStalled; ++i) {
    const auto asset = dir_ / ("photo" + std::to_string(i) + ".png");
    c2pa::test::write_file(asset, c2pa::test::tiny_png());
    waiting.push_back(
        std::make_unique<pryv_test::OpenRequest>(service_->port(), embed_request(asset, "file")));
  }
  ASSERT_TRUE(pryv_test::eventually([&] { return fake_.count(FakeCall::Sign) >= kEmbedWorkers; }));
  // The wait above ends at four or more; this makes it exactly four, so the pool has let no
  // further embed through to the signing service.
  ASSERT_EQ(fake_.count(FakeCall::Sign), kEmbedWorkers);

  // Asked on another thread, so that a service that hangs costs the test a limited wait and not a
  // block without end.
  std::promise<int> answered;
  auto status = answered.get_future();
  std::thread asker([&] {
    try {
      answered.set_value(pryv_test::get(service_->port(), "/api/health").status);
    } catch (const std::exception&) {
      // Zero stands for a request that failed, so that the promise is kept in that case too and
      // the wait below ends at once.
      answered.set_value(0);
    }
  });
  const bool in_time = status.wait_for(pryv_test::kHangGuard) == std::future_status::ready;
  service_.reset();  // ends the waiting requests, and a health request still waiting
  // Joined after the service has been ended, since a health request without an answer would keep
  // the thread waiting. The result is asserted only then, when no thread is left running.
  asker.join();
  ASSERT_TRUE(in_time);
  EXPECT_EQ(status.get(), 200);
}

// Without the fixture, which would write the settings. The service must start all the same and
// keep the reason for the embeds, where the user gets to see it.
TEST(EmbedRouteSettings, SettingsThatCannotBeReadFailEveryEmbedWithTheReason) {
  pryv_test::TempDir dir;
  const auto missing = dir / "services.json";
  ServiceProcess service({.env = {{"PRYV_SERVICES", missing.string()}}});
  const auto asset = dir / "photo.png";
  c2pa::test::write_file(asset, c2pa::test::tiny_png());
  auto r = pryv_test::send(service.port(), embed_request(asset, "file"));
  EXPECT_EQ(r.status, 403);
  EXPECT_EQ(nlohmann::json::parse(r.body).at("error"),
            "bad parameter: PRYV_SERVICES: cannot read " + missing.string());
}

// The signed copy replaces the asset only where its owner could write it, and keeps the asset's
// owner and permission bits.
TEST(EmbedRoutePermissions, AnAssetTheServiceMayNotWriteIsRefusedAndASignedOneKeepsOwnerAndMode) {
  if (::geteuid() != 0) GTEST_SKIP() << "running the service as another user needs root";
  constexpr uid_t kUser = 40123;  // no account of the machine's: a plain, unprivileged id
  struct Case {
    const char* name;
    // The user the service runs as, apart from the owner of the asset, so that the table can set
    // the two against each other.
    std::optional<uid_t> service_user;  // none: the service runs as the test does
    uid_t owner;
    mode_t mode;
    int status;
  };
  // In the first row the folder would allow the rename, which asks nothing of the file it
  // replaces, so the refusal has to come from a look at the asset's own permissions. In the last
  // row root may write, and the new file would belong to root if the owner were not carried over.
  const Case kCases[] = {
      {"root's 0644 asset in the user's writable folder", kUser, 0, 0644, 403},
      {"the user's own 0640 asset", kUser, kUser, 0640, 200},
      {"the user's 0600 asset, signed by root", std::nullopt, kUser, 0600, 200},
  };
  pryv_test::FakeRemoteServices fake;
  pryv_test::TempDir config;
  pryv_test::TempDir dir;
  fake.write_settings(config / "services.json", kClientId);
  // The user reads the settings and the CA they name, and works in a folder of the test's.
  for (const auto& readable : {config.path(), fake.ca_file().parent_path(), dir.path()}) {
    std::filesystem::permissions(readable, std::filesystem::perms::all);
  }
  std::filesystem::permissions(config / "services.json", std::filesystem::perms::all);
  std::filesystem::permissions(fake.ca_file(), std::filesystem::perms::all);

  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    // A process for each case, because the user it runs as is fixed when it starts.
    ServiceProcess service(
        {.env = {{"PRYV_SERVICES", (config / "services.json").string()}}, .user = c.service_user});
    // The first eight characters of the name: "root's 0" for the first case, and "the user" for
    // both others. They share a file name, so the asset has to be removed at the end of each
    // round.
    const auto asset = dir / (std::string(c.name).substr(0, 8) + ".png");
    const Bytes before = c2pa::test::tiny_png();
    c2pa::test::write_file(asset, before);
    ASSERT_EQ(::chown(asset.c_str(), c.owner, c.owner), 0);
    ASSERT_EQ(::chmod(asset.c_str(), c.mode), 0);

    auto r = pryv_test::send(service.port(), embed_request(asset, "file"));
    EXPECT_EQ(r.status, c.status) << r.body;
    // Looked up by name after the embed, so for a signed asset these are the owner and mode of the
    // new file that took the name.
    struct stat after {};
    ASSERT_EQ(::stat(asset.c_str(), &after), 0);
    EXPECT_EQ(after.st_uid, c.owner);
    EXPECT_EQ(after.st_gid, c.owner);
    // The mask takes off the file type and keeps the permission bits with the set-id and sticky
    // bits.
    EXPECT_EQ(after.st_mode & 07777, c.mode);
    if (c.status == 200) {
      EXPECT_TRUE(c2pa::load_pryv_store_from_file(asset).has_value());
    } else {
      EXPECT_EQ(nlohmann::json::parse(r.body).at("error"), "Permission denied (os error 13)");
      EXPECT_EQ(read_file(asset), before);
    }
    // The asset alone is left, for the refused embed as well: no working folder or lock stays
    // beside it.
    EXPECT_EQ(pryv_test::files_in(dir.path()).size(), 1u);
    std::filesystem::remove(asset);
  }
}

}  // namespace
