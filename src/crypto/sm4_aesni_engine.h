// The body of the SM4 engine over the AES instructions (see sm4_aesni.cc),
// included there once per instruction encoding, each time inside a namespace
// of its own and with RISK_SM4_ENGINE defined as the target attribute that
// every function here carries. Needs <immintrin.h>, <cstring>, the
// Sm4KeySchedule of sm4.h and the nibble maps kMaps declared before it;
// defines transform(), the engine's entry point.
// Deliberately without an include guard.

struct Constants {
  __m128i preLo, preHi, postLo, postHi;
  __m128i nibble;              // 0x0f in every byte
  __m128i invShiftRows;        // moves each byte to where ShiftRows takes it from
  __m128i rot8, rot16, rot24;  // rotations of each 32-bit word
  __m128i byteSwap;            // big-endian words to and from the lanes
};

RISK_SM4_ENGINE inline __m128i bytes16(const uint8_t* p) {
  return _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
}

RISK_SM4_ENGINE inline Constants makeConstants() {
  Constants k;
  k.preLo = bytes16(kMaps.preLo);
  k.preHi = bytes16(kMaps.preHi);
  k.postLo = bytes16(kMaps.postLo);
  k.postHi = bytes16(kMaps.postHi);
  k.nibble = _mm_set1_epi8(0x0f);
  k.invShiftRows = _mm_setr_epi8(0, 13, 10, 7, 4, 1, 14, 11, 8, 5, 2, 15, 12, 9, 6, 3);
  // Word value v in little-endian lanes: rotl(v, 8) takes byte 3 to byte 0.
  k.rot8 = _mm_setr_epi8(3, 0, 1, 2, 7, 4, 5, 6, 11, 8, 9, 10, 15, 12, 13, 14);
  k.rot16 = _mm_setr_epi8(2, 3, 0, 1, 6, 7, 4, 5, 10, 11, 8, 9, 14, 15, 12, 13);
  k.rot24 = _mm_setr_epi8(1, 2, 3, 0, 5, 6, 7, 4, 9, 10, 11, 8, 13, 14, 15, 12);
  k.byteSwap = _mm_setr_epi8(3, 2, 1, 0, 7, 6, 5, 4, 11, 10, 9, 8, 15, 14, 13, 12);
  return k;
}

RISK_SM4_ENGINE inline __m128i affine(__m128i x, __m128i lo, __m128i hi, __m128i nibble) {
  const __m128i l = _mm_and_si128(x, nibble);
  const __m128i h = _mm_and_si128(_mm_srli_epi16(x, 4), nibble);
  return _mm_xor_si128(_mm_shuffle_epi8(lo, l), _mm_shuffle_epi8(hi, h));
}

// T(x) = L(tau(x)) on four words at once.
RISK_SM4_ENGINE inline __m128i roundT(__m128i x, const Constants& k) {
  __m128i s = affine(x, k.preLo, k.preHi, k.nibble);
  s = _mm_shuffle_epi8(s, k.invShiftRows);
  s = _mm_aesenclast_si128(s, _mm_setzero_si128());
  s = affine(s, k.postLo, k.postHi, k.nibble);
  // L(s) = s ^ rotl(s, 2) ^ rotl(s, 10) ^ rotl(s, 18) ^ rotl(s, 24)
  //      = s ^ rotl(s, 24) ^ rotl(s ^ rotl(s, 8) ^ rotl(s, 16), 2).
  const __m128i t =
      _mm_xor_si128(_mm_xor_si128(s, _mm_shuffle_epi8(s, k.rot8)), _mm_shuffle_epi8(s, k.rot16));
  const __m128i t2 = _mm_or_si128(_mm_slli_epi32(t, 2), _mm_srli_epi32(t, 30));
  return _mm_xor_si128(_mm_xor_si128(s, _mm_shuffle_epi8(s, k.rot24)), t2);
}

// 4 * G blocks at in to out (which may be in): G groups of four, whose
// rounds interleave to hide the latency of one round (a chain of about
// twenty dependent operations).
template <int G>
RISK_SM4_ENGINE inline void blockGroups(const __m128i* rk, const Constants& k, const uint8_t* in,
                                        uint8_t* out) {
  __m128i x0[G], x1[G], x2[G], x3[G];
  for (int g = 0; g < G; ++g) {
    const uint8_t* p = in + 64 * g;
    const __m128i b0 = _mm_shuffle_epi8(bytes16(p), k.byteSwap);
    const __m128i b1 = _mm_shuffle_epi8(bytes16(p + 16), k.byteSwap);
    const __m128i b2 = _mm_shuffle_epi8(bytes16(p + 32), k.byteSwap);
    const __m128i b3 = _mm_shuffle_epi8(bytes16(p + 48), k.byteSwap);
    // Transpose: x_i = word i of the group's four blocks.
    const __m128i t0 = _mm_unpacklo_epi32(b0, b1), t1 = _mm_unpacklo_epi32(b2, b3);
    const __m128i t2 = _mm_unpackhi_epi32(b0, b1), t3 = _mm_unpackhi_epi32(b2, b3);
    x0[g] = _mm_unpacklo_epi64(t0, t1);
    x1[g] = _mm_unpackhi_epi64(t0, t1);
    x2[g] = _mm_unpacklo_epi64(t2, t3);
    x3[g] = _mm_unpackhi_epi64(t2, t3);
  }
  for (int r = 0; r < 32; r += 4) {
    for (int g = 0; g < G; ++g)
      x0[g] = _mm_xor_si128(
          x0[g],
          roundT(_mm_xor_si128(_mm_xor_si128(x1[g], x2[g]), _mm_xor_si128(x3[g], rk[r])), k));
    for (int g = 0; g < G; ++g)
      x1[g] = _mm_xor_si128(
          x1[g],
          roundT(_mm_xor_si128(_mm_xor_si128(x2[g], x3[g]), _mm_xor_si128(x0[g], rk[r + 1])), k));
    for (int g = 0; g < G; ++g)
      x2[g] = _mm_xor_si128(
          x2[g],
          roundT(_mm_xor_si128(_mm_xor_si128(x3[g], x0[g]), _mm_xor_si128(x1[g], rk[r + 2])), k));
    for (int g = 0; g < G; ++g)
      x3[g] = _mm_xor_si128(
          x3[g],
          roundT(_mm_xor_si128(_mm_xor_si128(x0[g], x1[g]), _mm_xor_si128(x2[g], rk[r + 3])), k));
  }
  // The output is the last four words in reverse order: block j of a group
  // is (x3[j], x2[j], x1[j], x0[j]).
  for (int g = 0; g < G; ++g) {
    __m128i* q = reinterpret_cast<__m128i*>(out + 64 * g);
    const __m128i u0 = _mm_unpacklo_epi32(x3[g], x2[g]), u1 = _mm_unpacklo_epi32(x1[g], x0[g]);
    const __m128i u2 = _mm_unpackhi_epi32(x3[g], x2[g]), u3 = _mm_unpackhi_epi32(x1[g], x0[g]);
    _mm_storeu_si128(q, _mm_shuffle_epi8(_mm_unpacklo_epi64(u0, u1), k.byteSwap));
    _mm_storeu_si128(q + 1, _mm_shuffle_epi8(_mm_unpackhi_epi64(u0, u1), k.byteSwap));
    _mm_storeu_si128(q + 2, _mm_shuffle_epi8(_mm_unpacklo_epi64(u2, u3), k.byteSwap));
    _mm_storeu_si128(q + 3, _mm_shuffle_epi8(_mm_unpackhi_epi64(u2, u3), k.byteSwap));
  }
}

// Groups in flight: four reach the throughput of the vector units (i386
// included, where the state then lives partly on the stack); fewer leave
// them waiting on the chain of one round.
constexpr int kGroups = 4;

RISK_SM4_ENGINE inline void transform(const Sm4KeySchedule& schedule, const uint8_t* in,
                                      uint8_t* out, size_t length) {
  size_t blocks = length / 16;
  if (blocks == 0) return;
  const Constants k = makeConstants();
  __m128i rk[32];
  for (int r = 0; r < 32; ++r) rk[r] = _mm_set1_epi32(static_cast<int>(schedule.rk[r]));
  for (; blocks >= 4 * kGroups; blocks -= 4 * kGroups, in += 64 * kGroups, out += 64 * kGroups) {
    blockGroups<kGroups>(rk, k, in, out);
  }
  // The remaining groups together: about as fast as one alone.
  const size_t groups = blocks / 4;
  if (groups == 3) blockGroups<3>(rk, k, in, out);
  if (groups == 2) blockGroups<2>(rk, k, in, out);
  if (groups == 1) blockGroups<1>(rk, k, in, out);
  in += 64 * groups;
  out += 64 * groups;
  blocks -= 4 * groups;
  // One to three blocks left: padded to a group of four on the stack, so
  // that every block takes the same constant-time path.
  if (blocks != 0) {
    alignas(16) uint8_t group[64] = {};
    std::memcpy(group, in, 16 * blocks);
    blockGroups<1>(rk, k, group, group);
    std::memcpy(out, group, 16 * blocks);
  }
}
