#include "utils/url.hpp"

#include "c2pa/utils/curl.hpp"

namespace c2pa::utils {

namespace {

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
  return get(url.get(), CURLUPART_URL, CURLU_NO_DEFAULT_PORT);
}

}  // namespace c2pa::utils
