/*
 * Builds one finding about a claim signature, labelled `kCoseSign1Label`, for a caller to hand to
 * a log.
 */
#include "crypto/check_log.hpp"

namespace c2pa::crypto {

CheckEntry cose_entry(std::string_view description, std::string_view function,
                      std::optional<Error> error, std::optional<std::string_view> code,
                      std::source_location where) {
  // The values are positional, so their order must follow the fields of `CheckEntry`.
  CheckEntry entry{std::string(kCoseSign1Label),
                   std::string(description),
                   std::string(function),
                   where.file_name(),
                   where.line(),
                   std::move(error),
                   std::nullopt};
  if (code) entry.code = std::string(*code);
  return entry;
}

}  // namespace c2pa::crypto
