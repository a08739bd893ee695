/*
 * Turns the calling thread's OpenSSL error queue into one Error, and holds a process-wide table of
 * digests built on first use. The table is a function-local static, so threads that race to the
 * first call wait for one build.
 */
#include "crypto/openssl_handles.hpp"

#include <openssl/err.h>

#include <array>
#include <string>

namespace c2pa::crypto {

Error openssl_error() {
  std::string text;
  for (unsigned long code = ERR_get_error(); code != 0; code = ERR_get_error()) {
    char line[256];
    ERR_error_string_n(code, line, sizeof line);
    if (!text.empty()) text += "; ";
    text += line;
  }
  if (text.empty()) text = "unknown OpenSSL error";
  return Error(Error::Kind::OpenSslError, std::make_shared<TextErrorSource>(std::move(text)));
}

void clear_openssl_errors() { ERR_clear_error(); }

const EVP_MD* fetched_digest(utils::HashAlgorithm algorithm) {
  struct Digest {
    const char* name;
    const EVP_MD* (*legacy)();
  };
  // The algorithm's numeric value indexes this table, so the order here must follow the
  // enumerators.
  static constexpr Digest kDigests[] = {
      {"SHA2-256", &EVP_sha256}, {"SHA2-384", &EVP_sha384}, {"SHA2-512", &EVP_sha512}};
  // Kept for the life of the process; a digest that cannot be fetched is looked up per use.
  static const std::array<const EVP_MD*, 3> kFetched = [] {
    std::array<const EVP_MD*, 3> fetched{};
    for (std::size_t i = 0; i < fetched.size(); ++i) {
      fetched[i] = EVP_MD_fetch(nullptr, kDigests[i].name, nullptr);
      if (fetched[i] == nullptr) fetched[i] = kDigests[i].legacy();
    }
    // Failed fetches above were answered by the legacy digest.
    clear_openssl_errors();
    return fetched;
  }();
  return kFetched[static_cast<std::size_t>(algorithm)];
}

}  // namespace c2pa::crypto
