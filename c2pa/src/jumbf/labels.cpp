/*
 * Builds the JUMBF URIs that name manifests, assertions, signatures and credentials, and takes
 * labels back out of them. The builders concatenate fixed labels with the caller's text as it is
 * given. The readers first reduce a URI to its path with normalize_jumbf_uri, then split that at
 * the slashes and pick segments by position.
 */
#include "c2pa/jumbf/labels.hpp"

#include <initializer_list>
#include <vector>

namespace c2pa::jumbf {

namespace {

// Empty segments count: an absolute path "/c2pa/M" has the segments "", "c2pa", "M".
std::vector<std::string_view> segments(std::string_view path) {
  std::vector<std::string_view> parts;
  for (;;) {
    auto slash = path.find('/');
    parts.push_back(path.substr(0, slash));
    if (slash == std::string_view::npos) return parts;
    path.remove_prefix(slash + 1);
  }
}

// The size test must come first, and min_segments must be at least 2, because the second segment
// is read. Callers pass 3 to reach a manifest label and 5 to reach an assertion label.
bool is_absolute(const std::vector<std::string_view>& parts, std::size_t min_segments) {
  return parts.size() >= min_segments && parts[1] == kStoreLabel;
}

std::string join(std::initializer_list<std::string_view> parts) {
  std::string text;
  for (auto part : parts) text += part;
  return text;
}

}  // namespace

std::string manifest_uri(std::string_view manifest_label) {
  return join({kJumbfPrefix, "=/", kStoreLabel, "/", manifest_label});
}

std::string assertion_uri(std::string_view manifest_label, std::string_view assertion_label) {
  return join({manifest_uri(manifest_label), "/", kAssertionStoreLabel, "/", assertion_label});
}

std::string signature_uri(std::string_view manifest_label) {
  return join({manifest_uri(manifest_label), "/", kSignatureLabel});
}

std::string credential_uri(std::string_view manifest_label, std::string_view credential_label) {
  return join({manifest_uri(manifest_label), "/", kCredentialStoreLabel, "/", credential_label});
}

// Keeps what stands between the first and a second "="; without any "=" the whole text is the
// path. A path that starts with the store label gains a leading slash, so "x=c2pa/M" and
// "x=/c2pa/M" both become "/c2pa/M".
std::string normalize_jumbf_uri(std::string_view uri) {
  std::string_view path = uri;
  if (auto eq = uri.find('='); eq != std::string_view::npos) {
    path = uri.substr(eq + 1);
    path = path.substr(0, path.find('='));
  }
  std::string normalized;
  if (path.starts_with(kStoreLabel) && path.substr(kStoreLabel.size()).starts_with('/')) {
    normalized += '/';
  }
  normalized += path;
  return normalized;
}

std::string relative_assertion_uri(std::string_view uri) {
  std::string path = normalize_jumbf_uri(uri);
  auto parts = segments(path);
  // A URI that is not absolute or is too short is returned exactly as given, not normalized.
  if (!is_absolute(parts, 5)) return std::string(uri);
  std::string relative(kJumbfPrefix);
  relative += '=';
  // The empty segment, the store and the manifest are dropped: "/c2pa/M/S/L" leaves "S/L" behind
  // the prefix.
  for (std::size_t i = 3; i < parts.size(); ++i) {
    if (i > 3) relative += '/';
    relative += parts[i];
  }
  return relative;
}

std::optional<std::string> manifest_label_from_uri(std::string_view uri) {
  std::string path = normalize_jumbf_uri(uri);
  auto parts = segments(path);
  if (!is_absolute(parts, 3)) return std::nullopt;
  return std::string(parts[2]);
}

std::optional<std::string> assertion_label_from_uri(std::string_view uri) {
  std::string path = normalize_jumbf_uri(uri);
  auto parts = segments(path);
  if (is_absolute(parts, 5) && parts[3] == kAssertionStoreLabel) return std::string(parts[4]);
  // In a relative path the assertion store comes first, so the label is the second segment.
  if (parts[0] == kAssertionStoreLabel && parts.size() > 1) return std::string(parts[1]);
  return std::nullopt;
}

bool uri_names_assertion(std::string_view uri, std::string_view assertion_label) {
  std::string tail = join({kAssertionStoreLabel, "/", assertion_label});
  std::string path = normalize_jumbf_uri(uri);
  // The added slash makes the match start at a segment boundary, so a longer store name with the
  // same ending does not count.
  return path == tail || path.ends_with("/" + tail);
}

std::string last_uri_segment(std::string_view uri) {
  std::string path = normalize_jumbf_uri(uri);
  // segments yields at least one part, so back() is valid even for an empty path; a trailing slash
  // gives an empty result.
  return std::string(segments(path).back());
}

}  // namespace c2pa::jumbf
