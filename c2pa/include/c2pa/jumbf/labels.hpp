// The labels of a manifest store's boxes and the "self#jumbf" URIs that point at them.
//
// Builders concatenate labels verbatim. The parsers accept the absolute form, the short form that
// claims store and a few looser spellings, so callers can hand them any URI met in a claim or a
// log item.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace c2pa::jumbf {

inline constexpr std::string_view kJumbfPrefix = "self#jumbf";
inline constexpr std::string_view kStoreLabel = "c2pa";
inline constexpr std::string_view kAssertionStoreLabel = "c2pa.assertions";
inline constexpr std::string_view kClaimLabel = "c2pa.claim";
inline constexpr std::string_view kSignatureLabel = "c2pa.signature";
inline constexpr std::string_view kCredentialStoreLabel = "c2pa.credentials";

// self#jumbf=/c2pa/<manifest>
std::string manifest_uri(std::string_view manifest_label);
// self#jumbf=/c2pa/<manifest>/c2pa.assertions/<assertion>
std::string assertion_uri(std::string_view manifest_label, std::string_view assertion_label);
// self#jumbf=/c2pa/<manifest>/c2pa.signature
std::string signature_uri(std::string_view manifest_label);
// self#jumbf=/c2pa/<manifest>/c2pa.credentials/<credential>
std::string credential_uri(std::string_view manifest_label, std::string_view credential_label);

// The path of a URI: the text between the first and a second "=" (the whole text when it has no
// "="), with a "/" put before a path that starts "c2pa/".
std::string normalize_jumbf_uri(std::string_view uri);
// The short form self#jumbf=<segments 3...> of an absolute path at least five segments deep; any
// other input comes back unchanged.
std::string relative_assertion_uri(std::string_view uri);
std::optional<std::string> manifest_label_from_uri(std::string_view uri);
std::optional<std::string> assertion_label_from_uri(std::string_view uri);
// Whether the URI points at the assertion box labelled `assertion_label`: the whole label, not
// a part of it, so that one instance never answers for another.
bool uri_names_assertion(std::string_view uri, std::string_view assertion_label);
// The last "/"-separated segment of the path; empty when the path ends in "/".
std::string last_uri_segment(std::string_view uri);

}  // namespace c2pa::jumbf
