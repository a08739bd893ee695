// The service's rolling log: level choice, the rolling file sink and its installation.
#pragma once

#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include <spdlog/sinks/base_sink.h>
#include <spdlog/spdlog.h>

#include "c2pa/error.hpp"

namespace pryv_helper::logging {

enum class Level : std::uint8_t { Off, Error, Warn, Info, Debug, Trace };

// The level for the log-level variable's value; `nullopt` stands for an unset variable.
Level level_from_setting(std::optional<std::string_view> value);
// Reads PRYV_LOG.
Level level_from_environment();
spdlog::level::level_enum to_spdlog(Level level);

inline constexpr std::uint64_t kRollSize = 102'400;
inline constexpr int kRollWindow = 3;
inline constexpr std::string_view kLogFileName = "pryv-helper.log";

// Writes "YYYY-mm-dd HH:MM:SS LEVEL::message" lines to `<folder>/pryv-helper.log`. After a line
// takes the file past the roll size, the files shift within the window (index 0 newest) and a
// new active file starts.
class RollingFileSink final : public spdlog::sinks::base_sink<std::mutex> {
 public:
  // Opens (creates or appends to) the active file.
  static c2pa::Result<std::shared_ptr<RollingFileSink>> open(std::filesystem::path folder,
                                                             std::uint64_t roll_size = kRollSize);
  ~RollingFileSink() override;

  std::filesystem::path active_path() const { return folder_ / kLogFileName; }
  std::filesystem::path rolled_path(int index) const;

 protected:
  void sink_it_(const spdlog::details::log_msg& msg) override;
  void flush_() override;

 private:
  RollingFileSink(std::filesystem::path folder, std::uint64_t roll_size, std::FILE* file,
                  std::uint64_t size);
  void roll();

  std::filesystem::path folder_;
  std::uint64_t roll_size_;
  std::FILE* file_;
  std::uint64_t size_;
};

// Formats one line of the log file.
std::string format_line(const spdlog::details::log_msg& msg);

// Installs `sink` as the only sink of the process-wide logger at `level`; every line reaches it
// cleaned of the secrets held (redaction.hpp).
void install(std::shared_ptr<spdlog::sinks::sink> sink, Level level);

}  // namespace pryv_helper::logging
