// A strict DER reader: definite minimal lengths, exact nesting, primitive strings. It tells a
// malformed encoding from one that is well formed but refused, because callers report the two
// differently.
#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace c2pa::crypto::der {

using Bytes = std::vector<std::uint8_t>;

enum class DerError : std::uint8_t { Malformed, Unimplemented };

template <class T>
using DerResult = std::expected<T, DerError>;

inline std::unexpected<DerError> malformed() { return std::unexpected(DerError::Malformed); }
inline std::unexpected<DerError> unimplemented() {
  return std::unexpected(DerError::Unimplemented);
}

enum class TagClass : std::uint8_t { Universal, Application, Context, Private };

struct Tag {
  TagClass cls;
  std::uint32_t number;
  friend bool operator==(Tag, Tag) = default;
};

constexpr Tag universal(std::uint32_t number) { return {TagClass::Universal, number}; }
constexpr Tag context(std::uint32_t number) { return {TagClass::Context, number}; }

inline constexpr Tag kBoolean = universal(1);
inline constexpr Tag kInteger = universal(2);
inline constexpr Tag kBitString = universal(3);
inline constexpr Tag kOctetString = universal(4);
inline constexpr Tag kOid = universal(6);
inline constexpr Tag kUtf8String = universal(12);
inline constexpr Tag kSequence = universal(16);
inline constexpr Tag kSet = universal(17);
inline constexpr Tag kPrintableString = universal(19);
inline constexpr Tag kTeletexString = universal(20);
inline constexpr Tag kIa5String = universal(22);
inline constexpr Tag kGeneralizedTime = universal(24);
inline constexpr Tag kUniversalString = universal(28);
inline constexpr Tag kBmpString = universal(30);

enum class Form : std::uint8_t { Primitive, Constructed };

// One element as it stands in the input; both spans point into the reader's bytes.
struct Element {
  Tag tag;
  Form form;
  std::span<const std::uint8_t> content;
  std::span<const std::uint8_t> encoding;  // identifier, length and content
};

class Reader {
 public:
  explicit Reader(std::span<const std::uint8_t> bytes) : rest_(bytes) {}

  bool at_end() const { return rest_.empty(); }

  // The next element, nothing when no byte is left. A bad header, or a length that runs past
  // the end of the bytes, is Malformed.
  DerResult<std::optional<Element>> peek() const;
  // The next element, consumed whatever its tag; none left is Malformed.
  DerResult<Element> next();
  // The next element, which must carry `tag` in `form`.
  DerResult<Element> expect(Tag tag, Form form);
  // The next element when it carries `tag`; nothing when another tag follows or nothing is left.
  // A matching tag in the wrong form is Malformed, never absent.
  DerResult<std::optional<Element>> optional(Tag tag, Form form);
  // Every byte must have been read.
  DerResult<void> finish() const;

 private:
  std::span<const std::uint8_t> rest_;
};

// The reader over an element's content, for the fields inside it.
inline Reader inside(const Element& element) { return Reader(element.content); }

inline Bytes copy(std::span<const std::uint8_t> bytes) { return Bytes(bytes.begin(), bytes.end()); }

// Content checks of the primitive value kinds.
DerResult<Bytes> integer(const Element& element);  // minimal two's complement, any length
DerResult<std::int8_t> small_integer(const Element& element);  // exactly one content byte
DerResult<bool> boolean(const Element& element);               // 00 or FF
DerResult<std::string> ia5_string(const Element& element);
DerResult<std::string> utf8_string(const Element& element);
DerResult<std::string> printable_string(const Element& element);

struct AlgorithmIdentifier {
  Bytes algorithm;                  // OID content bytes
  std::optional<Bytes> parameters;  // the complete encoding of the parameters element
};

// The content of an AlgorithmIdentifier SEQUENCE.
DerResult<AlgorithmIdentifier> algorithm_identifier(const Element& sequence);

// Seconds since 1970-01-01T00:00:00Z of a proleptic Gregorian date and time.
std::int64_t unix_seconds(std::int64_t year, unsigned month, unsigned day, unsigned hour,
                          unsigned minute, unsigned second);

// A GeneralizedTime in the one zone form accepted, Z.
struct GeneralizedTime {
  std::int64_t year = 0;
  unsigned month = 0;
  unsigned day = 0;
  unsigned hour = 0;
  unsigned minute = 0;
  unsigned second = 0;
  std::uint32_t nanosecond = 0;
  bool has_fraction = false;

  // Whole seconds since 1970-01-01T00:00:00Z; the fraction is dropped.
  std::int64_t unix_seconds() const;
  friend bool operator==(const GeneralizedTime&, const GeneralizedTime&) = default;
};

DerResult<GeneralizedTime> generalized_time(const Element& element);

}  // namespace c2pa::crypto::der
