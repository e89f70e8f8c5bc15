// MD5 (RFC 1321).
#include <cstring>
#include <string>

#include "crypto/byte_order.h"
#include "crypto/digest.h"
#include "crypto/encoding.h"

namespace risk {
namespace {

using crypto_internal::load32le;
using crypto_internal::rotl32;
using crypto_internal::store32le;
using crypto_internal::store64le;

// Round functions in forms that shorten the dependency chain: F and I need
// one operation on the chained value, G is split into two independent terms
// that are added separately.
#define MD5_F(x, y, z) ((z) ^ ((x) & ((y) ^ (z))))
#define MD5_H(x, y, z) ((x) ^ (y) ^ (z))
#define MD5_I(x, y, z) ((y) ^ ((x) | ~(z)))

// One step updates only the variable passed as a: new a = b + rotl32(a + F(b, c, d) + w[k] + t,
// s), all modulo 2^32. The macro expands to two bare statements and names a several times, so it
// needs a plain variable and must not be the unbraced body of an if or loop.
#define MD5_STEP_F(a, b, c, d, k, s, t) \
  a += MD5_F(b, c, d) + w[k] + (t);     \
  a = rotl32(a, s) + (b)
// Adding the two halves equals OR-ing them: one has bits only where d is 0, the other only where d
// is 1, so no carry can arise between them.
#define MD5_STEP_G(a, b, c, d, k, s, t) \
  a += ((~(d)) & (c)) + w[k] + (t);     \
  a += (d) & (b);                       \
  a = rotl32(a, s) + (b)
#define MD5_STEP_H(a, b, c, d, k, s, t) \
  a += MD5_H(b, c, d) + w[k] + (t);     \
  a = rotl32(a, s) + (b)
#define MD5_STEP_I(a, b, c, d, k, s, t) \
  a += MD5_I(b, c, d) + w[k] + (t);     \
  a = rotl32(a, s) + (b)

// Folds whole 64-byte blocks into state, which carries the chain from one call to the next; md5Raw
// relies on this to hash the body and then the tail. With blocks at 0, p is never read and state
// keeps its value.
void md5Compress(uint32_t state[4], const uint8_t* p, size_t blocks) {
  uint32_t a0 = state[0], b0 = state[1], c0 = state[2], d0 = state[3];
  for (; blocks != 0; --blocks, p += 64) {
    uint32_t w[16];
    for (int i = 0; i < 16; ++i) w[i] = load32le(p + 4 * i);
    uint32_t a = a0, b = b0, c = c0, d = d0;

    // The arguments shift by one place per step, so the variable just written becomes the b of the
    // next step without any moves. After four steps the roles are back where they began. This
    // group takes the words in order, 0 to 15.
    MD5_STEP_F(a, b, c, d, 0, 7, 0xd76aa478);
    MD5_STEP_F(d, a, b, c, 1, 12, 0xe8c7b756);
    MD5_STEP_F(c, d, a, b, 2, 17, 0x242070db);
    MD5_STEP_F(b, c, d, a, 3, 22, 0xc1bdceee);
    MD5_STEP_F(a, b, c, d, 4, 7, 0xf57c0faf);
    MD5_STEP_F(d, a, b, c, 5, 12, 0x4787c62a);
    MD5_STEP_F(c, d, a, b, 6, 17, 0xa8304613);
    MD5_STEP_F(b, c, d, a, 7, 22, 0xfd469501);
    MD5_STEP_F(a, b, c, d, 8, 7, 0x698098d8);
    MD5_STEP_F(d, a, b, c, 9, 12, 0x8b44f7af);
    MD5_STEP_F(c, d, a, b, 10, 17, 0xffff5bb1);
    MD5_STEP_F(b, c, d, a, 11, 22, 0x895cd7be);
    MD5_STEP_F(a, b, c, d, 12, 7, 0x6b901122);
    MD5_STEP_F(d, a, b, c, 13, 12, 0xfd987193);
    MD5_STEP_F(c, d, a, b, 14, 17, 0xa679438e);
    MD5_STEP_F(b, c, d, a, 15, 22, 0x49b40821);

    // Word index starts at 1 and advances by 5 modulo 16: 1, 6, 11, 0, 5 and so on, using each
    // word once.
    MD5_STEP_G(a, b, c, d, 1, 5, 0xf61e2562);
    MD5_STEP_G(d, a, b, c, 6, 9, 0xc040b340);
    MD5_STEP_G(c, d, a, b, 11, 14, 0x265e5a51);
    MD5_STEP_G(b, c, d, a, 0, 20, 0xe9b6c7aa);
    MD5_STEP_G(a, b, c, d, 5, 5, 0xd62f105d);
    MD5_STEP_G(d, a, b, c, 10, 9, 0x02441453);
    MD5_STEP_G(c, d, a, b, 15, 14, 0xd8a1e681);
    MD5_STEP_G(b, c, d, a, 4, 20, 0xe7d3fbc8);
    MD5_STEP_G(a, b, c, d, 9, 5, 0x21e1cde6);
    MD5_STEP_G(d, a, b, c, 14, 9, 0xc33707d6);
    MD5_STEP_G(c, d, a, b, 3, 14, 0xf4d50d87);
    MD5_STEP_G(b, c, d, a, 8, 20, 0x455a14ed);
    MD5_STEP_G(a, b, c, d, 13, 5, 0xa9e3e905);
    MD5_STEP_G(d, a, b, c, 2, 9, 0xfcefa3f8);
    MD5_STEP_G(c, d, a, b, 7, 14, 0x676f02d9);
    MD5_STEP_G(b, c, d, a, 12, 20, 0x8d2a4c8a);

    // Word index starts at 5 and advances by 3 modulo 16: 5, 8, 11, 14, 1.
    MD5_STEP_H(a, b, c, d, 5, 4, 0xfffa3942);
    MD5_STEP_H(d, a, b, c, 8, 11, 0x8771f681);
    MD5_STEP_H(c, d, a, b, 11, 16, 0x6d9d6122);
    MD5_STEP_H(b, c, d, a, 14, 23, 0xfde5380c);
    MD5_STEP_H(a, b, c, d, 1, 4, 0xa4beea44);
    MD5_STEP_H(d, a, b, c, 4, 11, 0x4bdecfa9);
    MD5_STEP_H(c, d, a, b, 7, 16, 0xf6bb4b60);
    MD5_STEP_H(b, c, d, a, 10, 23, 0xbebfbc70);
    MD5_STEP_H(a, b, c, d, 13, 4, 0x289b7ec6);
    MD5_STEP_H(d, a, b, c, 0, 11, 0xeaa127fa);
    MD5_STEP_H(c, d, a, b, 3, 16, 0xd4ef3085);
    MD5_STEP_H(b, c, d, a, 6, 23, 0x04881d05);
    MD5_STEP_H(a, b, c, d, 9, 4, 0xd9d4d039);
    MD5_STEP_H(d, a, b, c, 12, 11, 0xe6db99e5);
    MD5_STEP_H(c, d, a, b, 15, 16, 0x1fa27cf8);
    MD5_STEP_H(b, c, d, a, 2, 23, 0xc4ac5665);

    // Word index starts at 0 and advances by 7 modulo 16: 0, 7, 14, 5, 12.
    MD5_STEP_I(a, b, c, d, 0, 6, 0xf4292244);
    MD5_STEP_I(d, a, b, c, 7, 10, 0x432aff97);
    MD5_STEP_I(c, d, a, b, 14, 15, 0xab9423a7);
    MD5_STEP_I(b, c, d, a, 5, 21, 0xfc93a039);
    MD5_STEP_I(a, b, c, d, 12, 6, 0x655b59c3);
    MD5_STEP_I(d, a, b, c, 3, 10, 0x8f0ccc92);
    MD5_STEP_I(c, d, a, b, 10, 15, 0xffeff47d);
    MD5_STEP_I(b, c, d, a, 1, 21, 0x85845dd1);
    MD5_STEP_I(a, b, c, d, 8, 6, 0x6fa87e4f);
    MD5_STEP_I(d, a, b, c, 15, 10, 0xfe2ce6e0);
    MD5_STEP_I(c, d, a, b, 6, 15, 0xa3014314);
    MD5_STEP_I(b, c, d, a, 13, 21, 0x4e0811a1);
    MD5_STEP_I(a, b, c, d, 4, 6, 0xf7537e82);
    MD5_STEP_I(d, a, b, c, 11, 10, 0xbd3af235);
    MD5_STEP_I(c, d, a, b, 2, 15, 0x2ad7d2bb);
    MD5_STEP_I(b, c, d, a, 9, 21, 0xeb86d391);

    // The block's result is added to the chaining value it started from, which is why a to d are
    // copies and a0 to d0 stay untouched during the steps.
    a0 += a;
    b0 += b;
    c0 += c;
    d0 += d;
  }
  state[0] = a0;
  state[1] = b0;
  state[2] = c0;
  state[3] = d0;
}

#undef MD5_F
#undef MD5_H
#undef MD5_I
#undef MD5_STEP_F
#undef MD5_STEP_G
#undef MD5_STEP_H
#undef MD5_STEP_I

}  // namespace

std::string md5Raw(const std::string& data) { return md5Raw(data.data(), data.size()); }

std::string md5Raw(const char* data, size_t size) {
  uint32_t state[4] = {0x67452301, 0xefcdab89, 0x98badcfe, 0x10325476};
  const uint8_t* p = reinterpret_cast<const uint8_t*>(data);
  const size_t n = size;
  const size_t whole = n / 64;
  md5Compress(state, p, whole);
  // Tail: the remaining bytes, 0x80, zeros, the bit length (little-endian).
  uint8_t tail[128] = {};
  const size_t rest = n % 64;
  // Empty input may come with a null pointer, which memcpy must not be given even for zero bytes.
  if (rest != 0) std::memcpy(tail, p + 64 * whole, rest);
  tail[rest] = 0x80;
  // The 0x80 byte and the 8 length bytes must both fit after the rest. With rest = 55 the marker
  // is at 55 and the length fills 56 to 63; with rest = 56 the length would overwrite the marker,
  // so a second block is used and the length goes to 120 to 127.
  const size_t tailBlocks = rest < 56 ? 1 : 2;
  // Widening before the shift keeps the top bits where size_t has 32 bits. A 3-byte message stores
  // 24.
  store64le(tail + 64 * tailBlocks - 8, static_cast<uint64_t>(n) << 3);
  md5Compress(state, tail, tailBlocks);
  std::string out(16, '\0');
  // Each word goes out low byte first, so 0x67452301 would be written as 01 23 45 67.
  for (int i = 0; i < 4; ++i) store32le(reinterpret_cast<uint8_t*>(&out[4 * i]), state[i]);
  return out;
}

std::string md5Hex(const std::string& data) { return hexEncode(md5Raw(data)); }

std::string md5Hex(const char* data, size_t size) { return hexEncode(md5Raw(data, size)); }

}  // namespace risk
