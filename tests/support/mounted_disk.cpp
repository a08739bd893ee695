/*
 * Puts a small file system on a temporary folder by running command-line tools, and takes it off
 * again. The constructor checks for root, /dev/fuse and the tools, makes a 64 MiB image or starts
 * an sshd, and builds the mount command that put_in runs. The command is kept, so a test can call
 * take_out and put_in in turn on the same disk. A missing tool or a failed mount leaves its reason
 * in why_not_ instead of throwing. The destructor unmounts before it lets go of the loop device or
 * the server.
 */
#include "support/mounted_disk.hpp"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <pwd.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/vfs.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <stdexcept>

#include "support/command.hpp"
#include "support/wait.hpp"

extern char** environ;

namespace pryv_test {

namespace {

constexpr long kFuseMagic = 0x65735546;
constexpr std::string_view kListening = "Server listening on";

// The program's full path: in PATH, or where Debian puts the tools of root.
std::optional<std::string> find_tool(const std::string& name) {
  std::string folders = std::getenv("PATH") ? std::getenv("PATH") : "";
  folders += ":/usr/sbin:/sbin";
  // Each round takes the piece between start and the next colon, or the end of the text. With PATH
  // unset the text is ":/usr/sbin:/sbin": its first piece is empty and skipped, then start is 1
  // and /usr/sbin is tried.
  for (std::size_t start = 0, end; start <= folders.size(); start = end + 1) {
    end = std::min(folders.find(':', start), folders.size());
    const auto path = std::filesystem::path(folders.substr(start, end - start)) / name;
    if (end > start && ::access(path.c_str(), X_OK) == 0) return path.string();
  }
  return std::nullopt;
}

// Found by have() first.
std::string tool(const std::string& name) { return find_tool(name).value_or(name); }

std::string without_last_newline(std::string text) {
  while (!text.empty() && text.back() == '\n') text.pop_back();
  return text;
}

// A port of 127.0.0.1 that nothing listens on now.
std::uint16_t free_port() {
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  // The port stays zero, which has bind pick a free one; getsockname then tells which. On a
  // failure the answer is 0.
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t size = sizeof(address);
  std::uint16_t port = 0;
  if (fd >= 0 && ::bind(fd, reinterpret_cast<sockaddr*>(&address), size) == 0 &&
      ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &size) == 0) {
    port = ntohs(address.sin_port);
  }
  if (fd >= 0) ::close(fd);
  return port;
}

}  // namespace

MountedDisk::MountedDisk(Format format) {
  std::string pattern = (std::filesystem::temp_directory_path() / "pryv-test-XXXXXX").string();
  if (::mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
  mount_ = pattern;
  if (::geteuid() != 0) {
    why_not_ = "mounting a disk needs root";
    return;
  }
  if (::access("/dev/fuse", R_OK | W_OK) != 0) {
    why_not_ = "no /dev/fuse to mount a disk through";
    return;
  }
  const std::string image = shell_quoted((dir_ / "disk.img").string());
  const std::string sized = "truncate -s 64M " + image + " && ";
  std::string made;
  switch (format) {
    case Format::ExFat:
      if (!have({"mkfs.exfat", "losetup", "mount.exfat-fuse"})) return;
      made = command_output(sized + tool("mkfs.exfat") + " " + image + " 2>&1");
      // exfat-fuse opens a block device only.
      loop_ =
          without_last_newline(command_output(tool("losetup") + " -f --show " + image + " 2>&1"));
      // losetup prints the device's name on success, but 2>&1 puts its error text in the same
      // string. The prefix tells them apart, and loop_ is cleared so the destructor does not try
      // to detach an error message.
      if (!loop_.starts_with("/dev/")) {
        why_not_ = "no loop device for an exFAT image: " + loop_;
        loop_.clear();
        return;
      }
      mount_command_ = tool("mount.exfat-fuse") + " " + loop_;
      break;
    case Format::Fat:
      if (!have({"mkfs.vfat", "fusefat"})) return;
      made = command_output(sized + tool("mkfs.vfat") + " " + image + " 2>&1");
      mount_command_ = tool("fusefat") + " -o rw+ " + image;
      break;
    case Format::Ntfs:
      if (!have({"mkfs.ntfs", "ntfs-3g"})) return;
      made = command_output(sized + tool("mkfs.ntfs") + " -Q -F " + image + " 2>&1");
      mount_command_ = tool("ntfs-3g") + " " + image;
      break;
    case Format::Share:
      if (!have({"ssh-keygen", "sshd", "ssh", "sshfs"})) return;
      start_share_server();
      if (!server_) return;
      break;
  }
  put_in();
  // The output of mkfs goes in front of the mount's own message, since a failed mkfs is not
  // noticed until the mount fails. For a share it is empty.
  if (!mounted_) why_not_ = made + why_not_;
}

MountedDisk::~MountedDisk() {
  take_out();
  if (!loop_.empty()) command_output(tool("losetup") + " -d " + loop_);
  if (server_) {
    ::kill(*server_, SIGTERM);
    ::waitpid(*server_, nullptr, 0);
  }
  // remove takes an empty folder only, and its error is dropped so the destructor does not throw.
  std::error_code ignored;
  std::filesystem::remove(mount_, ignored);
}

bool MountedDisk::have(std::initializer_list<const char*> tools) {
  for (const char* name : tools) {
    if (!find_tool(name)) {
      why_not_ = std::string(name) + " is not installed (scripts/setup.sh installs it)";
      return false;
    }
  }
  return true;
}

// The magic number alone would also match a plain folder when the temporary folder itself lies on
// FUSE, so the device number must differ from the parent's too. A failed call counts as not
// mounted.
bool MountedDisk::is_mount() const {
  struct statfs volume;
  struct stat here;
  struct stat parent;
  return ::statfs(mount_.c_str(), &volume) == 0 && volume.f_type == kFuseMagic &&
         ::stat(mount_.c_str(), &here) == 0 && ::stat(mount_.parent_path().c_str(), &parent) == 0 &&
         here.st_dev != parent.st_dev;
}

// Success is read from the mount point, not from the command's output, which serves only for the
// message.
void MountedDisk::put_in() {
  const std::string said = command_output(mount_command_ + " " + shell_quoted(mount_) + " 2>&1");
  mounted_ = is_mount();
  if (!mounted_) why_not_ = "`" + mount_command_ + "` did not mount: " + said;
}

// As a card pulled out: where a file is still open there, the mount goes from view at once all
// the same.
void MountedDisk::take_out() {
  if (!is_mount()) return;
  command_output("umount " + shell_quoted(mount_) + " 2>&1");
  // A plain umount is refused while a file is open there; -l detaches the mount from the folder
  // and finishes once the last user lets go.
  if (is_mount()) command_output("umount -l " + shell_quoted(mount_) + " 2>&1");
  mounted_ = false;
}

// An sshd of its own on a free port of 127.0.0.1, with a host key and a user key made here and
// known to nobody else, serving a folder of the test's.
void MountedDisk::start_share_server() {
  const std::string sshd = tool("sshd");  // started by its full path, as it asks
  const auto key = [&](const char* name) { return (dir_ / name).string(); };
  command_output(tool("ssh-keygen") + " -q -t ed25519 -N '' -f " + shell_quoted(key("host_key")) +
                 " && " + tool("ssh-keygen") + " -q -t ed25519 -N '' -f " +
                 shell_quoted(key("user_key")));
  std::filesystem::copy_file(key("user_key.pub"), key("authorized_keys"));
  std::filesystem::create_directory(dir_ / "share");
  // Where sshd drops its privileges; the system's own ssh service makes it the same way.
  std::error_code ignored;
  std::filesystem::create_directories("/run/sshd", ignored);

  server_port_ = free_port();
  const std::string address = "127.0.0.1:" + std::to_string(server_port_);
  std::ofstream(dir_ / "sshd_config")
      << "ListenAddress " << address << "\nHostKey " << key("host_key") << "\nAuthorizedKeysFile "
      << key("authorized_keys")
      << "\nPidFile none\nUsePAM no\nStrictModes no\n"
         "PermitRootLogin prohibit-password\n"
         "PasswordAuthentication no\n"
         "KbdInteractiveAuthentication no\n"
         "Subsystem sftp internal-sftp\n";
  const std::string log = key("sshd.log");
  posix_spawn_file_actions_t files;
  posix_spawn_file_actions_init(&files);
  // The actions run in the order added, so descriptor 2 becomes a copy of the log that 1 already
  // has open. With -e sshd writes its log there, and with -D it stays in the foreground, so pid is
  // the server itself.
  posix_spawn_file_actions_addopen(&files, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&files, 1, log.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  posix_spawn_file_actions_adddup2(&files, 1, 2);
  const std::string config = key("sshd_config");
  const char* argv[] = {sshd.c_str(), "-D", "-e", "-f", config.c_str(), nullptr};
  pid_t pid = -1;
  const int spawned =
      ::posix_spawn(&pid, sshd.c_str(), &files, nullptr, const_cast<char* const*>(argv), environ);
  posix_spawn_file_actions_destroy(&files);
  if (spawned != 0) {
    why_not_ = "cannot start sshd";
    return;
  }
  bool ended = false;
  eventually([&] {
    // waitpid reaps sshd if it has ended, and the pid must not be signalled or waited for after
    // that; ended remembers it for the check below.
    ended = ::waitpid(pid, nullptr, WNOHANG) == pid;
    return ended || read_text(log).find(kListening) != std::string::npos;
  });
  if (ended || read_text(log).find(kListening) == std::string::npos) {
    why_not_ = "sshd did not start: " + read_text(log);
    if (!ended) {
      ::kill(pid, SIGKILL);
      ::waitpid(pid, nullptr, 0);
    }
    return;
  }
  server_ = pid;
  std::ofstream(dir_ / "known_hosts")
      << "[127.0.0.1]:" << server_port_ << " " << read_text(key("host_key.pub"));
  const passwd* user = ::getpwuid(::geteuid());
  mount_command_ = tool("sshfs") + " -F /dev/null -p " + std::to_string(server_port_) +
                   " -o IdentityFile=" + shell_quoted(key("user_key")) +
                   " -o IdentitiesOnly=yes -o BatchMode=yes -o StrictHostKeyChecking=yes" +
                   " -o UserKnownHostsFile=" + shell_quoted(key("known_hosts")) + " " +
                   shell_quoted(std::string(user ? user->pw_name : "root") +
                                "@127.0.0.1:" + (dir_ / "share").string());
}

}  // namespace pryv_test
