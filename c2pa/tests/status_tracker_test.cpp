/*
 * Checks how a validation log turns what a step reports into statuses and failures. An entry
 * carries a label, a description and optionally an error and a code;
 * `ValidationStatus::from_log_entry` derives a status from it, and `StatusLog` keeps entries in
 * push order and lists the failing ones. A log built with `true` also lets `push_checked` return
 * an error, so that the caller can stop, while one built with `false` goes on collecting. The last
 * test filters failures against those that ingredients have already recorded.
 */
#include "c2pa/status_tracker.hpp"

#include <gtest/gtest.h>

#include "c2pa/jumbf/labels.hpp"

namespace c2pa {
namespace {

// Error and code are set independently, so a case can have either, both or neither. The
// description is fixed because EntryToStatus compares explanations against the same words.
StatusLogEntry entry(std::string_view label, std::optional<Error> error,
                     std::optional<std::string_view> code) {
  auto e = StatusLogEntry::make(label, "what happened", "check");
  if (error) e = std::move(e).with_error(*error);
  if (code) e = std::move(e).with_code(*code);
  return e;
}

TEST(StatusLog, EntryRecordsItsMaker) {
  // The `+ 1` gives the line of the `make` call, which records where it was called from. The two
  // statements must stay adjacent: a line put between them makes the expected number too small.
  const auto line = std::source_location::current().line() + 1;
  auto e = StatusLogEntry::make("JUMBF", "c2pa box not found", "from_jumbf");
  EXPECT_EQ(e.label, "JUMBF");
  EXPECT_EQ(e.description, "c2pa box not found");
  EXPECT_EQ(e.function, "from_jumbf");
  EXPECT_TRUE(e.file.ends_with("status_tracker_test.cpp")) << e.file;
  EXPECT_EQ(e.line, std::to_string(line));
  EXPECT_FALSE(e.error || e.code);

  // A second `with_error` or `with_code` replaces the earlier value, so "LogStop" and "b" remain.
  // The error is kept as text, here just the name of its kind.
  e = std::move(e).with_error(Error::Kind::NotFound).with_error(Error::Kind::LogStop);
  e = std::move(e).with_code("a").with_code("b");
  EXPECT_EQ(e.error, "LogStop");
  EXPECT_EQ(e.code, "b");
}

TEST(StatusLog, EntryToStatus) {
  struct Case {
    std::string_view name;
    std::optional<Error> error;
    std::optional<std::string_view> code;
    std::optional<std::string_view> status_code;  // none: no status
    bool failure;
  };
  // A code that is set becomes the status code unchanged. Without one the error's kind picks it,
  // and a kind with no mapping of its own, such as NotFound, gives "com.quelt.other". The last row
  // shows that a success code must match as a whole: "assertion.accessible.not" begins with one
  // and still counts as a failure.
  const Case kCases[] = {
      {"code wins over error", Error(Error::Kind::ClaimMissing, "x"), "claimSignature.mismatch",
       "claimSignature.mismatch", true},
      {"neither", std::nullopt, std::nullopt, std::nullopt, false},
      {"ClaimMissing", Error(Error::Kind::ClaimMissing, "M"), std::nullopt, "claim.missing", true},
      {"prefix ClaimMissingSignatureBox", Error::Kind::ClaimMissingSignatureBox, std::nullopt,
       "claim.missing", true},
      {"prefix ClaimMissingHardBinding", Error::Kind::ClaimMissingHardBinding, std::nullopt,
       "claim.missing", true},
      {"AssertionMissing", Error(Error::Kind::AssertionMissing, "u"), std::nullopt,
       "assertion.missing", true},
      {"AssertionDecoding",
       Error(AssertionDecodeError{"l", std::nullopt, "json",
                                  AssertionDecodeErrorKind::Kind::BinaryNotUtf8}),
       std::nullopt, "com.quelt.assertion.malformed", true},
      {"HashMismatch", Error(Error::Kind::HashMismatch, "Hashes do not match"), std::nullopt,
       "assertion.dataHash.mismatch", true},
      {"PrereleaseError", Error::Kind::PrereleaseError, std::nullopt, "com.quelt.prerelease", true},
      {"anything else", Error::Kind::NotFound, std::nullopt, "com.quelt.other", true},
      {"success code", std::nullopt, "claimSignature.validated", "claimSignature.validated", false},
      {"success code", std::nullopt, "signingCredential.trusted", "signingCredential.trusted",
       false},
      {"success code", std::nullopt, "timeStamp.trusted", "timeStamp.trusted", false},
      {"success code", std::nullopt, "assertion.hashedURI.match", "assertion.hashedURI.match",
       false},
      {"success code", std::nullopt, "assertion.dataHash.match", "assertion.dataHash.match", false},
      {"success code", std::nullopt, "assertion.bmffHash.match", "assertion.bmffHash.match", false},
      {"success code", std::nullopt, "assertion.accessible", "assertion.accessible", false},
      {"unknown code is a failure", std::nullopt, "assertion.accessible.not",
       "assertion.accessible.not", true},
  };
  for (const auto& c : kCases) {
    auto e = entry("self#jumbf=/c2pa/M", c.error, c.code);
    auto status = ValidationStatus::from_log_entry(e);
    ASSERT_EQ(status.has_value(), c.status_code.has_value()) << c.name;
    // A new log for each case, so the failure count is 0 or 1 and speaks for this entry alone.
    StatusLog log(false);
    log.push(e);
    EXPECT_EQ(log.failures().size(), c.failure ? 1u : 0u) << c.name;
    // The entry with neither error nor code gives no status, and the checks below would
    // dereference an empty optional.
    if (!status) continue;
    EXPECT_EQ(status->code, *c.status_code) << c.name;
    EXPECT_EQ(status->url, "self#jumbf=/c2pa/M") << c.name;
    // The error's debug text is added only when the error chose the code. The first case has both,
    // so its explanation stays "what happened" although it carries a ClaimMissing error. Reading
    // `c.error` is valid here because a case with a status but no code has an error.
    std::string explanation = "what happened";
    if (!c.code) explanation += ": " + c.error->fmt_debug();
    EXPECT_EQ(status->explanation, explanation) << c.name;
  }
}

TEST(StatusLog, PushChecked) {
  struct Case {
    std::string_view name;
    bool stop_on_error;
    bool entry_has_error;
    // The error handed to `push_checked` beside the entry, separate from the one the entry itself
    // holds. In the third case the entry holds NotFound but none is given, and the result is
    // LogStop, so the entry's own error is not what comes back.
    std::optional<Error> given;
    std::optional<Error::Kind> result;  // none: success
  };
  const Case kCases[] = {
      {"collecting log goes on", false, true, Error::Kind::NotFound, std::nullopt},
      {"stopping log returns the given error", true, true, Error::Kind::NotFound,
       Error::Kind::NotFound},
      {"stopping log without a given error", true, true, std::nullopt, Error::Kind::LogStop},
      {"entry without error never stops", true, false, Error::Kind::NotFound, std::nullopt},
  };
  for (const auto& c : kCases) {
    StatusLog log(c.stop_on_error);
    auto e = entry("JUMBF",
                   c.entry_has_error ? std::optional<Error>(Error::Kind::NotFound) : std::nullopt,
                   std::nullopt);
    auto r = log.push_checked(e, c.given);
    EXPECT_EQ(log.items().size(), 1u) << c.name;  // logged before any failure
    ASSERT_EQ(r.has_value(), !c.result.has_value()) << c.name;
    if (c.result) {
      EXPECT_EQ(r.error().kind(), *c.result) << c.name;
    }
  }
}

// Entry "a" has a success code and "c" has neither code nor error, so just "b", failing by its
// error, and "d", failing by its code, are left.
TEST(StatusLog, FailuresKeepLogOrder) {
  StatusLog log(false);
  log.push(entry("a", std::nullopt, "claimSignature.validated"));
  log.push(entry("b", Error::Kind::NotFound, std::nullopt));
  log.push(entry("c", std::nullopt, std::nullopt));
  log.push(entry("d", std::nullopt, "claimSignature.mismatch"));
  auto failures = log.failures();
  ASSERT_EQ(failures.size(), 2u);
  EXPECT_EQ(failures[0].url, "b");
  EXPECT_EQ(failures[1].url, "d");
}

// A failure is dropped when a recorded status has the same code and the same URL. All statuses
// here share one explanation, so the cases differ only in those two fields.
TEST(StatusLog, IngredientFailuresAreNotRepeated) {
  const std::string active = jumbf::manifest_uri("active");
  const std::string ingredient = jumbf::manifest_uri("ingredient") + "/c2pa.signature";
  auto status = [](std::string_view code, std::optional<std::string> url) {
    return ValidationStatus{std::string(code), std::move(url), "why"};
  };
  const std::vector<ValidationStatus> recorded = {
      status("claimSignature.mismatch", ingredient),
      status("com.quelt.other", std::nullopt),
  };

  struct Case {
    std::string_view name;
    std::vector<ValidationStatus> failures;
    std::vector<ValidationStatus> kept;
    // Whether the callback that supplies the recorded statuses is expected to run. It is not
    // needed when each failure names the active manifest; a failure without a URL does need it.
    bool asks;
  };
  // In the second case the mismatch at the ingredient equals the first recorded status and goes,
  // while the same code at the active manifest stays. In the last, "com.quelt.other" without a URL
  // equals the second recorded status, but "claim.missing" without one was not recorded and is
  // kept.
  const Case kCases[] = {
      {"all name the active manifest",
       {status("claimSignature.mismatch", active)},
       {status("claimSignature.mismatch", active)},
       false},
      {"recorded by an ingredient",
       {status("claimSignature.mismatch", active), status("claimSignature.mismatch", ingredient)},
       {status("claimSignature.mismatch", active)},
       true},
      {"another code stays",
       {status("assertion.missing", ingredient)},
       {status("assertion.missing", ingredient)},
       true},
      {"no URL matches only a recorded status without one",
       {status("com.quelt.other", std::nullopt), status("claim.missing", std::nullopt)},
       {status("claim.missing", std::nullopt)},
       true},
  };
  for (const auto& c : kCases) {
    bool asked = false;
    auto kept = drop_ingredient_failures(c.failures, "active", [&] {
      asked = true;
      return recorded;
    });
    EXPECT_EQ(kept, c.kept) << c.name;
    EXPECT_EQ(asked, c.asks) << c.name;
  }
}

}  // namespace
}  // namespace c2pa
