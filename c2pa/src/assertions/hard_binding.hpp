// What the two hard-binding assertions (data hash and BMFF hash) share when they digest an
// asset and when they are checked against one.
#pragma once

#include <algorithm>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "c2pa/error.hpp"

namespace c2pa::hard_binding {

// A new record of either kind: named, with its algorithm and, for a remote asset, its location.
template <class R>
R named(std::string_view name, std::string_view alg, std::optional<std::string> url) {
  R record;
  record.name = std::string(name);
  record.alg = std::string(alg);
  record.url = std::move(url);
  return record;
}

inline Error remote_not_supported() {
  return Error(Error::Kind::BadParam, "asset hash is remote, not yet supported");
}

// A record carries its own algorithm for a reason: checking it with another one (the claim's)
// would fail a good binding, so the record's wins, then the one given, then "sha256".
inline std::string algorithm(const std::optional<std::string>& own,
                             std::optional<std::string_view> given) {
  if (own) return *own;
  if (given) return std::string(*given);
  return "sha256";
}

// A freshly computed digest, refused when empty.
inline Result<std::vector<std::uint8_t>> generated(Result<std::vector<std::uint8_t>> digest) {
  if (digest && digest->empty()) {
    return fail(Error(Error::Kind::BadParam, "could not generate data hash"));
  }
  return digest;
}

// Whatever kept the digest from being computed (an unreadable file, an exclusion past the end)
// is a mismatch like any other: the binding does not hold.
inline Result<void> compare(const Result<std::vector<std::uint8_t>>& digest,
                            std::span<const std::uint8_t> expected) {
  if (digest && std::ranges::equal(*digest, expected)) return {};
  return fail(Error(Error::Kind::HashMismatch, "Hashes do not match"));
}

}  // namespace c2pa::hard_binding
