// The client's settings for the fake remote services, read from the settings file the fake
// writes, with short time-outs.
#pragma once

#include <gtest/gtest.h>

#include <chrono>

#include "fakes/remote_services.hpp"
#include "quelt_c2pa/services.hpp"
#include "support/temp_dir.hpp"

namespace quelt_c2pa {

inline constexpr std::string_view kTestClientId = "test-client-7d41";

inline ServiceSettings fake_settings(const pryv_test::FakeRemoteServices& fake) {
  pryv_test::TempDir dir;
  fake.write_settings(dir / "services.json", kTestClientId);
  auto settings = service_settings_from_file(dir / "services.json");
  EXPECT_TRUE(settings.has_value()) << settings.error().fmt();
  settings->connect_timeout = std::chrono::seconds(5);
  settings->total_timeout = std::chrono::seconds(10);
  return *settings;
}

}  // namespace quelt_c2pa
