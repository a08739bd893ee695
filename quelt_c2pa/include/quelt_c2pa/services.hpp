// Where the remote services live and how they are reached. The values are built in; the
// environment variable PRYV_SERVICES may name a JSON file that replaces some of them (for a test
// deployment) and adds a CA certificate file to the system's.
#pragma once

#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "c2pa/error.hpp"

namespace quelt_c2pa {

// The base URLs of one deployment: scheme and host (and port), no trailing "/".
struct ServiceEnvironment {
  std::string signing;
  std::string storage;
  std::string download;
};

struct ServiceSettings {
  ServiceEnvironment production;
  ServiceEnvironment staging;
  // Names this program to the services, and is a secret: the services may answer with it, and
  // what leaves the process is cleaned of it.
  std::string client_id;
  // Certificates trusted in addition to the system's.
  std::optional<std::filesystem::path> extra_ca_file;
  std::chrono::milliseconds connect_timeout{15'000};
  std::chrono::milliseconds total_timeout{120'000};

  // The deployment that a token's `as` value names, or none.
  const ServiceEnvironment* environment_for(std::string_view as_value) const;
};

inline constexpr std::string_view kServicesVariable = "PRYV_SERVICES";

ServiceSettings built_in_service_settings();

// The built-in settings with the overrides of `file`: an object with any of "production" and
// "staging" (objects with any of "signing", "storage", "download"), "client_id" and
// "extra_ca_file". Other members, and bases that are not "https://" URLs of a host alone, are
// refused with BadParam.
c2pa::Result<ServiceSettings> service_settings_from_file(const std::filesystem::path& file);

// The settings the environment asks for: built in, or from the file PRYV_SERVICES names.
c2pa::Result<ServiceSettings> service_settings_from_environment();

}  // namespace quelt_c2pa
