// libFuzzer target over the DER reader and the time-stamp decoders: any input must decode or be
// refused without a crash, a leak or undefined behaviour. Built by scripts/fuzz.sh.
#include <cstddef>
#include <cstdint>
#include <span>

#include "crypto/der.hpp"
#include "crypto/time_stamp_decoder.hpp"

namespace {

using c2pa::crypto::der::Form;
using c2pa::crypto::der::Reader;

// Every element at every depth, with the value checks of the primitive kinds.
void walk(Reader reader, int depth) {
  namespace der = c2pa::crypto::der;
  while (!reader.at_end()) {
    auto element = reader.next();
    if (!element) return;
    if (element->form == Form::Constructed) {
      if (depth < 64) walk(der::inside(*element), depth + 1);
      continue;
    }
    (void)der::integer(*element);
    (void)der::small_integer(*element);
    (void)der::boolean(*element);
    (void)der::ia5_string(*element);
    (void)der::utf8_string(*element);
    (void)der::printable_string(*element);
    (void)der::generalized_time(*element);
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::span<const std::uint8_t> bytes(data, size);
  walk(Reader(bytes), 0);
  if (auto response = c2pa::crypto::decode_time_stamp_resp(bytes);
      response && response->time_stamp_token) {
    (void)c2pa::crypto::decode_signed_data(response->time_stamp_token->content);
  }
  (void)c2pa::crypto::decode_signed_data(bytes);
  (void)c2pa::crypto::decode_tst_info(bytes);
  return 0;
}
