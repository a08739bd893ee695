/*
 * Builds the settings that name the remote services. The built-in values are the starting point,
 * and a JSON file, whose path comes from an environment variable, may replace single members of
 * them. Loading is all or nothing: the first bad member ends it with a BadParam error, and no
 * partly changed settings reach the caller. Once loaded, environment_for picks the production or
 * staging hosts by the token's "as" value.
 */
#include "quelt_c2pa/services.hpp"

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <nlohmann/json.hpp>

namespace quelt_c2pa {

namespace {

constexpr std::string_view kProductionAs = "kvt-na1";
constexpr std::string_view kStagingAs = "kvt-na1-stg1";

// Puts the variable's name before each reason, also when service_settings_from_file is called
// directly with a path.
c2pa::Error refused(std::string_view reason) {
  return c2pa::Error(c2pa::Error::Kind::BadParam,
                     std::string(kServicesVariable) + ": " + std::string(reason));
}

// Accepts 0x21 to 0x7e only, so blanks, control characters, DEL and the bytes of any non-ASCII
// character are refused, as is an empty text.
bool visible_ascii(std::string_view text) {
  for (unsigned char c : text) {
    if (c <= 0x20 || c >= 0x7f) return false;
  }
  return !text.empty();
}

bool well_formed_client_id(std::string_view id) {
  constexpr std::size_t kShortest = 8;
  return id.size() >= kShortest && std::ranges::all_of(id, [](char c) {
           // The cast is needed because isalnum is undefined for negative values, which a plain
           // char above 0x7f can have.
           return std::isalnum(static_cast<unsigned char>(c)) || c == '-' || c == '.' || c == '_' ||
                  c == '~';
         });
}

// Scheme and host only: the service paths are appended to it, and the token goes with them, so
// nothing but TLS will do.
bool is_https_base(std::string_view url) {
  constexpr std::string_view kScheme = "https://";
  if (!url.starts_with(kScheme) || !visible_ascii(url)) return false;
  std::string_view host = url.substr(kScheme.size());
  return !host.empty() && host.find_first_of("/?#@\\") == std::string_view::npos;
}

c2pa::Result<std::string> text_member(const nlohmann::json& value, std::string_view name) {
  if (!value.is_string()) return c2pa::fail(refused(std::string(name) + " must be a text"));
  return value.get<std::string>();
}

// Writes each base as soon as it is checked, so on failure the environment may be half changed and
// the caller must drop it. Members that are not given keep their earlier value, and an empty
// object changes nothing.
c2pa::Result<void> override_environment(const nlohmann::json& object, std::string_view name,
                                        ServiceEnvironment& environment) {
  if (!object.is_object()) return c2pa::fail(refused(std::string(name) + " must be an object"));
  for (const auto& [key, value] : object.items()) {
    std::string* base = key == "signing"    ? &environment.signing
                        : key == "storage"  ? &environment.storage
                        : key == "download" ? &environment.download
                                            : nullptr;
    std::string path = std::string(name) + "." + key;
    if (base == nullptr) return c2pa::fail(refused("unknown member " + path));
    auto text = text_member(value, path);
    if (!text) return c2pa::fail(std::move(text.error()));
    if (!is_https_base(*text)) {
      return c2pa::fail(refused(path + " must be an https URL of a host alone"));
    }
    *base = std::move(*text);
  }
  return {};
}

}  // namespace

// Compares the whole value, so "kvt-na1-stg1" is never taken for production although it starts
// with the same text. The pointer leads into this object and lasts no longer than it does; null
// means an unknown value, which callers must handle.
const ServiceEnvironment* ServiceSettings::environment_for(std::string_view as_value) const {
  if (as_value == kProductionAs) return &production;
  if (as_value == kStagingAs) return &staging;
  return nullptr;
}

ServiceSettings built_in_service_settings() {
  ServiceSettings settings;
  settings.production = {"https://pryv-signer.quelt.com", "https://pryv-manifests.quelt.com",
                         "https://cr.quelt.com"};
  settings.staging = {"https://pryv-signer-stage.quelt.com",
                      "https://pryv-manifests-stage.quelt.com", "https://cr-stage.quelt.com"};
  settings.client_id = "pryv-helper-client";
  return settings;
}

c2pa::Result<ServiceSettings> service_settings_from_file(const std::filesystem::path& file) {
  std::ifstream in(file, std::ios::binary);
  if (!in) return c2pa::fail(refused("cannot read " + file.string()));
  std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  // The false turns exceptions off: malformed text gives a discarded value, which is no object
  // either, so the next check catches both it and valid JSON of another type.
  nlohmann::json json = nlohmann::json::parse(text, nullptr, false);
  if (!json.is_object()) return c2pa::fail(refused(file.string() + " is not a JSON object"));

  ServiceSettings settings = built_in_service_settings();
  for (const auto& [key, value] : json.items()) {
    if (key == "production" || key == "staging") {
      auto done = override_environment(
          value, key, key == "production" ? settings.production : settings.staging);
      if (!done) return c2pa::fail(std::move(done.error()));
    } else if (key == "client_id") {
      auto id = text_member(value, key);
      if (!id) return c2pa::fail(std::move(id.error()));
      // It travels in a header and a query as it is, and is taken out of every answer and log
      // line: nothing that could end the header or the query value, and long enough that taking
      // it out leaves ordinary words whole.
      if (!well_formed_client_id(*id)) {
        return c2pa::fail(
            refused("client_id must be at least 8 letters, digits, '-', '.', '_' or '~'"));
      }
      settings.client_id = std::move(*id);
    } else if (key == "extra_ca_file") {
      auto path = text_member(value, key);
      if (!path) return c2pa::fail(std::move(path.error()));
      // Only emptiness is checked here; whether the file exists or can be read is not looked at
      // while loading.
      if (path->empty()) return c2pa::fail(refused("extra_ca_file must not be empty"));
      settings.extra_ca_file = std::filesystem::path(*path);
    } else {
      // An unknown member is an error so that a misspelt name can't silently leave a built-in
      // value in force.
      return c2pa::fail(refused("unknown member " + key));
    }
  }
  return settings;
}

c2pa::Result<ServiceSettings> service_settings_from_environment() {
  const char* file = std::getenv(std::string(kServicesVariable).c_str());
  // A variable that is set but empty counts as unset.
  if (file == nullptr || *file == '\0') return built_in_service_settings();
  return service_settings_from_file(file);
}

}  // namespace quelt_c2pa
