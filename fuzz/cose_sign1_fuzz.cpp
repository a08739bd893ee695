// libFuzzer target over the decoding of claim signatures: any bytes must decode or be refused
// without a crash, a leak or undefined behaviour, and what decodes runs through every check.
// Built by scripts/fuzz.sh.
#include <cstddef>
#include <cstdint>
#include <span>

#include "c2pa/status_tracker.hpp"
#include "crypto/cose_validator.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static constexpr std::uint8_t kClaim[] = {'c', 'l', 'a', 'i', 'm'};
  c2pa::StatusLog log(/*stop_on_error=*/false);
  (void)c2pa::crypto::verify_cose(std::span(data, size), kClaim, {}, /*ingredient_claim=*/false,
                                  log);
  return 0;
}
