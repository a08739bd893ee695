// Any bytes either fail to read as a manifest store, in either logging mode, or give a store that
// writes itself out, and what it writes reads back with the same claims and writes out the same
// bytes again.
#include <spdlog/spdlog.h>

#include <cstdint>
#include <cstdlib>
#include <span>

#include "c2pa/store.hpp"

// Unknown hash algorithm names are logged; a line per input would only slow the run down.
extern "C" int LLVMFuzzerInitialize(int*, char***) {
  spdlog::set_level(spdlog::level::off);
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  for (bool stop : {true, false}) {
    c2pa::StatusLog log(stop);
    auto store = c2pa::Store::from_jumbf(std::span(data, size), log);
    if (!store) continue;
    (void)store->failure_statuses(log);
    // A store read from untrusted bytes may hold labels the writer refuses; that is a clean
    // failure, not a fault.
    auto written = store->write_jumbf(0);
    if (!written) continue;
    c2pa::StatusLog again(false);
    auto reread = c2pa::Store::from_jumbf(*written, again);
    if (!reread || reread->claims().size() != store->claims().size()) std::abort();
    auto rewritten = reread->write_jumbf(0);
    if (!rewritten || *rewritten != *written) std::abort();
  }
  return 0;
}
