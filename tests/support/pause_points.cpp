/*
 * Stops the service at a chosen step through a FIFO it opens for reading: a write descriptor
 * opened here keeps its read waiting, and closing that descriptor lets it go on.
 */
#include "support/pause_points.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <stdexcept>
#include <string>
#include <thread>

#include "support/wait.hpp"

namespace pryv_test {

std::filesystem::path set_pause(const std::filesystem::path& folder, std::string_view step,
                                const std::filesystem::path& elsewhere) {
  const std::string name = std::string(kPausePrefix) + std::string(step);
  if (::mkfifo((folder / name).c_str(), 0600) == 0) return folder / name;
  const auto fifo = elsewhere / name;
  if (::mkfifo(fifo.c_str(), 0600) != 0) return {};
  std::ofstream(folder / name) << fifo.native() << "\n";
  return fifo;
}

// Opening a FIFO for writing without blocking succeeds only while a reader has it open.
int held_now(const std::filesystem::path& fifo) {
  return ::open(fifo.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
}

int hold_at_pause(const std::filesystem::path& fifo) {
  int fd = -1;
  eventually([&] { return (fd = held_now(fifo)) >= 0; });
  return fd;
}

void kill_at_pause(ServiceProcess& service, const HttpRequest& request,
                   const std::filesystem::path& fifo) {
  std::thread client([&] {
    try {
      send(service.port(), request);
    } catch (const std::exception&) {
      // The service died under the request, as it should.
    }
  });
  // The kill must come before the close, which would let the save go on. When the pause is never
  // reached the service is killed all the same, so send ends and the thread can be joined before
  // the throw; destroying a joinable thread would end the program.
  const int held = hold_at_pause(fifo);
  service.kill_now();
  if (held >= 0) ::close(held);
  client.join();
  if (held < 0) throw std::runtime_error("never stopped at " + fifo.string());
}

}  // namespace pryv_test
