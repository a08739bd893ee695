// Owners for the OpenSSL objects of the signature checks, and OpenSSL's error queue as an Error.
#pragma once

#include <openssl/bn.h>
#include <openssl/cms.h>
#include <openssl/ec.h>
#include <openssl/evp.h>
#include <openssl/x509.h>

#include <memory>

#include "c2pa/error.hpp"
#include "c2pa/utils/hash_utils.hpp"

namespace c2pa::crypto {

template <auto Free>
struct OpenSslFree {
  template <class T>
  void operator()(T* p) const {
    Free(p);
  }
};

using EvpPkeyPtr = std::unique_ptr<EVP_PKEY, OpenSslFree<&EVP_PKEY_free>>;
using EvpMdCtxPtr = std::unique_ptr<EVP_MD_CTX, OpenSslFree<&EVP_MD_CTX_free>>;
using BignumPtr = std::unique_ptr<BIGNUM, OpenSslFree<&BN_free>>;
using EcdsaSigPtr = std::unique_ptr<ECDSA_SIG, OpenSslFree<&ECDSA_SIG_free>>;
using X509Ptr = std::unique_ptr<X509, OpenSslFree<&X509_free>>;
using CmsPtr = std::unique_ptr<CMS_ContentInfo, OpenSslFree<&CMS_ContentInfo_free>>;

// Error::OpenSslError with the calling thread's OpenSSL error queue as its text; the queue is
// emptied.
Error openssl_error();

// Empties the calling thread's OpenSSL error queue, so that a failure that is answered here does
// not show up in the text of a later one.
void clear_openssl_errors();

// The default provider's digest, fetched once per process. An EVP_sha256() handed to an init is
// looked up again at every init, under a lock that all threads share.
const EVP_MD* fetched_digest(utils::HashAlgorithm algorithm);

}  // namespace c2pa::crypto
