// The one place where the service's secrets are taken out of what it says. Every text that leaves
// the service passes here on its way out: each answer's body, and each log line whatever module
// wrote it. A remote service, or a gateway before it, may echo what it was sent anywhere in its
// answer and in any escaping, and that answer may be quoted by an error, a log line or an answer,
// each of which may escape it once more; so the texts are decoded before they are matched, rather
// than each place knowing which escapes the texts it quotes may hold.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace pryv_helper::redaction {

inline constexpr std::string_view kRedacted = "<redacted>";

// How many escapings, one within the other, a secret is found under: a service's own (a JSON
// string, or a percent-escaped link, or one within the other) and the service's quoting (a JSON
// answer, a log line's quoted text), with one to spare.
inline constexpr int kDepth = 4;

// Secrets kept out of every text that leaves the service while it lives.
class Held {
 public:
  Held() = default;
  explicit Held(std::vector<std::string> secrets);
  ~Held();
  Held(Held&& other) noexcept;
  Held& operator=(Held&& other) noexcept;
  Held(const Held&) = delete;
  Held& operator=(const Held&) = delete;

 private:
  std::uint64_t id_ = 0;  // 0: nothing held
};

// The token that an Authorization value carries on to the remote services. A value that the
// embed flow refuses is sent nowhere and holds nothing: held, a short or common text would be
// taken out of every answer and line of the service while its request runs.
Held hold_authorization(std::string_view value);

// The client id as it is sent, and as a service reads it from the query that carries it.
Held hold_client_id(std::string_view id);

// `text` with every secret held now replaced by kRedacted.
std::string redact(std::string_view text);

// `text` with each of `secrets` replaced by kRedacted wherever `text` writes it: as it is,
// escaped in a JSON string ("\uXXXX" for any character), with any of its characters
// percent-escaped (in either case; "+" for a blank), and these within one another up to kDepth
// deep. Where writings overlap, one kRedacted stands for them all.
std::string redact(std::string_view text, std::span<const std::string> secrets);

}  // namespace pryv_helper::redaction
