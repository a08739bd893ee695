#pragma once

#include <sys/resource.h>
#include <sys/types.h>

#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <string>

#include "support/temp_dir.hpp"

namespace pryv_test {

// The path of the built pryv-helper binary, as it ships.
std::filesystem::path service_binary();
// The path of the tests' own build of it, which can stop at its pause points (pause_points.hpp).
std::filesystem::path test_service_binary();

// The pryv-helper binary started with its own local application-data folder (XDG_DATA_HOME).
class ServiceProcess {
 public:
  struct Options {
    std::filesystem::path binary = service_binary();
    std::map<std::string, std::optional<std::string>> env;  // nullopt unsets the variable
    bool wait_until_ready = true;
    // Run as this user (and its own group) rather than the test's; its data folder is given to it.
    std::optional<uid_t> user;
    // The soft and hard limits of descriptors it starts with, rather than the test's.
    std::optional<rlimit> descriptors;
  };

  ServiceProcess();
  explicit ServiceProcess(Options options);
  ~ServiceProcess();
  ServiceProcess(const ServiceProcess&) = delete;
  ServiceProcess& operator=(const ServiceProcess&) = delete;

  std::uint16_t port() const { return 56433; }
  pid_t pid() const { return pid_; }
  const std::filesystem::path& app_data() const { return app_data_.path(); }
  std::filesystem::path data_folder() const { return app_data() / "Quelt" / "Pryv"; }
  std::filesystem::path log_folder() const { return app_data() / "Quelt" / "Pryv" / "logs"; }
  std::string log_text() const { return read_text(log_folder() / "pryv-helper.log"); }
  // Waits until the log holds `needle` (the access line is written after the answer); false when
  // it never comes.
  bool wait_for_log(const std::string& needle) const;

  // Waits for the process to end (killing it only if it never does); its exit status and what it
  // wrote to standard error.
  int wait_exit();
  std::string stderr_text() const { return read_text(stderr_path_); }
  bool running();
  // Kills the process with SIGKILL, as a crash or a power loss would end it, and waits for it.
  void kill_now();

 private:
  void start(const Options& options);
  // Waits for a process that is ending, without a limit: it has been killed.
  void reap();
  TempDir app_data_;
  TempDir scratch_;
  std::filesystem::path stderr_path_;
  pid_t pid_ = -1;
  std::optional<int> exit_status_;
};

}  // namespace pryv_test
