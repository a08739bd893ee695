// The client of the signing service: no key is held here, the service signs every claim.
#pragma once

#include <cstdint>
#include <expected>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "c2pa/async_claim_signer.hpp"
#include "c2pa/error.hpp"
#include "quelt_c2pa/services.hpp"

namespace quelt_c2pa::remote_signer {

// What went wrong with the signing service; it travels inside Error::OtherError.
class RemoteSignerError final : public c2pa::ErrorSource {
 public:
  enum class Kind : std::uint8_t {
    StatusCode,
    DecodeResponse,
    InvalidToken,
    Other,
    SignatureTooShort,
    InvalidSignature,
  };

  static RemoteSignerError status_code(long status, std::string message);
  static RemoteSignerError decode_response() { return RemoteSignerError(Kind::DecodeResponse); }
  static RemoteSignerError invalid_token() { return RemoteSignerError(Kind::InvalidToken); }
  // A signature of `length` bytes where `box_size` were announced.
  static RemoteSignerError signature_too_short(std::uint64_t length, std::uint64_t box_size);
  // An answer of the right length that does not read or verify as a signature of the claim;
  // `reason` is the check's failure.
  static RemoteSignerError invalid_signature(const c2pa::Error& reason);
  // Wraps the HTTP client's error that `error` carries.
  static RemoteSignerError other(const c2pa::Error& error);

  Kind kind() const { return kind_; }
  long status() const { return status_; }
  std::string fmt() const override;
  std::string fmt_debug() const override;

  c2pa::Error into_error() &&;

 private:
  explicit RemoteSignerError(Kind kind) : kind_(kind) {}

  Kind kind_;
  long status_ = 0;
  std::uint64_t length_ = 0;
  std::uint64_t box_size_ = 0;
  std::string message_;
  std::shared_ptr<const c2pa::ErrorSource> source_;
};

// The signing service of one deployment, for one request's token.
class ServiceSigner final : public c2pa::AsyncClaimSigner {
 public:
  ServiceSigner(std::string url, std::string token, std::uint64_t box_size,
                ServiceSettings settings)
      : url_(std::move(url)),
        token_(std::move(token)),
        box_size_(box_size),
        settings_(std::move(settings)) {}

  const std::string& url() const { return url_; }
  std::uint64_t box_size() const { return box_size_; }

  // Waits for nothing until the future is asked for its value; then the request runs on the
  // asking thread.
  std::future<c2pa::Result<std::vector<std::uint8_t>>> request_remote_signature(
      std::span<const std::uint8_t> claim_bytes) const override;
  std::uint64_t reserved_signature_size() const override { return box_size_; }

  // Posts the claim bytes; the body of a 200 answer is the signature once it holds exactly
  // box_size bytes and verifies over the claim bytes.
  c2pa::Result<std::vector<std::uint8_t>> send_sign_request(
      std::span<const std::uint8_t> claim_bytes) const;

 private:
  std::string url_;
  std::string token_;  // the Authorization text as the caller sent it
  std::uint64_t box_size_;
  ServiceSettings settings_;
};

// How many bytes the signing service at `base` will answer with.
std::expected<std::uint64_t, RemoteSignerError> fetch_box_size(std::string_view base,
                                                               std::string_view authorization,
                                                               const ServiceSettings& settings);

// The signer of the deployment the token names, after one box-size query.
c2pa::Result<ServiceSigner> signer_from_auth(std::string_view authorization,
                                             const ServiceSettings& settings);

}  // namespace quelt_c2pa::remote_signer
