#include "c2pa/utils/curl.hpp"

#include <openssl/ssl.h>
#include <openssl/x509_vfy.h>

#include <mutex>

namespace c2pa::utils {

namespace {

CURLcode add_extra_ca(CURL*, void* ssl_ctx, void* user) {
  const auto* file = static_cast<const std::filesystem::path*>(user);
  X509_STORE* store = SSL_CTX_get_cert_store(static_cast<SSL_CTX*>(ssl_ctx));
  if (store == nullptr || X509_STORE_load_file(store, file->c_str()) != 1) {
    return CURLE_SSL_CACERT_BADFILE;
  }
  return CURLE_OK;
}

}  // namespace

UniqueCurl new_curl_handle() {
  // The global set-up is not thread-safe; every client comes through here first.
  static std::once_flag once;
  std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
  return UniqueCurl(curl_easy_init());
}

void trust_extra_ca_file(CURL* handle, const std::filesystem::path& file) {
  curl_easy_setopt(handle, CURLOPT_CA_CACHE_TIMEOUT, 0L);
  curl_easy_setopt(handle, CURLOPT_SSL_CTX_FUNCTION, add_extra_ca);
  curl_easy_setopt(handle, CURLOPT_SSL_CTX_DATA, &file);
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
