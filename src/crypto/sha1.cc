// SHA-1 (FIPS 180-4).
#include <cstring>
#include <string>

#include "crypto/byte_order.h"
#include "crypto/digest.h"
#include "crypto/encoding.h"

namespace risk {
namespace {

using crypto_internal::load32be;
using crypto_internal::rotl32;
using crypto_internal::store32be;
using crypto_internal::store64be;

// The message schedule is kept as a ring of 16 words and extended on the fly.
#define SHA1_W(t) \
  (w[(t)&15] = rotl32(w[((t) + 13) & 15] ^ w[((t) + 8) & 15] ^ w[((t) + 2) & 15] ^ w[(t)&15], 1))

// Takes the bits of c where b is 1 and of d where b is 0, without needing a complement.
#define SHA1_CH(b, c, d) ((d) ^ ((b) & ((c) ^ (d))))
#define SHA1_PAR(b, c, d) ((b) ^ (c) ^ (d))
// Bitwise majority. The two terms never share a set bit, as b & c and b ^ c are disjoint, so the
// addition carries nothing and equals an or.
#define SHA1_MAJ(b, c, d) (((b) & (c)) + ((d) & ((b) ^ (c))))

// Changes only e and b. It expands to two statements, so it cannot be the body of an if without
// braces.
#define SHA1_R0(a, b, c, d, e, t)                            \
  e += rotl32(a, 5) + SHA1_CH(b, c, d) + w[t] + 0x5a827999u; \
  b = rotl32(b, 30)
// SHA1_W overwrites its ring slot, so it must run exactly once for each t, in ascending order. For
// t = 16 it combines w[13], w[8], w[2] and w[0] and stores the result in w[0].
#define SHA1_R1(a, b, c, d, e, t)                                 \
  e += rotl32(a, 5) + SHA1_CH(b, c, d) + SHA1_W(t) + 0x5a827999u; \
  b = rotl32(b, 30)
#define SHA1_R2(a, b, c, d, e, t)                                  \
  e += rotl32(a, 5) + SHA1_PAR(b, c, d) + SHA1_W(t) + 0x6ed9eba1u; \
  b = rotl32(b, 30)
#define SHA1_R3(a, b, c, d, e, t)                                  \
  e += rotl32(a, 5) + SHA1_MAJ(b, c, d) + SHA1_W(t) + 0x8f1bbcdcu; \
  b = rotl32(b, 30)
#define SHA1_R4(a, b, c, d, e, t)                                  \
  e += rotl32(a, 5) + SHA1_PAR(b, c, d) + SHA1_W(t) + 0xca62c1d6u; \
  b = rotl32(b, 30)

// Five steps with the variables rotating, so that no value is ever moved.
#define SHA1_FIVE(R, t)      \
  R(a, b, c, d, e, (t));     \
  R(e, a, b, c, d, (t) + 1); \
  R(d, e, a, b, c, (t) + 2); \
  R(c, d, e, a, b, (t) + 3); \
  R(b, c, d, e, a, (t) + 4)

// Folds consecutive 64-byte blocks into state; with blocks equal to 0 it leaves state unchanged,
// which sha1Raw relies on for input shorter than 64 bytes.
void sha1Compress(uint32_t state[5], const uint8_t* p, size_t blocks) {
  for (; blocks != 0; --blocks, p += 64) {
    uint32_t w[16];
    for (int i = 0; i < 16; ++i) w[i] = load32be(p + 4 * i);
    uint32_t a = state[0], b = state[1], c = state[2], d = state[3], e = state[4];
    SHA1_FIVE(SHA1_R0, 0);
    SHA1_FIVE(SHA1_R0, 5);
    SHA1_FIVE(SHA1_R0, 10);
    // Round 15 is the last to read a block word directly; rounds 16 to 19 keep the same function
    // but extend the schedule. The shifted arguments carry on the rotation, so the names are back
    // in place at round 20.
    SHA1_R0(a, b, c, d, e, 15);
    SHA1_R1(e, a, b, c, d, 16);
    SHA1_R1(d, e, a, b, c, 17);
    SHA1_R1(c, d, e, a, b, 18);
    SHA1_R1(b, c, d, e, a, 19);
    SHA1_FIVE(SHA1_R2, 20);
    SHA1_FIVE(SHA1_R2, 25);
    SHA1_FIVE(SHA1_R2, 30);
    SHA1_FIVE(SHA1_R2, 35);
    SHA1_FIVE(SHA1_R3, 40);
    SHA1_FIVE(SHA1_R3, 45);
    SHA1_FIVE(SHA1_R3, 50);
    SHA1_FIVE(SHA1_R3, 55);
    SHA1_FIVE(SHA1_R4, 60);
    SHA1_FIVE(SHA1_R4, 65);
    SHA1_FIVE(SHA1_R4, 70);
    SHA1_FIVE(SHA1_R4, 75);
    // Adding the previous state, modulo 2^32, chains each block to those before it.
    state[0] += a;
    state[1] += b;
    state[2] += c;
    state[3] += d;
    state[4] += e;
  }
}

#undef SHA1_W
#undef SHA1_CH
#undef SHA1_PAR
#undef SHA1_MAJ
#undef SHA1_R0
#undef SHA1_R1
#undef SHA1_R2
#undef SHA1_R3
#undef SHA1_R4
#undef SHA1_FIVE

}  // namespace

std::string sha1Raw(const std::string& data) {
  uint32_t state[5] = {0x67452301, 0xefcdab89, 0x98badcfe, 0x10325476, 0xc3d2e1f0};
  const uint8_t* p = reinterpret_cast<const uint8_t*>(data.data());
  const size_t n = data.size();
  const size_t whole = n / 64;
  sha1Compress(state, p, whole);
  // Zero-filled, so the gap between the 0x80 marker and the length is already correct.
  uint8_t tail[128] = {};
  const size_t rest = n % 64;
  if (rest != 0) std::memcpy(tail, p + 64 * whole, rest);
  tail[rest] = 0x80;
  // The marker and the 8-byte length need 9 bytes: 55 remaining bytes just fill one block (55 + 1
  // + 8 = 64), while 56 need a second.
  const size_t tailBlocks = rest < 56 ? 1 : 2;
  // The length counts bits of the whole message, not of the tail, and ends the last block: 3 bytes
  // are recorded as 24.
  store64be(tail + 64 * tailBlocks - 8, static_cast<uint64_t>(n) << 3);
  sha1Compress(state, tail, tailBlocks);
  std::string out(20, '\0');
  for (int i = 0; i < 5; ++i) store32be(reinterpret_cast<uint8_t*>(&out[4 * i]), state[i]);
  return out;
}

std::string sha1Hex(const std::string& data) { return hexEncode(sha1Raw(data)); }

}  // namespace risk
