// The structures of an RFC 3161 time-stamp reply: TimeStampResp, the CMS SignedData of its
// token, and the TSTInfo that the token signs. Decoded records own copies of their bytes.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "crypto/der.hpp"
#include "crypto/x509.hpp"

namespace c2pa::crypto {

using der::AlgorithmIdentifier;
using der::Bytes;
using der::DerResult;

enum class PkiStatus : std::uint8_t {
  Granted = 0,
  GrantedWithMods = 1,
  Rejection = 2,
  Waiting = 3,
  RevocationWarning = 4,
  RevocationNotification = 5,
};

struct PkiStatusInfo {
  PkiStatus status = PkiStatus::Granted;
  std::optional<std::vector<std::string>> status_string;
  std::optional<Bytes> fail_info;  // BIT STRING content, uninterpreted
};

struct ContentInfo {
  Bytes content_type;
  Bytes content;   // everything inside the [0], as encoded
  Bytes encoding;  // the whole ContentInfo, as encoded
};

struct TimeStampResp {
  PkiStatusInfo status;
  std::optional<ContentInfo> time_stamp_token;
};

struct AttributeTypeAndValue {
  Bytes type;
  Bytes value;  // complete encoding
};
using RelativeDistinguishedName = std::vector<AttributeTypeAndValue>;
using Name = std::vector<RelativeDistinguishedName>;

struct Attribute {
  Bytes type;
  std::vector<Bytes> values;  // complete encoding of each value
};

struct IssuerAndSerialNumber {
  Name issuer;
  Bytes serial_number;
};
struct SubjectKeyIdentifier {
  Bytes octets;
};
using SignerIdentifier = std::variant<IssuerAndSerialNumber, SubjectKeyIdentifier>;

struct SignerInfo {
  std::int8_t version = 0;
  SignerIdentifier sid;
  AlgorithmIdentifier digest_algorithm;
  std::optional<std::vector<Attribute>> signed_attrs;
  Bytes signed_attrs_encoding;  // the attributes without the [0] header
  AlgorithmIdentifier signature_algorithm;
  Bytes signature;
  std::optional<std::vector<Attribute>> unsigned_attrs;
};

struct EncapsulatedContentInfo {
  Bytes e_content_type;
  std::optional<Bytes> e_content;
};

struct SignedData {
  std::int8_t version = 0;
  std::vector<AlgorithmIdentifier> digest_algorithms;
  EncapsulatedContentInfo encap_content_info;
  std::optional<std::vector<Certificate>> certificates;
  std::vector<SignerInfo> signer_infos;
};

struct DirectoryString {
  std::string text;
  bool printable = false;  // PrintableString rather than UTF8String
};

struct OtherName {
  Bytes type_id;
  Bytes value;  // the contents of the value's [0]
};
struct Rfc822Name {
  std::string text;
};
struct DnsName {
  std::string text;
};
struct DirectoryName {
  Name name;
};
struct EdiPartyName {
  std::optional<DirectoryString> name_assigner;
  DirectoryString party_name;
};
struct UniformResourceIdentifier {
  std::string text;
};
struct IpAddress {
  Bytes octets;
};
struct RegisteredId {
  Bytes oid;
};
using GeneralName = std::variant<OtherName, Rfc822Name, DnsName, DirectoryName, EdiPartyName,
                                 UniformResourceIdentifier, IpAddress, RegisteredId>;

struct Extension {
  Bytes id;
  bool critical = false;
  Bytes value;
};

struct MessageImprint {
  AlgorithmIdentifier hash_algorithm;
  Bytes hashed_message;
};

struct Accuracy {
  std::optional<Bytes> seconds;
  std::optional<Bytes> millis;
  std::optional<Bytes> micros;
};

struct TstInfo {
  Bytes version;
  Bytes policy;
  MessageImprint message_imprint;
  Bytes serial_number;
  der::GeneralizedTime gen_time;
  std::optional<Accuracy> accuracy;
  std::optional<bool> ordering;
  std::optional<Bytes> nonce;
  std::optional<GeneralName> tsa;
  std::optional<std::vector<Extension>> extensions;
};

// Each reads its structure from the start of the bytes and ignores what follows it.
DerResult<TimeStampResp> decode_time_stamp_resp(std::span<const std::uint8_t> bytes);
DerResult<SignedData> decode_signed_data(std::span<const std::uint8_t> bytes);
DerResult<TstInfo> decode_tst_info(std::span<const std::uint8_t> bytes);

}  // namespace c2pa::crypto
