#include "utils/network_address.hpp"

#include <arpa/inet.h>
#include <netinet/in.h>

#include <algorithm>
#include <cstring>

namespace c2pa::utils {

namespace {

struct Ipv4Range {
  std::uint32_t network;
  int prefix;
  std::string_view kind;
};

// "This network" holds 0.0.0.0; 100.64/10 is the carriers' shared space, where cloud hosts also
// keep their metadata services; 240/4 and the broadcast address are not routed.
constexpr Ipv4Range kIpv4Internal[] = {
    {0x00000000, 8, "unspecified"}, {0x0A000000, 8, "private"},     {0x64400000, 10, "private"},
    {0x7F000000, 8, "loopback"},    {0xA9FE0000, 16, "link-local"}, {0xAC100000, 12, "private"},
    {0xC0A80000, 16, "private"},    {0xE0000000, 4, "multicast"},   {0xF0000000, 4, "reserved"},
};

std::optional<std::string_view> ipv4_kind(std::uint32_t address) {
  for (const auto& range : kIpv4Internal) {
    const std::uint32_t mask = ~std::uint32_t{0} << (32 - range.prefix);
    if ((address & mask) == range.network) return range.kind;
  }
  return std::nullopt;
}

std::uint32_t ipv4_at(const std::uint8_t* bytes) {
  return std::uint32_t{bytes[0]} << 24 | std::uint32_t{bytes[1]} << 16 |
         std::uint32_t{bytes[2]} << 8 | std::uint32_t{bytes[3]};
}

bool starts_with(const std::array<std::uint8_t, 16>& address,
                 std::initializer_list<std::uint8_t> prefix) {
  return std::equal(prefix.begin(), prefix.end(), address.begin());
}

std::optional<std::string_view> ipv6_kind(const std::array<std::uint8_t, 16>& a) {
  constexpr std::array<std::uint8_t, 16> kZero{};
  std::array<std::uint8_t, 16> loopback{};
  loopback[15] = 1;
  if (a == kZero) return "unspecified";
  if (a == loopback) return "loopback";
  // IPv4 reached through an IPv6 form: the kernel's mapped form connects to the IPv4 address
  // itself, the others through whatever gateway this network has.
  if (starts_with(a, {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xFF, 0xFF}) ||
      starts_with(a, {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}) ||
      starts_with(a, {0x00, 0x64, 0xFF, 0x9B, 0, 0, 0, 0, 0, 0, 0, 0})) {
    return ipv4_kind(ipv4_at(a.data() + 12));
  }
  if (starts_with(a, {0x20, 0x02})) return ipv4_kind(ipv4_at(a.data() + 2));
  if ((a[0] & 0xFE) == 0xFC) return "unique-local";
  if (a[0] == 0xFE && (a[1] & 0xC0) == 0x80) return "link-local";
  // The site-local block is deprecated but still only ever local.
  if (a[0] == 0xFE && (a[1] & 0xC0) == 0xC0) return "unique-local";
  if (a[0] == 0xFF) return "multicast";
  return std::nullopt;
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
  if (address.family == AF_INET) return ipv4_kind(ipv4_at(address.bytes.data()));
  return ipv6_kind(address.bytes);
}

}  // namespace c2pa::utils
