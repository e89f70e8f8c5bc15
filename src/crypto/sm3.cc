// SM3 (GB/T 32905-2016). The message expansion runs on the fly over a ring of
// 16 words: W[j + 16] is computed right after round j has used W[j], from
// words that are still in the ring, and round j reads W[j] and W[j + 4].
#include <cstring>
#include <string>

#include "crypto/byte_order.h"
#include "crypto/cpu_features.h"
#include "crypto/digest.h"
#include "crypto/encoding.h"
#include "crypto/sm3_compress.h"

namespace risk {
namespace crypto_internal {
namespace {

struct Sm3Constants {
  uint32_t t[64];  // T_j rotated left by j mod 32
};

constexpr Sm3Constants makeSm3Constants() {
  Sm3Constants c{};
  for (int j = 0; j < 64; ++j) {
    c.t[j] = rotl32(j < 16 ? 0x79cc4519u : 0x7a879d8au, static_cast<unsigned>(j % 32));
  }
  return c;
}

constexpr Sm3Constants kSm3 = makeSm3Constants();

inline uint32_t p0(uint32_t x) { return x ^ rotl32(x, 9) ^ rotl32(x, 17); }
inline uint32_t p1(uint32_t x) { return x ^ rotl32(x, 15) ^ rotl32(x, 23); }

#define SM3_FF0(x, y, z) ((x) ^ (y) ^ (z))
#define SM3_FF1(x, y, z) (((x) & (y)) | (((x) | (y)) & (z)))
#define SM3_GG0(x, y, z) ((x) ^ (y) ^ (z))
#define SM3_GG1(x, y, z) ((((y) ^ (z)) & (x)) ^ (z))

// W[j] for j >= 16, written over W[j - 16] in the ring.
#define SM3_EXPAND(j)                                                                     \
  (w[(j)&15] = p1(w[(j)&15] ^ w[((j) + 7) & 15] ^ rotl32(w[((j) + 13) & 15], 15)) ^      \
               rotl32(w[((j) + 3) & 15], 7) ^ w[((j) + 10) & 15])

// One round; the caller rotates the roles of the eight variables, so no value
// is moved: D receives TT1 (the new A) and H receives P0(TT2) (the new E).
// The message words are added first, off the chain between rounds.
#define SM3_ROUND(FF, GG, a, b, c, d, e, f, g, h, j)          \
  do {                                                        \
    const uint32_t wj = w[(j)&15];                            \
    d += wj ^ w[((j) + 4) & 15];                              \
    h += wj;                                                  \
    const uint32_t a12 = rotl32(a, 12);                       \
    const uint32_t ss1 = rotl32(a12 + (e) + kSm3.t[j], 7);    \
    d += FF(a, b, c) + (ss1 ^ a12);                           \
    h = p0(h + GG(e, f, g) + ss1);                            \
    b = rotl32(b, 9);                                         \
    f = rotl32(f, 19);                                        \
  } while (0)

#define SM3_R0E(a, b, c, d, e, f, g, h, j)                  \
  SM3_ROUND(SM3_FF0, SM3_GG0, a, b, c, d, e, f, g, h, j);   \
  SM3_EXPAND((j) + 16)
#define SM3_R1E(a, b, c, d, e, f, g, h, j)                  \
  SM3_ROUND(SM3_FF1, SM3_GG1, a, b, c, d, e, f, g, h, j);   \
  SM3_EXPAND((j) + 16)
#define SM3_R1(a, b, c, d, e, f, g, h, j) SM3_ROUND(SM3_FF1, SM3_GG1, a, b, c, d, e, f, g, h, j)

#define SM3_FOUR(R, j)                \
  R(A, B, C, D, E, F, G, H, (j));     \
  R(D, A, B, C, H, E, F, G, (j) + 1); \
  R(C, D, A, B, G, H, E, F, (j) + 2); \
  R(B, C, D, A, F, G, H, E, (j) + 3)

__attribute__((always_inline)) inline void compress(uint32_t state[8], const uint8_t* p, size_t blocks) {
  for (; blocks != 0; --blocks, p += 64) {
    uint32_t w[16];
    for (int i = 0; i < 16; ++i) w[i] = load32be(p + 4 * i);
    uint32_t A = state[0], B = state[1], C = state[2], D = state[3];
    uint32_t E = state[4], F = state[5], G = state[6], H = state[7];
    SM3_FOUR(SM3_R0E, 0);  // W[16..67] are computed in rounds 0..51
    SM3_FOUR(SM3_R0E, 4);
    SM3_FOUR(SM3_R0E, 8);
    SM3_FOUR(SM3_R0E, 12);
    SM3_FOUR(SM3_R1E, 16);
    SM3_FOUR(SM3_R1E, 20);
    SM3_FOUR(SM3_R1E, 24);
    SM3_FOUR(SM3_R1E, 28);
    SM3_FOUR(SM3_R1E, 32);
    SM3_FOUR(SM3_R1E, 36);
    SM3_FOUR(SM3_R1E, 40);
    SM3_FOUR(SM3_R1E, 44);
    SM3_FOUR(SM3_R1E, 48);
    SM3_FOUR(SM3_R1, 52);
    SM3_FOUR(SM3_R1, 56);
    SM3_FOUR(SM3_R1, 60);
    state[0] ^= A;
    state[1] ^= B;
    state[2] ^= C;
    state[3] ^= D;
    state[4] ^= E;
    state[5] ^= F;
    state[6] ^= G;
    state[7] ^= H;
  }
}

#undef SM3_FF0
#undef SM3_FF1
#undef SM3_GG0
#undef SM3_GG1
#undef SM3_EXPAND
#undef SM3_ROUND
#undef SM3_R0E
#undef SM3_R1E
#undef SM3_R1
#undef SM3_FOUR

using CompressFn = void (*)(uint32_t*, const uint8_t*, size_t);

CompressFn chooseCompress() { return cpuHasBmi2() ? sm3CompressBmi2 : sm3CompressPortable; }

}  // namespace

void sm3CompressPortable(uint32_t state[8], const uint8_t* p, size_t blocks) { compress(state, p, blocks); }

#if defined(__i386__) || defined(__x86_64__)
__attribute__((target("bmi,bmi2")))
#endif
void sm3CompressBmi2(uint32_t state[8], const uint8_t* p, size_t blocks) {
  compress(state, p, blocks);
}

}  // namespace crypto_internal

std::string sm3Raw(const std::string& data) {
  static const crypto_internal::CompressFn compress = crypto_internal::chooseCompress();
  uint32_t state[8] = {0x7380166f, 0x4914b2b9, 0x172442d7, 0xda8a0600,
                       0xa96f30bc, 0x163138aa, 0xe38dee4d, 0xb0fb0e4e};
  const uint8_t* p = reinterpret_cast<const uint8_t*>(data.data());
  const size_t n = data.size();
  const size_t whole = n / 64;
  compress(state, p, whole);
  // Tail: the remaining bytes, 0x80, zeros, the bit length (big-endian).
  uint8_t tail[128] = {};
  const size_t rest = n % 64;
  if (rest != 0) std::memcpy(tail, p + 64 * whole, rest);
  tail[rest] = 0x80;
  const size_t tailBlocks = rest < 56 ? 1 : 2;
  crypto_internal::store64be(tail + 64 * tailBlocks - 8, static_cast<uint64_t>(n) << 3);
  compress(state, tail, tailBlocks);
  std::string out(32, '\0');
  for (int i = 0; i < 8; ++i) crypto_internal::store32be(reinterpret_cast<uint8_t*>(&out[4 * i]), state[i]);
  return out;
}

std::string sm3Hex(const std::string& data) { return hexEncode(sm3Raw(data)); }

}  // namespace risk
