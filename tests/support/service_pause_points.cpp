// Linked only into the tests' own service binary, where it takes the place of the library's empty
// pause points and faults.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <fstream>
#include <string>

#include "support/pause_points.hpp"
#include "utils/pause_point.hpp"

namespace c2pa::utils {

void pause_point(std::string_view step, const std::filesystem::path& asset) {
  std::filesystem::path fifo =
      asset.parent_path() / (std::string(pryv_test::kPausePrefix) + std::string(step));
  struct stat info;
  if (::lstat(fifo.c_str(), &info) != 0) return;
  // On a file system that holds no FIFOs, a file names one elsewhere.
  if (S_ISREG(info.st_mode)) {
    std::ifstream named(fifo);
    std::string elsewhere;
    if (!std::getline(named, elsewhere)) return;
    fifo = elsewhere;
    if (::lstat(fifo.c_str(), &info) != 0) return;
  }
  if (!S_ISFIFO(info.st_mode)) return;
  const int fd = ::open(fifo.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return;
  char byte;
  while (::read(fd, &byte, 1) < 0 && errno == EINTR) {
  }
  ::close(fd);
}

int injected_fault(std::string_view step, const std::filesystem::path& file) {
  const std::filesystem::path switch_file =
      file.parent_path() / (std::string(pryv_test::kFaultPrefix) + std::string(step));
  struct stat info;
  return ::lstat(switch_file.c_str(), &info) == 0 ? EIO : 0;
}

}  // namespace c2pa::utils
