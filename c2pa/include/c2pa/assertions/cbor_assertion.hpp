// Typed records that a claim stores as CBOR assertions: how they are wrapped, and the order of
// checks and the errors every typed decoder shares.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string_view>
#include <variant>

#include "c2pa/assertion.hpp"
#include "c2pa/cbor/decoder.hpp"
#include "c2pa/cbor/encoder.hpp"

namespace c2pa {

// The assertion holding `record` written as CBOR; content type "application/cbor".
template <class R>
Assertion cbor_assertion(std::string_view label, std::optional<std::uint64_t> version,
                         const R& record) {
  cbor::Encoder encoder;
  record.serialize(encoder);
  return Assertion::make(label, version, CborData{encoder.take()});
}

// The decode error of `assertion` with `cause`.
inline Error assertion_decode_error(const Assertion& assertion, AssertionDecodeErrorKind cause) {
  return AssertionDecodeError{assertion.stored_label(), assertion.version(),
                              assertion.content_type(), std::move(cause)};
}

// One R from the assertion's data, the whole of it. A version above `max_version` is refused
// before the data kind is looked at, and data of another kind than CBOR before it is read.
template <class R>
Result<R> decode_cbor_assertion(const Assertion& assertion, std::uint64_t max_version) {
  if (assertion.version() && *assertion.version() > max_version) {
    return fail(assertion_decode_error(
        assertion, AssertionDecodeErrorKind::version_too_new(max_version, *assertion.version())));
  }
  const auto* data = std::get_if<CborData>(&assertion.data());
  if (!data) return fail(AssertionDecodeError::from_assertion(assertion, "cbor"));
  auto record = cbor::decode_cbor_record<R>(data->bytes);
  if (!record) {
    return fail(assertion_decode_error(
        assertion, AssertionDecodeErrorKind::cbor_error(
                       std::make_shared<cbor::CborDecodeError>(std::move(record.error())))));
  }
  return std::move(*record);
}

}  // namespace c2pa
