#pragma once

#include <optional>
#include <string>

#include "error_response.hpp"

namespace pryv_helper {

// A route's HTTP answer before it meets the wire.
struct Answer {
  unsigned status = 200;
  std::string body;
  std::optional<std::string> content_type;

  static Answer json(unsigned status, std::string body) {
    return {status, std::move(body), "application/json"};
  }
  static Answer error(unsigned status, const ErrorResponse& response) {
    return json(status, response.to_json());
  }
};

}  // namespace pryv_helper
