/*
 * Reads, normalizes and edits absolute URLs through libcurl's URL handle. Each public function
 * parses its text into a fresh handle, reads or changes single parts of it and returns strings it
 * owns, so calls share no state. A text that does not parse gives nothing, or false from the
 * credentials check.
 */
#include "utils/url.hpp"

#include <algorithm>
#include <charconv>

#include "c2pa/utils/curl.hpp"

namespace c2pa::utils {

namespace {

// libcurl allocates the part's text; the owner frees it once it has been copied. A part the URL
// lacks comes back as an error code and so as nothing.
std::optional<std::string> get(CURLU* url, CURLUPart part, unsigned flags) {
  char* raw = nullptr;
  if (curl_url_get(url, part, &raw, flags) != CURLUE_OK) return std::nullopt;
  UniqueCurlText text(raw);
  return std::string(text.get());
}

void lower_ascii(std::string& text) {
  for (auto& c : text) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
}

// The text parsed as an absolute URL of any scheme.
UniqueCurlUrl parse(std::string_view text) {
  UniqueCurlUrl url(curl_url());
  if (!url) return nullptr;
  // The parser wants a C string; a NUL inside the text would silently shorten it.
  std::string input(text);
  if (input.find('\0') != std::string::npos) return nullptr;
  // The flag admits schemes libcurl cannot transfer; without it only the protocols it supports
  // would parse.
  if (curl_url_set(url.get(), CURLUPART_URL, input.c_str(), CURLU_NON_SUPPORT_SCHEME) !=
      CURLUE_OK) {
    return nullptr;
  }
  return url;
}

}  // namespace

std::optional<std::string> url_scheme(std::string_view text) {
  UniqueCurlUrl url = parse(text);
  if (!url) return std::nullopt;
  auto scheme = get(url.get(), CURLUPART_SCHEME, 0);
  if (scheme) lower_ascii(*scheme);
  return scheme;
}

std::optional<std::string> normalize_url(std::string_view text) {
  UniqueCurlUrl url = parse(text);
  if (!url) return std::nullopt;
  if (auto host = get(url.get(), CURLUPART_HOST, 0)) {
    lower_ascii(*host);
    if (curl_url_set(url.get(), CURLUPART_HOST, host->c_str(), 0) != CURLUE_OK) {
      return std::nullopt;
    }
  }
  // The flag drops a port equal to the scheme's default, such as 443 for https, and keeps one that
  // differs.
  return get(url.get(), CURLUPART_URL, CURLU_NO_DEFAULT_PORT);
}

std::optional<std::string> url_host(std::string_view text) {
  UniqueCurlUrl url = parse(text);
  if (!url) return std::nullopt;
  auto host = get(url.get(), CURLUPART_HOST, 0);
  if (host) lower_ascii(*host);
  return host;
}

std::optional<std::uint16_t> url_port(std::string_view text) {
  UniqueCurlUrl url = parse(text);
  if (!url) return std::nullopt;
  // With this flag an https URL that names no port answers "443".
  auto port = get(url.get(), CURLUPART_PORT, CURLU_DEFAULT_PORT);
  std::uint16_t number = 0;
  if (!port ||
      std::from_chars(port->data(), port->data() + port->size(), number).ec != std::errc()) {
    return std::nullopt;
  }
  return number;
}

namespace {

// The check and the removal share this list, so whatever counts as a login is also what gets
// cleared.
constexpr CURLUPart kLoginParts[] = {CURLUPART_USER, CURLUPART_PASSWORD, CURLUPART_OPTIONS};

bool has_login(CURLU* url) {
  return std::ranges::any_of(kLoginParts,
                             [&](CURLUPart part) { return get(url, part, 0).has_value(); });
}

}  // namespace

bool url_has_credentials(std::string_view text) {
  UniqueCurlUrl url = parse(text);
  return url && has_login(url.get());
}

std::optional<std::string> url_without_credentials(std::string_view text) {
  UniqueCurlUrl url = parse(text);
  if (!url) return std::nullopt;
  if (!has_login(url.get())) return std::string(text);
  for (CURLUPart part : kLoginParts) {
    // A null value clears the part.
    if (curl_url_set(url.get(), part, nullptr, 0) != CURLUE_OK) return std::nullopt;
  }
  return get(url.get(), CURLUPART_URL, 0);
}

}  // namespace c2pa::utils
