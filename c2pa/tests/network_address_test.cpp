#include "utils/network_address.hpp"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>

#include <cstring>

namespace c2pa::utils {
namespace {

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
      {"255.255.255.255", "reserved"},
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
    ASSERT_TRUE(address) << c.address;
    EXPECT_EQ(internal_address_kind(*address), c.kind) << c.address;
  }
}

TEST(NetworkAddress, ReadFromSocketAddresses) {
  sockaddr_in in{};
  in.sin_family = AF_INET;
  in.sin_port = htons(8080);
  ASSERT_EQ(inet_pton(AF_INET, "10.1.2.3", &in.sin_addr), 1);
  sockaddr_in6 in6{};
  in6.sin6_family = AF_INET6;
  in6.sin6_port = htons(56433);
  ASSERT_EQ(inet_pton(AF_INET6, "::ffff:127.0.0.1", &in6.sin6_addr), 1);
  sockaddr unix_family{};
  unix_family.sa_family = AF_UNIX;

  auto v4 = IpAddress::from(reinterpret_cast<const sockaddr*>(&in), sizeof in);
  ASSERT_TRUE(v4);
  EXPECT_EQ(v4->text(), "10.1.2.3");
  EXPECT_EQ(v4->port, 8080);
  auto v6 = IpAddress::from(reinterpret_cast<const sockaddr*>(&in6), sizeof in6);
  ASSERT_TRUE(v6);
  EXPECT_EQ(v6->text(), "::ffff:127.0.0.1");
  EXPECT_EQ(v6->port, 56433);
  EXPECT_EQ(internal_address_kind(*v6), "loopback");

  EXPECT_FALSE(IpAddress::from(reinterpret_cast<const sockaddr*>(&in6), sizeof in));
  EXPECT_FALSE(IpAddress::from(&unix_family, sizeof unix_family));
  EXPECT_FALSE(IpAddress::from(nullptr, 0));
}

}  // namespace
}  // namespace c2pa::utils
