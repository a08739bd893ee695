// The one JSON error body of the service's routes.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "c2pa/error.hpp"
#include "c2pa/json_reader.hpp"

namespace pryv_helper {

enum class ErrorCode : std::uint8_t { NotFound, Offline, Permission, Unauthorized };

std::string_view error_code_name(ErrorCode code);

// The category of an error, read off its display text.
std::optional<ErrorCode> error_code_for(std::string_view text);

struct ErrorResponse {
  std::string error;
  std::optional<ErrorCode> code;
  std::optional<std::string> context;

  // Each constructor logs the error text at warn level.
  static ErrorResponse from_error(const c2pa::Error& error);
  static ErrorResponse from_io_error(const c2pa::IoError& error);
  static ErrorResponse from_message(std::string message);
  // The JSON reader's error as displayed, position suffix included.
  static ErrorResponse from_json_error(const c2pa::json::JsonError& error);

  ErrorResponse with_context(std::string text) &&;
  std::string to_json() const;
};

}  // namespace pryv_helper
