/*
 * Turns failures into the service's JSON error body. The typed constructors reduce their error to
 * display text and meet in `from_message`, which reads the code off that text; `to_json` writes
 * the result.
 */
#include "error_response.hpp"

#include "c2pa/json.hpp"
#include "c2pa/log.hpp"

namespace pryv_helper {

std::string_view error_code_name(ErrorCode code) {
  switch (code) {
    case ErrorCode::NotFound:
      return "NotFound";
    case ErrorCode::Offline:
      return "Offline";
    case ErrorCode::Permission:
      return "Permission";
    case ErrorCode::Unauthorized:
      return "Unauthorized";
  }
  return "";
}

// The first rule that matches, in table order, wins: text with both "Permission" and "dns error"
// gives Permission. The search is case-sensitive, and no rule yields Unauthorized.
std::optional<ErrorCode> error_code_for(std::string_view text) {
  struct Rule {
    std::string_view needle;
    ErrorCode code;
  };
  // The closing parenthesis belongs to the needle: without it, "(os error 1" would also match "(os
  // error 13)".
  static constexpr Rule kRules[] = {
      {"(os error 2)", ErrorCode::NotFound},
      {"Permission", ErrorCode::Permission},
      {"(os error 1)", ErrorCode::Permission},
      {"dns error", ErrorCode::Offline},
  };
  for (const auto& rule : kRules) {
    if (text.find(rule.needle) != std::string_view::npos) return rule.code;
  }
  return std::nullopt;
}

ErrorResponse ErrorResponse::from_message(std::string message) {
  ErrorResponse response{std::move(message), std::nullopt, std::nullopt};
  // Reads `response.error`, since `message` has been moved from by now.
  response.code = error_code_for(response.error);
  c2pa::log::get("pryv_helper::error_response")->warn("{}", response.error);
  return response;
}

ErrorResponse ErrorResponse::from_error(const c2pa::Error& error) {
  return from_message(error.fmt());
}

ErrorResponse ErrorResponse::from_io_error(const c2pa::IoError& error) {
  return from_message(error.fmt());
}

ErrorResponse ErrorResponse::from_json_error(const c2pa::json::JsonError& error) {
  return from_message(error.fmt());
}

// Callable only on an rvalue, such as a constructor's result, whose strings are moved on rather
// than copied.
ErrorResponse ErrorResponse::with_context(std::string text) && {
  context = std::move(text);
  return std::move(*this);
}

std::string ErrorResponse::to_json() const {
  std::string out;
  out.reserve(128);
  out += "{\"error\":";
  c2pa::json::append_string(out, error);
  // An unset member is left out, not written as null.
  if (code) {
    out += ",\"code\":";
    c2pa::json::append_string(out, error_code_name(*code));
  }
  if (context) {
    out += ",\"context\":";
    c2pa::json::append_string(out, *context);
  }
  out += '}';
  return out;
}

}  // namespace pryv_helper
