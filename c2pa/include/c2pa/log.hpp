// Module loggers. Every module logs through a logger named after its module path; all of them
// share the sinks and level of the process-wide logger the service installs at start-up.
#pragma once

#include <spdlog/spdlog.h>

#include <memory>
#include <string_view>

namespace c2pa::log {

// The logger for `module` (e.g. "c2pa::manifest"), created on first use from the default
// logger's sinks and level.
std::shared_ptr<spdlog::logger> get(std::string_view module);

}  // namespace c2pa::log
