#include "asset_file.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>
#include <string_view>

namespace pryv_helper::asset_file {

namespace {

constexpr std::string_view kNotRegular = "Not a regular file: ";

std::string_view kind_of(mode_t mode) {
  switch (mode & S_IFMT) {
    case S_IFDIR:
      return "a directory";
    case S_IFIFO:
      return "a FIFO";
    case S_IFCHR:
      return "a character device";
    case S_IFBLK:
      return "a block device";
    case S_IFSOCK:
      return "a socket";
    default:
      return "an unknown kind of file";
  }
}

c2pa::IoError not_regular(mode_t mode) {
  return c2pa::IoError::custom(c2pa::IoErrorKind::InvalidInput,
                               std::string(kNotRegular) + std::string(kind_of(mode)));
}

}  // namespace

std::optional<c2pa::IoError> regular_file_failure(const std::filesystem::path& path) {
  // Looked at before it is opened: opening a FIFO waits for a writer, and opening a device may
  // do something.
  struct stat seen {};
  if (::stat(path.c_str(), &seen) != 0) return c2pa::IoError::last_os_error();
  if (!S_ISREG(seen.st_mode)) return not_regular(seen.st_mode);
  // Opened too, for the permission; without blocking, and looked at again, in case something
  // else now stands under the name.
  int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
  if (fd < 0) return c2pa::IoError::last_os_error();
  struct stat opened {};
  const bool looked = ::fstat(fd, &opened) == 0;
  auto error = looked ? std::optional<c2pa::IoError>() : c2pa::IoError::last_os_error();
  ::close(fd);
  if (error) return error;
  if (!S_ISREG(opened.st_mode)) return not_regular(opened.st_mode);
  return std::nullopt;
}

}  // namespace pryv_helper::asset_file
