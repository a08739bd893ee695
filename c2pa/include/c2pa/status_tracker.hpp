// The status log into which reading and validating a manifest store report, and its conversion
// into the validation statuses an ingredient carries.
//
// Whether a failed check stops the run is the log's decision, fixed when the log is made: checks
// push failures with `push_checked` and return at once when it fails.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <source_location>
#include <string>
#include <string_view>
#include <vector>

#include "c2pa/error.hpp"
#include "c2pa/validation_status.hpp"

namespace c2pa {

namespace status_codes {
inline constexpr std::string_view kClaimSignatureValidated = "claimSignature.validated";
inline constexpr std::string_view kSigningCredentialTrusted = "signingCredential.trusted";
inline constexpr std::string_view kTimeStampTrusted = "timeStamp.trusted";
inline constexpr std::string_view kAssertionHashedUriMatch = "assertion.hashedURI.match";
inline constexpr std::string_view kAssertionDataHashMatch = "assertion.dataHash.match";
inline constexpr std::string_view kAssertionBmffHashMatch = "assertion.bmffHash.match";
inline constexpr std::string_view kAssertionAccessible = "assertion.accessible";

inline constexpr std::string_view kClaimMissing = "claim.missing";
inline constexpr std::string_view kAssertionMissing = "assertion.missing";
inline constexpr std::string_view kAssertionDataHashMismatch = "assertion.dataHash.mismatch";
inline constexpr std::string_view kAssertionMalformed = "com.quelt.assertion.malformed";
inline constexpr std::string_view kPrerelease = "com.quelt.prerelease";
inline constexpr std::string_view kOther = "com.quelt.other";
}  // namespace status_codes

// One item of the log. `label` is usually a JUMBF URI and becomes the status's url;
// `description` becomes its explanation; `function`, `file` and `line` say which check made it.
struct StatusLogEntry {
  std::string label;
  std::string description;
  std::string function;
  std::string file;
  std::string line;
  // The debug text of the error the check attached; its leading variant name picks a code.
  std::optional<std::string> error;
  std::optional<std::string> code;

  // The file and line are the caller's own.
  static StatusLogEntry make(std::string_view label, std::string_view description,
                             std::string_view function,
                             std::source_location where = std::source_location::current());
  StatusLogEntry with_error(Error error) &&;
  StatusLogEntry with_code(std::string_view code) &&;
};

class StatusLog {
 public:
  explicit StatusLog(bool stop_on_error) : stop_on_error_(stop_on_error) {}

  bool stop_on_error() const { return stop_on_error_; }
  const std::vector<StatusLogEntry>& items() const { return items_; }

  // For items that must never stop a run.
  void push(StatusLogEntry entry) { items_.push_back(std::move(entry)); }
  // Appends the entry; then, when the log stops at the first error and the entry carries one,
  // fails with `error` (LogStop when none is given). The entry is in the log either way.
  Result<void> push_checked(StatusLogEntry entry, std::optional<Error> error = std::nullopt);
  // A failure found by a check: the entry with `code` and `error`, appended by push_checked with
  // that error.
  Result<void> push_failure(StatusLogEntry entry, std::string_view code, Error error);

  // The failure statuses of the log, in order: success codes and entries without code or error
  // are left out.
  std::vector<ValidationStatus> failures() const;

 private:
  bool stop_on_error_;
  std::vector<StatusLogEntry> items_;
};

bool is_success_code(std::string_view code);

// The store's part of gathering failure statuses: `failures` without those that the active
// manifest already records for its ingredients. `ingredient_statuses` is asked only when some
// failure names another manifest.
std::vector<ValidationStatus> drop_ingredient_failures(
    std::vector<ValidationStatus> failures, std::string_view active_manifest,
    const std::function<std::vector<ValidationStatus>()>& ingredient_statuses);

}  // namespace c2pa
