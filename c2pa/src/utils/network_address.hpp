// The kinds of network address that a fetch named by a file must not reach: those of this
// machine and of the networks around it, which a public server would never be on.
#pragma once

#include <sys/socket.h>

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace c2pa::utils {

// An IPv4 or IPv6 address and port as a socket address holds them; nothing for another family
// or a length too short for its family.
struct IpAddress {
  int family = 0;                        // AF_INET or AF_INET6
  std::array<std::uint8_t, 16> bytes{};  // an IPv4 address in the first four
  std::uint16_t port = 0;

  static std::optional<IpAddress> from(const sockaddr* address, socklen_t length);
  // "10.1.2.3", "::1"; nothing for text that is neither form.
  static std::optional<IpAddress> parse(const std::string& text);
  std::string text() const;
};

// What makes the address one that is not public ("loopback", "private", "link-local",
// "unique-local", "multicast", "unspecified", "broadcast", "reserved", "benchmarking",
// "translation", "protocol assignments", ...), or nothing for a public address. An IPv4 address
// written in an IPv6 form (mapped, compatible, NAT64, 6to4) is judged as the IPv4 address it
// reaches.
std::optional<std::string_view> internal_address_kind(const IpAddress& address);

}  // namespace c2pa::utils
