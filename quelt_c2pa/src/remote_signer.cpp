/*
 * Obtains claim signatures from a remote service. signer_from_auth reads the token, finds the
 * service's environment and asks for the box size, the exact number of bytes a signature will
 * occupy; the resulting ServiceSigner keeps address, token, size and settings. Each signing
 * request then posts the claim with that size and accepts only an answer that fills the box
 * exactly and verifies against the same claim. Failures are built as RemoteSignerError, and
 * into_error() wraps them for callers that expect a c2pa::Error.
 */
#include "quelt_c2pa/remote_signer.hpp"

#include "c2pa/claim_signature.hpp"
#include "c2pa/log.hpp"
#include "http_client.hpp"
#include "quelt_c2pa/auth_token.hpp"
#include "quelt_c2pa/json_model.hpp"

namespace quelt_c2pa::remote_signer {

namespace {

constexpr std::string_view kBoxSizePath = "/signature/box_size/v1";
// The save reserves the whole box size in memory before it asks for the signature; a signature
// with its certificate chain and time stamp takes kilobytes, so a size past this is no answer.
constexpr std::uint64_t kMaxBoxSize = 16 * 1024 * 1024;
constexpr std::string_view kSignPath = "/manifest/sign/v2";
// Stands in for the message when a refused response has no readable text.
constexpr std::string_view kUnreadableBody = "(unable to read HTTP response body)";

auto logger() { return c2pa::log::get("quelt_c2pa::remote_signer"); }

// A refusal of the service: logged with the response, reported with its body.
RemoteSignerError refusal(const HttpResponse& response) {
  logger()->error("Bad response from claims signer: {}", response.debug_form());
  return RemoteSignerError::status_code(response.status,
                                        response.text().value_or(std::string(kUnreadableBody)));
}

}  // namespace

RemoteSignerError RemoteSignerError::status_code(long status, std::string message) {
  RemoteSignerError error(Kind::StatusCode);
  error.status_ = status;
  error.message_ = std::move(message);
  return error;
}

// Keeps the text of the underlying source where there is one, otherwise that of the error itself.
// Both forms are copied as strings, so the wrapped error does not depend on the original.
RemoteSignerError RemoteSignerError::other(const c2pa::Error& error) {
  RemoteSignerError wrapped(Kind::Other);
  if (const auto* source = error.source()) {
    wrapped.source_ = std::make_shared<c2pa::TextErrorSource>(source->fmt(), source->fmt_debug());
  } else {
    wrapped.source_ = std::make_shared<c2pa::TextErrorSource>(error.fmt(), error.fmt_debug());
  }
  return wrapped;
}

RemoteSignerError RemoteSignerError::signature_too_short(std::uint64_t length,
                                                         std::uint64_t box_size) {
  RemoteSignerError error(Kind::SignatureTooShort);
  error.length_ = length;
  error.box_size_ = box_size;
  return error;
}

RemoteSignerError RemoteSignerError::invalid_signature(const c2pa::Error& reason) {
  RemoteSignerError error(Kind::InvalidSignature);
  error.source_ = std::make_shared<c2pa::TextErrorSource>(reason.fmt(), reason.fmt_debug());
  return error;
}

// DecodeResponse covers several cases with one text: an unreadable body, an answer that does not
// parse, a box size over the limit and an unknown 'as' value in the token.
std::string RemoteSignerError::fmt() const {
  switch (kind_) {
    case Kind::StatusCode:
      return "unexpected HTTP response status " + status_text(status_) +
             " from remote signing service with message: " + message_;
    case Kind::DecodeResponse:
      return "unable to decode response";
    case Kind::InvalidToken:
      return "unable to parse authorization header";
    // source_ is dereferenced without a check here and in fmt_debug; other() and
    // invalid_signature() are the factories that set it, so a new way to build these kinds has to
    // set it too.
    case Kind::Other:
      return source_->fmt();
    case Kind::SignatureTooShort:
      return "the signing service returned a signature of " + std::to_string(length_) +
             " bytes, shorter than the box size of " + std::to_string(box_size_) +
             " bytes it announced";
    case Kind::InvalidSignature:
      return "the signing service returned an invalid signature";
  }
  return {};
}

std::string RemoteSignerError::fmt_debug() const {
  switch (kind_) {
    case Kind::StatusCode:
      // The bare number, where fmt() uses status_text.
      return "StatusCode(" + std::to_string(status_) + ", " + c2pa::debug_quoted(message_) + ")";
    case Kind::DecodeResponse:
      return "DecodeResponse";
    case Kind::InvalidToken:
      return "InvalidToken";
    case Kind::Other:
      return "Other(" + source_->fmt_debug() + ")";
    case Kind::SignatureTooShort:
      return "SignatureTooShort(" + std::to_string(length_) + ", " + std::to_string(box_size_) +
             ")";
    case Kind::InvalidSignature:
      return "InvalidSignature(" + source_->fmt_debug() + ")";
  }
  return {};
}

// Consumes the error: it moves into shared ownership as the source of an OtherError, so the
// details survive behind the general kind.
c2pa::Error RemoteSignerError::into_error() && {
  return c2pa::Error(c2pa::Error::Kind::OtherError,
                     std::make_shared<RemoteSignerError>(std::move(*this)));
}

std::future<c2pa::Result<std::vector<std::uint8_t>>> ServiceSigner::request_remote_signature(
    std::span<const std::uint8_t> claim_bytes) const {
  // Deferred means that nothing is sent until someone waits on the future, and the request then
  // runs on that thread. The claim is copied because the caller's span may be gone by then. The
  // signer is captured by pointer and has to outlive the future.
  return std::async(std::launch::deferred, [this, claim = std::vector<std::uint8_t>(
                                                      claim_bytes.begin(), claim_bytes.end())] {
    return send_sign_request(claim);
  });
}

// Sends the claim and tests the answer in a fixed order: transport, status, size, readability,
// signature. Each failure gets its own error, so moving a test changes what callers see.
c2pa::Result<std::vector<std::uint8_t>> ServiceSigner::send_sign_request(
    std::span<const std::uint8_t> claim_bytes) const {
  HttpClient client(HttpOptions::from(settings_));
  auto response = client.send({.method = "POST",
                               .url = url_ + "?box_size=" + std::to_string(box_size_),
                               .headers = {{"content-type", "application/octet-stream"},
                                           {"x-api-key", settings_.client_id},
                                           {"Authorization", token_}},
                               .body = claim_bytes,
                               .body_limit = box_size_});
  if (!response) return c2pa::fail(std::move(response.error()));
  if (response->status != 200) return c2pa::fail(refusal(*response).into_error());
  // What is embedded must be what the describe side can read and verify; the save writes the
  // answer as it stands into the room it reserved. An answer that does not fit that room fails
  // as the save itself would fail it, in the words callers match.
  if (response->body_over_limit) return c2pa::fail(c2pa::Error::Kind::CoseSigboxTooSmall);
  // Has to follow the limit test: an answer over the limit carries a body_error as well and would
  // otherwise be reported as undecodable.
  if (response->body_error) return c2pa::fail(RemoteSignerError::decode_response().into_error());
  // Together with the limit this leaves one valid length. For a box of 10000 bytes, 10001 has
  // already failed as CoseSigboxTooSmall, 9999 fails here and 10000 goes on.
  if (response->body.size() < box_size_) {
    return c2pa::fail(
        RemoteSignerError::signature_too_short(response->body.size(), box_size_).into_error());
  }
  // Checked against the very bytes that were posted, so a well-formed signature over another claim
  // is refused before it can be embedded.
  if (auto verified = c2pa::verify_claim_signature(response->body, claim_bytes); !verified) {
    logger()->error("Invalid signature from claims signer: {}", verified.error().fmt());
    return c2pa::fail(RemoteSignerError::invalid_signature(verified.error()).into_error());
  }
  return std::move(response->body);
}

// Returns the service's own error type; signer_from_auth converts it. The size comes back only if
// it parses and is at most kMaxBoxSize.
std::expected<std::uint64_t, RemoteSignerError> fetch_box_size(std::string_view base,
                                                               std::string_view authorization,
                                                               const ServiceSettings& settings) {
  HttpClient client(HttpOptions::from(settings));
  auto response = client.send({.method = "GET",
                               .url = std::string(base) + std::string(kBoxSizePath),
                               .headers = {{"x-api-key", settings.client_id},
                                           {"Authorization", std::string(authorization)}}});
  if (!response) return std::unexpected(RemoteSignerError::other(response.error()));
  if (response->status != 200) return std::unexpected(refusal(*response));
  if (response->body_over_limit) {
    // Relies on body_error being set whenever the limit was exceeded, and passes that error on in
    // place of the general decoding error.
    return std::unexpected(RemoteSignerError::other(*response->body_error));
  }
  if (response->body_error) return std::unexpected(RemoteSignerError::decode_response());
  auto answer = parse_box_size_response(response->body);
  // The limit itself is allowed: 16777216 passes, 16777217 is treated like an answer that does not
  // parse.
  if (!answer || answer->box_size > kMaxBoxSize) {
    return std::unexpected(RemoteSignerError::decode_response());
  }
  return answer->box_size;
}

// Blocks on one request to the service. The token and its environment are settled first, so a
// token that cannot be parsed fails without any network traffic.
c2pa::Result<ServiceSigner> signer_from_auth(std::string_view authorization,
                                             const ServiceSettings& settings) {
  auto as = parse_auth_token(authorization);
  if (!as) return c2pa::fail(RemoteSignerError::invalid_token().into_error());
  const ServiceEnvironment* environment = settings.environment_for(*as);
  if (environment == nullptr) {
    logger()->error("Unknown 'as' value in auth token: {}", *as);
    // The caller gets only the decoding error; the unknown value appears in the log alone.
    return c2pa::fail(RemoteSignerError::decode_response().into_error());
  }
  auto box_size = fetch_box_size(environment->signing, authorization, settings);
  if (!box_size) return c2pa::fail(std::move(box_size.error()).into_error());
  // The box size is fetched once and fixed in the signer, so the room reserved by the save and the
  // size asked of the service agree.
  return ServiceSigner(environment->signing + std::string(kSignPath), std::string(authorization),
                       *box_size, settings);
}

}  // namespace quelt_c2pa::remote_signer
