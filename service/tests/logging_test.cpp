/*
 * Checks how log settings, line layout, redaction and file rolling behave, with real files in
 * temporary folders. Lines reach the sink in two ways: the layout and rolling tests build raw
 * spdlog messages by hand, while the redaction test installs the sink and logs through named
 * loggers. That second way changes spdlog's process-wide state, so the test puts the earlier
 * default logger back before it reads the file.
 */
#include "logging.hpp"

#include <gtest/gtest.h>

#include <regex>

#include "c2pa/log.hpp"
#include "redaction.hpp"
#include "support/temp_dir.hpp"

namespace pryv_helper::logging {
namespace {

TEST(LogLevel, FromTheVariable) {
  struct Case {
    std::optional<std::string_view> value;
    Level level;
  };
  // Unset and unrecognised differ: no variable gives Info, but a value that is not an exact
  // lower-case name gives Warn. Case, a trailing space and an empty string all count as
  // unrecognised.
  const Case cases[] = {
      {std::nullopt, Level::Info}, {"off", Level::Off},     {"error", Level::Error},
      {"warn", Level::Warn},       {"info", Level::Info},   {"debug", Level::Debug},
      {"trace", Level::Trace},     {"INFO", Level::Warn},   {"Info", Level::Warn},
      {"info ", Level::Warn},      {"", Level::Warn},       {"verbose", Level::Warn},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(level_from_setting(c.value), c.level) << (c.value ? *c.value : "(unset)");
  }
}

// The message holds only a view of the text, so the caller's string must outlive its use.
spdlog::details::log_msg message(spdlog::level::level_enum level, std::string_view text) {
  return spdlog::details::log_msg("pryv_helper", level, spdlog::string_view_t(text.data(), text.size()));
}

TEST(LogLine, DateLevelAndMessage) {
  // The dot does not match a line break and the whole string must match, so this also proves that
  // the line ends in exactly one newline.
  std::regex pattern(R"(\d{4}-\d\d-\d\d \d\d:\d\d:\d\d (ERROR|WARN|INFO|DEBUG|TRACE)::(.*)\n)");
  struct Case {
    spdlog::level::level_enum level;
    std::string_view name;
  };
  const Case cases[] = {{spdlog::level::err, "ERROR"},   {spdlog::level::warn, "WARN"},
                        {spdlog::level::info, "INFO"},   {spdlog::level::debug, "DEBUG"},
                        {spdlog::level::trace, "TRACE"}};
  for (const auto& c : cases) {
    std::string line = format_line(message(c.level, "Starting pryv-helper:0.5.3:release"));
    std::smatch m;
    ASSERT_TRUE(std::regex_match(line, m, pattern)) << line;
    EXPECT_EQ(m[1].str(), c.name);
    EXPECT_EQ(m[2].str(), "Starting pryv-helper:0.5.3:release");
  }
}

// Whatever module writes a line, and whatever it quotes, the file never sees a secret held.
TEST(LogLine, LeavesWithoutTheSecretsHeld) {
  pryv_test::TempDir dir;
  auto sink = RollingFileSink::open(dir.path());
  ASSERT_TRUE(sink.has_value());
  const auto previous = spdlog::default_logger();
  install(*sink, Level::Info);
  {
    // The secret is masked only while this object lives. The line below quotes it percent-encoded
    // and JSON-escaped, both spellings of the plus sign; the line after the block shows it in
    // plain text again.
    const redaction::Held held({"s3cr+t"});
    c2pa::log::get("quelt_c2pa::manifest_service")
        ->error("echo: s3cr%2Bt, {}", std::string_view(R"({"t":"s3cr\u002bt"})"));
  }
  c2pa::log::get("pryv_helper::http_server")->info("let go: s3cr+t");
  // Dropping the loggers also clears the default one, so the restore has to come second.
  spdlog::drop_all();
  spdlog::set_default_logger(previous);
  const std::string text = pryv_test::read_text(dir / "pryv-helper.log");
  EXPECT_NE(text.find(R"(ERROR::echo: <redacted>, {"t":"<redacted>"})"
                      "\n"),
            std::string::npos)
      << text;
  EXPECT_NE(text.find("INFO::let go: s3cr+t\n"), std::string::npos) << text;
}

TEST(RollingFileSink, KeepsThreeRolledFilesNewestFirst) {
  pryv_test::TempDir dir;
  auto sink = RollingFileSink::open(dir.path());
  ASSERT_TRUE(sink.has_value());
  std::string payload(1000, 'x');
  // Each roll happens after the line that takes the file past the size; six rolls' worth of
  // numbered lines.
  for (int i = 0; i < 620; ++i) {
    auto text = std::to_string(i) + ":" + payload;
    (*sink)->log(message(spdlog::level::info, text));
  }
  auto files = pryv_test::files_in(dir.path());
  // The current file and three rolled ones; older rolls are gone.
  EXPECT_EQ(files.size(), 4u);
  for (int i = 0; i < 3; ++i) {
    auto rolled = dir / ("pryv-helper-" + std::to_string(i) + ".log");
    ASSERT_TRUE(std::filesystem::exists(rolled));
    // A rolled file holds at least the size trigger's worth and ends with the line that passed it.
    EXPECT_GT(std::filesystem::file_size(rolled), kRollSize);
    // A line here is at most 1031 bytes: 19 of date, a space, "INFO::", three digits, a colon,
    // 1000 of payload and the newline. The overshoot therefore stays under 1100.
    EXPECT_LT(std::filesystem::file_size(rolled), kRollSize + 1100);
  }
  EXPECT_FALSE(std::filesystem::exists(dir / "pryv-helper-3.log"));
  // The date has only single colons, so the first "::" ends the level: "INFO::205:xxx" yields 205.
  auto first_number = [&](int index) {
    auto text = pryv_test::read_text(dir / ("pryv-helper-" + std::to_string(index) + ".log"));
    auto start = text.find("::") + 2;
    return std::stoi(text.substr(start, text.find(':', start) - start));
  };
  // Numbers grow with time, so a larger first number means a newer file, and index 0 is the
  // newest.
  EXPECT_GT(first_number(0), first_number(1));
  EXPECT_GT(first_number(1), first_number(2));
  EXPECT_LT(std::filesystem::file_size(dir / "pryv-helper.log"), kRollSize);
}

TEST(RollingFileSink, AppendsToAnExistingFile) {
  pryv_test::TempDir dir;
  pryv_test::write_bytes(dir / "pryv-helper.log", "old line\n");
  {
    auto sink = RollingFileSink::open(dir.path());
    ASSERT_TRUE(sink.has_value());
    (*sink)->log(message(spdlog::level::warn, "new"));
  }
  auto text = pryv_test::read_text(dir / "pryv-helper.log");
  // Searching backwards from position 0 can match only at the start, so the old content must still
  // come first.
  EXPECT_EQ(text.rfind("old line\n", 0), 0u);
  EXPECT_NE(text.find("WARN::new\n"), std::string::npos);
}

TEST(RollingFileSink, FailsWhenTheFileCannotBeOpened) {
  pryv_test::TempDir dir;
  // Opening does not create the folder; the error text carries the system's number 2, no such file
  // or directory.
  auto sink = RollingFileSink::open(dir / "missing-folder");
  ASSERT_FALSE(sink.has_value());
  EXPECT_NE(sink.error().fmt().find("(os error 2)"), std::string::npos);
}

}  // namespace
}  // namespace pryv_helper::logging
