// The client's settings for the fake remote services, read from the settings file the fake
// writes, with time-outs that only guard against a hang.
#pragma once

#include <gtest/gtest.h>

#include "fakes/remote_services.hpp"
#include "quelt_c2pa/services.hpp"
#include "support/temp_dir.hpp"
#include "support/wait.hpp"

namespace quelt_c2pa {

inline constexpr std::string_view kTestClientId = "test-client-7d41";

inline ServiceSettings fake_settings(const pryv_test::FakeRemoteServices& fake) {
  pryv_test::TempDir dir;
  fake.write_settings(dir / "services.json", kTestClientId);
  auto settings = service_settings_from_file(dir / "services.json");
  EXPECT_TRUE(settings.has_value()) << settings.error().fmt();
  settings->connect_timeout = pryv_test::kHangGuard;
  settings->total_timeout = pryv_test::kHangGuard;
  return *settings;
}

}  // namespace quelt_c2pa
