// A check log that keeps its entries, in either mode of the validation status log.
#pragma once

#include <vector>

#include "crypto/check_log.hpp"

namespace c2pa::crypto {

class RecordingCheckLog final : public CheckLog {
 public:
  explicit RecordingCheckLog(bool stop_on_error = false) : stop_on_error_(stop_on_error) {}

  void push(CheckEntry entry) override { entries.push_back(std::move(entry)); }
  Result<void> push_checked(CheckEntry entry, std::optional<Error> error) override {
    const bool has_error = entry.error.has_value();
    entries.push_back(std::move(entry));
    if (stop_on_error_ && has_error) return fail(error ? std::move(*error) : Error::Kind::LogStop);
    return {};
  }

  std::vector<CheckEntry> entries;

 private:
  bool stop_on_error_;
};

}  // namespace c2pa::crypto
