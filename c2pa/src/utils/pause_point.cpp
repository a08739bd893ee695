#include "utils/pause_point.hpp"

#ifdef PRYV_PAUSE_POINTS
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <string>
#endif

namespace c2pa::utils {

#ifdef PRYV_PAUSE_POINTS
void pause_point(std::string_view step, const std::filesystem::path& asset) {
  const std::filesystem::path fifo =
      asset.parent_path() / (".pryv-helper-pause-" + std::string(step));
  struct stat info;
  if (::lstat(fifo.c_str(), &info) != 0 || !S_ISFIFO(info.st_mode)) return;
  const int fd = ::open(fifo.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return;
  char byte;
  while (::read(fd, &byte, 1) < 0 && errno == EINTR) {
  }
  ::close(fd);
}
#else
void pause_point(std::string_view, const std::filesystem::path&) {}
#endif

}  // namespace c2pa::utils
