#include "c2pa/utils/curl.hpp"

#include <mutex>

namespace c2pa::utils {

UniqueCurl new_curl_handle() {
  // The global set-up is not thread-safe; every client comes through here first.
  static std::once_flag once;
  std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
  return UniqueCurl(curl_easy_init());
}

std::string_view trim_header_text(std::string_view text) {
  while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
  while (!text.empty() && (text.back() == ' ' || text.back() == '\t' || text.back() == '\r' ||
                           text.back() == '\n')) {
    text.remove_suffix(1);
  }
  return text;
}

}  // namespace c2pa::utils
