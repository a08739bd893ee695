/*
 * Checks the MD5 routines in the order a caller must use them: MD5Init, then MD5Update as often as
 * needed, then MD5Final, which delivers the 16 bytes. Digest wraps that sequence and Hex makes its
 * result comparable with published text. Besides known vectors, the tests cover input cut at
 * awkward places and the state left in the context.
 */
#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <string_view>

#include "xmpcore/MD5.hpp"

namespace {

// Gives 32 lowercase digits. The fixed width keeps leading zeros, as in the digest of "a", which
// starts with 0c.
std::string Hex(const XMP_Uns8 digest[16]) {
  std::string text;
  for (int i = 0; i < 16; ++i) {
    char pair[3];
    std::snprintf(pair, sizeof(pair), "%02x", digest[i]);
    text += pair;
  }
  return text;
}

// Feeds the message in chunks of at most `chunk` bytes (0: all at once).
std::string Digest(std::string_view message, size_t chunk = 0) {
  MD5Context context;
  MD5Init(&context);
  // One more than the size keeps the step above zero, so the loop ends; an empty message never
  // reaches MD5Update.
  if (chunk == 0) chunk = message.size() + 1;
  for (size_t pos = 0; pos < message.size(); pos += chunk) {
    const std::string_view slice = message.substr(pos, chunk);
    MD5Update(&context, reinterpret_cast<const XMP_Uns8*>(slice.data()),
              static_cast<XMP_Uns32>(slice.size()));
  }
  XMP_Uns8 digest[16];
  MD5Final(digest, &context);
  return Hex(digest);
}

struct Case {
  std::string_view message;
  std::string_view digest;
};

// The test suite of RFC 1321, appendix A.5.
const Case kRfcSuite[] = {
    {"", "d41d8cd98f00b204e9800998ecf8427e"},
    {"a", "0cc175b9c0f1b6a831c399e269772661"},
    {"abc", "900150983cd24fb0d6963f7d28e17f72"},
    {"message digest", "f96b697d7cb7938d525a2f31aaf161d0"},
    {"abcdefghijklmnopqrstuvwxyz", "c3fcd3d76192e4007dfb496cca67e13b"},
    {"ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789",
     "d174ab98d277d9f5a5611c2c9f419d9f"},
    {"12345678901234567890123456789012345678901234567890123456789012345678901234567890",
     "57edf4a22be3c955ac49da2e2107b67a"},
};

TEST(MD5, MatchesTheRfcTestSuite) {
  for (const Case& c : kRfcSuite) {
    EXPECT_EQ(Digest(c.message), c.digest) << '"' << c.message << '"';
  }
}

TEST(MD5, ChunksAroundTheBlockSizeGiveTheSameDigest) {
  std::string message;
  for (int i = 0; i < 300; ++i) message += static_cast<char>('a' + i % 26);
  const std::string whole = Digest(message);
  // 63, 64 and 65 lie around the 64-byte block, so blocks get completed from leftovers, exactly,
  // and with a remainder.
  for (size_t chunk : {1, 63, 64, 65}) EXPECT_EQ(Digest(message, chunk), whole) << chunk;
}

TEST(MD5, FinalWipesTheContext) {
  MD5Context context;
  MD5Init(&context);
  MD5Update(&context, reinterpret_cast<const XMP_Uns8*>("abc"), 3);
  XMP_Uns8 digest[16];
  MD5Final(digest, &context);
  const auto* bytes = reinterpret_cast<const XMP_Uns8*>(&context);
  // The context held message bytes and state, so each byte of the object has to be zero.
  for (size_t i = 0; i < sizeof(context); ++i) ASSERT_EQ(bytes[i], 0) << i;
}

}  // namespace
