// The SM3 round function, shared by the compression builds (sm3.cc, which
// expands the message on the fly, and sm3_vector.cc, which expands it ahead
// in vector registers). Internal to crypto.
//
// A round is written as a macro over eight variable names so that the caller
// can rotate their roles instead of moving values: D receives TT1 (the new A)
// and H receives P0(TT2) (the new E). The message words are added first, off
// the chain between rounds.
#ifndef RISK_CRYPTO_SM3_ROUNDS_H_
#define RISK_CRYPTO_SM3_ROUNDS_H_

#include <cstdint>

#include "crypto/byte_order.h"

namespace risk {
namespace crypto_internal {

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

inline constexpr Sm3Constants kSm3 = makeSm3Constants();

// The initial chaining value.
inline constexpr uint32_t kSm3Iv[8] = {0x7380166f, 0x4914b2b9, 0x172442d7, 0xda8a0600,
                                       0xa96f30bc, 0x163138aa, 0xe38dee4d, 0xb0fb0e4e};

inline uint32_t sm3P0(uint32_t x) { return x ^ rotl32(x, 9) ^ rotl32(x, 17); }
inline uint32_t sm3P1(uint32_t x) { return x ^ rotl32(x, 15) ^ rotl32(x, 23); }

}  // namespace crypto_internal
}  // namespace risk

#define SM3_FF0(x, y, z) ((x) ^ (y) ^ (z))
#define SM3_FF1(x, y, z) (((x) & (y)) | (((x) | (y)) & (z)))
#define SM3_GG0(x, y, z) ((x) ^ (y) ^ (z))
#define SM3_GG1(x, y, z) ((((y) ^ (z)) & (x)) ^ (z))

// Round j with message word WJ = W[j] and WPJ = W'[j] = W[j] ^ W[j + 4].
#define SM3_STEP(FF, GG, a, b, c, d, e, f, g, h, j, WJ, WPJ)                                \
  do {                                                                                      \
    d += (WPJ);                                                                             \
    h += (WJ);                                                                              \
    const uint32_t a12 = ::risk::crypto_internal::rotl32(a, 12);                            \
    const uint32_t ss1 =                                                                    \
        ::risk::crypto_internal::rotl32(a12 + (e) + ::risk::crypto_internal::kSm3.t[j], 7); \
    d += FF(a, b, c) + (ss1 ^ a12);                                                         \
    h = ::risk::crypto_internal::sm3P0(h + GG(e, f, g) + ss1);                              \
    b = ::risk::crypto_internal::rotl32(b, 9);                                              \
    f = ::risk::crypto_internal::rotl32(f, 19);                                             \
  } while (0)

// Four rounds from j with the roles rotated back to where they started.
#define SM3_FOUR(R, j)                \
  R(A, B, C, D, E, F, G, H, (j));     \
  R(D, A, B, C, H, E, F, G, (j) + 1); \
  R(C, D, A, B, G, H, E, F, (j) + 2); \
  R(B, C, D, A, F, G, H, E, (j) + 3)

#endif  // RISK_CRYPTO_SM3_ROUNDS_H_
