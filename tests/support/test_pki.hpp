// Certificates, keys, signatures and time-stamp replies for tests, made at test time by the
// `openssl` command-line tool in a temporary folder. No key is kept anywhere else.
#pragma once

#include <cstdint>
#include <filesystem>
#include <initializer_list>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "support/bytes.hpp"
#include "support/temp_dir.hpp"

namespace pryv_test {

// Runs a shell command; throws std::runtime_error with its error output when it fails.
void run_command(const std::string& command);

enum class KeyKind {
  Rsa2048,
  Rsa2047,
  EcP256,
  EcP384,
  EcP521,
  EcSecp256k1,
  EcP256Explicit,  // P-256 with its curve spelled out instead of named
  Ed25519,
};

struct Identity {
  std::filesystem::path key;   // PEM private key
  std::filesystem::path cert;  // PEM certificate
  Bytes der;                   // DER certificate
};

struct CertRequest {
  std::string subject = "/O=Test Org/CN=Test Signer";
  KeyKind key = KeyKind::EcP256;
  // Lines of an `openssl` extension section; without any, a version 1 certificate is made.
  std::string extensions =
      "keyUsage = critical, digitalSignature\n"
      "extendedKeyUsage = emailProtection\n"
      "subjectKeyIdentifier = hash\n"
      "authorityKeyIdentifier = keyid\n";
  // YYYYMMDDHHMMSSZ; empty: from a day ago until a year from now.
  std::string not_before;
  std::string not_after;
  // More options of `openssl ca`, e.g. "-md sha1" or "-sigopt rsa_padding_mode:pss".
  std::string ca_options = "-md sha256";
};

// The extensions of a time-stamping authority's certificate.
inline constexpr std::string_view kTsaExtensions =
    "keyUsage = critical, digitalSignature\n"
    "extendedKeyUsage = critical, timeStamping\n"
    "subjectKeyIdentifier = hash\n"
    "authorityKeyIdentifier = keyid\n";

// A test certificate authority that issues certificates.
class TestPki {
 public:
  explicit TestPki(KeyKind ca_key = KeyKind::EcP256);

  const Identity& ca() const { return ca_; }
  // One key per kind, made on first use.
  std::filesystem::path key(KeyKind kind);
  Identity issue(const CertRequest& request);
  // The DER SubjectPublicKeyInfo of a key.
  Bytes public_key_der(const std::filesystem::path& key);

  // `openssl dgst -sign` with options such as "-sha256 -sigopt rsa_padding_mode:pss".
  Bytes sign(const std::filesystem::path& key, const std::string& options,
             std::span<const std::uint8_t> data);
  // ECDSA with the digest named, as r || s of `half` bytes each.
  Bytes sign_ecdsa(const std::filesystem::path& key, const std::string& digest, std::size_t half,
                   std::span<const std::uint8_t> data);
  Bytes sign_ed25519(const std::filesystem::path& key, std::span<const std::uint8_t> data);

  // A TimeStampResp from `openssl ts -reply` stamping `data` (SHA-256 imprint, signer
  // certificate included).
  Bytes time_stamp_reply(const Identity& tsa, std::span<const std::uint8_t> data);
  // A time-stamping authority's certificate, valid in the given period.
  Identity issue_tsa(std::string not_before = "20190101000000Z",
                     std::string not_after = "20400101000000Z");

  // A TimeStampResp with this status around a CMS SignedData that `signer` makes over a TSTInfo
  // of the test's own; `more_certs` go into its certificate set besides the signer's.
  Bytes signed_time_stamp(const Identity& signer, std::span<const std::uint8_t> tst_info,
                          int status = 0, std::span<const Identity> more_certs = {});
  // The same over a TSTInfo at `gen_time` whose imprint is the SHA-256 digest given.
  Bytes time_stamp_at(const Identity& tsa, std::string_view gen_time,
                      std::span<const std::uint8_t> sha256_imprint, int status = 0);

  std::filesystem::path file(const std::string& name) const { return dir_ / name; }

 private:
  std::filesystem::path next_file(const std::string& suffix);

  TempDir dir_;
  Identity ca_;
  std::vector<std::pair<KeyKind, std::filesystem::path>> keys_;
  int counter_ = 0;
};

// DER building blocks for fixtures.
Bytes der(std::uint8_t tag, std::span<const std::uint8_t> content);
Bytes der(std::uint8_t tag, std::initializer_list<Bytes> parts);
Bytes der_text(std::uint8_t tag, std::string_view text);

inline const Bytes kSha256Oid = {0x60, 0x86, 0x48, 0x01, 0x65, 0x03, 0x04, 0x02, 0x01};

// A TSTInfo: version 1, policy 1.2.3.4.1, the imprint, serial 1 and the genTime text.
Bytes tst_info_der(std::string_view gen_time, std::span<const std::uint8_t> imprint_oid,
                   std::span<const std::uint8_t> hashed_message);

// Seconds since 1970 as YYYYMMDDHHMMSSZ.
std::string utc_text(std::int64_t unix_seconds);
std::int64_t now_unix_seconds();

}  // namespace pryv_test
