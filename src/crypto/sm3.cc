// SM3 (GB/T 32905-2016): padding, the choice of compression build, and the
// two scalar builds. In those the message expansion runs on the fly over a
// ring of 16 words: W[j + 16] is computed right after round j has used W[j],
// from words that are still in the ring, and round j reads W[j] and W[j + 4].
// The vector builds are in sm3_vector.cc.
#include <cstring>
#include <string>

#include "crypto/byte_order.h"
#include "crypto/cpu_features.h"
#include "crypto/digest.h"
#include "crypto/encoding.h"
#include "crypto/sm3_compress.h"
#include "crypto/sm3_rounds.h"

namespace risk {
namespace crypto_internal {
namespace {

// W[j] for j >= 16, written over W[j - 16] in the ring.
#define SM3_EXPAND(j)                                                                  \
  (w[(j)&15] = sm3P1(w[(j)&15] ^ w[((j) + 7) & 15] ^ rotl32(w[((j) + 13) & 15], 15)) ^ \
               rotl32(w[((j) + 3) & 15], 7) ^ w[((j) + 10) & 15])

// Round j reads W[j] and W[j + 4] from the ring.
#define SM3_ROUND(FF, GG, a, b, c, d, e, f, g, h, j) \
  SM3_STEP(FF, GG, a, b, c, d, e, f, g, h, j, w[(j)&15], w[(j)&15] ^ w[((j) + 4) & 15])

#define SM3_R0E(a, b, c, d, e, f, g, h, j)                \
  SM3_ROUND(SM3_FF0, SM3_GG0, a, b, c, d, e, f, g, h, j); \
  SM3_EXPAND((j) + 16)
#define SM3_R1E(a, b, c, d, e, f, g, h, j)                \
  SM3_ROUND(SM3_FF1, SM3_GG1, a, b, c, d, e, f, g, h, j); \
  SM3_EXPAND((j) + 16)
#define SM3_R1(a, b, c, d, e, f, g, h, j) SM3_ROUND(SM3_FF1, SM3_GG1, a, b, c, d, e, f, g, h, j)

__attribute__((always_inline)) inline void compress(uint32_t state[8], const uint8_t* p,
                                                    size_t blocks) {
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

#undef SM3_EXPAND
#undef SM3_ROUND
#undef SM3_R0E
#undef SM3_R1E
#undef SM3_R1

using CompressFn = void (*)(uint32_t*, const uint8_t*, size_t);

// The wide vector builds first: they take the message expansion off the
// integer units, which are what bounds the rounds. The SSE2 build only on
// x86_64: on i386 the eight general registers cannot hold the round state
// beside the schedule pointer, and it measured no faster than the scalar
// builds there. Every x86_64 processor has SSE2, so the scalar builds are
// never chosen there and the shared object carries none of them.
CompressFn chooseCompress() {
  if (cpuHasBmi2() && cpuHasAvx2()) return cpuHasAvx512Vl() ? sm3CompressAvx512 : sm3CompressAvx2;
#if defined(__x86_64__)
  return sm3CompressSse2;
#else
  return cpuHasBmi2() ? sm3CompressBmi2 : sm3CompressPortable;
#endif
}

}  // namespace

void sm3CompressPortable(uint32_t state[8], const uint8_t* p, size_t blocks) {
  compress(state, p, blocks);
}

#if defined(__i386__) || defined(__x86_64__)
__attribute__((target("bmi,bmi2")))
#endif
void sm3CompressBmi2(uint32_t state[8], const uint8_t* p, size_t blocks) {
  compress(state, p, blocks);
}

}  // namespace crypto_internal

std::string sm3Raw(const std::string& data) {
  static const crypto_internal::CompressFn compress = crypto_internal::chooseCompress();
  uint32_t state[8];
  std::memcpy(state, crypto_internal::kSm3Iv, sizeof state);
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
  for (int i = 0; i < 8; ++i)
    crypto_internal::store32be(reinterpret_cast<uint8_t*>(&out[4 * i]), state[i]);
  return out;
}

std::string sm3Hex(const std::string& data) { return hexEncode(sm3Raw(data)); }

}  // namespace risk
