#include "c2pa/utils/salt.hpp"

#include <openssl/rand.h>

#include <climits>

#include "crypto/openssl_handles.hpp"

namespace c2pa::utils {

Result<std::vector<std::uint8_t>> make_salt(std::size_t length) {
  // The random source counts in int; a longer request is one it cannot serve.
  if (length > static_cast<std::size_t>(INT_MAX)) {
    return fail(Error(Error::Kind::OpenSslError,
                      std::make_shared<TextErrorSource>("salt length out of range")));
  }
  std::vector<std::uint8_t> salt(length);
  if (length > 0 && RAND_bytes(salt.data(), static_cast<int>(length)) != 1) {
    return fail(crypto::openssl_error());
  }
  return salt;
}

}  // namespace c2pa::utils
