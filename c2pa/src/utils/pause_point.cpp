#include "utils/pause_point.hpp"

namespace c2pa::utils {

// Every binary a user, a packager or a benchmark builds has these. Weak, so that the test
// build's definitions, linked into its own service binary, take their place there without a
// clash.
[[gnu::weak]] void pause_point(std::string_view, const std::filesystem::path&) {}

[[gnu::weak]] int injected_fault(std::string_view, const std::filesystem::path&) { return 0; }

}  // namespace c2pa::utils
