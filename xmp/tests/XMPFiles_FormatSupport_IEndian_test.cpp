/*
 * Checks the two byte-order objects behind the `IEndian` interface, one storing the most
 * significant byte first and the other the least significant. Values go through a load and a store
 * at offset 1 of a byte buffer, and the raw bytes are compared as well as the numbers, so two
 * mistakes that cancel out in a round trip still show up. The last test checks that repeated and
 * concurrent calls for one order give the same object.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <future>
#include <string>

#include "XMPFiles/FormatSupport/IEndian.hpp"
#include "support/bytes.hpp"

namespace {

using pryv_test::Bytes;
using pryv_test::hex;
using pryv_test::unhex;

// Each value is stored at an odd address of a larger buffer, so that alignment cannot help.
TEST(IEndian, BothOrdersLoadAndStoreEveryWidth) {
  const IEndian& big = BigEndian::getInstance();
  const IEndian& little = LittleEndian::getInstance();
  struct Case {
    const char* what;
    const IEndian* order;
    std::string bytes;  // hex
    XMP_Uns64 value;
    int width;
  };
  const Case kCases[] = {
      {"16 bits, big", &big, "1234", 0x1234, 2},
      {"16 bits, little", &little, "1234", 0x3412, 2},
      {"32 bits, big: a four-character code", &big, "52494646", 0x52494646, 4},
      {"32 bits, little", &little, "52494646", 0x46464952, 4},
      {"64 bits, big", &big, "0102030405060708", 0x0102030405060708ULL, 8},
      {"64 bits, little", &little, "0102030405060708", 0x0807060504030201ULL, 8},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.what);
    // Eleven bytes hold one filler byte, up to eight value bytes from index 1, and at least two
    // more filler bytes. A store that runs over either edge changes a 0xEE.
    Bytes buffer(11, 0xEE);
    const Bytes bytes = unhex(c.bytes);
    std::memcpy(&buffer[1], bytes.data(), bytes.size());
    XMP_Uns64 loaded = 0;
    Bytes stored(11, 0xEE);
    if (c.width == 2) {
      loaded = c.order->loadUns16(&buffer[1]);
      c.order->storeUns16(static_cast<XMP_Uns16>(c.value), &stored[1]);
    } else if (c.width == 4) {
      loaded = c.order->loadUns32(&buffer[1]);
      c.order->storeUns32(static_cast<XMP_Uns32>(c.value), &stored[1]);
    } else {
      loaded = c.order->loadUns64(&buffer[1]);
      c.order->storeUns64(c.value, &stored[1]);
    }
    EXPECT_EQ(loaded, c.value);
    // `stored` began with the same filler as `buffer`, so equality covers the neighbouring bytes
    // too.
    EXPECT_EQ(hex(stored), hex(buffer));  // exactly the value's bytes change
  }
}

TEST(IEndian, FloatingPointKeepsItsBitPattern) {
  const IEndian& big = BigEndian::getInstance();
  Bytes buffer(9, 0);
  big.storeFloat(1.5f, &buffer[1]);
  // 1.5f is 0x3FC00000 in IEEE 754 single precision, so big-endian order puts 3F first.
  EXPECT_EQ(hex(Bytes(buffer.begin() + 1, buffer.begin() + 5)), "3FC00000");
  EXPECT_EQ(big.loadFloat(&buffer[1]), 1.5f);

  // A signalling NaN with a payload survives the round trip in both orders.
  const XMP_Uns64 nanBits = 0x7FF0000000000123ULL;
  double nan;
  // The NaN is built and compared through `memcpy` because a NaN never equals itself; only the
  // bits can show that the payload survived.
  std::memcpy(&nan, &nanBits, 8);
  for (const IEndian* order : {static_cast<const IEndian*>(&big),
                               static_cast<const IEndian*>(&LittleEndian::getInstance())}) {
    order->storeDouble(nan, &buffer[1]);
    const double back = order->loadDouble(&buffer[1]);
    XMP_Uns64 backBits;
    std::memcpy(&backBits, &back, 8);
    EXPECT_EQ(backBits, nanBits);
  }
}

TEST(IEndian, OneInstancePerOrderAcrossThreads) {
  // `std::launch::async` forces real threads; the default policy could run both calls lazily on
  // this one.
  auto first = std::async(std::launch::async, [] { return &BigEndian::getInstance(); });
  auto second = std::async(std::launch::async, [] { return &BigEndian::getInstance(); });
  EXPECT_EQ(first.get(), second.get());
  EXPECT_EQ(&LittleEndian::getInstance(), &LittleEndian::getInstance());
}

}  // namespace
