#include "utils/pause_point.hpp"

namespace c2pa::utils {

// Every binary a user, a packager or a benchmark builds has this one. Weak, so that the test
// build's definition, linked into its own service binary, takes its place there without a clash.
[[gnu::weak]] void pause_point(std::string_view, const std::filesystem::path&) {}

}  // namespace c2pa::utils
