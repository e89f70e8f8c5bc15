// SM3 compression with the message expansion in vector registers. Blocks
// are taken in batches of L (4 for SSE2, 8 for AVX2 and AVX-512VL); lane k
// of every vector belongs to block k of the batch, so one vector operation
// computes W[j] for all of them and no lane depends on another. The expanded words W[0..67]
// and W'[j] = W[j] ^ W[j + 4] of the batch are stored lane by lane, and the
// rounds of each block then run in the integer registers, reading only two
// words per round. The chaining still passes from block to block in order.
//
// Each function carries its own target attribute, so the file needs no
// global instruction-set flags; the callers choose by cpu_features.h.
#include <cstddef>
#include <cstdint>

#include "crypto/byte_order.h"
#include "crypto/sm3_compress.h"
#include "crypto/sm3_rounds.h"

#if defined(__i386__) || defined(__x86_64__)
#include <immintrin.h>

#define RISK_SM3_SSE2 __attribute__((target("sse2")))
#define RISK_SM3_AVX2 __attribute__((target("avx2,bmi,bmi2")))
#define RISK_SM3_AVX512 __attribute__((target("avx512f,avx512vl,avx2,bmi,bmi2")))

namespace risk {
namespace crypto_internal {
namespace {

// The expanded message of a batch of L blocks.
template <size_t L>
struct Sm3Schedule {
  alignas(32) uint32_t w[68][L];
  alignas(32) uint32_t wp[64][L];
};

// The 16 message words of `count` blocks (count <= L) into their lanes;
// lanes past `count` are zero and their results unused.
template <size_t L>
__attribute__((always_inline)) inline void loadMessage(Sm3Schedule<L>* s, const uint8_t* p,
                                                       size_t count) {
  for (size_t k = 0; k < L; ++k) {
    if (k < count) {
      for (int i = 0; i < 16; ++i) s->w[i][k] = load32be(p + 64 * k + 4 * i);
    } else {
      for (int i = 0; i < 16; ++i) s->w[i][k] = 0;
    }
  }
}

// The 64 rounds of one block whose words sit at w[j * L] and wp[j * L].
#define SM3_SCHEDULED(FF, GG, a, b, c, d, e, f, g, h, j) \
  SM3_STEP(FF, GG, a, b, c, d, e, f, g, h, j, w[(j)*L], wp[(j)*L])
#define SM3_S0(a, b, c, d, e, f, g, h, j) SM3_SCHEDULED(SM3_FF0, SM3_GG0, a, b, c, d, e, f, g, h, j)
#define SM3_S1(a, b, c, d, e, f, g, h, j) SM3_SCHEDULED(SM3_FF1, SM3_GG1, a, b, c, d, e, f, g, h, j)

template <size_t L>
__attribute__((always_inline)) inline void scheduledRounds(uint32_t state[8], const uint32_t* w,
                                                           const uint32_t* wp) {
  uint32_t A = state[0], B = state[1], C = state[2], D = state[3];
  uint32_t E = state[4], F = state[5], G = state[6], H = state[7];
  SM3_FOUR(SM3_S0, 0);
  SM3_FOUR(SM3_S0, 4);
  SM3_FOUR(SM3_S0, 8);
  SM3_FOUR(SM3_S0, 12);
  SM3_FOUR(SM3_S1, 16);
  SM3_FOUR(SM3_S1, 20);
  SM3_FOUR(SM3_S1, 24);
  SM3_FOUR(SM3_S1, 28);
  SM3_FOUR(SM3_S1, 32);
  SM3_FOUR(SM3_S1, 36);
  SM3_FOUR(SM3_S1, 40);
  SM3_FOUR(SM3_S1, 44);
  SM3_FOUR(SM3_S1, 48);
  SM3_FOUR(SM3_S1, 52);
  SM3_FOUR(SM3_S1, 56);
  SM3_FOUR(SM3_S1, 60);
  state[0] ^= A;
  state[1] ^= B;
  state[2] ^= C;
  state[3] ^= D;
  state[4] ^= E;
  state[5] ^= F;
  state[6] ^= G;
  state[7] ^= H;
}

#undef SM3_SCHEDULED
#undef SM3_S0
#undef SM3_S1

// ---- 4 lanes, SSE2 ----------------------------------------------------------

template <int N>
RISK_SM3_SSE2 inline __m128i rotl4(__m128i x) {
  return _mm_or_si128(_mm_slli_epi32(x, N), _mm_srli_epi32(x, 32 - N));
}

RISK_SM3_SSE2 inline __m128i load4(const uint32_t* p) {
  return _mm_load_si128(reinterpret_cast<const __m128i*>(p));
}

RISK_SM3_SSE2 inline void store4(uint32_t* p, __m128i v) {
  _mm_store_si128(reinterpret_cast<__m128i*>(p), v);
}

// W[16..67] and W'[0..63] from W[0..15].
RISK_SM3_SSE2 __attribute__((always_inline)) inline void expand4(Sm3Schedule<4>* s) {
  for (int j = 0; j < 12; ++j) store4(s->wp[j], _mm_xor_si128(load4(s->w[j]), load4(s->w[j + 4])));
  for (int j = 16; j < 68; ++j) {
    __m128i x = _mm_xor_si128(_mm_xor_si128(load4(s->w[j - 16]), load4(s->w[j - 9])),
                              rotl4<15>(load4(s->w[j - 3])));
    x = _mm_xor_si128(_mm_xor_si128(x, rotl4<15>(x)), rotl4<23>(x));
    x = _mm_xor_si128(_mm_xor_si128(x, rotl4<7>(load4(s->w[j - 13]))), load4(s->w[j - 6]));
    store4(s->w[j], x);
    store4(s->wp[j - 4], _mm_xor_si128(load4(s->w[j - 4]), x));
  }
}

// Up to four blocks: their expansion, then their rounds in order. Inlined,
// so that in the AVX2 build it is encoded as AVX (mixing in legacy SSE code
// while the upper halves of the registers are in use costs dearly).
RISK_SM3_SSE2 __attribute__((always_inline)) inline void batch4(uint32_t state[8],
                                                                Sm3Schedule<4>* s, const uint8_t* p,
                                                                size_t count) {
  loadMessage(s, p, count);
  expand4(s);
  for (size_t k = 0; k < count; ++k) scheduledRounds<4>(state, &s->w[0][k], &s->wp[0][k]);
}

// ---- 8 lanes, AVX2 ----------------------------------------------------------

template <int N>
RISK_SM3_AVX2 inline __m256i rotl8(__m256i x) {
  return _mm256_or_si256(_mm256_slli_epi32(x, N), _mm256_srli_epi32(x, 32 - N));
}

RISK_SM3_AVX2 inline __m256i load8(const uint32_t* p) {
  return _mm256_load_si256(reinterpret_cast<const __m256i*>(p));
}

RISK_SM3_AVX2 inline void store8(uint32_t* p, __m256i v) {
  _mm256_store_si256(reinterpret_cast<__m256i*>(p), v);
}

RISK_SM3_AVX2 inline void expand8(Sm3Schedule<8>* s) {
  for (int j = 0; j < 12; ++j)
    store8(s->wp[j], _mm256_xor_si256(load8(s->w[j]), load8(s->w[j + 4])));
  for (int j = 16; j < 68; ++j) {
    __m256i x = _mm256_xor_si256(_mm256_xor_si256(load8(s->w[j - 16]), load8(s->w[j - 9])),
                                 rotl8<15>(load8(s->w[j - 3])));
    x = _mm256_xor_si256(_mm256_xor_si256(x, rotl8<15>(x)), rotl8<23>(x));
    x = _mm256_xor_si256(_mm256_xor_si256(x, rotl8<7>(load8(s->w[j - 13]))), load8(s->w[j - 6]));
    store8(s->w[j], x);
    store8(s->wp[j - 4], _mm256_xor_si256(load8(s->w[j - 4]), x));
  }
}

// ---- 8 lanes, AVX-512VL: the same registers, with rotations and three-way
// exclusive or (ternary logic 0x96) as single instructions -----------------

RISK_SM3_AVX512 inline void expand8Vl(Sm3Schedule<8>* s) {
  for (int j = 0; j < 12; ++j)
    store8(s->wp[j], _mm256_xor_si256(load8(s->w[j]), load8(s->w[j + 4])));
  for (int j = 16; j < 68; ++j) {
    __m256i x = _mm256_ternarylogic_epi32(load8(s->w[j - 16]), load8(s->w[j - 9]),
                                          _mm256_rol_epi32(load8(s->w[j - 3]), 15), 0x96);
    x = _mm256_ternarylogic_epi32(x, _mm256_rol_epi32(x, 15), _mm256_rol_epi32(x, 23), 0x96);
    x = _mm256_ternarylogic_epi32(x, _mm256_rol_epi32(load8(s->w[j - 13]), 7), load8(s->w[j - 6]),
                                  0x96);
    store8(s->w[j], x);
    store8(s->wp[j - 4], _mm256_xor_si256(load8(s->w[j - 4]), x));
  }
}

// The narrower build the wide ones hand their last blocks to: on x86_64
// the four-lane one; on i386 the scalar BMI2 one (every processor the wide
// builds run on has BMI2), which is as fast there (sm3.cc) and leaves the
// four-lane build out of the i386 library.
inline void compressTail(uint32_t state[8], const uint8_t* p, size_t blocks) {
#if defined(__x86_64__)
  sm3CompressSse2(state, p, blocks);
#else
  sm3CompressBmi2(state, p, blocks);
#endif
}

}  // namespace

RISK_SM3_SSE2 void sm3CompressSse2(uint32_t state[8], const uint8_t* p, size_t blocks) {
  Sm3Schedule<4> s;
  while (blocks != 0) {
    const size_t n = blocks < 4 ? blocks : 4;
    batch4(state, &s, p, n);
    p += 64 * n;
    blocks -= n;
  }
}

// A short last batch costs as much as a full one: past half a batch the wide
// one, otherwise the narrow one (at most four blocks).
RISK_SM3_AVX2 void sm3CompressAvx2(uint32_t state[8], const uint8_t* p, size_t blocks) {
  Sm3Schedule<8> s;
  while (blocks > 4) {
    const size_t n = blocks < 8 ? blocks : 8;
    loadMessage(&s, p, n);
    expand8(&s);
    for (size_t k = 0; k < n; ++k) scheduledRounds<8>(state, &s.w[0][k], &s.wp[0][k]);
    p += 64 * n;
    blocks -= n;
  }
  // The last four blocks or fewer go out of line to a narrower build, with
  // the upper halves of the vector registers cleared first so that its
  // non-VEX code pays no transition.
  _mm256_zeroupper();
  if (blocks != 0) compressTail(state, p, blocks);
}

RISK_SM3_AVX512 void sm3CompressAvx512(uint32_t state[8], const uint8_t* p, size_t blocks) {
  Sm3Schedule<8> s;
  while (blocks > 4) {
    const size_t n = blocks < 8 ? blocks : 8;
    loadMessage(&s, p, n);
    expand8Vl(&s);
    for (size_t k = 0; k < n; ++k) scheduledRounds<8>(state, &s.w[0][k], &s.wp[0][k]);
    p += 64 * n;
    blocks -= n;
  }
  // The last four blocks or fewer go out of line to a narrower build, with
  // the upper halves of the vector registers cleared first so that its
  // non-VEX code pays no transition.
  _mm256_zeroupper();
  if (blocks != 0) compressTail(state, p, blocks);
}

}  // namespace crypto_internal
}  // namespace risk

#else  // not x86: the vector builds are the portable one

namespace risk {
namespace crypto_internal {

void sm3CompressSse2(uint32_t state[8], const uint8_t* p, size_t blocks) {
  sm3CompressPortable(state, p, blocks);
}
void sm3CompressAvx2(uint32_t state[8], const uint8_t* p, size_t blocks) {
  sm3CompressPortable(state, p, blocks);
}
void sm3CompressAvx512(uint32_t state[8], const uint8_t* p, size_t blocks) {
  sm3CompressPortable(state, p, blocks);
}

}  // namespace crypto_internal
}  // namespace risk

#endif
