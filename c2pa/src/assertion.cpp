/*
 * Builds assertions from raw bytes or typed data, and takes apart and puts together the labels
 * that name them. A label can carry a version (".v2"), an instance number ("__2") and, for
 * thumbnails, an image format. Labels or URIs that are read go through from_data, which finds the
 * version and instance and stores a normalized label; label() and base_label() later derive the
 * other forms from it. The helpers for thumbnails use the text "none", not an empty optional, to
 * say that nothing matched.
 */
#include "c2pa/assertion.hpp"

#include <charconv>

#include "c2pa/cbor/decoder.hpp"
#include "c2pa/json_reader.hpp"
#include "c2pa/jumbf/labels.hpp"
#include "c2pa/utf8.hpp"

namespace c2pa {

namespace {

std::string_view last_part(std::string_view label) {
  auto dot = label.rfind('.');
  return dot == std::string_view::npos ? label : label.substr(dot + 1);
}

// An unsigned decimal number that fits in 64 bits; one leading "+" is allowed.
std::optional<std::uint64_t> parse_unsigned(std::string_view text) {
  // std::from_chars takes no leading "+", so it is dropped here; a "-" still fails, as the target
  // is unsigned.
  if (!text.empty() && text.front() == '+') text.remove_prefix(1);
  if (text.empty()) return std::nullopt;
  std::uint64_t value = 0;
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  // The error code catches numbers beyond 64 bits, the end pointer trailing characters such as
  // those of "2__1".
  if (ec != std::errc() || end != text.data() + text.size()) return std::nullopt;
  return value;
}

// "v2" gives 2; "v" alone, "V2" and "video" give nothing.
std::optional<std::uint64_t> version_part(std::string_view part) {
  if (part.size() < 2 || part.front() != 'v') return std::nullopt;
  return parse_unsigned(part.substr(1));
}

// Yields at least one piece, so callers may read the first unchecked: empty text gives one empty
// piece. The pieces are views into `text` and must not outlive it.
std::vector<std::string_view> split(std::string_view text, std::string_view separator) {
  std::vector<std::string_view> parts;
  for (;;) {
    auto at = text.find(separator);
    parts.push_back(text.substr(0, at));
    if (at == std::string_view::npos) return parts;
    text.remove_prefix(at + separator.size());
  }
}

}  // namespace

std::string_view kind_word(const AssertionData& data) {
  // Indexed by the variant's alternative, so the words must keep the order in which AssertionData
  // lists its types.
  static constexpr std::string_view kWords[] = {"json", "binary", "cbor", "uuid"};
  return kWords[data.index()];
}

Assertion Assertion::make(std::string_view label, std::optional<std::uint64_t> version,
                          AssertionData data) {
  return Assertion(std::string(label), version, std::move(data), "application/cbor");
}

Assertion Assertion::make_json(std::string_view label, std::optional<std::uint64_t> version,
                               std::string text) {
  return Assertion(std::string(label), version, JsonData{std::move(text)}, "application/json");
}

Assertion Assertion::from_data(std::string_view label_or_uri, std::string content_type,
                               AssertionData data) {
  // The version is read from the whole input, while its suffix also stays in the stored label,
  // from which base_label() strips it.
  auto version = version_from_label(label_or_uri);
  auto [label, instance] = assertion_label_and_instance(label_or_uri);
  return Assertion(label_with_instance(label, instance), version, std::move(data),
                   std::move(content_type));
}

std::expected<Assertion, AssertionDecodeError> Assertion::from_json(
    std::string_view label, std::span<const std::uint8_t> bytes) {
  // Checks the encoding only: text that is UTF-8 but not valid JSON is accepted here, unlike in
  // from_json_typed.
  std::string text(bytes.begin(), bytes.end());
  if (!utf8::is_valid(text)) {
    return std::unexpected(AssertionDecodeError{std::string(label), std::nullopt, "json",
                                                AssertionDecodeErrorKind::Kind::BinaryNotUtf8});
  }
  return from_data(label, "application/json", JsonData{std::move(text)});
}

Assertion Assertion::from_uuid(std::string_view label, std::string id,
                               std::vector<std::uint8_t> bytes) {
  return from_data(label, "application/octet-stream", UuidData{std::move(id), std::move(bytes)});
}

Result<Assertion> Assertion::from_json_typed(const JsonAssertion& assertion) {
  // The text must hold one JSON value and nothing after it; it is then stored as given, not
  // written anew.
  json::Reader reader(assertion.data);
  if (!reader.skip_any() || !reader.end_of_text()) return fail(Error::Kind::AssertionEncoding);
  return make_json(assertion.label, std::nullopt, assertion.data);
}

Result<Assertion> Assertion::from_cbor_typed(const CborAssertion& assertion) {
  // The bytes are only walked through to check them; the assertion keeps them unchanged, so they
  // are not encoded again.
  cbor::Decoder decoder(assertion.data);
  if (!decoder.skip_item() || !decoder.finish()) return fail(Error::Kind::AssertionEncoding);
  return make(assertion.label, std::nullopt, CborData{assertion.data});
}

std::string Assertion::label() const {
  std::string full = base_label();
  // Versions 0 and 1 are left unwritten: version 1 of "c2pa.actions" stays "c2pa.actions", version
  // 2 becomes "c2pa.actions.v2".
  if (version_ && *version_ >= 2) full += ".v" + std::to_string(*version_);
  return full;
}

std::string Assertion::base_label() const {
  std::string_view label = label_;
  if (label.starts_with("schema.org")) return std::string(label);
  std::string base;
  // A thumbnail's base is the bare constant, which drops any instance number; the format is put
  // back below.
  if (auto thumbnail = thumbnail_base_label(label); thumbnail != "none") {
    base = thumbnail;
  } else {
    std::string_view rest = label;
    std::string_view part = last_part(rest);
    if (version_part(part)) {
      // Repeats of the same suffix all go, but not a different one: "a.v2.v2" becomes "a",
      // "a.v1.v2" becomes "a.v1".
      std::string suffix = "." + std::string(part);
      while (rest.ends_with(suffix)) rest.remove_suffix(suffix.size());
    }
    base = rest;
  }
  if (auto format = thumbnail_format_from_label(label); format != "none") {
    base += "." + format;
  }
  return base;
}

AssertionDecodeError AssertionDecodeError::from_assertion(const Assertion& assertion,
                                                          std::string expected) {
  return {assertion.stored_label(), assertion.version(), assertion.content_type(),
          AssertionDecodeErrorKind::unexpected_data_type(std::move(expected),
                                                         std::string(kind_word(assertion.data())))};
}

std::optional<std::uint64_t> version_from_label(std::string_view label) {
  return version_part(last_part(label));
}

std::string_view thumbnail_base_label(std::string_view label) {
  if (label.starts_with(kClaimThumbnail)) return kClaimThumbnail;
  if (label.starts_with(kIngredientThumbnail)) return kIngredientThumbnail;
  return "none";
}

std::string thumbnail_format_from_label(std::string_view label) {
  auto parts = split(label, ".");
  // The format is the fourth dotted part, so a label with fewer parts has none.
  if (label.find("thumbnail") == std::string_view::npos || parts.size() < 4) return "none";
  // Cutting at "_" removes an instance number written after the format: "jpeg__1" gives "jpeg".
  std::string format(parts[3].substr(0, parts[3].find('_')));
  for (auto& c : format) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return format;
}

std::optional<std::uint64_t> split_instance_label(std::string_view label) {
  if (thumbnail_base_label(label) != kIngredientThumbnail) return std::nullopt;
  auto pieces = split(label, "__");
  if (pieces.size() != 2) return std::nullopt;
  // Cutting at the dot lets the number stand before the format:
  // "c2pa.thumbnail.ingredient__2.jpeg" gives 2.
  return parse_unsigned(pieces[1].substr(0, pieces[1].find('.')));
}

std::string thumbnail_label_for_format(std::string_view base, std::string_view format) {
  std::string label(base);
  if (format == "jpg" || format == "jpeg" || format == "image/jpeg") return label + ".jpeg";
  if (format == "png" || format == "image/png") return label + ".png";
  // The search starts after the six characters of "image/", so "image/webp" gives ".webp", while a
  // type with a second slash is appended whole below.
  if (format.starts_with("image/") && format.find('/', 6) == std::string_view::npos) {
    return label + "." + std::string(format.substr(6));
  }
  return label + "." + std::string(format);
}

std::pair<std::string, std::uint64_t> assertion_label_and_instance(std::string_view label_or_uri) {
  std::string normalized = jumbf::normalize_jumbf_uri(label_or_uri);
  std::string_view path = normalized;
  auto slash = path.rfind('/');
  std::string_view segment = slash == std::string_view::npos ? path : path.substr(slash + 1);
  // An ingredient thumbnail has its number in the middle of the label, so the label is rebuilt
  // without it: "c2pa.thumbnail.ingredient__2.jpeg" becomes "c2pa.thumbnail.ingredient.jpeg" and
  // 2.
  if (thumbnail_base_label(segment) == kIngredientThumbnail) {
    std::string label(kIngredientThumbnail);
    if (auto format = thumbnail_format_from_label(segment); format != "none") label += "." + format;
    return {label, split_instance_label(segment).value_or(0)};
  }
  auto pieces = split(segment, "__");
  // "c2pa.actions__3" gives "c2pa.actions" and 3. A suffix that is not a number counts as instance
  // 0 and is dropped from the label.
  if (pieces.size() == 2) return {std::string(pieces[0]), parse_unsigned(pieces[1]).value_or(0)};
  return {std::string(pieces[0]), 0};
}

// Reverses assertion_label_and_instance. Instance 0 stands for a label without a number, so it
// adds no suffix; an ingredient thumbnail gets its number before the format, where
// split_instance_label finds it.
std::string label_with_instance(std::string_view label, std::uint64_t instance) {
  if (instance == 0) return std::string(label);
  if (thumbnail_base_label(label) == kIngredientThumbnail) {
    return std::string(kIngredientThumbnail) + "__" + std::to_string(instance) + "." +
           thumbnail_format_from_label(label);
  }
  return std::string(label) + "__" + std::to_string(instance);
}

}  // namespace c2pa
