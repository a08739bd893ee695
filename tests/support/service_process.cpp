/*
 * Runs the service as a child process with its own environment and data folder, and keeps track of
 * its end. start forks and, unless told otherwise, polls the health address until it answers 200.
 * running, reap and wait_exit share pid_ and exit_status_: whichever reaps the child stores its
 * status and sets pid_ to -1, so later calls do not wait for or signal a process that is gone.
 */
#include "support/service_process.hpp"

#include <fcntl.h>
#include <grp.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <stdexcept>
#include <vector>

#include "support/http_client.hpp"
#include "support/wait.hpp"

extern char** environ;

namespace pryv_test {

std::filesystem::path service_binary() { return PRYV_HELPER_BINARY; }
std::filesystem::path test_service_binary() { return PRYV_HELPER_TEST_BINARY; }

ServiceProcess::ServiceProcess() : ServiceProcess(Options{}) {}

ServiceProcess::ServiceProcess(Options options) {
  stderr_path_ = scratch_ / "stderr.txt";
  start(options);
}

void ServiceProcess::start(const Options& options) {
  std::map<std::string, std::string> env;
  for (char** e = environ; *e != nullptr; ++e) {
    std::string entry(*e);
    auto eq = entry.find('=');
    if (eq != std::string::npos) env[entry.substr(0, eq)] = entry.substr(eq + 1);
  }
  env["XDG_DATA_HOME"] = app_data().string();
  env.erase("PRYV_LOG");
  // Applied last, so a test can set PRYV_LOG or even XDG_DATA_HOME itself.
  for (const auto& [name, value] : options.env) {
    if (value) {
      env[name] = *value;
    } else {
      env.erase(name);
    }
  }
  std::vector<std::string> entries;
  for (const auto& [name, value] : env) entries.push_back(name + "=" + value);
  // The pointers go into the strings of entries, so entries must be full before they are taken:
  // growing it could move the strings.
  std::vector<char*> envp;
  for (auto& entry : entries) envp.push_back(entry.data());
  envp.push_back(nullptr);
  std::string binary = options.binary.string();

  if (options.user) {
    if (::chown(app_data().c_str(), *options.user, *options.user) != 0 ||
        ::chown(scratch_.path().c_str(), *options.user, *options.user) != 0) {
      throw std::runtime_error("cannot give the data folder to the service's user");
    }
  }
  pid_ = ::fork();
  if (pid_ < 0) throw std::runtime_error("fork failed");
  if (pid_ == 0) {
    int err = ::open(stderr_path_.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    if (err >= 0) ::dup2(err, 2);
    int null = ::open("/dev/null", O_RDWR);
    if (null >= 0) {
      ::dup2(null, 0);
      ::dup2(null, 1);
    }
    // The service starts with its three standard streams alone, as from a shell: none of the
    // test's own descriptors (the fakes' listening sockets among them) goes with it.
    ::close_range(3, ~0U, 0);
    // Limits come before the change of user, since raising the hard one needs privilege. Exit
    // codes 125, 126 and 127 tell a failed limit, user change and exec apart.
    if (options.descriptors && ::setrlimit(RLIMIT_NOFILE, &*options.descriptors) != 0) {
      ::_exit(125);
    }
    // Groups go first and the user last: once root is given up, setgroups and setgid are refused.
    if (options.user && (::setgroups(0, nullptr) != 0 || ::setgid(*options.user) != 0 ||
                         ::setuid(*options.user) != 0)) {
      ::_exit(126);
    }
    char* argv[] = {binary.data(), nullptr};
    ::execve(binary.c_str(), argv, envp.data());
    ::_exit(127);
  }
  if (!options.wait_until_ready) return;
  const bool ready = eventually([&] {
    // Thrown out of the wait, so a service that dies at start fails at once with its own error
    // text.
    if (!running()) throw std::runtime_error("pryv-helper ended at start: " + stderr_text());
    try {
      return get(port(), "/api/health").status == 200;
    } catch (const std::exception&) {
      return false;
    }
  });
  if (!ready) throw std::runtime_error("pryv-helper did not answer");
}

ServiceProcess::~ServiceProcess() {
  if (pid_ > 0 && running()) {
    ::kill(pid_, SIGTERM);
    wait_exit();
  }
}

void ServiceProcess::kill_now() {
  if (pid_ > 0 && running()) ::kill(pid_, SIGKILL);
  reap();
}

bool ServiceProcess::running() {
  if (pid_ <= 0) return false;
  int status = 0;
  pid_t r = ::waitpid(pid_, &status, WNOHANG);
  if (r == pid_) {
    pid_ = -1;
    exit_status_ = status;
    return false;
  }
  return r == 0;
}

void ServiceProcess::reap() {
  int status = 0;
  while (pid_ > 0 && ::waitpid(pid_, &status, 0) < 0 && errno == EINTR) {
  }
  if (pid_ > 0) exit_status_ = status;
  pid_ = -1;
}

int ServiceProcess::wait_exit() {
  if (!eventually([&] { return !running(); })) kill_now();
  int status = exit_status_.value_or(0);
  // An exit gives its own code and a signal gives 128 plus its number, so SIGKILL, 9, reads as
  // 137.
  return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

bool ServiceProcess::wait_for_log(const std::string& needle) const {
  return eventually([&] { return log_text().find(needle) != std::string::npos; });
}

}  // namespace pryv_test
