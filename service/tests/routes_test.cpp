// The two C2PA routes against an in-process server with a fake backend behind the seams.
#include <gtest/gtest.h>

#include <atomic>
#include <mutex>
#include <thread>

#include "pryv_service/http_server.hpp"
#include "quelt_c2pa/ingredient_hooks.hpp"
#include "support/http_client.hpp"
#include "support/temp_dir.hpp"

namespace pryv_helper {
namespace {

using pryv_test::HttpRequest;
using pryv_test::url_encode;

class FakeBackend final : public Backend {
 public:
  std::function<c2pa::Result<c2pa::Ingredient>(const std::filesystem::path&)> describe =
      [](const std::filesystem::path&) -> c2pa::Result<c2pa::Ingredient> {
    return c2pa::Ingredient("t", "f", "i");
  };
  EmbedResult embed_result = std::optional<std::string>();

  struct EmbedCall {
    std::string claim_generator, source, destination, authorization;
    std::uint8_t flags;
  };
  std::mutex mutex;
  std::vector<EmbedCall> embed_calls;
  std::atomic<int> describe_calls{0};
  std::optional<bool> last_thumbnail_hook;

  c2pa::Result<c2pa::Ingredient> ingredient_from_file(const std::filesystem::path& path,
                                                      c2pa::IngredientHooks& hooks) override {
    ++describe_calls;
    {
      std::lock_guard lock(mutex);
      last_thumbnail_hook = dynamic_cast<quelt_c2pa::IngredientFlags&>(hooks).thumbnail();
    }
    return describe(path);
  }

  void embed_signed_manifest(quelt_c2pa::ManifestJson manifest, std::string source,
                             std::string destination, std::string authorization,
                             std::uint8_t flags, EmbedCompletion done) override {
    {
      std::lock_guard lock(mutex);
      embed_calls.push_back({manifest.claim_generator, source, destination, authorization, flags});
    }
    // Complete from another thread, as the real flow may.
    std::thread([done = std::move(done), r = embed_result] { done(r); }).detach();
  }
};

class RoutesTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ServerSettings settings;
    settings.port = 0;
    server_ = std::make_unique<HttpServer>(backend_, settings);
    ASSERT_TRUE(server_->bind().has_value());
    thread_ = std::thread([this] { server_->run(); });
    pryv_test::write_bytes(asset_, "asset bytes");
  }
  void TearDown() override {
    server_->stop();
    thread_.join();
    server_.reset();
  }

  pryv_test::HttpResponse describe(const std::string& query) {
    return pryv_test::get(server_->port(), "/working_asset/v2?" + query);
  }
  pryv_test::HttpResponse embed(const std::string& query, std::optional<std::string> authorization,
                                std::string body) {
    HttpRequest request{.method = "PUT", .target = "/working_store_embed/v2?" + query};
    if (authorization) request.headers.emplace_back("Authorization", *authorization);
    request.body = std::move(body);
    return pryv_test::send(server_->port(), request);
  }

  FakeBackend backend_;
  std::unique_ptr<HttpServer> server_;
  std::thread thread_;
  pryv_test::TempDir dir_;
  std::filesystem::path asset_ = dir_ / "asset.jpg";
};

constexpr std::string_view kBody = R"({"claim_generator":"App/1.0","ingredients":[],"assertions":[]})";

TEST_F(RoutesTest, DescribeAnswersTheMinimalIngredient) {
  auto out = dir_ / "out";
  auto r = describe("path=" + url_encode(asset_.string()) + "&output_path=" + url_encode(out.string()));
  EXPECT_EQ(r.status, 200);
  EXPECT_EQ(r.header("content-type"), "application/json");
  EXPECT_EQ(r.body, R"({"title":"t","format":"f","instance_id":"i","thumbnail":null,"is_parent":false})");
  EXPECT_TRUE(pryv_test::files_in(out).empty());
}

TEST_F(RoutesTest, DescribeWritesThumbnailAndStoreUnderFreshNamesInNewFolders) {
  backend_.describe = [](const std::filesystem::path&) -> c2pa::Result<c2pa::Ingredient> {
    c2pa::Ingredient ingredient("t", "image/jpeg", "i");
    ingredient.set_thumbnail("image/jpeg", {1, 2, 3});
    ingredient.set_manifest_data({4, 5});
    ingredient.set_is_parent();
    return ingredient;
  };
  auto out = dir_ / "a" / "b" / "out";
  std::string query = "path=" + url_encode(asset_.string()) + "&thumbnails=false&output_path=" +
                      url_encode(out.string());
  auto first = describe(query);
  auto second = describe(query);
  ASSERT_EQ(first.status, 200) << first.body;
  EXPECT_EQ(backend_.last_thumbnail_hook, false);
  auto files = pryv_test::files_in(out);
  ASSERT_EQ(files.size(), 4u);
  int jpg = 0, c2pa_files = 0;
  for (const auto& f : files) {
    EXPECT_EQ(f.stem().string().size(), 22u);
    // Each written file belongs to exactly one answer.
    EXPECT_NE(first.body.find(f.string()) != std::string::npos,
              second.body.find(f.string()) != std::string::npos);
    if (f.extension() == ".jpg") {
      ++jpg;
      EXPECT_EQ(pryv_test::read_text(f), "\x01\x02\x03");
    } else if (f.extension() == ".c2pa") {
      ++c2pa_files;
      EXPECT_EQ(pryv_test::read_text(f), "\x04\x05");
    }
  }
  EXPECT_EQ(jpg, 2);
  EXPECT_EQ(c2pa_files, 2);
  EXPECT_NE(first.body.find(R"("thumbnail":{"format":"image/jpeg","path":")"), std::string::npos);
  EXPECT_NE(first.body.find(R"("is_parent":true,"manifest_path":")"), std::string::npos);
}

TEST_F(RoutesTest, DescribeFailures) {
  auto missing = describe("path=" + url_encode((dir_ / "nope.jpg").string()));
  EXPECT_EQ(missing.status, 403);
  EXPECT_EQ(missing.body,
            R"J({"error":"No such file or directory (os error 2)","code":"NotFound","context":"reading working asset"})J");
  EXPECT_EQ(backend_.describe_calls, 0);

  backend_.describe = [](const std::filesystem::path&) -> c2pa::Result<c2pa::Ingredient> {
    return c2pa::fail(c2pa::Error::Kind::ClaimDecoding);
  };
  auto failed = describe("path=" + url_encode(asset_.string()) + "&output_path=" + url_encode(dir_.path().string()));
  EXPECT_EQ(failed.status, 403);
  EXPECT_EQ(failed.body,
            R"({"error":"claim could not be converted from CBOR","context":"reading working asset"})");

  backend_.describe = [](const std::filesystem::path&) -> c2pa::Result<c2pa::Ingredient> {
    throw std::runtime_error("job died");
  };
  auto canceled = describe("path=" + url_encode(asset_.string()) + "&output_path=" + url_encode(dir_.path().string()));
  EXPECT_EQ(canceled.status, 403);
  EXPECT_EQ(canceled.body, R"({"error":"canceled","context":"reading working asset"})");
}

TEST_F(RoutesTest, EmbedChecksTheHeaderBeforeTheBody) {
  struct Case {
    const char* name;
    std::optional<std::string> authorization;
    std::string body;
    int status;
    std::string_view response;
  };
  const Case cases[] = {
      {"no header", std::nullopt, std::string(kBody), 401, R"({"error":"Authorization header missing"})"},
      {"non-ASCII header", "Bearer \xC3\xA9", std::string(kBody), 401, R"({"error":"Authorization header missing"})"},
      {"no header and bad body", std::nullopt, "nonsense", 401, R"({"error":"Authorization header missing"})"},
  };
  for (const auto& c : cases) {
    auto r = embed("path=" + url_encode(asset_.string()), c.authorization, c.body);
    EXPECT_EQ(r.status, c.status) << c.name;
    EXPECT_EQ(r.body, c.response) << c.name;
  }
  auto bad = embed("path=x", "Bearer t", "{}");
  EXPECT_EQ(bad.status, 400);
  EXPECT_NE(bad.body.find(R"("context":"Invalid working store")"), std::string::npos) << bad.body;
  EXPECT_TRUE(backend_.embed_calls.empty());
}

TEST_F(RoutesTest, EmbedHandsTheFlowFlagsAndTheMarkedGenerator) {
  struct Case {
    std::string dest;
    std::uint8_t flags;
  };
  const Case cases[] = {{"", 0x01}, {"&dest=file", 0x01}, {"&dest=cloud", 0x80}, {"&dest=both", 0x81}};
  backend_.embed_result = std::optional<std::string>("https://manifests/x");
  for (const auto& c : cases) {
    auto r = embed("path=" + url_encode(asset_.string()) + c.dest, "Bearer secret-token", std::string(kBody));
    EXPECT_EQ(r.status, 200);
    EXPECT_EQ(r.body, R"({"asset":")" + asset_.string() + R"(","url":"https://manifests/x"})");
  }
  ASSERT_EQ(backend_.embed_calls.size(), std::size(cases));
  for (std::size_t i = 0; i < std::size(cases); ++i) {
    const auto& call = backend_.embed_calls[i];
    EXPECT_EQ(call.flags, cases[i].flags);
    EXPECT_EQ(call.claim_generator, "App/1.0 pryv-helper/0.5.3");
    EXPECT_EQ(call.source, asset_.string());
    EXPECT_EQ(call.destination, asset_.string());
    EXPECT_EQ(call.authorization, "Bearer secret-token");
  }
}

TEST_F(RoutesTest, EmbedFailureIsForbiddenWithItsContext) {
  backend_.embed_result = c2pa::fail(c2pa::Error::other("error sending request: dns error: x"));
  auto r = embed("path=a.jpg", "Bearer t", std::string(kBody));
  EXPECT_EQ(r.status, 403);
  EXPECT_EQ(r.body,
            R"({"error":"error sending request: dns error: x","code":"Offline","context":"embedding manifest"})");
}

TEST_F(RoutesTest, ManyConcurrentDescribesAllAnswer) {
  backend_.describe = [](const std::filesystem::path&) -> c2pa::Result<c2pa::Ingredient> {
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    return c2pa::Ingredient("t", "f", "i");
  };
  std::string query = "path=" + url_encode(asset_.string()) + "&output_path=" + url_encode(dir_.path().string());
  std::atomic<int> ok{0};
  std::vector<std::thread> clients;
  for (int c = 0; c < 20; ++c) {
    clients.emplace_back([&] {
      for (int i = 0; i < 10; ++i) {
        if (describe(query).status == 200) ++ok;
      }
    });
  }
  // The workers stay free while the describe jobs run on the blocking pool.
  for (int i = 0; i < 5; ++i) {
    auto health = pryv_test::get(server_->port(), "/api/health");
    EXPECT_EQ(health.status, 200);
  }
  for (auto& t : clients) t.join();
  EXPECT_EQ(ok, 200);
}

}  // namespace
}  // namespace pryv_helper
