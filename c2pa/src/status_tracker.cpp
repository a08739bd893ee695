/*
 * Builds log entries and turns them into validation statuses. An entry is assembled by chained
 * calls on a temporary and pushed into the log, which keeps it and then tells the caller whether
 * to stop. Later, failures() converts the stored entries and leaves out those with a success code,
 * and drop_ingredient_failures() thins that list by what the ingredients had already recorded.
 */
#include "c2pa/status_tracker.hpp"

#include <algorithm>

#include "c2pa/jumbf/labels.hpp"

namespace c2pa {

namespace {

// The code of an entry without one, by the variant name at the start of its error's debug text.
// Tested in order, as prefixes: "ClaimMissingSignatureBox" is a missing claim too.
struct ErrorCode {
  std::string_view variant;
  std::string_view code;
};
constexpr ErrorCode kErrorCodes[] = {
    {"ClaimMissing", status_codes::kClaimMissing},
    {"AssertionMissing", status_codes::kAssertionMissing},
    {"AssertionDecoding", status_codes::kAssertionMalformed},
    {"HashMismatch", status_codes::kAssertionDataHashMismatch},
    {"PrereleaseError", status_codes::kPrerelease},
};

// A code missing from this list counts as a failure in failures(), so a new success code has to be
// added here.
constexpr std::string_view kSuccessCodes[] = {
    status_codes::kClaimSignatureValidated, status_codes::kSigningCredentialTrusted,
    status_codes::kTimeStampTrusted,        status_codes::kAssertionHashedUriMatch,
    status_codes::kAssertionDataHashMatch,  status_codes::kAssertionBmffHashMatch,
    status_codes::kAssertionAccessible,
};

// The explanatory text is left out of the comparison, so the same finding worded differently still
// matches.
bool same_status(const ValidationStatus& a, const ValidationStatus& b) {
  return a.code == b.code && a.url == b.url;
}

}  // namespace

StatusLogEntry StatusLogEntry::make(std::string_view label, std::string_view description,
                                    std::string_view function, std::source_location where) {
  return StatusLogEntry{
      .label = std::string(label),
      .description = std::string(description),
      .function = std::string(function),
      .file = where.file_name(),
      .line = std::to_string(where.line()),
  };
}

StatusLogEntry StatusLogEntry::with_error(Error error) && {
  // from_log_entry() matches the start of this text against kErrorCodes, so a change to the debug
  // format changes the codes it derives.
  this->error = error.fmt_debug();
  return std::move(*this);
}

StatusLogEntry StatusLogEntry::with_code(std::string_view code) && {
  this->code = std::string(code);
  return std::move(*this);
}

// An explicit code wins even when the entry has an error too. With neither there is no status.
// Otherwise the code comes from the error's prefix: "HashMismatch..." gives
// kAssertionDataHashMismatch, and an unlisted prefix gives kOther.
std::optional<ValidationStatus> ValidationStatus::from_log_entry(const StatusLogEntry& entry) {
  if (entry.code) return ValidationStatus{*entry.code, entry.label, entry.description};
  if (!entry.error) return std::nullopt;
  std::string_view code = status_codes::kOther;
  for (const auto& [variant, variant_code] : kErrorCodes) {
    if (entry.error->starts_with(variant)) {
      code = variant_code;
      break;
    }
  }
  return ValidationStatus{std::string(code), entry.label, entry.description + ": " + *entry.error};
}

bool is_success_code(std::string_view code) {
  return std::ranges::find(kSuccessCodes, code) != std::end(kSuccessCodes);
}

Result<void> StatusLog::push_checked(StatusLogEntry entry, std::optional<Error> error) {
  // Worked out before the entry is moved away in the next step. The entry is logged in either
  // case; stopping only decides the return value.
  bool stops = stop_on_error_ && entry.error.has_value();
  items_.push_back(std::move(entry));
  if (!stops) return {};
  return fail(error ? std::move(*error) : Error(Error::Kind::LogStop));
}

Result<void> StatusLog::push_failure(StatusLogEntry entry, std::string_view code, Error error) {
  // The error is copied into the entry as text here, because the original is still needed as the
  // possible return value.
  StatusLogEntry item = std::move(entry).with_code(code).with_error(error);
  return push_checked(std::move(item), std::move(error));
}

std::vector<ValidationStatus> StatusLog::failures() const {
  std::vector<ValidationStatus> statuses;
  for (const auto& entry : items_) {
    auto status = ValidationStatus::from_log_entry(entry);
    if (status && !is_success_code(status->code)) statuses.push_back(std::move(*status));
  }
  return statuses;
}

std::vector<ValidationStatus> drop_ingredient_failures(
    std::vector<ValidationStatus> failures, std::string_view active_manifest,
    const std::function<std::vector<ValidationStatus>()>& ingredient_statuses) {
  auto names_active = [&](const ValidationStatus& status) {
    return status.url && jumbf::manifest_label_from_uri(*status.url) == active_manifest;
  };
  // Also true for an empty list. Returning here avoids the call to ingredient_statuses, which may
  // have to decode assertions.
  if (std::ranges::all_of(failures, names_active)) return failures;
  const auto recorded = ingredient_statuses();
  std::erase_if(failures, [&](const ValidationStatus& status) {
    // A failure that names the active manifest stays even if an ingredient recorded the same one.
    // A status without a URL does not name it and so can be dropped.
    return !names_active(status) &&
           std::ranges::any_of(recorded, [&](const auto& r) { return same_status(status, r); });
  });
  return failures;
}

}  // namespace c2pa
