#include "crypto/openssl_handles.hpp"

#include <openssl/err.h>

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

}  // namespace c2pa::crypto
