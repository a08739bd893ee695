/*
 * Pins down which addresses count as internal and under which label. Two table tests send literals
 * through IpAddress::parse and hand the result to internal_address_kind, which gives a label for
 * an internal address and an empty optional for a public one. Several IPv6 prefixes that embed an
 * IPv4 address are judged by that inner address. The last test enters by IpAddress::from, which
 * builds the same type from a socket address, and checks text, port and the inputs that must give
 * nothing.
 */
#include "utils/network_address.hpp"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>

#include <cstring>
#include <vector>

namespace c2pa::utils {
namespace {

// Samples the kinds with typical addresses and near misses. The block-by-block limits are in the
// next test, so a change to a range needs both tables to agree.
TEST(NetworkAddress, InternalKinds) {
  struct Case {
    std::string address;
    std::optional<std::string_view> kind;  // none: public
  };
  const Case kCases[] = {
      {"127.0.0.1", "loopback"},
      {"127.255.255.254", "loopback"},
      {"10.1.2.3", "private"},
      {"172.16.0.1", "private"},
      {"172.31.255.255", "private"},
      {"192.168.1.1", "private"},
      {"100.64.0.1", "private"},
      {"100.100.100.200", "private"},
      {"169.254.169.254", "link-local"},
      {"224.0.0.251", "multicast"},
      {"239.255.255.250", "multicast"},
      {"0.0.0.0", "unspecified"},
      {"0.1.2.3", "unspecified"},
      {"255.255.255.255", "broadcast"},
      {"240.0.0.1", "reserved"},
      {"::1", "loopback"},
      {"::", "unspecified"},
      {"fc00::1", "unique-local"},
      {"fdff:ffff::1", "unique-local"},
      {"fec0::1", "unique-local"},
      {"fe80::1", "link-local"},
      {"febf::1", "link-local"},
      {"ff02::1", "multicast"},
      {"::ffff:127.0.0.1", "loopback"},
      {"::ffff:10.1.2.3", "private"},
      {"::ffff:169.254.169.254", "link-local"},
      {"::127.0.0.1", "loopback"},
      {"64:ff9b::a01:203", "private"},
      {"2002:a9fe:a9fe::1", "link-local"},
      // Just outside the ranges, and public addresses.
      {"172.15.255.255", std::nullopt},
      {"172.32.0.0", std::nullopt},
      {"192.167.255.255", std::nullopt},
      {"192.169.0.0", std::nullopt},
      {"100.63.255.255", std::nullopt},
      {"100.128.0.0", std::nullopt},
      {"169.253.255.255", std::nullopt},
      {"223.255.255.255", std::nullopt},
      {"11.0.0.1", std::nullopt},
      {"93.184.216.34", std::nullopt},
      {"::ffff:93.184.216.34", std::nullopt},
      {"64:ff9b::5db8:d822", std::nullopt},
      {"2002:5db8:d822::1", std::nullopt},
      {"fbff::1", std::nullopt},
      {"fe00::1", std::nullopt},
      {"2001:db8::1", std::nullopt},
      {"2606:4700:4700::1111", std::nullopt},
  };
  for (const auto& c : kCases) {
    auto address = IpAddress::parse(c.address);
    // A literal that does not parse ends the whole test here, because the next line dereferences
    // the optional.
    ASSERT_TRUE(address) << c.address;
    // Both sides are optionals, so a public address reported as internal fails, and so does an
    // internal one reported under the wrong label.
    EXPECT_EQ(internal_address_kind(*address), c.kind) << c.address;
  }
}

// Every block of the special-purpose registries that the fetch judges: the addresses at its ends
// and those just outside it, which belong to the block next to it or to none. Blocks that meet
// share their probes.
TEST(NetworkAddress, SpecialPurposeBlocksAndTheirBoundaries) {
  using Kind = std::optional<std::string_view>;
  constexpr Kind kPublic = std::nullopt;
  // One address with its expected verdict; an empty kind means public.
  struct Probe {
    const char* address;
    Kind kind;
  };
  struct Case {
    // Text for the failure trace alone. It is never parsed, which is why some rows can add words
    // after the prefix.
    const char* block;
    std::vector<Probe> probes;
  };
  const Case kCases[] = {
      {"0.0.0.0/8",
       {{"0.0.0.0", "unspecified"}, {"0.255.255.255", "unspecified"}, {"1.0.0.0", kPublic}}},
      {"10.0.0.0/8",
       {{"9.255.255.255", kPublic},
        {"10.0.0.0", "private"},
        {"10.255.255.255", "private"},
        {"11.0.0.0", kPublic}}},
      {"100.64.0.0/10",
       {{"100.63.255.255", kPublic},
        {"100.64.0.0", "private"},
        {"100.127.255.255", "private"},
        {"100.128.0.0", kPublic}}},
      {"127.0.0.0/8",
       {{"126.255.255.255", kPublic},
        {"127.0.0.0", "loopback"},
        {"127.255.255.255", "loopback"},
        {"128.0.0.0", kPublic}}},
      {"169.254.0.0/16",
       {{"169.253.255.255", kPublic},
        {"169.254.0.0", "link-local"},
        {"169.254.255.255", "link-local"},
        {"169.255.0.0", kPublic}}},
      {"172.16.0.0/12",
       {{"172.15.255.255", kPublic},
        {"172.16.0.0", "private"},
        {"172.31.255.255", "private"},
        {"172.32.0.0", kPublic}}},
      {"192.0.0.0/24",
       {{"191.255.255.255", kPublic},
        {"192.0.0.0", "protocol assignments"},
        {"192.0.0.9", "protocol assignments"},
        {"192.0.0.255", "protocol assignments"},
        {"192.0.1.0", kPublic}}},
      {"192.0.2.0/24",
       {{"192.0.1.255", kPublic},
        {"192.0.2.0", kPublic},
        {"192.0.2.255", kPublic},
        {"192.0.3.0", kPublic}}},
      {"192.88.99.0/24",
       {{"192.88.98.255", kPublic},
        {"192.88.99.0", "relay anycast"},
        {"192.88.99.255", "relay anycast"},
        {"192.88.100.0", kPublic}}},
      {"192.168.0.0/16",
       {{"192.167.255.255", kPublic},
        {"192.168.0.0", "private"},
        {"192.168.255.255", "private"},
        {"192.169.0.0", kPublic}}},
      {"198.18.0.0/15",
       {{"198.17.255.255", kPublic},
        {"198.18.0.0", "benchmarking"},
        {"198.19.255.255", "benchmarking"},
        {"198.20.0.0", kPublic}}},
      {"198.51.100.0/24",
       {{"198.51.99.255", kPublic},
        {"198.51.100.0", kPublic},
        {"198.51.100.255", kPublic},
        {"198.51.101.0", kPublic}}},
      {"203.0.113.0/24",
       {{"203.0.112.255", kPublic},
        {"203.0.113.0", kPublic},
        {"203.0.113.255", kPublic},
        {"203.0.114.0", kPublic}}},
      {"224.0.0.0/4",
       {{"223.255.255.255", kPublic},
        {"224.0.0.0", "multicast"},
        {"239.255.255.255", "multicast"}}},
      {"240.0.0.0/4", {{"240.0.0.0", "reserved"}, {"255.255.255.254", "reserved"}}},
      {"255.255.255.255/32", {{"255.255.255.255", "broadcast"}}},
      {"::/128", {{"::", "unspecified"}}},
      {"::1/128", {{"::1", "loopback"}}},
      {"::/96, as the IPv4 address",
       {{"::2", "unspecified"},
        {"::93.184.216.34", kPublic},
        {"::255.255.255.255", "broadcast"},
        {"::1:0:0", kPublic}}},
      {"::ffff:0:0/96, as the IPv4 address",
       {{"::fffe:ffff:ffff", kPublic},
        {"::ffff:0.0.0.0", "unspecified"},
        {"::ffff:93.184.216.34", kPublic},
        {"::ffff:255.255.255.255", "broadcast"},
        {"::1:0:0:0", kPublic}}},
      {"::ffff:0:0:0/96",
       {{"::fffe:ffff:ffff:ffff", kPublic},
        {"::ffff:0:0:0", "translation"},
        {"::ffff:0:5db8:d822", "translation"},
        {"::ffff:0:ffff:ffff", "translation"},
        {"::ffff:1:0:0", kPublic}}},
      {"64:ff9b::/96, as the IPv4 address",
       {{"64:ff9a:ffff:ffff:ffff:ffff:ffff:ffff", kPublic},
        {"64:ff9b::", "unspecified"},
        {"64:ff9b::93.184.216.34", kPublic},
        {"64:ff9b::255.255.255.255", "broadcast"},
        {"64:ff9b::1:0:0", kPublic}}},
      {"64:ff9b:1::/48",
       {{"64:ff9b:0:ffff:ffff:ffff:ffff:ffff", kPublic},
        {"64:ff9b:1::", "translation"},
        {"64:ff9b:1:ffff:ffff:ffff:ffff:ffff", "translation"},
        {"64:ff9b:2::", kPublic}}},
      {"100::/64",
       {{"ff:ffff:ffff:ffff:ffff:ffff:ffff:ffff", kPublic},
        {"100::", "discard-only"},
        {"100::ffff:ffff:ffff:ffff", "discard-only"}}},
      {"100:0:0:1::/64",
       {{"100:0:0:1::", "reserved"},
        {"100:0:0:1:ffff:ffff:ffff:ffff", "reserved"},
        {"100:0:0:2::", kPublic}}},
      {"2001::/23",
       {{"2000:ffff:ffff:ffff:ffff:ffff:ffff:ffff", kPublic},
        {"2001::", "protocol assignments"},
        {"2001:1::1", "protocol assignments"},
        {"2001:1ff:ffff:ffff:ffff:ffff:ffff:ffff", "protocol assignments"},
        {"2001:200::", kPublic}}},
      {"2001:2::/48",
       {{"2001:1:ffff:ffff:ffff:ffff:ffff:ffff", "protocol assignments"},
        {"2001:2::", "benchmarking"},
        {"2001:2:0:ffff:ffff:ffff:ffff:ffff", "benchmarking"},
        {"2001:2:1::", "protocol assignments"}}},
      {"2001:3::/32",
       {{"2001:2:ffff:ffff:ffff:ffff:ffff:ffff", "protocol assignments"},
        {"2001:3::", kPublic},
        {"2001:3:ffff:ffff:ffff:ffff:ffff:ffff", kPublic},
        {"2001:4::", "protocol assignments"}}},
      {"2001:4:112::/48",
       {{"2001:4:111:ffff:ffff:ffff:ffff:ffff", "protocol assignments"},
        {"2001:4:112::", kPublic},
        {"2001:4:112:ffff:ffff:ffff:ffff:ffff", kPublic},
        {"2001:4:113::", "protocol assignments"}}},
      {"2001:20::/28 and 2001:30::/28",
       {{"2001:1f:ffff:ffff:ffff:ffff:ffff:ffff", "protocol assignments"},
        {"2001:20::", kPublic},
        {"2001:3f:ffff:ffff:ffff:ffff:ffff:ffff", kPublic},
        {"2001:40::", "protocol assignments"}}},
      {"2001:db8::/32",
       {{"2001:db7:ffff:ffff:ffff:ffff:ffff:ffff", kPublic},
        {"2001:db8::", kPublic},
        {"2001:db8:ffff:ffff:ffff:ffff:ffff:ffff", kPublic},
        {"2001:db9::", kPublic}}},
      {"2002::/16, as the IPv4 address",
       {{"2001:ffff:ffff:ffff:ffff:ffff:ffff:ffff", kPublic},
        {"2002::", "unspecified"},
        {"2002:5db8:d822::", kPublic},
        {"2002:ffff:ffff:ffff:ffff:ffff:ffff:ffff", "broadcast"},
        {"2003::", kPublic}}},
      {"3fff::/20",
       {{"3ffe:ffff:ffff:ffff:ffff:ffff:ffff:ffff", kPublic},
        {"3fff::", kPublic},
        {"3fff:fff:ffff:ffff:ffff:ffff:ffff:ffff", kPublic},
        {"3fff:1000::", kPublic}}},
      {"5f00::/16",
       {{"5eff:ffff:ffff:ffff:ffff:ffff:ffff:ffff", kPublic},
        {"5f00::", "segment routing"},
        {"5f00:ffff:ffff:ffff:ffff:ffff:ffff:ffff", "segment routing"},
        {"5f01::", kPublic}}},
      {"fc00::/7",
       {{"fbff:ffff:ffff:ffff:ffff:ffff:ffff:ffff", kPublic},
        {"fc00::", "unique-local"},
        {"fdff:ffff:ffff:ffff:ffff:ffff:ffff:ffff", "unique-local"},
        {"fe00::", kPublic}}},
      {"fe80::/10",
       {{"fe7f:ffff:ffff:ffff:ffff:ffff:ffff:ffff", kPublic},
        {"fe80::", "link-local"},
        {"febf:ffff:ffff:ffff:ffff:ffff:ffff:ffff", "link-local"}}},
      {"fec0::/10",
       {{"fec0::", "unique-local"}, {"feff:ffff:ffff:ffff:ffff:ffff:ffff:ffff", "unique-local"}}},
      {"ff00::/8",
       {{"ff00::", "multicast"}, {"ffff:ffff:ffff:ffff:ffff:ffff:ffff:ffff", "multicast"}}},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.block);
    for (const auto& probe : c.probes) {
      auto address = IpAddress::parse(probe.address);
      ASSERT_TRUE(address) << probe.address;
      EXPECT_EQ(internal_address_kind(*address), probe.kind) << probe.address;
    }
  }
}

// Covers the path from a system socket structure to IpAddress, where the family field and the
// given length must both fit before the address bytes are read.
TEST(NetworkAddress, ReadFromSocketAddresses) {
  sockaddr_in in{};
  in.sin_family = AF_INET;
  // Socket structures hold the port in network byte order. 8080 is 0x1F90; read back without
  // conversion on a little-endian host it would be 0x901F, or 36895, and the port check below
  // would fail.
  in.sin_port = htons(8080);
  // inet_pton returns 1 on success, 0 for malformed text and -1 for an unsupported family, so the
  // test compares with 1 instead of testing for nonzero.
  ASSERT_EQ(inet_pton(AF_INET, "10.1.2.3", &in.sin_addr), 1);
  sockaddr_in6 in6{};
  in6.sin6_family = AF_INET6;
  in6.sin6_port = htons(56433);
  // An IPv4-mapped address stays in an AF_INET6 structure, the form in which a dual-stack socket
  // reports an IPv4 peer.
  ASSERT_EQ(inet_pton(AF_INET6, "::ffff:127.0.0.1", &in6.sin6_addr), 1);
  // A family that carries no IP address.
  sockaddr unix_family{};
  unix_family.sa_family = AF_UNIX;

  auto v4 = IpAddress::from(reinterpret_cast<const sockaddr*>(&in), sizeof in);
  ASSERT_TRUE(v4);
  EXPECT_EQ(v4->text(), "10.1.2.3");
  EXPECT_EQ(v4->port, 8080);
  auto v6 = IpAddress::from(reinterpret_cast<const sockaddr*>(&in6), sizeof in6);
  ASSERT_TRUE(v6);
  // The mapped form is kept in the text. The inner IPv4 address matters when the kind is worked
  // out, which is why the same object is loopback below.
  EXPECT_EQ(v6->text(), "::ffff:127.0.0.1");
  EXPECT_EQ(v6->port, 56433);
  EXPECT_EQ(internal_address_kind(*v6), "loopback");

  // The family says IPv6 but the length is that of the smaller IPv4 structure. The IPv6 address
  // starts at byte 8 and needs 16 bytes, so trusting the family alone would read past the stated
  // end.
  EXPECT_FALSE(IpAddress::from(reinterpret_cast<const sockaddr*>(&in6), sizeof in));
  EXPECT_FALSE(IpAddress::from(&unix_family, sizeof unix_family));
  // A null pointer with length zero must give an empty result and must not be dereferenced to find
  // the family.
  EXPECT_FALSE(IpAddress::from(nullptr, 0));
}

}  // namespace
}  // namespace c2pa::utils
