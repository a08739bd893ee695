// Thumbnails made from image files.
#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>

#include "c2pa/error.hpp"
#include "c2pa/ingredient.hpp"

namespace c2pa {

// The largest width and the largest height of a thumbnail made from a file.
inline constexpr std::uint32_t kThumbnailMaxSide = 1024;
inline constexpr int kThumbnailJpegQuality = 80;
inline constexpr std::string_view kThumbnailJpeg = "image/jpeg";
inline constexpr std::string_view kThumbnailPng = "image/png";
// The largest thumbnail file that is held whole: one an embed body names.
inline constexpr std::uint64_t kThumbnailMaxFileSize = std::uint64_t{64} << 20;
// The largest image file a thumbnail is made from. The decoders read a file piece by piece and
// hold what its thumbnail needs, not what the file is, so this only bounds the reading: the
// TIFFs of today's cameras and scanners fit.
inline constexpr std::uint64_t kThumbnailSourceMaxFileSize = std::uint64_t{1} << 30;

// Decodes the image file, whose format is taken from its extension alone, shrinks it to fit
// kThumbnailMaxSide × kThumbnailMaxSide keeping its aspect ratio, turns it as its Exif
// orientation says, and encodes it: a PNG with alpha stays "image/png", everything else becomes
// "image/jpeg". Every failure is Error::ImageError; a file larger than kThumbnailSourceMaxFileSize
// is one of kind Limits, found before anything is read. The decode ends soon after the stop of this
// thread's work is asked (utils::WorkStopScope).
Result<Thumbnail> thumbnail_from_file(const std::filesystem::path& path);

// A thumbnail being made on a thread of its own (on the thread that first waits for it, when no
// thread can be had). The thread follows the stop of the work that started it; once the last copy
// goes without anyone waiting, the thread is asked to stop, and that last copy waits for it to end.
class ThumbnailInProgress {
 public:
  ThumbnailInProgress() = default;
  bool valid() const { return state_ != nullptr; }
  // Waits for the thumbnail.
  const Result<Thumbnail>& get() const;

 private:
  friend ThumbnailInProgress thumbnail_meanwhile(const std::filesystem::path& path);
  struct State;
  std::shared_ptr<State> state_;
};

ThumbnailInProgress thumbnail_meanwhile(const std::filesystem::path& path);

}  // namespace c2pa
