#include "error_response.hpp"

#include <gtest/gtest.h>

namespace pryv_helper {
namespace {

TEST(ErrorCodeFor, FirstMatchingRuleDecides) {
  struct Case {
    std::string_view text;
    std::optional<ErrorCode> code;
  };
  const Case cases[] = {
      {"No such file or directory (os error 2)", ErrorCode::NotFound},
      {"x (os error 2) dns error", ErrorCode::NotFound},
      {"Permission denied (os error 13)", ErrorCode::Permission},
      {"Permission with any number (os error 99)", ErrorCode::Permission},
      {"Operation not permitted (os error 1)", ErrorCode::Permission},
      {"permission denied", std::nullopt},
      {"Cannot allocate memory (os error 12)", std::nullopt},
      {"Out of range (os error 21)", std::nullopt},
      {"error sending request: dns error: failed", ErrorCode::Offline},
      {"", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(error_code_for(c.text), c.code) << c.text;
}

TEST(ErrorResponse, JsonBodies) {
  struct Case {
    ErrorResponse response;
    std::string_view json;
  };
  const Case cases[] = {
      {ErrorResponse::from_message("canceled").with_context("reading working asset"),
       R"({"error":"canceled","context":"reading working asset"})"},
      {ErrorResponse::from_message("Authorization header missing"),
       R"({"error":"Authorization header missing"})"},
      {ErrorResponse::from_io_error(c2pa::IoError::from_errno(2)).with_context("reading working asset"),
       R"J({"error":"No such file or directory (os error 2)","code":"NotFound","context":"reading working asset"})J"},
      {ErrorResponse::from_error(c2pa::Error(c2pa::Error::Kind::HashMismatch, "a\"b")),
       R"J({"error":"hash verification( a\"b )"})J"},
      {ErrorResponse::from_message(""), R"({"error":""})"},
      {ErrorResponse{"u", ErrorCode::Unauthorized, std::nullopt}, R"({"error":"u","code":"Unauthorized"})"},
  };
  for (const auto& c : cases) EXPECT_EQ(c.response.to_json(), c.json);
}

}  // namespace
}  // namespace pryv_helper
