// The SM4 engine over AVX2 and the Galois-field instructions. The SM4 S-box
// is an inversion in GF(2^8) between two affine maps; GF2P8AFFINEQB applies
// an 8x8 bit matrix and a constant to every byte, and GF2P8AFFINEINVQB does
// the same after inverting the byte in the AES field, which a linear change
// of basis relates to SM4's. So S(x) = Post(Inv(Pre(x))) is two instructions
// for 32 bytes.
//
// Eight blocks are transformed side by side: register i holds word i of the
// eight blocks (each 128-bit half holds four of them), and a few groups of
// eight are interleaved to hide the latency of a round. Compiled with
// function-level targets; only called when cpuHasAvx2Gfni().
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "crypto/sm4.h"
#include "crypto/sm4_sbox.h"

namespace risk {
namespace {

// An affine map on bytes as GF2P8AFFINEQB takes it: byte 7 - i of the
// matrix holds the input bits that output bit i sums, then the constant.
struct ByteAffine {
  uint64_t matrix;
  uint8_t constant;
};

// Pre = SM4's input affine map carried into the AES field; Post = the way
// back and SM4's output affine map, applied to the inverse.
constexpr ByteAffine kPre = {0x4c287db91a22505dull, 0x3e};
constexpr ByteAffine kPost = {0xf3ab34a974a6b589ull, 0xd3};

constexpr uint8_t applyAffine(const ByteAffine& map, uint8_t x) {
  uint8_t out = 0;
  for (int i = 0; i < 8; ++i) {
    const unsigned row = static_cast<unsigned>(map.matrix >> (8 * (7 - i))) & 0xff;
    unsigned bits = row & x, parity = 0;
    for (; bits != 0; bits &= bits - 1) parity ^= 1;
    out |= static_cast<uint8_t>(parity << i);
  }
  return out ^ map.constant;
}

constexpr bool mapsGiveTheSm4Sbox() {
  for (int x = 0; x < 256; ++x) {
    const uint8_t s = applyAffine(
        kPost, crypto_internal::kAesFieldInverses.of[applyAffine(kPre, static_cast<uint8_t>(x))]);
    if (s != crypto_internal::kSm4Sbox[x]) return false;
  }
  return true;
}

static_assert(mapsGiveTheSm4Sbox(),
              "the affine maps around the field inversion must give the SM4 S-box");

// The constants as the instructions' immediates.
constexpr int kPreConstant = kPre.constant;
constexpr int kPostConstant = kPost.constant;

}  // namespace
}  // namespace risk

#if defined(__i386__) || defined(__x86_64__)
#include <immintrin.h>

#define RISK_SM4_GFNI __attribute__((target("avx2,gfni")))

namespace risk {
namespace {

struct Constants {
  __m256i pre, post;           // the matrices, in every 64-bit lane
  __m256i rot8, rot16, rot24;  // rotations of each 32-bit word
  __m256i byteSwap;            // big-endian words to and from the lanes
};

RISK_SM4_GFNI inline Constants makeConstants() {
  Constants k;
  k.pre = _mm256_set1_epi64x(static_cast<long long>(kPre.matrix));
  k.post = _mm256_set1_epi64x(static_cast<long long>(kPost.matrix));
  // Word value v in little-endian lanes: rotl(v, 8) takes byte 3 to byte 0.
  k.rot8 = _mm256_setr_epi8(3, 0, 1, 2, 7, 4, 5, 6, 11, 8, 9, 10, 15, 12, 13, 14, 3, 0, 1, 2, 7, 4,
                            5, 6, 11, 8, 9, 10, 15, 12, 13, 14);
  k.rot16 = _mm256_setr_epi8(2, 3, 0, 1, 6, 7, 4, 5, 10, 11, 8, 9, 14, 15, 12, 13, 2, 3, 0, 1, 6, 7,
                             4, 5, 10, 11, 8, 9, 14, 15, 12, 13);
  k.rot24 = _mm256_setr_epi8(1, 2, 3, 0, 5, 6, 7, 4, 9, 10, 11, 8, 13, 14, 15, 12, 1, 2, 3, 0, 5, 6,
                             7, 4, 9, 10, 11, 8, 13, 14, 15, 12);
  k.byteSwap = _mm256_setr_epi8(3, 2, 1, 0, 7, 6, 5, 4, 11, 10, 9, 8, 15, 14, 13, 12, 3, 2, 1, 0, 7,
                                6, 5, 4, 11, 10, 9, 8, 15, 14, 13, 12);
  return k;
}

// T(x) = L(tau(x)) on eight words at once.
RISK_SM4_GFNI inline __m256i roundT(__m256i x, const Constants& k) {
  const __m256i s = _mm256_gf2p8affineinv_epi64_epi8(
      _mm256_gf2p8affine_epi64_epi8(x, k.pre, kPreConstant), k.post, kPostConstant);
  // L(s) = s ^ rotl(s, 24) ^ rotl(s ^ rotl(s, 8) ^ rotl(s, 16), 2).
  const __m256i t = _mm256_xor_si256(_mm256_xor_si256(s, _mm256_shuffle_epi8(s, k.rot8)),
                                     _mm256_shuffle_epi8(s, k.rot16));
  const __m256i t2 = _mm256_or_si256(_mm256_slli_epi32(t, 2), _mm256_srli_epi32(t, 30));
  return _mm256_xor_si256(_mm256_xor_si256(s, _mm256_shuffle_epi8(s, k.rot24)), t2);
}

RISK_SM4_GFNI inline __m256i load256(const uint8_t* p) {
  return _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p));
}

// 8 * G blocks at in to out (which may be in), G groups of eight.
template <int G>
RISK_SM4_GFNI inline void blockGroups(const __m256i* rk, const Constants& k, const uint8_t* in,
                                      uint8_t* out) {
  __m256i x0[G], x1[G], x2[G], x3[G];
  for (int g = 0; g < G; ++g) {
    // Register j holds blocks 2j and 2j + 1; the transpose works within
    // each 128-bit half, so half h of x_i is word i of blocks h, h+2, h+4, h+6.
    const uint8_t* p = in + 128 * g;
    const __m256i b0 = _mm256_shuffle_epi8(load256(p), k.byteSwap);
    const __m256i b1 = _mm256_shuffle_epi8(load256(p + 32), k.byteSwap);
    const __m256i b2 = _mm256_shuffle_epi8(load256(p + 64), k.byteSwap);
    const __m256i b3 = _mm256_shuffle_epi8(load256(p + 96), k.byteSwap);
    const __m256i t0 = _mm256_unpacklo_epi32(b0, b1), t1 = _mm256_unpacklo_epi32(b2, b3);
    const __m256i t2 = _mm256_unpackhi_epi32(b0, b1), t3 = _mm256_unpackhi_epi32(b2, b3);
    x0[g] = _mm256_unpacklo_epi64(t0, t1);
    x1[g] = _mm256_unpackhi_epi64(t0, t1);
    x2[g] = _mm256_unpacklo_epi64(t2, t3);
    x3[g] = _mm256_unpackhi_epi64(t2, t3);
  }
  for (int r = 0; r < 32; r += 4) {
    for (int g = 0; g < G; ++g)
      x0[g] = _mm256_xor_si256(x0[g], roundT(_mm256_xor_si256(_mm256_xor_si256(x1[g], x2[g]),
                                                              _mm256_xor_si256(x3[g], rk[r])),
                                             k));
    for (int g = 0; g < G; ++g)
      x1[g] = _mm256_xor_si256(x1[g], roundT(_mm256_xor_si256(_mm256_xor_si256(x2[g], x3[g]),
                                                              _mm256_xor_si256(x0[g], rk[r + 1])),
                                             k));
    for (int g = 0; g < G; ++g)
      x2[g] = _mm256_xor_si256(x2[g], roundT(_mm256_xor_si256(_mm256_xor_si256(x3[g], x0[g]),
                                                              _mm256_xor_si256(x1[g], rk[r + 2])),
                                             k));
    for (int g = 0; g < G; ++g)
      x3[g] = _mm256_xor_si256(x3[g], roundT(_mm256_xor_si256(_mm256_xor_si256(x0[g], x1[g]),
                                                              _mm256_xor_si256(x2[g], rk[r + 3])),
                                             k));
  }
  // The output is the last four words in reverse order; the same transpose
  // puts every block back where it came from.
  for (int g = 0; g < G; ++g) {
    __m256i* q = reinterpret_cast<__m256i*>(out + 128 * g);
    const __m256i u0 = _mm256_unpacklo_epi32(x3[g], x2[g]),
                  u1 = _mm256_unpacklo_epi32(x1[g], x0[g]);
    const __m256i u2 = _mm256_unpackhi_epi32(x3[g], x2[g]),
                  u3 = _mm256_unpackhi_epi32(x1[g], x0[g]);
    _mm256_storeu_si256(q, _mm256_shuffle_epi8(_mm256_unpacklo_epi64(u0, u1), k.byteSwap));
    _mm256_storeu_si256(q + 1, _mm256_shuffle_epi8(_mm256_unpackhi_epi64(u0, u1), k.byteSwap));
    _mm256_storeu_si256(q + 2, _mm256_shuffle_epi8(_mm256_unpacklo_epi64(u2, u3), k.byteSwap));
    _mm256_storeu_si256(q + 3, _mm256_shuffle_epi8(_mm256_unpackhi_epi64(u2, u3), k.byteSwap));
  }
}

// Groups in flight: four keep the vector units busy (on i386 too, where the
// state then lives partly on the stack).
constexpr int kGroups = 4;

}  // namespace

RISK_SM4_GFNI void sm4BlocksGfni(const Sm4KeySchedule& schedule, const uint8_t* in, uint8_t* out,
                                 size_t length) {
  size_t blocks = length / 16;
  if (blocks == 0) return;
  const Constants k = makeConstants();
  __m256i rk[32];
  for (int r = 0; r < 32; ++r) rk[r] = _mm256_set1_epi32(static_cast<int>(schedule.rk[r]));
  for (; blocks >= 8 * kGroups; blocks -= 8 * kGroups, in += 128 * kGroups, out += 128 * kGroups) {
    blockGroups<kGroups>(rk, k, in, out);
  }
  // The remaining groups together: about as fast as one alone.
  const size_t groups = blocks / 8;
  if (groups == 3) blockGroups<3>(rk, k, in, out);
  if (groups == 2) blockGroups<2>(rk, k, in, out);
  if (groups == 1) blockGroups<1>(rk, k, in, out);
  in += 128 * groups;
  out += 128 * groups;
  blocks -= 8 * groups;
  // One to seven blocks left: padded to a group of eight on the stack, so
  // that every block takes the same constant-time path.
  if (blocks != 0) {
    alignas(32) uint8_t group[128] = {};
    std::memcpy(group, in, 16 * blocks);
    blockGroups<1>(rk, k, group, group);
    std::memcpy(out, group, 16 * blocks);
  }
  _mm256_zeroupper();
}

}  // namespace risk

#else  // not x86

namespace risk {

void sm4BlocksGfni(const Sm4KeySchedule& schedule, const uint8_t* in, uint8_t* out, size_t length) {
  sm4BlocksPortable(schedule, in, out, length);
}

}  // namespace risk

#endif
