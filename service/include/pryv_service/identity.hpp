#pragma once

#include <string_view>

namespace pryv_helper {

inline constexpr std::string_view kProgramName = "pryv-helper";
inline constexpr std::string_view kVersion = "0.5.3";
inline constexpr std::string_view kBuildKind = "release";
inline constexpr std::string_view kIdentity = "pryv-helper:0.5.3:release";
// Appended to a manifest's claim generator by the embed route.
inline constexpr std::string_view kClaimGeneratorMark = " pryv-helper/0.5.3";

}  // namespace pryv_helper
