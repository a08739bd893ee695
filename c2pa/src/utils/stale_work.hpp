// What a save that replaces an asset writes down in its working folder before it touches the
// asset's old side-car store, so that a sweep after a kill puts the side-car back beside the old
// asset, or lets it go once the signed asset is in place, and never leaves it beside the other.
#pragma once

#include <filesystem>
#include <optional>
#include <string_view>

#include "c2pa/error.hpp"
#include "c2pa/utils/file_identity.hpp"

namespace c2pa::utils {

// Where the old side-car waits in the working folder while the asset is replaced.
inline constexpr std::string_view kSetAsideName = ".pryv-helper-side-car";

struct SideCarNote {
  std::filesystem::path asset;     // the file the save replaces
  std::filesystem::path side_car;  // the old side-car's place
  // The asset as the save read it; none when there was none.
  std::optional<FileIdentity> old_asset;
  // The signed copy that replaces it, as entry_identity() gives it: the rename keeps all of it.
  FileIdentity signed_asset;
  // The old side-car where it stays beside the old asset until the signed one is in place; none
  // when it waits in the working folder instead.
  std::optional<FileIdentity> left_beside;
};

// Written into `working_folder` and, with `flush`, on the disk before this returns.
Result<void> write_side_car_note(const std::filesystem::path& working_folder,
                                 const SideCarNote& note, bool flush);

// What stands at `path` itself (a link is not followed), told by its device, inode, size and
// times; its content is never read.
std::optional<FileIdentity> entry_identity(const std::filesystem::path& path);

}  // namespace c2pa::utils
