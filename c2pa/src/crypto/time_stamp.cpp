/*
 * Decides whether a time stamp token vouches for given bytes, and returns its TSTInfo if so. The
 * reply is decoded, its message imprint is compared with a digest of the bytes, the reply status
 * and the CMS signature are checked, and last the genTime is held against the signer's validity
 * period. This order settles which error a token with several defects reports. The signer pointers
 * lead into the decoded SignedData and hold only while that lives.
 */
#include "crypto/time_stamp.hpp"

#include <openssl/evp.h>

#include <algorithm>
#include <array>
#include <optional>

#include "crypto/sig_structure.hpp"
#include "crypto/x509.hpp"

namespace c2pa::crypto {

namespace {

// The stack only: CMS_get0_signers lends the certificates in it.
struct X509StackFree {
  void operator()(STACK_OF(X509) * stack) const { sk_X509_free(stack); }
};
using X509StackPtr = std::unique_ptr<STACK_OF(X509), X509StackFree>;

// OIDs are stored as bare content bytes, since the decoder hands them over without tag and length.
constexpr std::uint8_t kSignedData[] = {0x2A, 0x86, 0x48, 0x86, 0xF7, 0x0D, 0x01, 0x07, 0x02};
constexpr std::uint8_t kTstInfo[] = {0x2A, 0x86, 0x48, 0x86, 0xF7, 0x0D,
                                     0x01, 0x09, 0x10, 0x01, 0x04};

struct ImprintDigest {
  std::span<const std::uint8_t> oid;
  const EVP_MD* (*md)();
};

constexpr std::uint8_t kSha1[] = {0x2B, 0x0E, 0x03, 0x02, 0x1A};
constexpr std::uint8_t kSha256[] = {0x60, 0x86, 0x48, 0x01, 0x65, 0x03, 0x04, 0x02, 0x01};
constexpr std::uint8_t kSha384[] = {0x60, 0x86, 0x48, 0x01, 0x65, 0x03, 0x04, 0x02, 0x02};
constexpr std::uint8_t kSha512[] = {0x60, 0x86, 0x48, 0x01, 0x65, 0x03, 0x04, 0x02, 0x03};

const std::array<ImprintDigest, 4> kImprintDigests{{
    {kSha1, &EVP_sha1},
    {kSha256, &EVP_sha256},
    {kSha384, &EVP_sha384},
    {kSha512, &EVP_sha512},
}};

bool same(std::span<const std::uint8_t> a, std::span<const std::uint8_t> b) {
  return std::ranges::equal(a, b);
}

std::vector<std::uint8_t> digest(const EVP_MD* md, std::span<const std::uint8_t> data) {
  std::vector<std::uint8_t> out(static_cast<std::size_t>(EVP_MD_get_size(md)));
  unsigned int length = 0;
  EVP_Digest(data.data(), data.size(), out.data(), &length, md, nullptr);
  out.resize(length);
  return out;
}

// The certificates, among the token's own, of the signers whose CMS signature verifies, each
// allowed to stamp time; none when the token is not the time-stamping authority's. The signer is
// not chained to any authority: nothing here holds a trust list.
std::optional<std::vector<const Certificate*>> time_stamping_signers(
    const ContentInfo& token, std::span<const Certificate> certificates) {
  // d2i moves the pointer it is given, so it gets one of its own. It needs the whole ContentInfo
  // with its header, hence encoding and not content.
  const unsigned char* p = token.encoding.data();
  CmsPtr cms(d2i_CMS_ContentInfo(nullptr, &p, static_cast<long>(token.encoding.size())));
  std::optional<std::vector<const Certificate*>> found;
  // With null arguments the certificates and the content both come from the token itself.
  // CMS_BINARY keeps the content from being translated as text before it is digested.
  if (cms && CMS_verify(cms.get(), nullptr, nullptr, nullptr, nullptr,
                        CMS_NO_SIGNER_CERT_VERIFY | CMS_BINARY) == 1) {
    X509StackPtr signers(CMS_get0_signers(cms.get()));
    found.emplace();
    for (int i = 0; signers && i < sk_X509_num(signers.get()); ++i) {
      X509* signer = sk_X509_value(signers.get(), i);
      auto usage = extended_key_usage(signer);
      // OpenSSL lends its own X509; the matching Certificate is looked up because the caller reads
      // the validity dates from it.
      auto own = std::ranges::find_if(
          certificates, [signer](const Certificate& c) { return X509_cmp(c.get(), signer) == 0; });
      if (!usage || !usage->time_stamping || own == certificates.end()) {
        // One unsuitable signer discards those already found; the token is not accepted on the
        // strength of the others.
        found.reset();
        break;
      }
      found->push_back(&*own);
    }
    // The caller checks the time in a loop over the signers, and an empty list would pass that
    // loop unexamined.
    if (found && found->empty()) found.reset();
  }
  clear_openssl_errors();
  return found;
}

}  // namespace

std::vector<std::uint8_t> countersignature_tbs(std::span<const std::uint8_t> payload,
                                               SigAlgorithm alg) {
  return sig_structure("CounterSignature", alg_header(alg), {}, payload);
}

Result<std::vector<TstInfo>> verify_time_stamp_tokens(
    std::span<const std::vector<std::uint8_t>> tokens, std::span<const std::uint8_t> payload,
    SigAlgorithm alg) {
  std::vector<TstInfo> infos;
  for (const auto& token : tokens) {
    auto info = verify_time_stamp_token(token, countersignature_tbs(payload, alg));
    if (!info) return fail(std::move(info.error()));
    infos.push_back(std::move(*info));
  }
  if (infos.empty()) return fail(Error::Kind::NotFound);
  return infos;
}

Result<TstInfo> verify_time_stamp_token(std::span<const std::uint8_t> token,
                                        std::span<const std::uint8_t> tbs) {
  auto response = decode_time_stamp_resp(token);
  if (!response) return fail(Error::Kind::CoseInvalidTimeStamp);
  auto decoded = decode_time_stamp_token(*response);
  if (!decoded) return fail(std::move(decoded.error()));
  // A reply without a TSTInfo decodes well but leaves nothing to verify.
  if (!*decoded) return fail(Error::Kind::CoseInvalidTimeStamp);
  auto& [signed_data, tst_info] = **decoded;

  const auto& imprint = tst_info.message_imprint;
  auto algorithm = std::ranges::find_if(kImprintDigests, [&](const ImprintDigest& d) {
    return same(d.oid, imprint.hash_algorithm.algorithm);
  });
  if (algorithm == kImprintDigests.end()) return fail(Error::Kind::UnsupportedType);
  // Lengths are compared as well, so a shortened hashed_message does not match.
  if (!same(digest(algorithm->md(), tbs), imprint.hashed_message)) {
    return fail(Error::Kind::CoseTimeStampMismatch);
  }

  // A token whose reply was refused or whose signature is not the time-stamping authority's
  // proves nothing about the time: it is treated as one that does not match.
  const auto status = response->status.status;
  if (status != PkiStatus::Granted && status != PkiStatus::GrantedWithMods) {
    return fail(Error::Kind::CoseTimeStampMismatch);
  }
  const std::span<const Certificate> certificates =
      signed_data.certificates ? std::span<const Certificate>(*signed_data.certificates)
                               : std::span<const Certificate>();
  // decode_time_stamp_token gave a value, so the reply does hold a token and can be dereferenced
  // here.
  auto signers = time_stamping_signers(*response->time_stamp_token, certificates);
  if (!signers) return fail(Error::Kind::CoseTimeStampMismatch);

  // The time is vouched for by the certificate that signed it, whatever else the set carries.
  const std::int64_t gen_time = tst_info.gen_time.unix_seconds();
  // Both ends of the period count as valid. Fractions were dropped, so a genTime of 12:00:00.9
  // still passes against a not_after of 12:00:00.
  for (const Certificate* signer : *signers) {
    if (gen_time < signer->not_before() || gen_time > signer->not_after()) {
      return fail(Error::Kind::CoseTimeStampValidity);
    }
  }
  // tst_info is a binding into decoded, so without the move it would be copied.
  return std::move(tst_info);
}

// Failure means a token that is no SignedData or does not decode. An absent token, or one that
// encapsulates another kind of content, is the empty value instead.
Result<std::optional<DecodedToken>> decode_time_stamp_token(const TimeStampResp& response) {
  if (!response.time_stamp_token) return std::optional<DecodedToken>();
  const ContentInfo& token = *response.time_stamp_token;
  if (!same(token.content_type, kSignedData)) return fail(Error::Kind::CoseTimeStampGeneration);
  auto signed_data = decode_signed_data(token.content);
  if (!signed_data) return fail(Error::Kind::CoseTimeStampGeneration);
  const auto& encapsulated = signed_data->encap_content_info;
  if (!same(encapsulated.e_content_type, kTstInfo) || !encapsulated.e_content) {
    return std::optional<DecodedToken>();
  }
  auto tst_info = decode_tst_info(*encapsulated.e_content);
  if (!tst_info) return fail(Error::Kind::CoseTimeStampGeneration);
  return DecodedToken{std::move(*signed_data), std::move(*tst_info)};
}

}  // namespace c2pa::crypto
