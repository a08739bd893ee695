// The two C2PA routes against an in-process server with a fake backend behind the seams.
#include <fmt/format.h>
#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <future>
#include <mutex>
#include <new>
#include <thread>

#include "c2pa/json.hpp"
#include "c2pa/utils/work_stop.hpp"
#include "pryv_service/http_server.hpp"
#include "quelt_c2pa/ingredient_hooks.hpp"
#include "support/http_client.hpp"
#include "support/log_capture.hpp"
#include "support/temp_dir.hpp"
#include "support/wait.hpp"

namespace pryv_helper {
namespace {

using pryv_test::captured_log;
using pryv_test::eventually;
using pryv_test::HttpRequest;
using pryv_test::url_encode;

// Stands in for the signing and reading code behind the service. Tests steer it by replacing the
// function fields and `embed_result`, and afterwards read the recorded calls. The function fields
// have no lock around them, so the tests set them while no request is in flight.
class FakeBackend final : public Backend {
 public:
  // Runs on whichever server thread handles the describe. It may block to hold that thread, or
  // throw to act as a failed job.
  std::function<c2pa::Result<c2pa::Ingredient>(const std::filesystem::path&)> describe =
      [](const std::filesystem::path&) -> c2pa::Result<c2pa::Ingredient> {
    return c2pa::Ingredient("t", "f", "i");
  };
  // An empty optional is a success without a manifest URL, and the answer then has just `asset`. A
  // string in it adds `url`, and an error turns the answer into a 403.
  EmbedResult embed_result = std::optional<std::string>();
  // When set, it runs on the completing thread and gives the result instead of `embed_result`.
  std::function<EmbedResult(std::stop_token)> embed_run;
  // When set, it runs on the embed's own thread before anything else.
  std::function<void()> before_embed;

  // What one embed was handed. Of the manifest, only the claim generator is kept.
  struct EmbedCall {
    std::string claim_generator, source, destination, authorization;
    std::uint8_t flags;
  };
  // Guards `embed_calls` and `last_thumbnail_hook`, which server threads write while the test's
  // thread may be polling.
  std::mutex mutex;
  std::vector<EmbedCall> embed_calls;
  // Counts calls that have begun, not ended, so a test can wait for a job that is still held
  // inside `describe`.
  std::atomic<int> describe_calls{0};
  // Empty until the first describe, so a test comparing it with `false` also proves that the hook
  // was reached.
  std::optional<bool> last_thumbnail_hook;

  c2pa::Result<c2pa::Ingredient> ingredient_from_file(const std::filesystem::path& path,
                                                      c2pa::IngredientHooks& hooks) override {
    ++describe_calls;
    {
      // The lock ends with this block, before `describe` runs. Held any longer, one blocked or
      // sleeping describe would hold up every other describe and `embed_called()`.
      std::lock_guard lock(mutex);
      // The cast to a reference throws `std::bad_cast` if the service passes hooks of another
      // type, so a wrong type cannot pass unnoticed as a missing flag.
      last_thumbnail_hook = dynamic_cast<quelt_c2pa::IngredientFlags&>(hooks).thumbnail();
    }
    return describe(path);
  }

  void embed_signed_manifest(quelt_c2pa::ManifestJson manifest, std::string source,
                             std::string destination, std::string authorization, std::uint8_t flags,
                             std::stop_token stop, EmbedCompletion done) override {
    // Comes before the call is recorded: when it throws, `embed_calls` stays as it was and `done`
    // is never called, so the caller has to answer from the exception alone.
    if (before_embed) before_embed();
    {
      std::lock_guard lock(mutex);
      embed_calls.push_back({manifest.claim_generator, source, destination, authorization, flags});
    }
    // Complete from another thread, as the real flow may.
    std::thread([done = std::move(done), r = embed_result, run = embed_run, stop] {
      // Works on copies of `embed_run` and `embed_result` taken when the embed was called. The
      // thread is detached and does not touch the backend object, so a test may change
      // `embed_result` for its next request. Whatever `embed_run` captures by reference must still
      // outlive this call.
      done(run ? run(stop) : r);
    }).detach();
  }
};

// Gives each test a running server on a port of its own, a temporary folder and one existing
// asset. Tests that need other settings call `stop()` and then `start()` again, which leaves a
// running server for `TearDown` to stop.
class RoutesTest : public ::testing::Test {
 protected:
  void SetUp() override {
    start({});
    pryv_test::write_bytes(asset_, "asset bytes");
  }
  void TearDown() override { stop(); }

  void start(ServerSettings settings) {
    // Port 0 lets the system choose a free port; requests must therefore ask `server_->port()`,
    // which is settled once `bind()` has succeeded.
    settings.port = 0;
    server_ = std::make_unique<HttpServer>(backend_, settings);
    ASSERT_TRUE(server_->bind().has_value());
    thread_ = std::thread([this] { server_->run(); });
  }
  void stop() {
    // The order matters: `run()` has to return before the join can finish, and the server may be
    // destroyed only after the thread has left it.
    server_->stop();
    thread_.join();
    server_.reset();
  }

  pryv_test::HttpResponse describe(const std::string& query) {
    return pryv_test::get(server_->port(), "/working_asset/v2?" + query);
  }
  // Without a value for `authorization` no such header is sent at all, which differs from sending
  // an empty one.
  pryv_test::HttpResponse embed(const std::string& query, std::optional<std::string> authorization,
                                std::string body) {
    HttpRequest request{.method = "PUT", .target = "/working_store_embed/v2?" + query};
    if (authorization) request.headers.emplace_back("Authorization", *authorization);
    request.body = std::move(body);
    return pryv_test::send(server_->port(), request);
  }

  // The server's line for a request whose client has gone.
  static std::string gone_line(const std::string& request_line) {
    // The request line here is method and target only. The closing quote right after the target
    // sets this line apart from the access log's, where ` HTTP/1.1` follows.
    return "the client of \"" + request_line + "\" has gone";
  }
  static bool logged(const std::string& needle) {
    // Polls, because the server logs from its own threads and a client that has hung up gets no
    // answer to wait for.
    return eventually([&] { return captured_log()->text().find(needle) != std::string::npos; });
  }
  bool embed_called() {
    // True as soon as an embed has been recorded. The embed may still be running then, which is
    // how tests catch one in progress.
    return eventually([&] {
      std::lock_guard lock(backend_.mutex);
      return !backend_.embed_calls.empty();
    });
  }

  // Declared before the server, which works on this very object, so that it is destroyed after it.
  // In the same way `asset_` must follow `dir_`, from which its initializer takes the folder.
  FakeBackend backend_;
  std::unique_ptr<HttpServer> server_;
  std::thread thread_;
  pryv_test::TempDir dir_;
  std::filesystem::path asset_ = dir_ / "asset.jpg";
};

// A valid working store of 62 bytes. The expected columns of the bad-body cases depend on this
// length, so a change here moves them.
constexpr std::string_view kBody =
    R"({"claim_generator":"App/1.0","ingredients":[],"assertions":[]})";
// The answers of a request stopped because its client has gone.
constexpr std::string_view kDescribeCanceled =
    R"({"error":"canceled","context":"reading working asset"})";
// The access log shows the length of the answer, so tests find these two by size: 51 bytes for
// this one, 54 for the describe's.
constexpr std::string_view kEmbedCanceled =
    R"({"error":"canceled","context":"embedding manifest"})";

TEST_F(RoutesTest, DescribeAnswersTheMinimalIngredient) {
  auto out = dir_ / "out";
  auto r =
      describe("path=" + url_encode(asset_.string()) + "&output_path=" + url_encode(out.string()));
  EXPECT_EQ(r.status, 200);
  EXPECT_EQ(r.header("content-type"), "application/json");
  EXPECT_EQ(r.body,
            R"({"title":"t","format":"f","instance_id":"i","thumbnail":null,"is_parent":false})");
  // An ingredient with neither thumbnail nor manifest data leaves no file behind.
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
  // None of these three folders exists yet; the first request has to make them all.
  auto out = dir_ / "a" / "b" / "out";
  std::string query = "path=" + url_encode(asset_.string()) +
                      "&thumbnails=false&output_path=" + url_encode(out.string());
  // The same query twice: fixed file names would make the second answer overwrite the files of the
  // first, leaving two files instead of four.
  auto first = describe(query);
  auto second = describe(query);
  ASSERT_EQ(first.status, 200) << first.body;
  // `thumbnails=false` in the query has to arrive at the backend as the hook's flag. The fake
  // hands over a thumbnail regardless, and it is written all the same.
  EXPECT_EQ(backend_.last_thumbnail_hook, false);
  auto files = pryv_test::files_in(out);
  ASSERT_EQ(files.size(), 4u);
  int jpg = 0, c2pa_files = 0;
  for (const auto& f : files) {
    // Only the length of the generated name is checked, since the name itself differs from run to
    // run.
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

TEST_F(RoutesTest, DescribeAnswersStatusListAndMetadata) {
  backend_.describe = [](const std::filesystem::path&) -> c2pa::Result<c2pa::Ingredient> {
    c2pa::Metadata metadata;
    metadata.date_time = "2024-05-01";
    // The value shows that JSON is parsed and written anew: the escaped `\/` comes back as a plain
    // `/`, and `a` comes before `b` because nlohmann's default object keeps its keys sorted.
    metadata.other["x"] = nlohmann::json::parse(R"({"b":[1],"a":"\/"})");
    c2pa::Ingredient ingredient("t", "f", "i");
    ingredient.set_metadata(std::move(metadata));
    ingredient.set_document_id("d");
    ingredient.set_provenance("p");
    ingredient.set_active_manifest("m");
    ingredient.set_hash("h");
    return ingredient;
  };
  // Calls the function above once on the test's own thread and adds a status to its ingredient.
  // Despite the name, the list then holds one entry; the first answer below covers the empty list,
  // for which no `validation_status` key is written.
  auto empty_list = [&] {
    auto ingredient = backend_.describe(asset_);
    ingredient->add_validation_status({"claimSignature.mismatch", "u", std::nullopt});
    return ingredient;
  }();
  auto r = describe("path=" + url_encode(asset_.string()) +
                    "&output_path=" + url_encode(dir_.path().string()));
  EXPECT_EQ(r.status, 200);
  EXPECT_EQ(r.body,
            R"({"title":"t","format":"f","document_id":"d","instance_id":"i","provenance":"p",)"
            R"("thumbnail":null,"is_parent":false,"active_manifest":"m",)"
            R"("metadata":{"dateTime":"2024-05-01","x":{"a":"/","b":[1]}},"hash":"h"})");
  backend_.describe = [empty_list](const std::filesystem::path&) { return empty_list; };
  r = describe("path=" + url_encode(asset_.string()) +
               "&output_path=" + url_encode(dir_.path().string()));
  // The status has no explanation, so the entry shows only `code` and `url`. The trailing
  // `"metadata"` in the needle pins the place of the list in the answer.
  EXPECT_NE(r.body.find(
                R"("validation_status":[{"code":"claimSignature.mismatch","url":"u"}],"metadata")"),
            std::string::npos)
      << r.body;
}

// An allocation that failed in an embed ended the process, and every request in flight with it.
TEST_F(RoutesTest, MemoryARequestCannotHaveFailsThatRequestAlone) {
  backend_.describe = [](const std::filesystem::path&) -> c2pa::Result<c2pa::Ingredient> {
    throw std::bad_alloc();
  };
  // The describe throws on the thread that runs its job, the embed on the thread that calls the
  // backend, before any completion exists to report through. Both must end as an ordinary 403.
  backend_.before_embed = [] { throw std::bad_alloc(); };
  auto described = describe("path=" + url_encode(asset_.string()) +
                            "&output_path=" + url_encode((dir_ / "out").string()));
  EXPECT_EQ(described.status, 403);
  // The raw string needs its `x` delimiter because the text contains `)"`, which would end a plain
  // one early.
  const std::string out_of_memory = R"x({"error":"Cannot allocate memory (os error 12)",)x";
  EXPECT_EQ(described.body, out_of_memory + R"("context":"reading working asset"})");
  auto embedded = embed("path=" + url_encode(asset_.string()), "Bearer t", std::string(kBody));
  EXPECT_EQ(embedded.status, 403);
  EXPECT_EQ(embedded.body, out_of_memory + R"("context":"embedding manifest"})");
  // A further request proves that the process and its server outlived both failures.
  EXPECT_EQ(pryv_test::get(server_->port(), "/api/health").status, 200);
}

TEST_F(RoutesTest, DescribeJobOfAnAbandonedRequestDoesNoWork) {
  stop();
  // With a single blocking thread, jobs run strictly one after another, which makes the order
  // below certain.
  start({.blocking_threads = 1});
  std::promise<void> release;
  std::shared_future<void> released = release.get_future().share();
  backend_.describe = [released](const std::filesystem::path&) -> c2pa::Result<c2pa::Ingredient> {
    released.wait();
    return c2pa::Ingredient("t", "f", "i");
  };
  auto query = [&](std::string_view folder) {
    return "/working_asset/v2?path=" + url_encode(asset_.string()) +
           "&output_path=" + url_encode((dir_ / std::string(folder)).string());
  };
  // The first job holds the only blocking thread; the second waits for it, and its caller hangs
  // up meanwhile.
  auto first = std::async(std::launch::async,
                          [&] { return pryv_test::get(server_->port(), query("first")); });
  // Only once the first job is inside the backend is the thread known to be taken. Sent earlier,
  // the abandoned request might get it instead.
  ASSERT_TRUE(eventually([&] { return backend_.describe_calls > 0; }));
  pryv_test::send_and_hang_up(server_->port(), {.target = query("abandoned")});
  // Must come before the release: otherwise the queued job could start before the server had
  // noticed the hang-up, and would count as a third call.
  EXPECT_TRUE(logged(gone_line("GET " + query("abandoned"))));
  release.set_value();
  EXPECT_EQ(first.get().status, 200);
  // The pool takes jobs in order: once a later one has run, the abandoned one has had its turn.
  EXPECT_EQ(pryv_test::get(server_->port(), query("last")).status, 200);
  // The first and the last request. The abandoned one never reached the backend, yet it is still
  // logged with a 403 and the size of the canceled answer.
  EXPECT_EQ(backend_.describe_calls, 2);
  EXPECT_TRUE(logged(query("abandoned") + " HTTP/1.1\" 403 " +
                     std::to_string(kDescribeCanceled.size()) + " "));
}

TEST_F(RoutesTest, ADescribeWhoseClientHangsUpRemovesWhatItMade) {
  stop();
  start({.blocking_threads = 1});
  std::promise<void> release;
  std::shared_future<void> released = release.get_future().share();
  std::atomic<bool> entered{false};
  const auto held = dir_ / "held.jpg";
  pryv_test::write_bytes(held, "asset bytes");
  backend_.describe =
      [&, released](const std::filesystem::path& path) -> c2pa::Result<c2pa::Ingredient> {
    // Only the held asset signals `entered` and waits for the release; the later request uses
    // another path.
    if (path == held) {
      entered = true;
      released.wait();
    }
    c2pa::Ingredient ingredient("t", "image/jpeg", "i");
    ingredient.set_thumbnail("image/jpeg", {1, 2, 3});
    ingredient.set_manifest_data({4, 5});
    return ingredient;
  };
  // The request has to make both `new` and `new/out`. Looking for `new` at the end shows that the
  // parent folder is removed too, not just the files and the innermost folder.
  const auto made = dir_ / "new";
  const std::string target = "/working_asset/v2?path=" + url_encode(held.string()) +
                             "&output_path=" + url_encode((made / "out").string());
  {
    pryv_test::OpenRequest waiting(server_->port(), {.target = target});
    ASSERT_TRUE(eventually([&] { return entered.load(); }));
    waiting.hang_up();
  }
  // The release waits for this line, so that the job finishes its work only after the server knows
  // that the client is gone.
  EXPECT_TRUE(logged(gone_line("GET " + target)));
  release.set_value();
  // One blocking thread: once a later job has answered, the abandoned one has ended.
  auto later = describe("path=" + url_encode(asset_.string()) +
                        "&output_path=" + url_encode((dir_ / "later").string()));
  EXPECT_EQ(later.status, 200);
  // The counterpart: the same ingredient for a client that stays does leave its thumbnail and
  // store, so the missing folder below is due to the hang-up.
  EXPECT_EQ(pryv_test::files_in(dir_ / "later").size(), 2u);
  EXPECT_FALSE(std::filesystem::exists(made));
}

TEST_F(RoutesTest, AnEmbedWhoseClientHangsUpIsAskedToStop) {
  std::promise<bool> asked;
  backend_.embed_run = [&asked](std::stop_token stop) -> EmbedResult {
    // Runs on the completing thread and holds the embed open until the stop is requested. If
    // polling gives up first, the promise carries `false` and the last check fails.
    asked.set_value(eventually([&] { return stop.stop_requested(); }));
    return c2pa::fail(c2pa::Error::other("stopped"));
  };
  auto stopped = asked.get_future();
  {
    pryv_test::OpenRequest waiting(
        server_->port(), {.method = "PUT",
                          .target = "/working_store_embed/v2?path=" + url_encode(asset_.string()),
                          .headers = {{"Authorization", "Bearer t"}},
                          .body = std::string(kBody)});
    ASSERT_TRUE(embed_called());
    // While its client waits, the embed is left alone.
    EXPECT_EQ(stopped.wait_for(std::chrono::milliseconds(100)), std::future_status::timeout);
    waiting.hang_up();
  }
  EXPECT_TRUE(stopped.get());
}

// Some clients and proxies shut their sending side once the request is sent and read on; only a
// reset connection means that the client has gone.
TEST_F(RoutesTest, OnlyAResetConnectionStopsTheWorkOfItsRequest) {
  struct Case {
    const char* name;
    bool embed;
    bool reset;
  };
  const Case kCases[] = {
      {"describe, sending side shut", false, false},
      {"describe, connection reset", false, true},
      {"embed, sending side shut", true, false},
      {"embed, connection reset", true, true},
  };
  // The work runs until it is asked to stop, or for a while, long enough for a server that took
  // the end of the client's data for a hang-up to ask it.
  std::atomic<bool> running{false};
  std::atomic<bool> asked{false};
  std::chrono::milliseconds hold{};
  // Shared by both routes, which differ only in how they learn of a stop. `running` tells the test
  // that the work has begun, and `asked` keeps whether it ended because of a stop or because
  // `hold` ran out.
  auto work = [&](const std::function<bool()>& stop_requested) {
    running = true;
    const auto until = std::chrono::steady_clock::now() + hold;
    while (!stop_requested() && std::chrono::steady_clock::now() < until) {
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    asked = stop_requested();
  };
  backend_.describe = [&](const std::filesystem::path&) -> c2pa::Result<c2pa::Ingredient> {
    // A describe is given no stop token, so it asks through the library's own function. It returns
    // a good ingredient even after a stop; the canceled answer expected below therefore has to
    // come from the service.
    work([] { return c2pa::utils::work_stop_requested(); });
    return c2pa::Ingredient("t", "f", "i");
  };
  backend_.embed_run = [&](std::stop_token stop) -> EmbedResult {
    work([&stop] { return stop.stop_requested(); });
    if (stop.stop_requested()) {
      // Ends as a stopped embed does, with the flow's own error text, which the answer shows as
      // `canceled`.
      return c2pa::fail(c2pa::Error::other(std::string(quelt_c2pa::manifest_json::kCanceled)));
    }
    return std::optional<std::string>();
  };
  int n = 0;
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    running = false;
    asked = false;
    // A reset is waited for as long as the stop takes to come.
    hold = c.reset ? pryv_test::kHangGuard : std::chrono::milliseconds(300);
    // An asset for each case, `1.jpg` to `4.jpg`, keeps the targets apart, so a log line of one
    // case cannot satisfy the search of another.
    const auto asset = dir_ / (std::to_string(++n) + ".jpg");
    pryv_test::write_bytes(asset, "asset bytes");
    HttpRequest request{.target = "/working_asset/v2?path=" + url_encode(asset.string()) +
                                  "&output_path=" + url_encode((dir_ / "out").string())};
    if (c.embed) {
      request = {.method = "PUT",
                 .target = "/working_store_embed/v2?path=" + url_encode(asset.string()),
                 .headers = {{"Authorization", "Bearer t"}},
                 .body = std::string(kBody)};
    }
    const std::string request_line = request.method + " " + request.target;

    if (!c.reset) {
      // Shuts the client's sending side after the request while it goes on reading, so the answer
      // can still arrive.
      request.half_close = true;
      auto r = pryv_test::send(server_->port(), request);
      EXPECT_EQ(r.status, 200) << r.body;
      EXPECT_FALSE(asked);
      EXPECT_EQ(captured_log()->text().find(gone_line(request_line)), std::string::npos);
      continue;
    }
    pryv_test::OpenRequest waiting(server_->port(), request);
    // The reset has to hit work in progress; sent sooner, it might find the request not yet
    // started.
    ASSERT_TRUE(eventually([&] { return running.load(); }));
    waiting.hang_up();
    const std::string_view canceled = c.embed ? kEmbedCanceled : kDescribeCanceled;
    EXPECT_TRUE(logged(gone_line(request_line)));
    EXPECT_TRUE(
        logged(request.target + " HTTP/1.1\" 403 " + std::to_string(canceled.size()) + " "));
    EXPECT_TRUE(asked);
  }
}

// An embed still waiting for a place when its client goes is dropped; it ends as one stopped on
// its way does.
TEST_F(RoutesTest, AnEmbedDroppedFromTheQueueEndsCanceled) {
  stop();
  // A single place for embeds: the first one keeps it until `released`, and the second has to
  // queue.
  start({.embed_workers = 1});
  std::promise<void> release;
  std::shared_future<void> released = release.get_future().share();
  backend_.embed_run = [released](std::stop_token) -> EmbedResult {
    released.wait();
    return std::optional<std::string>();
  };
  auto request = [](const std::filesystem::path& asset) {
    return HttpRequest{.method = "PUT",
                       .target = "/working_store_embed/v2?path=" + url_encode(asset.string()),
                       .headers = {{"Authorization", "Bearer t"}},
                       .body = std::string(kBody)};
  };
  const auto queued = dir_ / "queued.jpg";
  pryv_test::write_bytes(queued, "asset bytes");
  auto first = std::async(std::launch::async,
                          [&] { return pryv_test::send(server_->port(), request(asset_)); });
  // Makes sure that the first embed holds the place before the second is sent.
  ASSERT_TRUE(embed_called());

  pryv_test::send_and_hang_up(server_->port(), request(queued));
  // Seen before the release, so the queued embed is known to be abandoned by the time the place
  // becomes free.
  EXPECT_TRUE(logged(gone_line("PUT " + request(queued).target)));
  release.set_value();
  EXPECT_EQ(first.get().status, 200);
  EXPECT_TRUE(logged(request(queued).target + " HTTP/1.1\" 403 " +
                     std::to_string(kEmbedCanceled.size()) + " "));
  EXPECT_EQ(captured_log()->text().find("thread receive error"), std::string::npos);
  std::lock_guard lock(backend_.mutex);
  // Only the first embed got to the backend; the dropped one was answered without it.
  EXPECT_EQ(backend_.embed_calls.size(), 1u);
}

TEST_F(RoutesTest, DescribeFailures) {
  // A missing asset is answered before the backend is asked, hence the count of zero below, which
  // has to be read before the later describes raise it.
  auto missing = describe("path=" + url_encode((dir_ / "nope.jpg").string()));
  EXPECT_EQ(missing.status, 403);
  EXPECT_EQ(
      missing.body,
      R"J({"error":"No such file or directory (os error 2)","code":"NotFound","context":"reading working asset"})J");
  EXPECT_EQ(backend_.describe_calls, 0);

  backend_.describe = [](const std::filesystem::path&) -> c2pa::Result<c2pa::Ingredient> {
    return c2pa::fail(c2pa::Error::Kind::ClaimDecoding);
  };
  auto failed = describe("path=" + url_encode(asset_.string()) +
                         "&output_path=" + url_encode(dir_.path().string()));
  EXPECT_EQ(failed.status, 403);
  EXPECT_EQ(
      failed.body,
      R"({"error":"claim could not be converted from CBOR","context":"reading working asset"})");

  // Any other exception than a failed allocation reads as `canceled`; `std::bad_alloc` has its own
  // message, tested above.
  backend_.describe = [](const std::filesystem::path&) -> c2pa::Result<c2pa::Ingredient> {
    throw std::runtime_error("job died");
  };
  auto canceled = describe("path=" + url_encode(asset_.string()) +
                           "&output_path=" + url_encode(dir_.path().string()));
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
  // In each case the header decides. A value with non-ASCII bytes counts as missing, and a body
  // that cannot be parsed still gives 401 rather than 400.
  const Case cases[] = {
      {"no header", std::nullopt, std::string(kBody), 401,
       R"({"error":"Authorization header missing"})"},
      {"non-ASCII header", "Bearer \xC3\xA9", std::string(kBody), 401,
       R"({"error":"Authorization header missing"})"},
      {"no header and bad body", std::nullopt, "nonsense", 401,
       R"({"error":"Authorization header missing"})"},
  };
  for (const auto& c : cases) {
    auto r = embed("path=" + url_encode(asset_.string()), c.authorization, c.body);
    EXPECT_EQ(r.status, c.status) << c.name;
    EXPECT_EQ(r.body, c.response) << c.name;
  }
  // With a usable header the body is read, and only now does its fault show.
  auto bad = embed("path=x", "Bearer t", "{}");
  EXPECT_EQ(bad.status, 400);
  EXPECT_NE(bad.body.find(R"("context":"Invalid working store")"), std::string::npos) << bad.body;
  EXPECT_TRUE(backend_.embed_calls.empty());
}

// A chunked body's trailers arrive after the head has been checked; taken as header fields, a
// token sent after the body was used as though the head had carried it.
TEST_F(RoutesTest, TrailersAreNoHeaderFields) {
  const std::string body(kBody);
  // Ends after a field line without the blank line, so each case can add further fields before
  // closing the head itself.
  const std::string head = "PUT /working_store_embed/v2?path=" + url_encode(asset_.string()) +
                           " HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(server_->port()) +
                           "\r\nTransfer-Encoding: chunked\r\n";
  // One chunk and the closing zero chunk: 62 bytes give the size line `3e`. The blank line that
  // ends the message is left out, since the trailers go before it.
  const std::string chunks = fmt::format("{:x}\r\n{}\r\n0\r\n", body.size(), body);
  struct Case {
    const char* name;
    std::string bytes;
    std::string status_line;
    std::string answer;
  };
  const Case kCases[] = {
      {"the token in a trailer", head + "\r\n" + chunks + "Authorization: Bearer t\r\n\r\n",
       "HTTP/1.1 401 Unauthorized", R"({"error":"Authorization header missing"})"},
      {"the token in the head, a trailer besides",
       head + "Authorization: Bearer t\r\n\r\n" + chunks + "X-Checksum: 1\r\n\r\n",
       "HTTP/1.1 200 OK", R"({"asset":")" + asset_.string() + R"("})"},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    const auto answer = pryv_test::send_raw(server_->port(), c.bytes);
    EXPECT_EQ(answer.status_line(), c.status_line);
    EXPECT_EQ(answer.body(), c.answer);
  }
  // The token in the trailer started no embed; the single call is that of the second case.
  EXPECT_EQ(backend_.embed_calls.size(), 1u);
}

TEST_F(RoutesTest, EmbedRefusesBadBodiesWithTheReadersMessage) {
  struct Case {
    std::string name;
    std::string body;
    std::string error;
  };
  const std::string body(kBody);
  // The positions are part of the contract. Two bodies of 62 bytes in a row fail at column 63, the
  // first byte of the second. In the last case the empty ingredient closes at column 40, where the
  // missing `title` is noticed.
  const Case cases[] = {
      {"empty", "", "EOF while parsing a value at line 1 column 0"},
      {"empty object", "{}", "missing field `claim_generator` at line 1 column 2"},
      {"a second value", body + body, "trailing characters at line 1 column 63"},
      {"text after the value", body + "\n x", "trailing characters at line 2 column 2"},
      {"generator a number", R"({"claim_generator":5})",
       "invalid type: integer `5`, expected a string at line 1 column 20"},
      {"array too short", R"(["v","a"])",
       "invalid length 2, expected struct ManifestJson with 6 elements at line 1 column 9"},
      {"not JSON", "nonsense", "expected ident at line 1 column 2"},
      {"a string", R"("x")",
       "invalid type: string \"x\", expected struct ManifestJson at line 1 column 3"},
      {"ingredient without title", R"({"claim_generator":"a","ingredients":[{}],"assertions":[]})",
       "missing field `title` at line 1 column 40"},
  };
  for (const auto& c : cases) {
    auto r = embed("path=" + url_encode(asset_.string()), "Bearer t", c.body);
    EXPECT_EQ(r.status, 400) << c.name;
    std::string expected = "{\"error\":";
    // Escapes the message as JSON, which matters where it contains quotes, as in `string "x"`.
    c2pa::json::append_string(expected, c.error);
    expected += R"(,"context":"Invalid working store"})";
    EXPECT_EQ(r.body, expected) << c.name;
  }
  EXPECT_TRUE(backend_.embed_calls.empty());
  // Blanks and line ends after the value are no trailing characters.
  EXPECT_EQ(embed("path=" + url_encode(asset_.string()), "Bearer t", body + " \r\n\t").status, 200);
}

TEST_F(RoutesTest, EmbedHandsTheFlowFlagsAndTheMarkedGenerator) {
  struct Case {
    std::string dest;
    std::uint8_t flags;
  };
  // No `dest` means the same as `file`. The flags combine bitwise: 0x01 for the file and 0x80 for
  // the cloud give 0x81 for both.
  const Case cases[] = {
      {"", 0x01}, {"&dest=file", 0x01}, {"&dest=cloud", 0x80}, {"&dest=both", 0x81}};
  backend_.embed_result = std::optional<std::string>("https://manifests/x");
  for (const auto& c : cases) {
    auto r = embed("path=" + url_encode(asset_.string()) + c.dest, "Bearer secret-token",
                   std::string(kBody));
    EXPECT_EQ(r.status, 200);
    EXPECT_EQ(r.body, R"({"asset":")" + asset_.string() + R"(","url":"https://manifests/x"})");
  }
  // Asserted rather than expected, because the loop below indexes the calls by case.
  ASSERT_EQ(backend_.embed_calls.size(), std::size(cases));
  for (std::size_t i = 0; i < std::size(cases); ++i) {
    const auto& call = backend_.embed_calls[i];
    EXPECT_EQ(call.flags, cases[i].flags);
    // The service appends its own name and version, after a space, to the generator `App/1.0` from
    // the body.
    EXPECT_EQ(call.claim_generator, "App/1.0 pryv-helper/0.5.3");
    // Without another destination in the query, source and destination are the same file.
    EXPECT_EQ(call.source, asset_.string());
    EXPECT_EQ(call.destination, asset_.string());
    EXPECT_EQ(call.authorization, "Bearer secret-token");
  }
}

TEST_F(RoutesTest, EmbedFailureIsForbiddenWithItsContext) {
  // The test supplies only the message; the `code` in the answer is added by the service.
  backend_.embed_result = c2pa::fail(c2pa::Error::other("error sending request: dns error: x"));
  auto r = embed("path=" + url_encode(asset_.string()), "Bearer t", std::string(kBody));
  EXPECT_EQ(r.status, 403);
  EXPECT_EQ(
      r.body,
      R"({"error":"error sending request: dns error: x","code":"Offline","context":"embedding manifest"})");
}

TEST_F(RoutesTest, TheBearerTokenIsNeitherLoggedNorAnswered) {
  constexpr std::string_view kToken = "Bearer tok-5f3a9c";
  backend_.embed_result = std::optional<std::string>("https://manifests/y");
  auto ok = embed("path=" + url_encode(asset_.string()) + "&dest=both", std::string(kToken),
                  std::string(kBody));
  backend_.embed_result = c2pa::fail(c2pa::Error::other("signing service refused"));
  auto failed =
      embed("path=" + url_encode(asset_.string()), std::string(kToken), std::string(kBody));
  // The third way an embed can end: after a success and a backend failure, a body refused by the
  // reader. Each has its own path to the log and the answer.
  auto bad = embed("path=" + url_encode(asset_.string()), std::string(kToken), "{");
  EXPECT_EQ(ok.status, 200);
  EXPECT_EQ(failed.status, 403);
  EXPECT_EQ(bad.status, 400);
  // Taken after all three answers, so the log covers each of them.
  std::string log = captured_log()->text();
  EXPECT_NE(log.find("EmbedResponse { asset: Some("), std::string::npos) << "the log is captured";
  for (const auto& text : {log, ok.body, failed.body, bad.body}) {
    // Looks for the token without its `Bearer ` prefix, so that it is also found where the scheme
    // was cut off.
    EXPECT_EQ(text.find("tok-5f3a9c"), std::string::npos) << text;
  }
}

TEST_F(RoutesTest, ManyConcurrentDescribesAllAnswer) {
  backend_.describe = [](const std::filesystem::path&) -> c2pa::Result<c2pa::Ingredient> {
    // Long enough for the jobs to overlap: run one by one, the 200 of them would take at least
    // four seconds.
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    return c2pa::Ingredient("t", "f", "i");
  };
  std::string query =
      "path=" + url_encode(asset_.string()) + "&output_path=" + url_encode(dir_.path().string());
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
    // Asked while the clients are still sending, so a describe that occupied the server's workers
    // would hold these up.
    auto health = pryv_test::get(server_->port(), "/api/health");
    EXPECT_EQ(health.status, 200);
  }
  for (auto& t : clients) t.join();
  // A count, not a status: 20 clients with 10 requests each. It is read after the joins, when no
  // client can still raise it.
  EXPECT_EQ(ok, 200);
}

}  // namespace
}  // namespace pryv_helper
