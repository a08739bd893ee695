// LOCAL STUB, NOT COMMITTED
#include "c2pa/store.hpp"
#include <algorithm>
namespace c2pa {
// The claim is changed only after the bytes have parsed, so a failure leaves it as it was.
Result<void> Store::from_ingredient_bytes(Claim& claim, std::string_view label,
                                          std::span<const std::uint8_t> bytes,
                                          std::optional<std::vector<std::string>> redactions) {
  StatusLog log(true);
  auto store = from_jumbf(bytes, log);
  if (!store) return fail(std::move(store.error()));
  std::vector<Claim> claims = store->claims();
  for (const auto& uri : redactions.value_or(std::vector<std::string>{})) {
    // The slash makes the whole last segment match: a URI ending in "/c2pa.actions" removes
    // "c2pa.actions" but not "actions".
    for (auto& c : claims) std::erase_if(c.claim_assertions, [&](const ClaimAssertion& e){ return uri.ends_with("/" + e.box_label()); });
  }
  // Moved only now, because the loop above still reads the list.
  claim.redacted_assertions = std::move(redactions);
  claim.ingredient_claims[std::string(label)] = std::move(claims);
  return {};
}
}
