#include "quelt_c2pa/auth_token.hpp"

#include <algorithm>
#include <nlohmann/json.hpp>

#include "c2pa/base64.hpp"
#include "c2pa/log.hpp"

namespace quelt_c2pa::remote_signer {

namespace {

// Padding is optional, but where it stands it must be in the last two places of a group of four.
bool padding_in_place(std::string_view text) {
  std::size_t end = text.size();
  while (end > 0 && text[end - 1] == '=') {
    if ((end - 1) % 4 < 2) return false;
    --end;
  }
  return true;
}

// The bits of the last digit beyond the decoded bytes must be zero, so that one byte string
// has one text.
bool no_stray_bits(std::string_view text) {
  while (!text.empty() && text.back() == '=') text.remove_suffix(1);
  std::size_t tail = text.size() % 4;
  if (tail < 2) return true;
  char last = text.back();
  int value = last >= 'A' && last <= 'Z'   ? last - 'A'
              : last >= 'a' && last <= 'z' ? last - 'a' + 26
              : last >= '0' && last <= '9' ? last - '0' + 52
              : last == '+' || last == '-' ? 62
                                           : 63;
  unsigned stray = tail == 2 ? 0x0f : 0x03;
  return (static_cast<unsigned>(value) & stray) == 0;
}

// JSON Web Tokens use the URL-safe alphabet; some issuers write the standard one.
std::optional<std::vector<std::uint8_t>> decode_payload(std::string_view text) {
  if (!padding_in_place(text)) return std::nullopt;
  auto bytes = c2pa::base64::decode(text, c2pa::base64::Alphabet::Standard);
  if (!bytes) bytes = c2pa::base64::decode(text, c2pa::base64::Alphabet::UrlSafe);
  if (!bytes || !no_stray_bits(text)) return std::nullopt;
  return bytes;
}

// The reading of both public functions; with no logger, quietly.
std::optional<std::string> read_as(std::string_view authorization, spdlog::logger* log) {
  auto refuse = [log](const std::string& text) -> std::optional<std::string> {
    if (log != nullptr) log->error("{}", text);
    return std::nullopt;
  };
  std::size_t blank = authorization.find(' ');
  if (blank == std::string_view::npos) return refuse("Incorrect number of parts in auth header: 1");
  if (authorization.substr(0, blank) != "Bearer") {
    return refuse("Auth token doesn't start with Bearer");
  }
  std::string_view token = authorization.substr(blank + 1);

  std::size_t first_dot = token.find('.');
  std::size_t second_dot =
      first_dot == std::string_view::npos ? first_dot : token.find('.', first_dot + 1);
  if (second_dot == std::string_view::npos) {
    return refuse(std::string("Incorrect number of parts in auth token: ") +
                  (first_dot == std::string_view::npos ? "1" : "2"));
  }
  auto payload = decode_payload(token.substr(first_dot + 1, second_dot - first_dot - 1));
  if (!payload) return refuse("Can't decode base64 from auth token");

  // Of a repeated name, the later member counts.
  nlohmann::json claims = nlohmann::json::parse(payload->begin(), payload->end(), nullptr, false);
  if (claims.is_discarded()) return refuse("Can't parse JSON from auth token");
  if (!claims.is_object()) return std::nullopt;
  auto as = claims.find("as");
  if (as == claims.end()) return std::nullopt;
  return as->is_string() ? as->get<std::string>() : std::string();
}

}  // namespace

std::optional<std::string> parse_auth_token(std::string_view authorization) {
  return read_as(authorization, c2pa::log::get("quelt_c2pa::remote_signer").get());
}

std::optional<std::string_view> forwarded_token(std::string_view authorization) {
  if (!read_as(authorization, nullptr)) return std::nullopt;
  std::string_view token = authorization.substr(authorization.find(' ') + 1);
  token.remove_prefix(std::min(token.size(), token.find_first_not_of(' ')));
  return token;
}

}  // namespace quelt_c2pa::remote_signer
