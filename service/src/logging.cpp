/*
 * Turns log records into redacted, timestamped lines and keeps them in a file that rolls over by
 * size. `install` puts a redacting sink in front of the sink it is given and makes the pair
 * spdlog's default logger. When that sink is a `RollingFileSink`, a record is cleaned first, then
 * formatted, appended and flushed, and the write that crosses the size limit triggers the roll.
 */
#include "logging.hpp"

#include <fmt/format.h>

#include <cerrno>
#include <cstdlib>
#include <ctime>
#include <system_error>

#include "redaction.hpp"

namespace pryv_helper::logging {

namespace {

// Stands before the sinks of the process-wide logger, which every module's logger shares: each
// line, whatever it quotes, is cleaned of the secrets held before a sink sees it.
class RedactingSink final : public spdlog::sinks::sink {
 public:
  explicit RedactingSink(std::shared_ptr<spdlog::sinks::sink> inner) : inner_(std::move(inner)) {}

  void log(const spdlog::details::log_msg& msg) override {
    const std::string clean =
        redaction::redact(std::string_view(msg.payload.data(), msg.payload.size()));
    // The copied record only views its text, so `clean` must outlive the inner call; a sink that
    // keeps records has to copy the payload.
    spdlog::details::log_msg cleaned = msg;
    cleaned.payload = spdlog::string_view_t(clean.data(), clean.size());
    inner_->log(cleaned);
  }
  void flush() override { inner_->flush(); }
  void set_pattern(const std::string& pattern) override { inner_->set_pattern(pattern); }
  // Passed on for sinks that use it; `RollingFileSink` builds its lines with `format_line`, so a
  // pattern does not change them.
  void set_formatter(std::unique_ptr<spdlog::formatter> formatter) override {
    inner_->set_formatter(std::move(formatter));
  }

 private:
  std::shared_ptr<spdlog::sinks::sink> inner_;
};

std::string_view level_name(spdlog::level::level_enum level) {
  switch (level) {
    case spdlog::level::trace: return "TRACE";
    case spdlog::level::debug: return "DEBUG";
    case spdlog::level::info: return "INFO";
    case spdlog::level::warn: return "WARN";
    case spdlog::level::err:
    case spdlog::level::critical: return "ERROR";
    default: return "OFF";
  }
}

}  // namespace

// Matching is exact and case-sensitive: no value gives Info, while an unknown one such as "DEBUG"
// gives Warn.
Level level_from_setting(std::optional<std::string_view> value) {
  if (!value) return Level::Info;
  struct Name {
    std::string_view text;
    Level level;
  };
  static constexpr Name kNames[] = {{"off", Level::Off},   {"error", Level::Error},
                                    {"warn", Level::Warn}, {"info", Level::Info},
                                    {"debug", Level::Debug}, {"trace", Level::Trace}};
  for (const auto& n : kNames) {
    if (*value == n.text) return n.level;
  }
  return Level::Warn;
}

Level level_from_environment() {
  const char* value = std::getenv("PRYV_LOG");
  if (value == nullptr) return Level::Info;
  return level_from_setting(std::string_view(value));
}

spdlog::level::level_enum to_spdlog(Level level) {
  switch (level) {
    case Level::Off: return spdlog::level::off;
    case Level::Error: return spdlog::level::err;
    case Level::Warn: return spdlog::level::warn;
    case Level::Info: return spdlog::level::info;
    case Level::Debug: return spdlog::level::debug;
    case Level::Trace: return spdlog::level::trace;
  }
  return spdlog::level::info;
}

// An info record "ready" ends as `INFO::ready` after the local time, to the second, and a space.
std::string format_line(const spdlog::details::log_msg& msg) {
  std::time_t t = std::chrono::system_clock::to_time_t(msg.time);
  std::tm local{};
  localtime_r(&t, &local);
  char stamp[32];
  std::strftime(stamp, sizeof stamp, "%Y-%m-%d %H:%M:%S", &local);
  return fmt::format("{} {}::{}\n", stamp, level_name(msg.level),
                     std::string_view(msg.payload.data(), msg.payload.size()));
}

c2pa::Result<std::shared_ptr<RollingFileSink>> RollingFileSink::open(std::filesystem::path folder,
                                                                     std::uint64_t roll_size) {
  auto path = folder / kLogFileName;
  std::FILE* file = std::fopen(path.c_str(), "ab");
  if (file == nullptr) return c2pa::fail(c2pa::Error::from_io(c2pa::IoError::last_os_error()));
  std::error_code ec;
  // Appending continues an earlier run's file, so its present size must count towards the limit;
  // if it cannot be read, counting starts at 0.
  auto size = std::filesystem::file_size(path, ec);
  return std::shared_ptr<RollingFileSink>(
      new RollingFileSink(std::move(folder), roll_size, file, ec ? 0 : size));
}

RollingFileSink::RollingFileSink(std::filesystem::path folder, std::uint64_t roll_size,
                                 std::FILE* file, std::uint64_t size)
    : folder_(std::move(folder)), roll_size_(roll_size), file_(file), size_(size) {}

RollingFileSink::~RollingFileSink() {
  if (file_ != nullptr) std::fclose(file_);
}

std::filesystem::path RollingFileSink::rolled_path(int index) const {
  return folder_ / fmt::format("pryv-helper-{}.log", index);
}

void RollingFileSink::sink_it_(const spdlog::details::log_msg& msg) {
  if (file_ == nullptr) return;
  std::string line = format_line(msg);
  std::fwrite(line.data(), 1, line.size(), file_);
  std::fflush(file_);
  size_ += line.size();
  // Checked after the write, so a line is never split between files: with a limit of 100, 90 bytes
  // plus a 20-byte line reach 110 and then roll. Exactly 100 does not roll.
  if (size_ > roll_size_) roll();
}

void RollingFileSink::flush_() {
  if (file_ != nullptr) std::fflush(file_);
}

// Shifts from the oldest down so that no rename lands on a file still needed. With a `kRollWindow`
// of 3, file 2 is removed, 1 becomes 2, 0 becomes 1, and the active file becomes 0.
void RollingFileSink::roll() {
  std::fclose(file_);
  file_ = nullptr;
  std::error_code ec;
  std::filesystem::remove(rolled_path(kRollWindow - 1), ec);
  for (int i = kRollWindow - 2; i >= 0; --i) {
    if (std::filesystem::exists(rolled_path(i), ec)) {
      std::filesystem::rename(rolled_path(i), rolled_path(i + 1), ec);
    }
  }
  std::filesystem::rename(active_path(), rolled_path(0), ec);
  // Should the rename fail the active file is truncated rather than grown without bound.
  file_ = std::fopen(active_path().c_str(), ec ? "wb" : "ab");
  // The reopened file is empty on either path. If reopening failed, `file_` is null and later
  // records are dropped by `sink_it_`.
  size_ = 0;
}

void install(std::shared_ptr<spdlog::sinks::sink> sink, Level level) {
  auto logger = std::make_shared<spdlog::logger>("pryv_helper",
                                                 std::make_shared<RedactingSink>(std::move(sink)));
  logger->set_level(to_spdlog(level));
  logger->flush_on(spdlog::level::trace);
  // Clears the registry, including the previous default, before the new logger is registered. No
  // default logger exists between these two calls, so other threads must not be logging through it
  // yet.
  spdlog::drop_all();
  spdlog::set_default_logger(logger);
  spdlog::set_level(to_spdlog(level));
}

}  // namespace pryv_helper::logging
