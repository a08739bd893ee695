/*
 * Turns DER certificates into Certificate values and inspects X.509 extensions. Parsing goes
 * through a shared cache to parse_uncached, which lets OpenSSL decode the certificate and its
 * validity times, then walks the same bytes with the DER reader to find the algorithms and the
 * public key. The key positions are stored as offsets into the certificate's own copy of the
 * bytes, so they stay right when it is copied. The extension helpers work directly on OpenSSL
 * objects and need no Certificate.
 */
#include "crypto/x509.hpp"

#include <openssl/asn1.h>
#include <openssl/x509v3.h>

#include <ctime>

#include "crypto/bounded_cache.hpp"

namespace c2pa::crypto {

namespace {

using EkuPtr = std::unique_ptr<EXTENDED_KEY_USAGE, OpenSslFree<&EXTENDED_KEY_USAGE_free>>;

std::optional<std::int64_t> seconds_of(const ASN1_TIME* time) {
  std::tm tm{};
  if (time == nullptr || ASN1_TIME_to_tm(time, &tm) != 1) return std::nullopt;
  // std::tm counts years from 1900 and months from 0, so January 2025 arrives as 125 and 0 and is
  // passed on as 2025 and 1.
  return der::unix_seconds(tm.tm_year + 1900LL, static_cast<unsigned>(tm.tm_mon + 1),
                           static_cast<unsigned>(tm.tm_mday), static_cast<unsigned>(tm.tm_hour),
                           static_cast<unsigned>(tm.tm_min), static_cast<unsigned>(tm.tm_sec));
}

// The two spans point into the bytes given to layout_of and are valid only as long as those are;
// parse_uncached turns them into offsets.
struct Layout {
  der::AlgorithmIdentifier signature_algorithm;
  der::AlgorithmIdentifier public_key_algorithm;
  std::span<const std::uint8_t> public_key;
  std::span<const std::uint8_t> spki;
};

// Certificate ::= SEQUENCE { tbsCertificate, signatureAlgorithm, signatureValue }, with the
// SubjectPublicKeyInfo the seventh field of tbsCertificate when the version is present.
std::optional<Layout> layout_of(std::span<const std::uint8_t> bytes) {
  using der::Form;
  der::Reader outer(bytes);
  auto certificate = outer.expect(der::kSequence, Form::Constructed);
  if (!certificate) return std::nullopt;
  auto fields = der::inside(*certificate);
  auto tbs = fields.expect(der::kSequence, Form::Constructed);
  auto signature_algorithm = fields.expect(der::kSequence, Form::Constructed);
  if (!tbs || !signature_algorithm) return std::nullopt;
  auto tbs_fields = der::inside(*tbs);
  if (!tbs_fields.optional(der::context(0), Form::Constructed)) return std::nullopt;
  // These fields are stepped over without a look at their tags; they only have to be there for the
  // reader to reach the key.
  for (int i = 0; i < 5; ++i) {  // serialNumber, signature, issuer, validity, subject
    if (!tbs_fields.next()) return std::nullopt;
  }
  auto spki = tbs_fields.expect(der::kSequence, Form::Constructed);
  if (!spki) return std::nullopt;
  auto spki_fields = der::inside(*spki);
  auto key_algorithm = spki_fields.expect(der::kSequence, Form::Constructed);
  auto key_bits = spki_fields.expect(der::kBitString, Form::Primitive);
  // The first content octet of a BIT STRING counts its unused bits, so there must be at least one
  // before subspan(1) drops it. An uncompressed P-256 key has 66 content octets, which leaves the
  // 65-byte point.
  if (!key_algorithm || !key_bits || key_bits->content.empty()) return std::nullopt;
  auto signature_id = der::algorithm_identifier(*signature_algorithm);
  auto key_id = der::algorithm_identifier(*key_algorithm);
  if (!signature_id || !key_id) return std::nullopt;
  return Layout{std::move(*signature_id), std::move(*key_id), key_bits->content.subspan(1),
                spki->encoding};
}

}  // namespace

std::optional<Certificate> Certificate::parse(std::span<const std::uint8_t> der) {
  // A signer's certificate comes in every manifest it signed and is read more than once per
  // check; it is parsed once.
  static BoundedCache<Certificate> certificates(64);
  return certificates.get(der, parse_uncached);
}

// The copy shares the OpenSSL object by taking another reference, which its own handle later gives
// back. If there is no object or the reference cannot be taken, the handle is null and the other
// fields are still copied. The ranges need no adjusting because they are relative to der_.
Certificate::Certificate(const Certificate& other)
    : x509_(other.x509_ && X509_up_ref(other.x509_.get()) == 1 ? other.x509_.get() : nullptr),
      der_(other.der_),
      not_before_(other.not_before_),
      not_after_(other.not_after_),
      signature_algorithm_(other.signature_algorithm_),
      public_key_algorithm_(other.public_key_algorithm_),
      public_key_(other.public_key_),
      spki_(other.spki_) {}

Certificate& Certificate::operator=(const Certificate& other) {
  // The temporary selects move assignment; without one, this line would call itself forever.
  // Copying first also leaves the target unchanged if an allocation throws.
  if (this != &other) *this = Certificate(other);
  return *this;
}

std::optional<Certificate> Certificate::parse_uncached(std::span<const std::uint8_t> der) {
  const unsigned char* p = der.data();
  X509Ptr x509(d2i_X509(nullptr, &p, static_cast<long>(der.size())));
  // d2i_X509 moves p past what it read, so trailing bytes show as p short of the end: a 1000-byte
  // certificate followed by 2 more bytes stops at 1000 of 1002 and is refused.
  if (!x509 || p != der.data() + der.size()) {
    clear_openssl_errors();
    return std::nullopt;
  }
  // The times returned by the get0 calls belong to x509 and must not be freed here.
  auto not_before = seconds_of(X509_get0_notBefore(x509.get()));
  auto not_after = seconds_of(X509_get0_notAfter(x509.get()));
  auto layout = layout_of(der);
  // Everything is checked before the Certificate is built, so a partly filled one is never
  // returned.
  if (!not_before || !not_after || !layout) return std::nullopt;
  Certificate certificate;
  certificate.x509_ = std::move(x509);
  certificate.der_.assign(der.begin(), der.end());
  certificate.not_before_ = *not_before;
  certificate.not_after_ = *not_after;
  certificate.signature_algorithm_ = std::move(layout->signature_algorithm);
  certificate.public_key_algorithm_ = std::move(layout->public_key_algorithm);
  // Measured against the caller's buffer but equally valid in der_, its byte-for-byte copy: a key
  // starting 300 bytes in becomes a Range starting at 300. Keeping the spans would leave them
  // dangling once that buffer is gone.
  auto offset = [&](std::span<const std::uint8_t> part) {
    return Range{static_cast<std::size_t>(part.data() - der.data()), part.size()};
  };
  certificate.public_key_ = offset(layout->public_key);
  certificate.spki_ = offset(layout->spki);
  return certificate;
}

// Reports the first extended key usage extension that decodes, or nullopt if there is none. Usages
// not listed in the switch set no flag, so a result can exist without naming any known purpose.
std::optional<ExtendedKeyUsage> extended_key_usage(X509* certificate) {
  for (int i = 0; i < X509_get_ext_count(certificate); ++i) {
    X509_EXTENSION* ext = X509_get_ext(certificate, i);
    if (OBJ_obj2nid(X509_EXTENSION_get_object(ext)) != NID_ext_key_usage) continue;
    EkuPtr usages(static_cast<EXTENDED_KEY_USAGE*>(X509V3_EXT_d2i(ext)));
    // An extension that does not decode is passed over as if absent, and the search goes on.
    if (!usages) {
      clear_openssl_errors();
      continue;
    }
    ExtendedKeyUsage result;
    for (int k = 0; k < sk_ASN1_OBJECT_num(usages.get()); ++k) {
      switch (OBJ_obj2nid(sk_ASN1_OBJECT_value(usages.get(), k))) {
        case NID_anyExtendedKeyUsage:
          result.any = true;
          break;
        case NID_server_auth:
          result.server_auth = true;
          break;
        case NID_client_auth:
          result.client_auth = true;
          break;
        case NID_code_sign:
          result.code_signing = true;
          break;
        case NID_email_protect:
          result.email_protection = true;
          break;
        case NID_time_stamp:
          result.time_stamping = true;
          break;
        case NID_OCSP_sign:
          result.ocsp_signing = true;
          break;
        default:
          break;
      }
    }
    return result;
  }
  return std::nullopt;
}

// True only if OpenSSL knows the extension, has an ASN.1 template for it, and decodes its value
// with no bytes left over. An unknown extension therefore gives false, however well formed it is.
bool extension_parses(X509_EXTENSION* extension) {
  const X509V3_EXT_METHOD* method = X509V3_EXT_get(extension);
  if (method == nullptr || method->it == nullptr) return false;
  const ASN1_OCTET_STRING* data = X509_EXTENSION_get_data(extension);
  const unsigned char* p = ASN1_STRING_get0_data(data);
  // Fixed before decoding, since ASN1_item_d2i advances p.
  const unsigned char* end = p + ASN1_STRING_length(data);
  ASN1_VALUE* value =
      ASN1_item_d2i(nullptr, &p, ASN1_STRING_length(data), ASN1_ITEM_ptr(method->it));
  const bool parsed = value != nullptr && p == end;
  if (value != nullptr) ASN1_item_free(value, ASN1_ITEM_ptr(method->it));
  // A failed trial decode queues errors that the returned bool already covers, so none are left
  // for later calls.
  clear_openssl_errors();
  return parsed;
}

}  // namespace c2pa::crypto
