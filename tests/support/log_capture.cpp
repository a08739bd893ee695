/*
 * Installs a default spdlog logger before the first test, whose sink keeps the messages in memory,
 * and lets tests read them back. The readers take the sink's mutex and return copies, so other
 * threads may go on logging while a test looks at a result.
 */
#include "support/log_capture.hpp"

#include <gtest/gtest.h>

namespace pryv_test {

namespace {

class LogCapture final : public ::testing::Environment {
 public:
  void SetUp() override {
    auto logger = std::make_shared<spdlog::logger>("pryv_helper", captured_log());
    logger->set_level(spdlog::level::trace);
    spdlog::set_default_logger(logger);
  }
};

// Registered when this file is linked in, which using `captured_log` does: before any test runs,
// so before any module logger is made.
const auto* const kLogCapture = ::testing::AddGlobalTestEnvironment(new LogCapture);

}  // namespace

std::string CaptureSink::text() {
  std::lock_guard lock(mutex_);
  std::string all;
  for (const auto& line : lines_) all += line.text + '\n';
  return all;
}

std::vector<LogLine> CaptureSink::lines() {
  std::lock_guard lock(mutex_);
  return lines_;
}

std::vector<std::string> CaptureSink::texts_of(std::string_view target) {
  std::lock_guard lock(mutex_);
  std::vector<std::string> texts;
  for (const auto& line : lines_) {
    if (line.target == target) texts.push_back(line.text);
  }
  return texts;
}

void CaptureSink::clear() {
  std::lock_guard lock(mutex_);
  lines_.clear();
}

// base_sink calls this with the mutex held, so locking here again would deadlock. The text is
// copied because the message only views it.
void CaptureSink::sink_it_(const spdlog::details::log_msg& msg) {
  lines_.push_back({std::string(msg.logger_name.data(), msg.logger_name.size()), msg.level,
                    std::string(msg.payload.data(), msg.payload.size())});
}

std::shared_ptr<CaptureSink> captured_log() {
  // Made on first use, so the logger set-up and the tests share one sink whichever asks first.
  static auto sink = std::make_shared<CaptureSink>();
  return sink;
}

}  // namespace pryv_test
