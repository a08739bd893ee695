// Byte-order access: both orders over the same bytes at every alignment, floats that keep their
// exact bit patterns, and four-character codes.
#include <gtest/gtest.h>

#include <array>
#include <bit>
#include <cstring>
#include <vector>

#include "XMPFiles/FormatSupport/IFF/IEndian.hpp"

namespace {

// The eight bytes all differ, so a swapped or misplaced byte changes the loaded number. The 16-,
// 32- and 64-bit values are the first two, the first four and all eight of them.
const std::array<XMP_Uns8, 8> kBytes = {0x12, 0x34, 0x56, 0x78, 0x9A, 0xBC, 0xDE, 0xF0};

TEST(IEndianTest, LoadsAndStoresReadTheBytesInTheirOrderAtAnyAddress) {
  struct Case {
    const char* name;
    const IEndian& order;
    XMP_Uns16 u16;
    XMP_Uns32 u32;
    XMP_Uns64 u64;
  };
  const Case kCases[] = {
      {"big-endian", BigEndian::getInstance(), 0x1234, 0x12345678, 0x123456789ABCDEF0},
      {"little-endian", LittleEndian::getInstance(), 0x3412, 0x78563412, 0xF0DEBC9A78563412},
  };
  for (const Case& c : kCases) {
    for (size_t offset = 0; offset < 8; ++offset) {
      // Guard bytes around the value show that a store writes its own width and nothing else.
      std::array<XMP_Uns8, 24> buffer;
      buffer.fill(0xEE);
      // The added one keeps a guard byte in front even at offset 0. At offset 7 the widest value
      // covers bytes 8 to 15 of the 24, which leaves eight guards behind it.
      XMP_Uns8* at = buffer.data() + offset + 1;
      std::memcpy(at, kBytes.data(), kBytes.size());
      EXPECT_EQ(c.order.loadUns16(at), c.u16) << c.name << " at " << offset;
      EXPECT_EQ(c.order.loadUns32(at), c.u32) << c.name << " at " << offset;
      EXPECT_EQ(c.order.loadUns64(at), c.u64) << c.name << " at " << offset;

      // Runs one store on a fresh guarded array and compares all 24 bytes. Both orders expect the
      // front of kBytes, because the case already holds the number its order reads there:
      // little-endian stores 0x3412 as 12 34.
      const auto storedAs = [&](auto store, size_t width) {
        std::array<XMP_Uns8, 24> out;
        out.fill(0xEE);
        store(out.data() + offset + 1);
        std::array<XMP_Uns8, 24> expected;
        expected.fill(0xEE);
        std::memcpy(expected.data() + offset + 1, kBytes.data(), width);
        return out == expected;
      };
      EXPECT_TRUE(storedAs([&](void* d) { c.order.storeUns16(c.u16, d); }, 2)) << c.name;
      EXPECT_TRUE(storedAs([&](void* d) { c.order.storeUns32(c.u32, d); }, 4)) << c.name;
      EXPECT_TRUE(storedAs([&](void* d) { c.order.storeUns64(c.u64, d); }, 8)) << c.name;
    }
  }
}

TEST(IEndianTest, FloatsKeepTheirBitPatternsNaNPayloadsIncluded) {
  // Kept as integers because a NaN is unequal even to itself and -0.0 equals 0.0, so comparing
  // doubles could not show a lost bit.
  const std::vector<XMP_Uns64> kDoubleBits = {
      std::bit_cast<XMP_Uns64>(1.5), std::bit_cast<XMP_Uns64>(-0.0),
      0x7FF0000000000001,  // signalling NaN with the smallest payload
      0xFFF4000000000ABC,  // another signalling NaN, sign bit set
  };
  const std::vector<XMP_Uns32> kFloatBits = {std::bit_cast<XMP_Uns32>(1.5f), 0x7F800001,
                                             0xFFA00123};
  for (const IEndian* order : {static_cast<const IEndian*>(&BigEndian::getInstance()),
                               static_cast<const IEndian*>(&LittleEndian::getInstance())}) {
    std::array<XMP_Uns8, 9> buffer{};
    for (const XMP_Uns64 bits : kDoubleBits) {
      order->storeDouble(std::bit_cast<double>(bits), buffer.data() + 1);
      EXPECT_EQ(std::bit_cast<XMP_Uns64>(order->loadDouble(buffer.data() + 1)), bits);
      // Reading the bytes as an integer catches a float store and load that are wrong in the same
      // way and so cancel out.
      EXPECT_EQ(order->loadUns64(buffer.data() + 1), bits);
    }
    for (const XMP_Uns32 bits : kFloatBits) {
      order->storeFloat(std::bit_cast<float>(bits), buffer.data() + 1);
      EXPECT_EQ(std::bit_cast<XMP_Uns32>(order->loadFloat(buffer.data() + 1)), bits);
      EXPECT_EQ(order->loadUns32(buffer.data() + 1), bits);
    }
  }
  // The big-endian bytes of 1.0 as a file holds them.
  const XMP_Uns8 one[8] = {0x3F, 0xF0, 0, 0, 0, 0, 0, 0};
  // Ties the load to fixed bytes instead of a round trip. Read in the other order they would give
  // 0x000000000000F03F, a tiny denormal.
  EXPECT_EQ(BigEndian::getInstance().loadDouble(one), 1.0);
}

TEST(IEndianTest, FourCharacterCodesAreBigEndianNumbers) {
  const BigEndian& big = BigEndian::getInstance();
  EXPECT_EQ(big.loadUns32("RIFF"), 0x52494646u);
  // The fifth byte stays zero and ends the text for the string comparison.
  char written[5] = {};
  big.storeUns32(0x57415645, written);
  EXPECT_STREQ(written, "WAVE");
}

}  // namespace
