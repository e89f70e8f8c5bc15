// The AES engine over the processor's AES instructions. Compiled with a
// per-function target so the rest of the library needs no -maes; only called
// when cpuHasAesNi() says yes.
#include <smmintrin.h>
#include <wmmintrin.h>

#include <cstddef>
#include <cstdint>

#include "crypto/aes.h"

#define RISK_AESNI __attribute__((target("aes,sse4.1")))

namespace risk {
namespace crypto_internal {
namespace {

// Blocks kept in flight: the instruction has a latency of several cycles and
// issues every cycle, so independent blocks hide it. i386 has only eight
// vector registers: seven blocks and the round key fit without spilling.
#if defined(__x86_64__)
constexpr size_t kLanes = 8;
#else
constexpr size_t kLanes = 7;
#endif

RISK_AESNI inline __m128i loadBlock(const uint8_t* p) {
  return _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
}

RISK_AESNI inline void storeBlock(uint8_t* p, __m128i v) {
  _mm_storeu_si128(reinterpret_cast<__m128i*>(p), v);
}

}  // namespace

RISK_AESNI void aesniEncryptBlocks(const uint8_t* roundKeys, int rounds, const uint8_t* in,
                                   uint8_t* out, size_t blocks) {
  const __m128i* rk = reinterpret_cast<const __m128i*>(roundKeys);
  const __m128i first = _mm_load_si128(rk);
  const __m128i last = _mm_load_si128(rk + rounds);
  while (blocks >= kLanes) {
    __m128i b[kLanes];
    for (size_t i = 0; i < kLanes; ++i) b[i] = _mm_xor_si128(loadBlock(in + 16 * i), first);
    for (int r = 1; r < rounds; ++r) {
      const __m128i k = _mm_load_si128(rk + r);
      for (size_t i = 0; i < kLanes; ++i) b[i] = _mm_aesenc_si128(b[i], k);
    }
    for (size_t i = 0; i < kLanes; ++i) storeBlock(out + 16 * i, _mm_aesenclast_si128(b[i], last));
    in += 16 * kLanes;
    out += 16 * kLanes;
    blocks -= kLanes;
  }
  for (; blocks != 0; --blocks) {
    __m128i b = _mm_xor_si128(loadBlock(in), first);
    for (int r = 1; r < rounds; ++r) b = _mm_aesenc_si128(b, _mm_load_si128(rk + r));
    storeBlock(out, _mm_aesenclast_si128(b, last));
    in += 16;
    out += 16;
  }
}

RISK_AESNI void aesniDecryptBlocks(const uint8_t* roundKeys, int rounds, const uint8_t* in,
                                   uint8_t* out, size_t blocks) {
  const __m128i* rk = reinterpret_cast<const __m128i*>(roundKeys);
  const __m128i first = _mm_load_si128(rk);
  const __m128i last = _mm_load_si128(rk + rounds);
  while (blocks >= kLanes) {
    __m128i b[kLanes];
    for (size_t i = 0; i < kLanes; ++i) b[i] = _mm_xor_si128(loadBlock(in + 16 * i), first);
    for (int r = 1; r < rounds; ++r) {
      const __m128i k = _mm_load_si128(rk + r);
      for (size_t i = 0; i < kLanes; ++i) b[i] = _mm_aesdec_si128(b[i], k);
    }
    for (size_t i = 0; i < kLanes; ++i) storeBlock(out + 16 * i, _mm_aesdeclast_si128(b[i], last));
    in += 16 * kLanes;
    out += 16 * kLanes;
    blocks -= kLanes;
  }
  for (; blocks != 0; --blocks) {
    __m128i b = _mm_xor_si128(loadBlock(in), first);
    for (int r = 1; r < rounds; ++r) b = _mm_aesdec_si128(b, _mm_load_si128(rk + r));
    storeBlock(out, _mm_aesdeclast_si128(b, last));
    in += 16;
    out += 16;
  }
}

}  // namespace crypto_internal
}  // namespace risk
