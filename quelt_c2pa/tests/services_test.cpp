/*
 * Checks the service settings: which deployment an `as` value selects, what form the built-in
 * values have, and how a JSON file changes them. A file is laid over the built-in values, so
 * members it leaves out keep theirs, while one bad member makes the whole file fail with BadParam.
 * The file cases share one path in a temporary folder, rewritten before each load.
 */
#include "quelt_c2pa/services.hpp"

#include <gtest/gtest.h>

#include "support/temp_dir.hpp"

namespace quelt_c2pa {
namespace {

TEST(ServiceSettings, TheTwoDeploymentsByTheirAsValues) {
  ServiceSettings settings = built_in_service_settings();
  // The result points into `settings` itself rather than at a copy, so it must not outlive that
  // object.
  EXPECT_EQ(settings.environment_for("kvt-na1"), &settings.production);
  EXPECT_EQ(settings.environment_for("kvt-na1-stg1"), &settings.staging);
  // The match is exact: other letter case, a trailing space or an empty value selects no
  // deployment.
  for (std::string_view other : {"", "KVT-NA1", "kvt-na1 ", "kvt-na2"}) {
    EXPECT_EQ(settings.environment_for(other), nullptr) << other;
  }
  for (const auto* environment : {&settings.production, &settings.staging}) {
    for (const auto& base : {environment->signing, environment->storage, environment->download}) {
      // Request paths begin with a slash and are appended to the base, so a base ending in one
      // would double it.
      EXPECT_TRUE(base.starts_with("https://") && !base.ends_with("/")) << base;
    }
  }
  EXPECT_EQ(settings.client_id.size(), 18u);
}

TEST(ServiceSettings, AFileOverridesSomeValuesOrIsRefusedWhole) {
  struct Case {
    const char* name;
    std::string json;
    std::string error;  // empty: accepted
  };
  // The accepted id-00001 has exactly the 8 characters a client id needs at least. The ids with a
  // line break or an ampersand are long enough and are refused for those characters, under the
  // same message.
  const Case kCases[] = {
      {"overrides",
       R"({"staging":{"signing":"https://127.0.0.1:8443"},"client_id":"id-00001","extra_ca_file":"/ca.pem"})",
       ""},
      {"empty object", "{}", ""},
      {"not an object", "[]", "is not a JSON object"},
      {"not JSON", "{", "is not a JSON object"},
      {"unknown member", R"({"proxy":"x"})", "unknown member proxy"},
      {"unknown base", R"({"production":{"upload":"https://a"}})",
       "unknown member production.upload"},
      {"plain HTTP", R"({"production":{"signing":"http://a"}})",
       "production.signing must be an https URL of a host alone"},
      {"a path", R"({"staging":{"download":"https://a/b"}})",
       "staging.download must be an https URL of a host alone"},
      {"a trailing slash", R"({"staging":{"storage":"https://a/"}})",
       "staging.storage must be an https URL of a host alone"},
      {"a base that is no text", R"({"staging":{"storage":1}})", "staging.storage must be a text"},
      {"a client id that ends a header", "{\"client_id\":\"abcdefgh\\r\\nX-Evil: 1\"}",
       "client_id must be at least 8"},
      // Taken out of every text, a short one would take letters out of ordinary words.
      {"a client id too short to redact", R"({"client_id":"e"})", "client_id must be at least 8"},
      {"a client id that ends the query value", R"({"client_id":"client-id&x=1"})",
       "client_id must be at least 8"},
  };
  pryv_test::TempDir dir;
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    pryv_test::write_bytes(dir / "services.json", c.json);
    auto settings = service_settings_from_file(dir / "services.json");
    if (c.error.empty()) {
      ASSERT_TRUE(settings.has_value()) << settings.error().fmt();
    } else {
      ASSERT_FALSE(settings.has_value());
      EXPECT_EQ(settings.error(), c2pa::Error::Kind::BadParam);
      // Only a fragment is compared, so the text around it may change freely.
      EXPECT_NE(settings.error().fmt().find(c.error), std::string::npos) << settings.error().fmt();
    }
  }
  // The loop checked only that this file is accepted; loaded again, it shows that staging.signing
  // changes while staging.storage and production.signing stay as built in.
  pryv_test::write_bytes(dir / "services.json", kCases[0].json);
  auto settings = service_settings_from_file(dir / "services.json");
  const ServiceSettings built_in = built_in_service_settings();
  EXPECT_EQ(settings->staging.signing, "https://127.0.0.1:8443");
  EXPECT_EQ(settings->staging.storage, built_in.staging.storage);
  EXPECT_EQ(settings->production.signing, built_in.production.signing);
  EXPECT_EQ(settings->client_id, "id-00001");
  EXPECT_EQ(settings->extra_ca_file, std::filesystem::path("/ca.pem"));

  // A file that cannot be read is an error like a malformed one, not a reason to fall back to the
  // built-in settings.
  auto missing = service_settings_from_file(dir / "missing.json");
  ASSERT_FALSE(missing.has_value());
  EXPECT_EQ(missing.error(), c2pa::Error::Kind::BadParam);
}

}  // namespace
}  // namespace quelt_c2pa
