// What tells one version of a file from another, without reading it where the file system's times
// can tell: a save that replaces an asset compares the asset with what it was when read, so that
// a change made meanwhile is not lost.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <vector>

#include "c2pa/error.hpp"

namespace c2pa::utils {

struct FileIdentity {
  std::uint64_t device = 0;
  std::uint64_t inode = 0;
  std::uint64_t size = 0;
  std::int64_t modified_seconds = 0;
  std::int64_t modified_nanoseconds = 0;
  // Any write or change of attributes moves it, and no one can set it back: an edit whose size
  // and modification time were put back is still seen.
  std::int64_t changed_seconds = 0;
  std::int64_t changed_nanoseconds = 0;
  // Where the file system's times cannot show an edit (a change time of whole seconds, or none
  // of its own as on FAT and exFAT), the SHA-256 of the whole file; elsewhere none.
  std::optional<std::vector<std::uint8_t>> content;

  // The file `path` resolves to; none when there is no such file. Reads the file through where
  // it keeps `content`, unless it lies in a working folder of this process.
  static Result<std::optional<FileIdentity>> of(const std::filesystem::path& path);

  friend bool operator==(const FileIdentity&, const FileIdentity&) = default;
};

// The file a path names once every symbolic link on the way is followed, so that a file put in
// its place replaces the file and leaves the link a link. A path that names nothing yet (or a
// link that leads nowhere) stands for itself.
std::filesystem::path resolved_target(const std::filesystem::path& path);

// Fails with "the asset changed during the embed" unless `path` is still the file `expected`
// describes (or, with none expected, still names nothing); with `content` expected, its bytes
// are read once more to tell.
Result<void> expect_unchanged(const std::filesystem::path& path,
                              const std::optional<FileIdentity>& expected);

// Fails with "the asset is open for writing in another program" while a process holds `path`
// open for writing, where the system can tell: a read lease cannot be had then. On a network
// share (a writer on another machine), for a file of another owner, or where the file system
// takes no leases, it cannot tell and does not fail.
Result<void> expect_no_writer(const std::filesystem::path& path);

// Whether the files on the volume of `path` may be numbered anew when it is mounted again: a card
// taken out and put back, a FUSE file system or a share remounted. What a sweep after a kill must
// still recognise there is told by its bytes, not by its device and inode alone.
bool numbers_may_change(const std::filesystem::path& path);

// The SHA-256 of the whole file `path` resolves to.
Result<std::vector<std::uint8_t>> content_digest(const std::filesystem::path& path);

}  // namespace c2pa::utils
