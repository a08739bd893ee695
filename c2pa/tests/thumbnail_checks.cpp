/*
 * Brings a thumbnail, decoded by stb_image from memory, and its source picture, decoded by
 * ImageMagick's convert, into the same Pixels form so that they can be compared sample by sample.
 * A decode that fails gives empty Pixels, which the comparison scores as the worst difference
 * instead of a match. Memory is measured apart from this, through the process's own entries in
 * /proc: reset the peak, read it, do the work and read it again.
 */
#include "thumbnail_checks.hpp"

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <sstream>

#include "image/image.hpp"
#include "support/command.hpp"

#define STB_IMAGE_STATIC
#define STB_IMAGE_IMPLEMENTATION
#define STBI_NO_STDIO
#define STBI_ONLY_JPEG
#define STBI_ONLY_PNG
#include <stb/stb_image.h>

namespace c2pa::thumbnail_checks {

Pixels read_back(const Thumbnail& thumbnail, int channels) {
  const auto& bytes = thumbnail.second;
  int width = 0;
  int height = 0;
  int stored = 0;
  std::unique_ptr<stbi_uc, decltype(&stbi_image_free)> pixels(
      stbi_load_from_memory(bytes.data(), static_cast<int>(bytes.size()), &width, &height, &stored,
                            channels),
      &stbi_image_free);
  if (!pixels) return {};
  Pixels out{static_cast<std::uint32_t>(width), static_cast<std::uint32_t>(height), channels, {}};
  out.samples.assign(pixels.get(), pixels.get() + std::size_t(width) * std::size_t(height) *
                                                      std::size_t(channels));
  return out;
}

Pixels reference(const std::filesystem::path& path, int channels, bool auto_orient) {
  const std::string quoted = pryv_test::shell_quoted(path.string() + "[0]");
  const std::string orient = auto_orient ? " -auto-orient" : "";
  // The raw samples fetched below carry no header, so the size is asked for first, with the same
  // orientation option: a picture turned on its side reports width and height already swapped.
  std::istringstream size(
      pryv_test::command_output("convert " + quoted + orient + " -format '%w %h' info:"));
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  size >> width >> height;
  if (width == 0 || height == 0) return {};
  // Always RGBA, narrowed here: ImageMagick has no raw form of grey with alpha. A grey picture
  // comes back with equal red, green and blue.
  const std::string rgba =
      pryv_test::command_output("convert " + quoted + orient + " -depth 8 rgba:-");
  const std::size_t pixels = std::size_t{width} * height;
  if (rgba.size() != pixels * 4) return {};
  image::Image whole{width, height, channels, {}};
  whole.pixels.resize(pixels * static_cast<std::size_t>(channels));
  for (std::size_t i = 0; i < pixels; ++i) {
    const auto* in = reinterpret_cast<const std::uint8_t*>(rgba.data()) + 4 * i;
    std::uint8_t* out = whole.pixels.data() + i * static_cast<std::size_t>(channels);
    switch (channels) {
      case 1:
        out[0] = in[0];
        break;
      case 2:
        out[0] = in[0];
        out[1] = in[3];
        break;
      default:
        // Three channels drop the alpha byte without blending it; four keep it.
        std::copy(in, in + channels, out);
    }
  }
  const auto [w, h] = image::fitted_size(width, height, 1024);
  auto scaled = image::scale_area_average(whole, w, h);
  if (!scaled) return {};
  return Pixels{scaled->width, scaled->height, channels, std::move(scaled->pixels)};
}

Distance distance(const Pixels& a, const Pixels& b) {
  // Empty samples count as a mismatch, so two failed decodes do not pass as equal, and the
  // division below never meets zero.
  if (a.width != b.width || a.height != b.height || a.channels != b.channels ||
      a.samples.size() != b.samples.size() || a.samples.empty()) {
    return {};
  }
  double total = 0;
  int most = 0;
  for (std::size_t i = 0; i < a.samples.size(); ++i) {
    const int d = std::abs(int{a.samples[i]} - int{b.samples[i]});
    total += d;
    most = std::max(most, d);
  }
  return {total / static_cast<double>(a.samples.size()), most};
}

long peak_mib() {
  std::ifstream status("/proc/self/status");
  std::string line;
  while (std::getline(status, line)) {
    // The figure is in kB after padding that stol skips, and the division rounds down: 65,535 kB
    // gives 63.
    if (line.starts_with("VmHWM:")) return std::stol(line.substr(6)) / 1024;
  }
  return -1;
}

// This lowers the peak to what is resident now, not to zero, so a reading taken straight
// afterwards is the baseline to subtract.
void reset_peak() { std::ofstream("/proc/self/clear_refs") << "5"; }

}  // namespace c2pa::thumbnail_checks
