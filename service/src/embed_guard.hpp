// What an embed holds while it runs, so that a second embed of the same asset, or a crash, can be
// told apart from the user's own files and work.
#pragma once

#include <expected>
#include <filesystem>
#include <string>
#include <string_view>

#include "c2pa/error.hpp"

namespace pryv_helper::embed_guard {

inline constexpr std::string_view kAssetBusy =
    "The asset is being embedded by another request; try again once it is done";
// Followed by the file's path.
inline constexpr std::string_view kLockInTheWay =
    "A file that is not the service's has the name of the lock it keeps beside the asset while "
    "it embeds; rename or move it to embed the asset: ";

// The folder, under the data folder, of the records of the embeds that run.
std::filesystem::path records_folder(const std::filesystem::path& app_data);

// Taken before any work of an embed and held until it ends: an exclusive lock (flock) on a file
// beside the asset that stands for it, made new by the embed and holding its id, and a record in
// `records` of the folder where the embed makes its working files and of that id, itself
// locked. Taking it also removes what stale embeds left in that folder.
class EmbedGuard {
 public:
  // Fails with "Permission denied" for an asset the service may not replace, with kAssetBusy
  // while another embed holds the asset, and with kLockInTheWay where a file of the user's has
  // the lock's name. `records` empty: no record is kept.
  static c2pa::Result<EmbedGuard> take(const std::filesystem::path& asset,
                                       const std::filesystem::path& records);

  EmbedGuard(EmbedGuard&& other) noexcept;
  EmbedGuard& operator=(EmbedGuard&&) = delete;
  ~EmbedGuard();

  // The embed's id, which its working folders carry too (c2pa::utils::OwnerScope).
  const std::string& owner() const { return owner_; }

 private:
  EmbedGuard() = default;

  std::string owner_;

  int folder_ = -1;  // the asset's folder
  int lock_ = -1;    // the lock file, in that folder
  std::string lock_name_;
  int record_ = -1;
  std::filesystem::path record_path_;
};

// At start-up: for each record that no running embed holds, removes what its embed left in its
// folder (found again where it or a folder above it was renamed in place, and proven the one by
// the embed's id), then the record. A record without an id leads to no removal.
void sweep_unfinished(const std::filesystem::path& records);

}  // namespace pryv_helper::embed_guard
