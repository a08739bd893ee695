// URLs as callers hand them over.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace c2pa::utils {

// The normal form of an absolute URL: scheme and host in lower case, a default port left out,
// an empty path written as "/", dot segments resolved. Nothing for a text that is not one.
std::optional<std::string> normalize_url(std::string_view text);

// The scheme of an absolute URL, in lower case; nothing for a text that is not one.
std::optional<std::string> url_scheme(std::string_view text);

// The host of an absolute URL in lower case, an IPv6 address in brackets; nothing for a text that
// is not one or has no host.
std::optional<std::string> url_host(std::string_view text);

// The port of an absolute URL, or its scheme's default; nothing for a text that is not one or
// whose scheme has no default.
std::optional<std::uint16_t> url_port(std::string_view text);

// Whether an absolute URL carries a user name or a password.
bool url_has_credentials(std::string_view text);

// The URL as written, or, when it carries a user name or password, in its normal form without
// them; nothing for a text that is not an absolute URL.
std::optional<std::string> url_without_credentials(std::string_view text);

}  // namespace c2pa::utils
