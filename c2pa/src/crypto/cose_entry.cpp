/*
 * Builds one status log item for a claim signature finding, which carries an error and, when
 * given, a validation status code.
 */
#include "crypto/cose_entry.hpp"

namespace c2pa::crypto {

StatusLogEntry cose_entry(std::string_view description, std::string_view function, Error error,
                          std::optional<std::string_view> code, std::source_location where) {
  auto entry = StatusLogEntry::make(kCoseSign1Label, description, function, where)
                   .with_error(std::move(error));
  if (code) return std::move(entry).with_code(*code);
  return entry;
}

}  // namespace c2pa::crypto
