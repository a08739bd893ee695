/*
 * Computes MD5 digests, either in pieces through MD5Init, any number of MD5Update calls and
 * MD5Final, or in one go with MD5HexDigest. The context carries the running state, the message
 * length in bits as two 32-bit halves, and a 64-byte buffer for input that does not yet fill a
 * block.
 */
#include "xmpcore/MD5.hpp"

#include <bit>
#include <cstdio>
#include <cstring>

namespace {

XMP_Uns32 LoadLittle32(const XMP_Uns8* bytes) {
  // Bytes 78 56 34 12 give 0x12345678 whatever the host's byte order or the pointer's alignment.
  // Widening each byte first keeps the shift by 24 out of signed int.
  return XMP_Uns32{bytes[0]} | (XMP_Uns32{bytes[1]} << 8) | (XMP_Uns32{bytes[2]} << 16) |
         (XMP_Uns32{bytes[3]} << 24);
}

void StoreLittle32(XMP_Uns32 value, XMP_Uns8* bytes) {
  for (int i = 0; i < 4; ++i) bytes[i] = static_cast<XMP_Uns8>(value >> (8 * i));
}

// Sine-derived constants and rotation amounts of RFC 1321, step by step.
constexpr XMP_Uns32 kSine[64] = {
    0xd76aa478, 0xe8c7b756, 0x242070db, 0xc1bdceee, 0xf57c0faf, 0x4787c62a, 0xa8304613, 0xfd469501,
    0x698098d8, 0x8b44f7af, 0xffff5bb1, 0x895cd7be, 0x6b901122, 0xfd987193, 0xa679438e, 0x49b40821,
    0xf61e2562, 0xc040b340, 0x265e5a51, 0xe9b6c7aa, 0xd62f105d, 0x02441453, 0xd8a1e681, 0xe7d3fbc8,
    0x21e1cde6, 0xc33707d6, 0xf4d50d87, 0x455a14ed, 0xa9e3e905, 0xfcefa3f8, 0x676f02d9, 0x8d2a4c8a,
    0xfffa3942, 0x8771f681, 0x6d9d6122, 0xfde5380c, 0xa4beea44, 0x4bdecfa9, 0xf6bb4b60, 0xbebfbc70,
    0x289b7ec6, 0xeaa127fa, 0xd4ef3085, 0x04881d05, 0xd9d4d039, 0xe6db99e5, 0x1fa27cf8, 0xc4ac5665,
    0xf4292244, 0x432aff97, 0xab9423a7, 0xfc93a039, 0x655b59c3, 0x8f0ccc92, 0xffeff47d, 0x85845dd1,
    0x6fa87e4f, 0xfe2ce6e0, 0xa3014314, 0x4e0811a1, 0xf7537e82, 0xbd3af235, 0x2ad7d2bb, 0xeb86d391,
};
constexpr int kShift[4][4] = {{7, 12, 17, 22}, {5, 9, 14, 20}, {4, 11, 16, 23}, {6, 10, 15, 21}};

void MD5Transform(XMP_Uns32 state[4], const XMP_Uns8 block[64]) {
  XMP_Uns32 x[16];
  for (int i = 0; i < 16; ++i) x[i] = LoadLittle32(block + 4 * i);

  XMP_Uns32 a = state[0], b = state[1], c = state[2], d = state[3];
  for (int step = 0; step < 64; ++step) {
    // Four rounds of 16 steps; each has its own mixing function, order of message words and row of
    // rotations. Step 17 is in round 1 and reads word (5 * 17 + 1) % 16 = 6.
    const int round = step / 16;
    XMP_Uns32 f = 0;
    int word = 0;
    switch (round) {
      case 0:
        f = (b & c) | (~b & d);
        word = step;
        break;
      case 1:
        f = (b & d) | (c & ~d);
        word = (5 * step + 1) % 16;
        break;
      case 2:
        f = b ^ c ^ d;
        word = (3 * step + 5) % 16;
        break;
      default:
        f = c ^ (b | ~d);
        word = (7 * step) % 16;
        break;
    }
    const XMP_Uns32 rotated = std::rotl(a + f + x[word] + kSine[step], kShift[round][step % 4]);
    // The registers trade places, so this order matters: each old value must be moved on before it
    // is overwritten, and rotated already holds what was needed from the old a.
    a = d;
    d = c;
    c = b;
    b += rotated;
  }
  state[0] += a;
  state[1] += b;
  state[2] += c;
  state[3] += d;
}

}  // namespace

void MD5Init(MD5Context* context) {
  context->state[0] = 0x67452301;
  context->state[1] = 0xEFCDAB89;
  context->state[2] = 0x98BADCFE;
  context->state[3] = 0x10325476;
  context->count[0] = 0;
  context->count[1] = 0;
}

void MD5Update(MD5Context* context, const XMP_Uns8* bytes, XMP_Uns32 length) {
  // Bytes waiting in the buffer, derived from the bit count, so it must be read before the count
  // grows.
  XMP_Uns32 used = (context->count[0] >> 3) & 0x3F;

  const XMP_Uns32 bitsLow = length << 3;
  context->count[0] += bitsLow;
  // A sum smaller than what was added has wrapped, so one is carried. The three bits that the
  // shift by 3 pushed out of length are added to the high half next.
  if (context->count[0] < bitsLow) ++context->count[1];
  context->count[1] += length >> 29;

  XMP_Uns32 done = 0;
  const XMP_Uns32 room = 64 - used;
  if (length >= room) {
    // With 60 bytes waiting and 10 arriving, 4 complete the block, which is transformed, and the
    // other 6 are stored at the buffer's start.
    std::memcpy(context->buffer + used, bytes, room);
    MD5Transform(context->state, context->buffer);
    // Whole blocks are transformed straight from the caller's bytes.
    for (done = room; done + 63 < length; done += 64) MD5Transform(context->state, bytes + done);
    used = 0;
  }
  if (length > done) std::memcpy(context->buffer + used, bytes + done, length - done);
}

void MD5Final(XMP_Uns8 digest[16], MD5Context* context) {
  XMP_Uns8 bitCount[8];
  // Saved first, because the padding goes through MD5Update and would be counted as well.
  StoreLittle32(context->count[0], bitCount);
  StoreLittle32(context->count[1], bitCount + 4);

  static constexpr XMP_Uns8 kPadding[64] = {0x80};
  const XMP_Uns32 used = (context->count[0] >> 3) & 0x3F;
  // Leaves exactly 8 bytes of a block for the length: 3 bytes used need 53, while 56 used leave no
  // room and need 64, spilling into another block.
  const XMP_Uns32 padLength = (used < 56) ? (56 - used) : (120 - used);
  MD5Update(context, kPadding, padLength);
  MD5Update(context, bitCount, 8);

  for (int i = 0; i < 4; ++i) StoreLittle32(context->state[i], digest + 4 * i);
  // Wipes the state, so the context needs MD5Init before it is used again.
  std::memset(context, 0, sizeof(*context));
}

std::string MD5HexDigest(const std::string& bytes) {
  MD5Context context;
  XMP_Uns8 digest[16];
  MD5Init(&context);
  MD5Update(&context, reinterpret_cast<const XMP_Uns8*>(bytes.data()),
            static_cast<XMP_Uns32>(bytes.size()));
  MD5Final(digest, &context);
  char hex[33];
  // Each call writes two digits and a NUL that the next pair overwrites; the last NUL lands in
  // hex[32].
  for (int i = 0; i < 16; ++i) std::snprintf(hex + 2 * i, 3, "%02X", digest[i]);
  return hex;
}
