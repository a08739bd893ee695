// Owners of libcurl's handles and the process-wide set-up that every HTTP client of the project
// goes through, whichever layer it lives in.
#pragma once

#include <curl/curl.h>

#include <filesystem>
#include <memory>
#include <optional>
#include <string_view>

namespace c2pa::utils {

struct CurlDeleter {
  void operator()(CURL* handle) const { curl_easy_cleanup(handle); }
};
struct CurlUrlDeleter {
  void operator()(CURLU* url) const { curl_url_cleanup(url); }
};
struct CurlTextDeleter {
  void operator()(char* text) const { curl_free(text); }
};
struct CurlHeaderListDeleter {
  void operator()(curl_slist* list) const { curl_slist_free_all(list); }
};
using UniqueCurl = std::unique_ptr<CURL, CurlDeleter>;
using UniqueCurlUrl = std::unique_ptr<CURLU, CurlUrlDeleter>;
using UniqueCurlText = std::unique_ptr<char, CurlTextDeleter>;
using UniqueCurlHeaderList = std::unique_ptr<curl_slist, CurlHeaderListDeleter>;

// A new easy handle; libcurl's global set-up runs once before the first. Null when libcurl cannot
// make one.
UniqueCurl new_curl_handle();

// Makes the handle's TLS connections trust the system's certificate authorities and, when given,
// those in `extra_ca_file`, through a store read once per process and shared by every handle.
// An extra file that cannot be read fails the handle's TLS connections.
void use_shared_ca_store(CURL* handle, const std::optional<std::filesystem::path>& extra_ca_file);

// A header line's name or value without the blanks around it and the line end after it.
std::string_view trim_header_text(std::string_view text);

}  // namespace c2pa::utils
