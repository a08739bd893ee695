// The field lists of the record readers (CBOR, JSON text, JSON values): each field's key,
// whether it may be left out, and how its value is read into the record.
#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <string_view>
#include <type_traits>

namespace c2pa {

// Required: must be there, and not null. Optional: null or left out is absent. Defaulted: may
// be left out (the record keeps its initial value) but not be null.
enum class Presence : std::uint8_t { Required, Optional, Defaulted };

// `Source` is what the value is read from, `Error` what a failed read gives.
template <class Source, class Error>
struct Field {
  std::string_view key;
  Presence presence;
  std::expected<void, Error> (*read)(Source&, void* record);

  bool optional() const { return presence == Presence::Optional; }
};

namespace detail {
template <class M>
struct MemberOf;
template <class C, class V>
struct MemberOf<V C::*> {
  using Class = C;
  using Value = V;
};
template <class V>
struct Optional {
  static constexpr bool value = false;
  using Inner = V;
};
template <class V>
struct Optional<std::optional<V>> {
  static constexpr bool value = true;
  using Inner = V;
};
}  // namespace detail

// The value type `Member` holds, an std::optional's inner type for an optional member.
template <auto Member>
using FieldValue =
    typename detail::Optional<typename detail::MemberOf<decltype(Member)>::Value>::Inner;

// The field `key` held in `Member`, read by `Kind::read(source)`. An std::optional member is an
// optional field; any other takes `presence`.
template <class Source, class Error, auto Member, class Kind,
          Presence presence = Presence::Required>
constexpr Field<Source, Error> member_field(std::string_view key) {
  using Class = typename detail::MemberOf<decltype(Member)>::Class;
  using Value = typename detail::MemberOf<decltype(Member)>::Value;
  return {key, detail::Optional<Value>::value ? Presence::Optional : presence,
          [](Source& source, void* record) -> std::expected<void, Error> {
            auto value = Kind::read(source);
            if (!value) return std::unexpected(std::move(value.error()));
            static_cast<Class*>(record)->*Member = std::move(*value);
            return {};
          }};
}

// Gives a record reader's typed result from the one that fills a record through a pointer.
template <class R, class Error, class Fill>
std::expected<R, Error> filled(Fill fill) {
  R record{};
  if (auto done = fill(&record); !done) return std::unexpected(std::move(done.error()));
  return record;
}

}  // namespace c2pa
