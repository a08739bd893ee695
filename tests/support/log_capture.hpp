// Every log line of a test process, kept for the tests to read. A test binary that uses
// `captured_log` gets, before its first test, a trace-level default logger that writes here;
// module loggers are cloned from it when first used.
#pragma once

#include <spdlog/sinks/base_sink.h>
#include <spdlog/spdlog.h>

#include <mutex>
#include <string>
#include <string_view>
#include <vector>

namespace pryv_test {

struct LogLine {
  std::string target;
  spdlog::level::level_enum level;
  std::string text;
};

class CaptureSink final : public spdlog::sinks::base_sink<std::mutex> {
 public:
  // The messages, one a line.
  std::string text();
  std::vector<LogLine> lines();
  // The messages of one target.
  std::vector<std::string> texts_of(std::string_view target);
  void clear();

 protected:
  void sink_it_(const spdlog::details::log_msg& msg) override;
  void flush_() override {}

 private:
  std::vector<LogLine> lines_;
};

std::shared_ptr<CaptureSink> captured_log();

}  // namespace pryv_test
