// The file systems of cards, external disks and network shares, mounted here through the same FUSE
// drivers a user's machine uses, in an image or a folder of the test's own.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <filesystem>
#include <initializer_list>
#include <optional>
#include <string>

#include "support/temp_dir.hpp"

namespace pryv_test {

// Mounted when made; unmounted, and what it used let go, when it goes. Where it cannot be mounted
// here (no root, no /dev/fuse, a driver or tool not installed), mounted() is false and why_not()
// tells why, for the test to skip with.
class MountedDisk {
 public:
  enum class Format {
    ExFat,  // a camera card, through exfat-fuse on a loop device
    Fat,    // an older card, through fusefat
    Ntfs,   // an external disk, through ntfs-3g
    Share,  // a folder of another machine, through sshfs to an sshd of the test's on 127.0.0.1
  };

  explicit MountedDisk(Format format);
  ~MountedDisk();
  MountedDisk(const MountedDisk&) = delete;
  MountedDisk& operator=(const MountedDisk&) = delete;

  // Mounted again, as a card put back in its slot.
  void put_in();
  void take_out();
  bool mounted() const { return mounted_; }
  const std::string& why_not() const { return why_not_; }
  const std::filesystem::path& path() const { return mount_; }
  std::filesystem::path operator/(const std::filesystem::path& rest) const { return mount_ / rest; }

 private:
  // False, with why_not_ saying which, when one of `tools` is nowhere to be found.
  bool have(std::initializer_list<const char*> tools);
  void start_share_server();
  bool is_mount() const;

  TempDir dir_;
  // Not a TempDir: what is left in it is on the disk, and a mount that cannot go at once (a file
  // still open there) must never be emptied through.
  std::filesystem::path mount_;
  std::string loop_;
  std::optional<pid_t> server_;
  std::uint16_t server_port_ = 0;
  std::string mount_command_;
  bool mounted_ = false;
  std::string why_not_;
};

}  // namespace pryv_test
