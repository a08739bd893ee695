// The embed route of the running binary against the fake signing and manifest services.
#include <gtest/gtest.h>

#include <algorithm>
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
#include "fakes/remote_services.hpp"
#include "support/command.hpp"
#include "support/http_client.hpp"
#include "support/service_process.hpp"
#include "support/temp_dir.hpp"

namespace {

using c2pa::test::read_file;
using pryv_test::Bytes;
using pryv_test::FakeCall;
using pryv_test::Fault;
using pryv_test::ServiceProcess;

const std::string kToken = pryv_test::bearer_token(R"({"as":"kvt-na1","sub":"u-5e2"})");
constexpr std::string_view kClientId = "e2e-client-51c0";
const std::string kDefinition =
    R"({"claim_generator":"Quelt Tessivane 26.1","ingredients":[],)"
    R"("assertions":[{"label":"c2pa.actions","data":{"actions":[{"action":"c2pa.edited"}]}}]})";

struct AssetKind {
  const char* name;
  Bytes (*make)();
};
const AssetKind kAssets[] = {{"photo.jpg", c2pa::test::tiny_jpeg},
                             {"photo.png", c2pa::test::tiny_png},
                             {"photo.tif", c2pa::test::tiny_tiff},
                             {"movie.mp4", c2pa::test::tiny_movie}};

std::optional<std::string> xmp_provenance(const std::filesystem::path& asset) {
  auto file = c2pa::FileStream::open(asset);
  if (!file) return std::nullopt;
  return c2pa::embedded_xmp::read_xmp_provenance(*file, asset.extension().string().substr(1))
      .provenance;
}

// A store validated against an asset as the describe route validates it: its active label,
// every status code the log took, and the failures among them.
struct Validation {
  std::string label;
  std::vector<std::string> codes;
  std::vector<c2pa::ValidationStatus> failures;
};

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

// The fake services, the binary pointed at them through PRYV_SERVICES, and a temporary folder of
// the binary's own; no working folder may outlive a request, there or beside the assets.
class EmbedRoute : public ::testing::Test {
 protected:
  void SetUp() override {
    fake_.write_settings(config_ / "services.json", kClientId);
    service_ = std::make_unique<ServiceProcess>(
        ServiceProcess::Options{.env = {{"PRYV_SERVICES", (config_ / "services.json").string()},
                                        {"TMPDIR", temp_.path().string()}}});
  }

  void expect_no_working_folder_left() {
    EXPECT_EQ(pryv_test::files_in(temp_.path()), std::vector<std::filesystem::path>{});
    // Nor beside any asset: the working folders and the copies staged there.
    for (const auto& entry : std::filesystem::recursive_directory_iterator(dir_.path())) {
      const std::string name = entry.path().filename().string();
      EXPECT_FALSE(name.starts_with(".tmp") || name.starts_with("c2pa_temp")) << entry.path();
    }
  }

  pryv_test::HttpResponse embed(const std::filesystem::path& asset,
                                const std::optional<std::string>& dest,
                                const std::string& authorization = kToken) {
    return pryv_test::send(service_->port(), embed_request(asset, dest, authorization));
  }

  pryv_test::FakeRemoteServices fake_;
  pryv_test::TempDir config_;
  pryv_test::TempDir temp_;
  pryv_test::TempDir dir_;
  std::unique_ptr<ServiceProcess> service_;
};

TEST_F(EmbedRoute, EveryPlacementEmbedsASignedManifestThatValidates) {
  struct Case {
    std::optional<std::string> dest;
    bool embedded;
    bool cloud;
  };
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
      const auto before = fake_.requests().size();

      auto r = embed(asset, c.dest);
      ASSERT_EQ(r.status, 200) << r.body;
      EXPECT_EQ(r.header("content-type"), "application/json");
      const auto body = nlohmann::json::parse(r.body);
      EXPECT_EQ(body.at("asset"), asset.string());
      EXPECT_EQ(body.contains("url"), c.cloud) << r.body;
      EXPECT_EQ(fake_.requests().size() - before, c.cloud ? 4u : 2u);
      EXPECT_FALSE(std::filesystem::exists(c2pa::sidecar_path(asset)));

      auto embedded = c2pa::load_pryv_store_from_file(asset);
      ASSERT_EQ(embedded.has_value(), c.embedded);
      std::optional<Bytes> published;
      if (c.cloud) {
        const std::string url = body.at("url");
        published = fake_.published(url);
        ASSERT_TRUE(published) << url;
        if (embedded) {
          EXPECT_EQ(*embedded, *published);
        }
        EXPECT_EQ(xmp_provenance(asset), url);
      }

      // An independent reader finds the same link in the asset's own XMP.
      const auto link = xmp_provenance(asset);
      ASSERT_TRUE(link.has_value());
      EXPECT_EQ(pryv_test::command_output("exiftool -q -s3 -XMP-dcterms:Provenance " +
                                          pryv_test::shell_quoted(asset.string())),
                *link + "\n");

      // The store the asset's reader finds (in it, or at its public URL) holds for it.
      const Validation validation = validate(embedded ? *embedded : *published, asset);
      EXPECT_TRUE(has(validation.codes, c2pa::status_codes::kClaimSignatureValidated));
      // Movies are bound by a BMFF hash, which reports with the data-hash codes too.
      EXPECT_TRUE(has(validation.codes, c2pa::status_codes::kAssertionDataHashMatch));
      EXPECT_EQ(validation.failures, std::vector<c2pa::ValidationStatus>{});
      if (c.cloud) {
        EXPECT_TRUE(validation.label.starts_with("quelt:urn:uuid:")) << validation.label;
        std::string segment = validation.label;
        std::ranges::replace(segment, ':', '-');
        EXPECT_EQ(body.at("url"), fake_.base_url() + "/manifests/" + segment);
      } else {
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
      EXPECT_FALSE(ingredient.contains("validation_status")) << described.body;
      expect_no_working_folder_left();
    }
  }
}

TEST_F(EmbedRoute, EveryFailingServiceCallLeavesTheAssetAsItWas) {
  const std::string base = fake_.base_url();
  const std::string forbidden =
      "unexpected HTTP response status 403 Forbidden from remote signing service with message: "
      "expired";
  const std::string box = std::to_string(fake_.box_size());
  const std::string too_long = "COSE Signature too big for JUMBF box";
  const std::string too_short =
      "the signing service returned a signature of " + std::to_string(fake_.box_size() - 1) +
      " bytes, shorter than the box size of " + box + " bytes it announced";
  const std::string invalid = "the signing service returned an invalid signature";
  const std::string over_a_mebibyte =
      R"({"box_size":10240,"note":")" + std::string(1024 * 1024, 'n') + R"("})";
  struct Case {
    const char* name;
    std::string dest;
    FakeCall call;
    Fault fault;
    std::string error;
    bool prefix = false;
  };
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
      const auto asset = dir_ / (std::to_string(++n) + "-" + kind.name);
      c2pa::test::write_file(asset, kind.make());
      const Bytes original = read_file(asset);
      fake_.fail(c.call, c.fault);

      auto r = embed(asset, c.dest);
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
      EXPECT_EQ(r.body.find(kClientId), std::string::npos) << r.body;
      EXPECT_EQ(read_file(asset), original);
      EXPECT_FALSE(std::filesystem::exists(c2pa::sidecar_path(asset)));
      expect_no_working_folder_left();
    }
  }
  EXPECT_TRUE(service_->wait_for_log("WARN::" + forbidden + "\n"));
  EXPECT_EQ(service_->log_text().find(kToken.substr(7)), std::string::npos);
}

// A gateway's or proxy's error page may echo the request it refused, credentials and all: they
// reach neither a log line nor the answer, and the asset stays as it was.
TEST_F(EmbedRoute, CredentialsEchoedByAServiceReachNoLogLineNorAnswer) {
  const std::string box = std::to_string(fake_.box_size());
  struct Case {
    const char* name;
    std::string dest;
    FakeCall call;
    int status;
    std::string error;  // the answer's text starts so
  };
  const std::string kSigner = " from remote signing service with message: ";
  const Case kCases[] = {
      {"box size", "file", FakeCall::BoxSize, 400,
       "unexpected HTTP response status 400 Bad Request" + kSigner +
           "GET /signature/box_size/v1 HTTP/1.1\n"},
      {"box size in the cloud", "cloud", FakeCall::BoxSize, 403,
       "unexpected HTTP response status 403 Forbidden" + kSigner +
           "GET /signature/box_size/v1 HTTP/1.1\n"},
      {"signing", "file", FakeCall::Sign, 400,
       "unexpected HTTP response status 400 Bad Request" + kSigner +
           "POST /manifest/sign/v2?box_size=" + box + " HTTP/1.1\n"},
      {"signing for both", "both", FakeCall::Sign, 502,
       "unexpected HTTP response status 502 Bad Gateway" + kSigner +
           "POST /manifest/sign/v2?box_size=" + box + " HTTP/1.1\n"},
      {"upload", "cloud", FakeCall::Upload, 500,
       "bad parameter: Manifest server error 500 Internal Server Error"},
      {"upload for both", "both", FakeCall::Upload, 403,
       "bad parameter: Manifest server error 403 Forbidden"},
  };
  int n = 0;
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    const auto asset = dir_ / (std::to_string(++n) + "-photo.jpg");
    c2pa::test::write_file(asset, c2pa::test::tiny_jpeg());
    const Bytes original = read_file(asset);
    fake_.fail(c.call, Fault::echo(c.status));
    auto r = embed(asset, c.dest);
    fake_.heal();
    EXPECT_EQ(r.status, 403);
    const std::string error = nlohmann::json::parse(r.body).at("error");
    EXPECT_TRUE(error.starts_with(c.error)) << error;
    if (c.call != FakeCall::Upload) {
      EXPECT_NE(error.find("Authorization: Bearer <redacted>\n"), std::string::npos) << error;
      EXPECT_NE(error.find("x-api-key: <redacted>\n"), std::string::npos) << error;
    }
    EXPECT_EQ(r.body.find(kToken.substr(7)), std::string::npos) << r.body;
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
       }) {
    EXPECT_TRUE(service_->wait_for_log(line)) << line << "\n" << service_->log_text();
  }
  const std::string log = service_->log_text();
  EXPECT_NE(log.find(R"("x-echo-authorization": "Bearer <redacted>")"), std::string::npos) << log;
  EXPECT_EQ(log.find(kToken.substr(7)), std::string::npos) << log;
  EXPECT_EQ(log.find(kClientId), std::string::npos) << log;
}

TEST_F(EmbedRoute, AChangeMadeWhileTheStoreIsSignedIsKept) {
  const std::string changed = "the asset changed during the embed";
  // As the user's own tools would save the asset meanwhile.
  struct Change {
    const char* name;
    void (*apply)(const std::filesystem::path& asset);
  };
  const Change kChanges[] = {
      {"grown in place",
       [](const std::filesystem::path& asset) {
         std::ofstream(asset, std::ios::binary | std::ios::app).put('\0');
       }},
      {"one byte changed in place, same length",
       [](const std::filesystem::path& asset) {
         std::fstream file(asset, std::ios::binary | std::ios::in | std::ios::out);
         file.seekg(-1, std::ios::end);
         const char last = static_cast<char>(file.get());
         file.seekp(-1, std::ios::end);
         file.put(static_cast<char>(~last));
       }},
      {"replaced by another file",
       [](const std::filesystem::path& asset) {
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
        const auto folder = dir_ / std::to_string(++n);
        std::filesystem::create_directory(folder);
        const auto asset = folder / kind.name;
        c2pa::test::write_file(asset, kind.make());
        Bytes edited;
        fake_.before_answer(FakeCall::Sign, [&] {
          change.apply(asset);
          edited = read_file(asset);
        });

        auto r = embed(asset, dest);
        fake_.heal();
        EXPECT_EQ(r.status, 403) << r.body;
        EXPECT_EQ(nlohmann::json::parse(r.body).at("error"), changed);
        EXPECT_EQ(read_file(asset), edited);
        EXPECT_EQ(pryv_test::files_in(folder), std::vector<std::filesystem::path>{asset});
        expect_no_working_folder_left();
      }
    }
  }
}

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
      std::filesystem::create_symlink(std::filesystem::path("photos") / kind.name, inner);
      std::filesystem::create_symlink(inner, link);

      auto r = embed(link, dest);
      ASSERT_EQ(r.status, 200) << r.body;
      EXPECT_EQ(std::filesystem::read_symlink(link), inner);
      EXPECT_EQ(std::filesystem::read_symlink(inner), std::filesystem::path("photos") / kind.name);

      const auto body = nlohmann::json::parse(r.body);
      auto embedded = c2pa::load_pryv_store_from_file(asset);
      ASSERT_EQ(embedded.has_value(), dest != "cloud");
      const Bytes store = embedded ? *embedded : fake_.published(body.at("url")).value_or(Bytes{});
      const Validation validation = validate(store, asset);
      EXPECT_TRUE(has(validation.codes, c2pa::status_codes::kClaimSignatureValidated));
      EXPECT_EQ(validation.failures, std::vector<c2pa::ValidationStatus>{});
      EXPECT_EQ(pryv_test::files_in(folder / "photos"), std::vector<std::filesystem::path>{asset});
      expect_no_working_folder_left();
    }
  }
}

TEST_F(EmbedRoute, TokensOfNoKnownDeploymentReachNoService) {
  struct Case {
    std::string authorization;
    std::string error;
  };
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
    EXPECT_EQ(r.body, R"({"error":")" + c.error + R"(","context":"embedding manifest"})");
  }
  EXPECT_TRUE(fake_.requests().empty());
  EXPECT_EQ(read_file(asset), original);
}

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
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  while (fake_.count(FakeCall::Sign) < kEmbedWorkers &&
         std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  ASSERT_EQ(fake_.count(FakeCall::Sign), kEmbedWorkers);

  std::promise<int> answered;
  auto status = answered.get_future();
  std::thread asker([&] {
    try {
      answered.set_value(pryv_test::get(service_->port(), "/api/health").status);
    } catch (const std::exception&) {
      answered.set_value(0);
    }
  });
  const bool in_time = status.wait_for(std::chrono::seconds(10)) == std::future_status::ready;
  service_.reset();  // ends the waiting requests, and a health request still waiting
  asker.join();
  ASSERT_TRUE(in_time);
  EXPECT_EQ(status.get(), 200);
}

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

}  // namespace
