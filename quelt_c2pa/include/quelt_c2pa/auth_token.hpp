// The one claim of the caller's bearer token that this client reads: `as`, which names the
// deployment of the remote services. The token itself is only forwarded, never checked here.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace quelt_c2pa::remote_signer {

// The `as` claim of the token in an Authorization text ("Bearer " and a JSON Web Token): its
// text, the empty text when it is not a JSON string, none when the header or token is malformed
// or the payload has no such claim. Neither the header nor the token is ever logged.
std::optional<std::string> parse_auth_token(std::string_view authorization);

// The token of an Authorization text that `parse_auth_token` reads, which the embed flow sends on
// to the remote services; none, and no log line, for a text that it refuses.
std::optional<std::string_view> forwarded_token(std::string_view authorization);

}  // namespace quelt_c2pa::remote_signer
