/*
 * Finds or clones a logger by name; the lock keeps two threads from both registering it, which
 * spdlog rejects.
 */
#include "c2pa/log.hpp"

#include <mutex>
#include <string>

namespace c2pa::log {

std::shared_ptr<spdlog::logger> get(std::string_view module) {
  static std::mutex mutex;
  std::lock_guard lock(mutex);
  std::string name(module);
  if (auto existing = spdlog::get(name)) return existing;
  auto logger = spdlog::default_logger()->clone(name);
  spdlog::register_logger(logger);
  return logger;
}

}  // namespace c2pa::log
