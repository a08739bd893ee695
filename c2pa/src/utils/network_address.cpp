#include "utils/network_address.hpp"

#include <arpa/inet.h>
#include <netinet/in.h>

#include <algorithm>
#include <cstring>
#include <span>
#include <vector>

namespace c2pa::utils {

namespace {

// A block of addresses and what an address in it is. Where blocks nest, the longest prefix holds.
struct Range {
  const char* network;
  int prefix;
  // Why a fetch does not go there; nothing for a block whose addresses are public.
  std::optional<std::string_view> kind;
  // An IPv6 form that reaches an IPv4 address, found at this byte: judged as that address.
  int ipv4_at = -1;
};

constexpr std::nullopt_t kPublic = std::nullopt;

// The rows of the IANA IPv4 Special-Purpose Address Registry that are not globally reachable
// (each named as there), with these changes. The documentation blocks are taken as public: no
// network routes them, and tests stand servers on them inside network namespaces of their own.
// The anycast addresses that the registry marks reachable inside 192.0.0.0/24 (port control,
// relays around NAT) are answered by the nearest such server, which is this network's router; so
// are the retired 6to4 relays. Multicast, in a registry of its own, is no server's address.
constexpr Range kIpv4Ranges[] = {
    {"0.0.0.0", 8, "unspecified"},              // "This network"
    {"10.0.0.0", 8, "private"},                 // Private-Use
    {"100.64.0.0", 10, "private"},              // Shared Address Space; cloud metadata too
    {"127.0.0.0", 8, "loopback"},               // Loopback
    {"169.254.0.0", 16, "link-local"},          // Link Local
    {"172.16.0.0", 12, "private"},              // Private-Use
    {"192.0.0.0", 24, "protocol assignments"},  // IETF Protocol Assignments
    {"192.0.2.0", 24, kPublic},                 // Documentation (TEST-NET-1)
    {"192.88.99.0", 24, "relay anycast"},       // Deprecated (6to4 Relay Anycast)
    {"192.168.0.0", 16, "private"},             // Private-Use
    {"198.18.0.0", 15, "benchmarking"},         // Benchmarking
    {"198.51.100.0", 24, kPublic},              // Documentation (TEST-NET-2)
    {"203.0.113.0", 24, kPublic},               // Documentation (TEST-NET-3)
    {"224.0.0.0", 4, "multicast"},              // (the multicast registry)
    {"240.0.0.0", 4, "reserved"},               // Reserved
    {"255.255.255.255", 32, "broadcast"},       // Limited Broadcast
};

// The same for the IANA IPv6 Special-Purpose Address Registry. IPv4 written in an IPv6 form is
// judged as the IPv4 address: the kernel's mapped form connects to it itself, the others reach it
// through whatever gateway this network has. The translated form and the local-use NAT64 prefix
// lead to this network's own translator, whatever the IPv4 address. Of the IETF block, the parts
// the registry marks reachable are public except its anycast addresses, for the reason above;
// Teredo, in it, is refused with it. The second documentation block is public as the first.
// Site-local, deprecated and in no registry now, is still only ever local.
constexpr Range kIpv6Ranges[] = {
    {"::", 128, "unspecified"},              // Unspecified Address
    {"::1", 128, "loopback"},                // Loopback Address
    {"::", 96, {}, 12},                      // IPv4-compatible (deprecated)
    {"::ffff:0:0", 96, {}, 12},              // IPv4-mapped Address
    {"::ffff:0:0:0", 96, "translation"},     // IPv4-translated (stateless translation)
    {"64:ff9b::", 96, {}, 12},               // IPv4-IPv6 Translat.
    {"64:ff9b:1::", 48, "translation"},      // IPv4-IPv6 Translat. (local use)
    {"100::", 64, "discard-only"},           // Discard-Only Address Block
    {"100:0:0:1::", 64, "reserved"},         // Dummy IPv6 Prefix
    {"2001::", 23, "protocol assignments"},  // IETF Protocol Assignments
    {"2001:2::", 48, "benchmarking"},        // Benchmarking
    {"2001:3::", 32, kPublic},               // AMT
    {"2001:4:112::", 48, kPublic},           // AS112-v6
    {"2001:20::", 28, kPublic},              // ORCHIDv2
    {"2001:30::", 28, kPublic},              // Drone Remote ID Protocol Entity Tags
    {"2001:db8::", 32, kPublic},             // Documentation
    {"2002::", 16, {}, 2},                   // 6to4
    {"3fff::", 20, kPublic},                 // Documentation
    {"5f00::", 16, "segment routing"},       // Segment Routing (SRv6) SIDs
    {"fc00::", 7, "unique-local"},           // Unique-Local
    {"fe80::", 10, "link-local"},            // Link-Local Unicast
    {"fec0::", 10, "unique-local"},          // (site-local)
    {"ff00::", 8, "multicast"},              // (the multicast registry)
};

struct ParsedRange {
  std::array<std::uint8_t, 16> network{};
  const Range* range;
};

std::vector<ParsedRange> parsed(int family, std::span<const Range> ranges) {
  std::vector<ParsedRange> out;
  for (const auto& range : ranges) {
    ParsedRange row{{}, &range};
    (void)inet_pton(family, range.network, row.network.data());
    out.push_back(row);
  }
  return out;
}

bool in_block(std::span<const std::uint8_t> address, const std::array<std::uint8_t, 16>& network,
              int prefix) {
  const auto whole = static_cast<std::size_t>(prefix / 8);
  if (!std::equal(address.begin(), address.begin() + static_cast<std::ptrdiff_t>(whole),
                  network.begin())) {
    return false;
  }
  const int rest = prefix % 8;
  if (rest == 0) return true;
  const auto mask = static_cast<std::uint8_t>(0xFF << (8 - rest));
  return (address[whole] & mask) == network[whole];
}

// The longest block that holds the address, or none.
const Range* block_of(std::span<const std::uint8_t> address, const std::vector<ParsedRange>& rows) {
  const Range* best = nullptr;
  for (const auto& row : rows) {
    if ((best == nullptr || row.range->prefix > best->prefix) &&
        in_block(address, row.network, row.range->prefix)) {
      best = row.range;
    }
  }
  return best;
}

std::optional<std::string_view> ipv4_kind(std::span<const std::uint8_t> address) {
  static const std::vector<ParsedRange> rows = parsed(AF_INET, kIpv4Ranges);
  const Range* block = block_of(address.first(4), rows);
  return block != nullptr ? block->kind : std::nullopt;
}

std::optional<std::string_view> ipv6_kind(std::span<const std::uint8_t> address) {
  static const std::vector<ParsedRange> rows = parsed(AF_INET6, kIpv6Ranges);
  const Range* block = block_of(address, rows);
  if (block == nullptr) return std::nullopt;
  if (block->ipv4_at < 0) return block->kind;
  return ipv4_kind(address.subspan(static_cast<std::size_t>(block->ipv4_at), 4));
}

}  // namespace

std::optional<IpAddress> IpAddress::from(const sockaddr* address, socklen_t length) {
  IpAddress ip;
  if (address == nullptr || length < static_cast<socklen_t>(sizeof(sa_family_t))) {
    return std::nullopt;
  }
  if (address->sa_family == AF_INET && length >= static_cast<socklen_t>(sizeof(sockaddr_in))) {
    sockaddr_in in{};
    std::memcpy(&in, address, sizeof in);
    ip.family = AF_INET;
    std::memcpy(ip.bytes.data(), &in.sin_addr, 4);
    ip.port = ntohs(in.sin_port);
    return ip;
  }
  if (address->sa_family == AF_INET6 && length >= static_cast<socklen_t>(sizeof(sockaddr_in6))) {
    sockaddr_in6 in6{};
    std::memcpy(&in6, address, sizeof in6);
    ip.family = AF_INET6;
    std::memcpy(ip.bytes.data(), &in6.sin6_addr, 16);
    ip.port = ntohs(in6.sin6_port);
    return ip;
  }
  return std::nullopt;
}

std::optional<IpAddress> IpAddress::parse(const std::string& text) {
  IpAddress ip;
  for (int family : {AF_INET, AF_INET6}) {
    if (inet_pton(family, text.c_str(), ip.bytes.data()) == 1) {
      ip.family = family;
      return ip;
    }
  }
  return std::nullopt;
}

std::string IpAddress::text() const {
  char text[INET6_ADDRSTRLEN] = {};
  if (inet_ntop(family, bytes.data(), text, sizeof text) == nullptr) return {};
  return text;
}

std::optional<std::string_view> internal_address_kind(const IpAddress& address) {
  if (address.family == AF_INET) return ipv4_kind(address.bytes);
  return ipv6_kind(address.bytes);
}

}  // namespace c2pa::utils
