// The SM4 engine over the AES instructions. The SM4 S-box is affine
// equivalent to the AES one: S(x) = M2 * AesSubBytes(M1 * x + c1) + c2 for
// 8x8 bit matrices M1, M2 and bytes c1, c2 (both S-boxes invert in GF(2^8),
// under different field polynomials that a linear map carries into each
// other). Each affine map is two 16-entry lookups, one per nibble, which a
// byte shuffle does for sixteen bytes at once; AESENCLAST with a zero round
// key does SubBytes (and ShiftRows, undone beforehand).
//
// Four blocks are transformed side by side: register i holds word i of the
// four blocks, so one round of all four is a handful of vector operations.
// Compiled with function-level targets (no global instruction-set flags);
// only called when cpuHasSsse3Aes(), and the AVX build when cpuHasAvx().
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "crypto/sm4.h"
#include "crypto/sm4_sbox.h"

namespace risk {
namespace {

// ---- the affine maps, checked at compile time -------------------------------

// out = lo[x & 15] ^ hi[x >> 4] for each map (the constant sits in lo).
struct NibbleMaps {
  uint8_t preLo[16], preHi[16];
  uint8_t postLo[16], postHi[16];
};

constexpr NibbleMaps kMaps = {
    {0x3e, 0xb2, 0x0e, 0x82, 0xbb, 0x37, 0x8b, 0x07, 0xa1, 0x2d, 0x91, 0x1d, 0x24, 0xa8, 0x14,
     0x98},
    {0x00, 0xdc, 0x2e, 0xf2, 0xc5, 0x19, 0xeb, 0x37, 0x08, 0xd4, 0x26, 0xfa, 0xcd, 0x11, 0xe3,
     0x3f},
    {0x6c, 0xd4, 0xa6, 0x1e, 0x52, 0xea, 0x98, 0x20, 0x0b, 0xb3, 0xc1, 0x79, 0x35, 0x8d, 0xff,
     0x47},
    {0x00, 0xe0, 0x50, 0xb0, 0x9d, 0x7d, 0xcd, 0x2d, 0xc0, 0x20, 0x90, 0x70, 0x5d, 0xbd, 0x0d,
     0xed},
};

constexpr uint8_t aesSubByte(uint8_t x) {
  const uint8_t inv = crypto_internal::kAesFieldInverses.of[x];
  uint8_t out = 0x63;
  for (int i = 0; i < 8; ++i) {
    const unsigned bit = ((inv >> i) ^ (inv >> ((i + 4) & 7)) ^ (inv >> ((i + 5) & 7)) ^
                          (inv >> ((i + 6) & 7)) ^ (inv >> ((i + 7) & 7))) &
                         1;
    out ^= static_cast<uint8_t>(bit << i);
  }
  return out;
}

constexpr bool mapsGiveTheSm4Sbox() {
  for (int x = 0; x < 256; ++x) {
    const uint8_t pre = kMaps.preLo[x & 15] ^ kMaps.preHi[x >> 4];
    const uint8_t sub = aesSubByte(pre);
    if ((kMaps.postLo[sub & 15] ^ kMaps.postHi[sub >> 4]) != crypto_internal::kSm4Sbox[x])
      return false;
  }
  return true;
}

static_assert(mapsGiveTheSm4Sbox(), "the affine maps around the AES S-box must give the SM4 S-box");

}  // namespace
}  // namespace risk

#if defined(__i386__) || defined(__x86_64__)
#include <immintrin.h>

namespace risk {
namespace {

// The engine in the legacy SSE encoding, for processors without AVX.
#define RISK_SM4_ENGINE __attribute__((target("ssse3,aes")))
namespace sse {
#include "crypto/sm4_aesni_engine.h"
}  // namespace sse
#undef RISK_SM4_ENGINE

// The same engine in the VEX encoding. Where AVX is there, this one runs: it
// needs fewer register copies, and code in the legacy encoding can run much
// slower once the process has used the 256-bit registers.
#define RISK_SM4_ENGINE __attribute__((target("avx,aes")))
namespace vex {
#include "crypto/sm4_aesni_engine.h"
}  // namespace vex
#undef RISK_SM4_ENGINE

}  // namespace

void sm4BlocksAesNi(const Sm4KeySchedule& schedule, const uint8_t* in, uint8_t* out,
                    size_t length) {
  sse::transform(schedule, in, out, length);
}

void sm4BlocksAesNiAvx(const Sm4KeySchedule& schedule, const uint8_t* in, uint8_t* out,
                       size_t length) {
  vex::transform(schedule, in, out, length);
}

}  // namespace risk

#else  // not x86

namespace risk {

void sm4BlocksAesNi(const Sm4KeySchedule& schedule, const uint8_t* in, uint8_t* out,
                    size_t length) {
  sm4BlocksPortable(schedule, in, out, length);
}

void sm4BlocksAesNiAvx(const Sm4KeySchedule& schedule, const uint8_t* in, uint8_t* out,
                       size_t length) {
  sm4BlocksPortable(schedule, in, out, length);
}

}  // namespace risk

#endif
