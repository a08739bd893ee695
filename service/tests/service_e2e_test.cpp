// The pryv-helper binary, started as users start it, spoken to over HTTP.
#include <gtest/gtest.h>

#include <regex>

#include "support/http_client.hpp"
#include "support/service_process.hpp"

namespace {

using pryv_test::HttpRequest;
using pryv_test::ServiceProcess;
using pryv_test::url_encode;

constexpr std::string_view kIdentity = "pryv-helper:0.5.3:release";

TEST(Service, StartsLogsAndPublishesItsPort) {
  ServiceProcess service;
  EXPECT_EQ(pryv_test::read_text(service.data_folder() / "info.json"), R"({"port":56433})");
  std::regex start(R"(^\d{4}-\d\d-\d\d \d\d:\d\d:\d\d INFO::Starting pryv-helper:0\.5\.3:release\n)");
  std::string log = service.log_text();
  EXPECT_TRUE(std::regex_search(log, start)) << log;
  EXPECT_NE(log.find(" INFO::Listening on port 56433 ...\n"), std::string::npos) << log;
}

TEST(Service, ReplacesAnOldPortFile) {
  pryv_test::TempDir app_data;
  std::filesystem::create_directories(app_data / "Quelt" / "Pryv");
  pryv_test::write_bytes(app_data / "Quelt" / "Pryv" / "info.json", R"({"port":1, "old": "content that is longer"})");
  ServiceProcess service({.env = {{"XDG_DATA_HOME", app_data.path().string()}}});
  EXPECT_EQ(pryv_test::read_text(app_data / "Quelt" / "Pryv" / "info.json"), R"({"port":56433})");
}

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
    pryv_test::send(off.port(), {.method = "PUT", .target = "/working_store_embed/v2?path=x"});
    EXPECT_TRUE(std::filesystem::exists(off.log_folder() / "pryv-helper.log"));
    EXPECT_EQ(off.log_text(), "");
  }
}

TEST(Service, FatalStartUpMessages) {
  {
    ServiceProcess first;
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
    pryv_test::write_bytes(dir / "file", "not a folder");
    ServiceProcess blocked({.env = {{"XDG_DATA_HOME", (dir / "file").string()}},
                            .wait_until_ready = false});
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
  const Case refused[] = {
      {"PUT", "/api/health"},       {"POST", "/api/health"},      {"GET", "/working_store_embed/v2?path=x"},
      {"PUT", "/working_asset/v2?path=x"}, {"GET", "/api/health/"}, {"GET", "/API/health"},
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
    auto r = pryv_test::send(service.port(), {.target = "/api/health", .headers = {{"Host", host}}});
    EXPECT_EQ(r.status, 400) << host;
  }
  auto localhost = pryv_test::send(service.port(), {.target = "/api/health", .headers = {{"Host", "localhost:56433"}}});
  EXPECT_EQ(localhost.status, 200);
}

TEST(Service, RefusedQueriesNeverReachTheHandler) {
  ServiceProcess service;
  struct Case {
    std::string method, target, message;
  };
  const Case cases[] = {
      {"GET", "/working_asset/v2", "missing field `path`"},
      {"GET", "/working_asset/v2?path=a&path=b", "duplicate field `path`"},
      {"GET", "/working_asset/v2?path=a&thumbnails=TRUE", "provided string was not `true` or `false`"},
      {"PUT", "/working_store_embed/v2?path=a&dest=File",
       "unknown variant `File`, expected one of `file`, `cloud`, `both`"},
  };
  for (const auto& c : cases) {
    auto r = pryv_test::send(service.port(), {.method = c.method, .target = c.target});
    EXPECT_EQ(r.status, 400);
    EXPECT_EQ(r.body, "Query deserialize error: " + c.message);
  }
}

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
  pryv_test::send(service.port(), {.target = "/api/health?x=1",
                                   .headers = {{"Referer", "http://r/"},
                                               {"User-Agent", "agent/1"},
                                               {"X-Plugin-Rev", "42"}}});
  pryv_test::send(service.port(), {.target = "/missing"});
  ASSERT_TRUE(service.wait_for_log("/missing"));
  std::string log = service.log_text();
  std::regex full(R"(INFO::"GET /api/health\?x=1 HTTP/1\.1" 200 25 "http://r/" "agent/1" "42" \d+\.\d+\n)");
  std::regex bare(R"(INFO::"GET /missing HTTP/1\.1" 404 0 "-" "-" "-" \d+\.\d+\n)");
  EXPECT_TRUE(std::regex_search(log, full)) << log;
  EXPECT_TRUE(std::regex_search(log, bare)) << log;
}

TEST(Service, C2paRoutesAnswerWithErrorBodies) {
  ServiceProcess service;
  pryv_test::TempDir dir;
  auto missing = pryv_test::get(service.port(), "/working_asset/v2?path=" + url_encode((dir / "none.jpg").string()));
  EXPECT_EQ(missing.status, 403);
  EXPECT_EQ(missing.header("content-type"), "application/json");
  EXPECT_EQ(missing.body,
            R"J({"error":"No such file or directory (os error 2)","code":"NotFound","context":"reading working asset"})J");

  auto no_auth = pryv_test::send(service.port(), {.method = "PUT", .target = "/working_store_embed/v2?path=x",
                                                  .body = "{}"});
  EXPECT_EQ(no_auth.status, 401);
  EXPECT_EQ(no_auth.body, R"({"error":"Authorization header missing"})");
  ASSERT_TRUE(service.wait_for_log("WARN::Authorization header missing\n"));
}

}  // namespace
