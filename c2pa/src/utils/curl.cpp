#include "c2pa/utils/curl.hpp"

#include <openssl/err.h>
#include <openssl/ssl.h>
#include <openssl/x509_vfy.h>

#include <map>
#include <mutex>

namespace c2pa::utils {

namespace {

struct X509StoreFree {
  void operator()(X509_STORE* store) const { X509_STORE_free(store); }
};
using UniqueX509Store = std::unique_ptr<X509_STORE, X509StoreFree>;

// One store per extra CA file (or none), filled on first use and shared by every connection
// after: libcurl would otherwise read the whole system bundle, and the extra file, again for
// each connection of each handle. A store that cannot be filled is not kept, so a file that
// appears later is still read.
class CaStores {
 public:
  X509_STORE* get(CURL* handle, const std::optional<std::filesystem::path>& extra_ca_file) {
    std::lock_guard lock(mutex_);
    if (auto it = stores_.find(extra_ca_file); it != stores_.end()) return it->second.get();
    UniqueX509Store store = load(handle, extra_ca_file);
    if (!store) return nullptr;
    return stores_.emplace(extra_ca_file, std::move(store)).first->second.get();
  }

 private:
  // Where libcurl itself would look, with the verification flags it would set.
  static UniqueX509Store load(CURL* handle, const std::optional<std::filesystem::path>& extra) {
    UniqueX509Store store(X509_STORE_new());
    char* bundle = nullptr;
    char* directory = nullptr;
    curl_easy_getinfo(handle, CURLINFO_CAINFO, &bundle);
    curl_easy_getinfo(handle, CURLINFO_CAPATH, &directory);
    bool loaded = store != nullptr &&
                  X509_STORE_set_flags(store.get(),
                                       X509_V_FLAG_TRUSTED_FIRST | X509_V_FLAG_PARTIAL_CHAIN) == 1;
    if (loaded && bundle != nullptr) loaded = X509_STORE_load_file(store.get(), bundle) == 1;
    if (loaded && directory != nullptr) {
      loaded = X509_STORE_load_path(store.get(), directory) == 1;
    }
    if (loaded && extra) loaded = X509_STORE_load_file(store.get(), extra->c_str()) == 1;
    ERR_clear_error();
    if (!loaded) store.reset();
    return store;
  }

  std::mutex mutex_;
  std::map<std::optional<std::filesystem::path>, UniqueX509Store> stores_;
};

CURLcode use_store(CURL*, void* ssl_ctx, void* store) {
  SSL_CTX_set1_cert_store(static_cast<SSL_CTX*>(ssl_ctx), static_cast<X509_STORE*>(store));
  return CURLE_OK;
}

CURLcode refuse_unreadable_ca(CURL*, void*, void*) { return CURLE_SSL_CACERT_BADFILE; }

}  // namespace

UniqueCurl new_curl_handle() {
  // The global set-up is not thread-safe; every client comes through here first.
  static std::once_flag once;
  std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
  return UniqueCurl(curl_easy_init());
}

void use_shared_ca_store(CURL* handle, const std::optional<std::filesystem::path>& extra_ca_file) {
  static CaStores stores;
  X509_STORE* store = stores.get(handle, extra_ca_file);
  // The shared store replaces the one libcurl would fill, so it is told to read nothing.
  curl_easy_setopt(handle, CURLOPT_CAINFO, nullptr);
  curl_easy_setopt(handle, CURLOPT_CAPATH, nullptr);
  if (store == nullptr) {
    curl_easy_setopt(handle, CURLOPT_SSL_CTX_FUNCTION, refuse_unreadable_ca);
    return;
  }
  curl_easy_setopt(handle, CURLOPT_SSL_CTX_FUNCTION, use_store);
  curl_easy_setopt(handle, CURLOPT_SSL_CTX_DATA, store);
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
