/*
 * Drives the openssl command-line tool to make keys, certificates, signatures and time stamps,
 * passing data through files in one temporary folder. The TestPki constructor writes the
 * configuration and the CA's state files, then makes the CA key and certificate that issue() later
 * signs with. Operations take fresh file names from a shared counter, run their commands through
 * run_command, which throws on failure, and read the result back as bytes. The der functions build
 * by hand the structures around or inside the tool's output, so tests can choose times and status
 * values.
 */
#include "support/test_pki.hpp"

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <stdexcept>

namespace pryv_test {

namespace {

// The constructor replaces the capital DIR with the folder's path, while the lower-case $dir is
// left for openssl to expand. unique_subject = no lets several certificates carry the same
// subject. The req_dn section stays empty because subjects come from -subj.
constexpr std::string_view kConfig = R"([ ca ]
default_ca = test_ca

[ test_ca ]
dir = DIR
database = $dir/index.txt
new_certs_dir = $dir
serial = $dir/serial
default_md = sha256
policy = policy_any
unique_subject = no
email_in_dn = no

[ policy_any ]
commonName = optional

[ req ]
distinguished_name = req_dn

[ req_dn ]

[ ca_ext ]
basicConstraints = critical, CA:true
keyUsage = critical, keyCertSign, cRLSign
subjectKeyIdentifier = hash

[ tsa ]
default_tsa = tsa_config

[ tsa_config ]
dir = DIR
serial = $dir/tsaserial
signer_digest = sha256
default_policy = 1.2.3.4.1
digests = sha1, sha256, sha384, sha512
accuracy = secs:1
ordering = no
tsa_name = no
ess_cert_id_chain = no
ess_cert_id_alg = sha256
)";

// The quotes make the shell take a path with spaces as one word. The path must not hold a single
// quote itself.
std::string quoted(const std::filesystem::path& path) { return "'" + path.string() + "'"; }

std::string key_options(KeyKind kind) {
  switch (kind) {
    case KeyKind::Rsa2048:
      return "genpkey -algorithm RSA -pkeyopt rsa_keygen_bits:2048";
    case KeyKind::Rsa2047:
      return "genpkey -algorithm RSA -pkeyopt rsa_keygen_bits:2047";
    case KeyKind::EcP256:
      return "genpkey -algorithm EC -pkeyopt ec_paramgen_curve:P-256";
    case KeyKind::EcP384:
      return "genpkey -algorithm EC -pkeyopt ec_paramgen_curve:P-384";
    case KeyKind::EcP521:
      return "genpkey -algorithm EC -pkeyopt ec_paramgen_curve:P-521";
    case KeyKind::EcSecp256k1:
      return "genpkey -algorithm EC -pkeyopt ec_paramgen_curve:secp256k1";
    case KeyKind::EcP256Explicit:
      return "genpkey -algorithm EC -pkeyopt ec_paramgen_curve:P-256 -pkeyopt "
             "ec_param_enc:explicit";
    case KeyKind::Ed25519:
      return "genpkey -algorithm ED25519";
  }
  return {};
}

// The content of the DER element at `pos`, which is moved past it.
Bytes der_content(const Bytes& bytes, std::size_t& pos) {
  // A tag byte and at least one length byte have to be there before either is read.
  if (pos + 2 > bytes.size()) throw std::runtime_error("truncated DER");
  ++pos;
  std::size_t length = bytes[pos++];
  // In the long form the low seven bits count the length bytes that follow. A P-521 signature may
  // start 30 81 88: count is 1 and the length becomes 0x88, which is 136.
  if (length & 0x80) {
    const std::size_t count = length & 0x7F;
    length = 0;
    for (std::size_t i = 0; i < count; ++i) length = (length << 8) | bytes.at(pos++);
  }
  if (pos + length > bytes.size()) throw std::runtime_error("truncated DER");
  Bytes content(bytes.begin() + static_cast<long>(pos),
                bytes.begin() + static_cast<long>(pos + length));
  pos += length;
  return content;
}

}  // namespace

void run_command(const std::string& command) {
  TempDir scratch;
  // Standard output is dropped, so a command has to leave its result in a file. The scratch folder
  // must live until the error text has been read into the exception.
  const auto errors = scratch / "stderr";
  const std::string full = command + " >/dev/null 2>" + quoted(errors);
  if (std::system(full.c_str()) != 0) {
    throw std::runtime_error("command failed: " + command + "\n" + read_text(errors));
  }
}

TestPki::TestPki(KeyKind ca_key) {
  std::string config(kConfig);
  // Two sections of the configuration name the folder, so one replacement is not enough.
  for (std::size_t at; (at = config.find("DIR")) != std::string::npos;) {
    config.replace(at, 3, dir_.path().string());
  }
  write_bytes(file("openssl.cnf"), config);
  // `openssl ca` needs its database file to exist even when empty. It reads the serial file as
  // hexadecimal, so the first certificate issued gets serial 0x1000.
  write_bytes(file("index.txt"), "");
  write_bytes(file("serial"), "1000\n");
  write_bytes(file("tsaserial"), "01\n");
  ca_.key = key(ca_key);
  ca_.cert = file("ca.pem");
  run_command("openssl req -x509 -new -config " + quoted(file("openssl.cnf")) +
              " -extensions ca_ext -key " + quoted(ca_.key) +
              " -subj '/O=Test CA/CN=Test CA' -days 36500 -out " + quoted(ca_.cert));
  run_command("openssl x509 -in " + quoted(ca_.cert) + " -outform DER -out " +
              quoted(file("ca.der")));
  ca_.der = read_file(file("ca.der"));
}

std::filesystem::path TestPki::next_file(const std::string& suffix) {
  // One counter serves all suffixes, so a name does not come back within a TestPki. The CA key
  // takes f1.key, being the first file asked for.
  return file("f" + std::to_string(++counter_) + suffix);
}

std::filesystem::path TestPki::key(KeyKind kind) {
  // Requests for the same kind share one key file. With the default arguments the CA and the
  // certificates it issues are all P-256 and so use the same key.
  for (const auto& [k, path] : keys_) {
    if (k == kind) return path;
  }
  auto path = next_file(".key");
  run_command("openssl " + key_options(kind) + " -out " + quoted(path));
  keys_.emplace_back(kind, path);
  return path;
}

// Runs a signing request through the CA and converts the PEM result to DER. The subject and
// ca_options go into the shell command as they are, so the subject must not contain a single
// quote, while ca_options may hold several options.
Identity TestPki::issue(const CertRequest& request) {
  Identity identity;
  identity.key = key(request.key);
  const auto csr = next_file(".csr");
  identity.cert = next_file(".pem");
  run_command("openssl req -new -config " + quoted(file("openssl.cnf")) + " -key " +
              quoted(identity.key) + " -subj '" + request.subject + "' -out " + quoted(csr));
  // -batch stops openssl from asking for confirmation, and -notext leaves the plain PEM block
  // alone in the file. -preserveDN keeps subject fields that the policy does not list, such as O,
  // which would otherwise be dropped.
  std::string command = "openssl ca -batch -notext -preserveDN -config " +
                        quoted(file("openssl.cnf")) + " -cert " + quoted(ca_.cert) + " -keyfile " +
                        quoted(ca_.key) + " -in " + quoted(csr) + " -out " + quoted(identity.cert) +
                        " " + request.ca_options;
  const std::int64_t now = now_unix_seconds();
  // Each end of the period falls back on its own, so a request may set just one of them. The dates
  // are in seconds: 86400 is one day.
  command +=
      " -startdate " + (request.not_before.empty() ? utc_text(now - 86400) : request.not_before);
  command +=
      " -enddate " + (request.not_after.empty() ? utc_text(now + 365 * 86400) : request.not_after);
  if (!request.extensions.empty()) {
    const auto extfile = next_file(".ext");
    // The section name written here has to match the one given to -extensions below.
    write_bytes(extfile, "[ ext ]\n" + request.extensions);
    command += " -extfile " + quoted(extfile) + " -extensions ext";
  }
  run_command(command);
  const auto der_path = next_file(".der");
  run_command("openssl x509 -in " + quoted(identity.cert) + " -outform DER -out " +
              quoted(der_path));
  identity.der = read_file(der_path);
  return identity;
}

Bytes TestPki::public_key_der(const std::filesystem::path& key) {
  const auto out = next_file(".pub");
  run_command("openssl pkey -in " + quoted(key) + " -pubout -outform DER -out " + quoted(out));
  return read_file(out);
}

Bytes TestPki::sign(const std::filesystem::path& key, const std::string& options,
                    std::span<const std::uint8_t> data) {
  const auto in = next_file(".bin");
  const auto out = next_file(".sig");
  write_file(in, data);
  // The options are not quoted, so one string can carry several of them, each split off by the
  // shell.
  run_command("openssl dgst " + options + " -sign " + quoted(key) + " -out " + quoted(out) + " " +
              quoted(in));
  return read_file(out);
}

Bytes TestPki::sign_ecdsa(const std::filesystem::path& key, const std::string& digest,
                          std::size_t half, std::span<const std::uint8_t> data) {
  // openssl returns a DER SEQUENCE of two INTEGERs whose lengths vary with their values, while the
  // result here has two halves of fixed width. `half` must be the byte size of the curve's order:
  // 32 for P-256, 48 for P-384, 66 for P-521.
  const Bytes der_signature = sign(key, "-" + digest, data);
  std::size_t pos = 0;
  const Bytes sequence = der_content(der_signature, pos);
  Bytes raw;
  // Positions now count within the content of the sequence, which is a buffer of its own.
  pos = 0;
  for (int i = 0; i < 2; ++i) {
    // DER puts a zero before a number whose top bit is set and drops other leading zeros. With a
    // half of 32, a 33-byte integer loses its zero and a 31-byte one gains one in front.
    Bytes integer = der_content(sequence, pos);
    while (integer.size() > half && integer.front() == 0) integer.erase(integer.begin());
    raw.insert(raw.end(), half - integer.size(), 0);
    raw.insert(raw.end(), integer.begin(), integer.end());
  }
  return raw;
}

Bytes TestPki::sign_ed25519(const std::filesystem::path& key, std::span<const std::uint8_t> data) {
  const auto in = next_file(".bin");
  const auto out = next_file(".sig");
  write_file(in, data);
  // Ed25519 signs the message itself and not a digest made beforehand, which is why this goes
  // through pkeyutl with -rawin and not through sign().
  run_command("openssl pkeyutl -sign -rawin -inkey " + quoted(key) + " -in " + quoted(in) +
              " -out " + quoted(out));
  return read_file(out);
}

Bytes TestPki::time_stamp_reply(const Identity& tsa, std::span<const std::uint8_t> data) {
  const auto in = next_file(".bin");
  const auto query = next_file(".tsq");
  const auto reply = next_file(".tsr");
  write_file(in, data);
  // -cert asks for the signer's certificate in the reply. The reply carries the current time;
  // time_stamp_at is the way to a chosen one.
  run_command("openssl ts -query -data " + quoted(in) + " -sha256 -cert -no_nonce -out " +
              quoted(query));
  run_command("openssl ts -reply -config " + quoted(file("openssl.cnf")) + " -queryfile " +
              quoted(query) + " -signer " + quoted(tsa.cert) + " -inkey " + quoted(tsa.key) +
              " -out " + quoted(reply));
  return read_file(reply);
}

Identity TestPki::issue_tsa(std::string not_before, std::string not_after) {
  CertRequest request;
  request.subject = "/O=Test TSA/CN=Stamps";
  request.extensions = std::string(kTsaExtensions);
  request.not_before = std::move(not_before);
  request.not_after = std::move(not_after);
  return issue(request);
}

Bytes TestPki::time_stamp_at(const Identity& tsa, std::string_view gen_time,
                             std::span<const std::uint8_t> sha256_imprint, int status) {
  return signed_time_stamp(tsa, tst_info_der(gen_time, kSha256Oid, sha256_imprint), status);
}

Bytes TestPki::signed_time_stamp(const Identity& signer, std::span<const std::uint8_t> tst_info,
                                 int status, std::span<const Identity> more_certs) {
  const auto in = next_file(".tst");
  const auto out = next_file(".p7");
  write_file(in, tst_info);
  std::string certfile;
  if (!more_certs.empty()) {
    // PEM blocks can simply follow one another in a file, so all the extra certificates fit in a
    // single -certfile.
    const auto pems = next_file(".pem");
    Bytes all;
    for (const auto& identity : more_certs) {
      const Bytes pem = read_file(identity.cert);
      all.insert(all.end(), pem.begin(), pem.end());
    }
    write_file(pems, all);
    certfile = " -certfile " + quoted(pems);
  }
  // -nodetach embeds the TSTInfo in the SignedData, -binary keeps its bytes from being converted
  // as text, and -econtent_type marks the content as a TSTInfo instead of plain data.
  run_command(
      "openssl cms -sign -binary -nodetach -nosmimecap -outform DER -md sha256"
      " -econtent_type 1.2.840.113549.1.9.16.1.4 -signer " +
      quoted(signer.cert) + " -inkey " + quoted(signer.key) + certfile + " -in " + quoted(in) +
      " -out " + quoted(out));
  // The status is written as one INTEGER byte, so it should stay within 0 to 127; from 128 on the
  // byte reads as a negative number.
  const Bytes status_info = der(0x30, {der(0x02, Bytes{static_cast<std::uint8_t>(status)})});
  return der(0x30, {status_info, read_file(out)});
}

Bytes der(std::uint8_t tag, std::span<const std::uint8_t> content) {
  Bytes out{tag};
  // Contents below 128 bytes take one length byte. Longer ones take a count byte and then the
  // length, highest byte first: for 300, which is 0x012C, the loop puts 2C and then 01 before it,
  // giving 82 01 2C.
  if (content.size() < 0x80) {
    out.push_back(static_cast<std::uint8_t>(content.size()));
  } else {
    Bytes length;
    for (std::size_t n = content.size(); n > 0; n >>= 8) {
      length.insert(length.begin(), static_cast<std::uint8_t>(n));
    }
    out.push_back(static_cast<std::uint8_t>(0x80 | length.size()));
    out.insert(out.end(), length.begin(), length.end());
  }
  out.insert(out.end(), content.begin(), content.end());
  return out;
}

// The parts must be encoded elements already; they are joined in the order given.
Bytes der(std::uint8_t tag, std::initializer_list<Bytes> parts) { return der(tag, cat(parts)); }

Bytes der_text(std::uint8_t tag, std::string_view text) {
  return der(tag, std::span(reinterpret_cast<const std::uint8_t*>(text.data()), text.size()));
}

Bytes tst_info_der(std::string_view gen_time, std::span<const std::uint8_t> imprint_oid,
                   std::span<const std::uint8_t> hashed_message) {
  // The first byte packs two arcs as 40 * 1 + 2 = 0x2A, so these bytes read 1.2.3.4.1. The 05 00
  // further down is the NULL parameter of the digest algorithm.
  const Bytes policy = {0x2A, 0x03, 0x04, 0x01};
  return der(0x30, {der(0x02, Bytes{1}), der(0x06, policy),
                    der(0x30, {der(0x30, {der(0x06, imprint_oid), Bytes{0x05, 0x00}}),
                               der(0x04, hashed_message)}),
                    der(0x02, Bytes{1}), der_text(0x18, gen_time)});
}

std::string utc_text(std::int64_t unix_seconds) {
  const std::time_t t = static_cast<std::time_t>(unix_seconds);
  // gmtime_r fills in UTC, which the Z promises, whatever the machine's time zone: 0 gives
  // 19700101000000Z.
  std::tm tm{};
  gmtime_r(&t, &tm);
  char text[32];
  std::strftime(text, sizeof text, "%Y%m%d%H%M%SZ", &tm);
  return text;
}

std::int64_t now_unix_seconds() {
  using namespace std::chrono;
  return duration_cast<seconds>(system_clock::now().time_since_epoch()).count();
}

}  // namespace pryv_test
