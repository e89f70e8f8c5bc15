#include "crypto/sm4.h"

#include "crypto/byte_order.h"
#include "crypto/cpu_features.h"
#include "crypto/sm4_sbox.h"

namespace risk {
namespace {

using crypto_internal::load32be;
using crypto_internal::rotl32;
using crypto_internal::rotr32;
using crypto_internal::store32be;

constexpr const uint8_t (&kSbox)[256] = crypto_internal::kSm4Sbox;

constexpr uint32_t kFk[4] = {0xa3b1bac6, 0x56aa3350, 0x677d9197, 0xb27022dc};

// The linear transforms of the cipher (L) and of the key schedule (L').
constexpr uint32_t linear(uint32_t b) {
  return b ^ rotl32(b, 2) ^ rotl32(b, 10) ^ rotl32(b, 18) ^ rotl32(b, 24);
}

constexpr uint32_t keyLinear(uint32_t b) { return b ^ rotl32(b, 13) ^ rotl32(b, 23); }

struct Sm4Tables {
  // t[v] = L(S(v) placed in the most significant byte). L commutes with
  // rotations, so for byte k (counted from the most significant) it is t[v]
  // rotated right by 8k: one table instead of four (3 KiB less).
  uint32_t t[256];
  uint32_t ck[32];
};

constexpr Sm4Tables makeSm4Tables() {
  Sm4Tables tables{};
  for (int v = 0; v < 256; ++v) tables.t[v] = linear(uint32_t{kSbox[v]} << 24);
  // ck[i] byte j = (4i + j) * 7 mod 256.
  for (int i = 0; i < 32; ++i) {
    uint32_t w = 0;
    for (int j = 0; j < 4; ++j) {
      w = (w << 8) | static_cast<uint32_t>(((4 * i + j) * 7) & 0xff);
    }
    tables.ck[i] = w;
  }
  return tables;
}

constexpr Sm4Tables kSm4 = makeSm4Tables();

inline uint32_t tau(uint32_t a) {
  return (uint32_t{kSbox[a >> 24]} << 24) | (uint32_t{kSbox[(a >> 16) & 0xff]} << 16) |
         (uint32_t{kSbox[(a >> 8) & 0xff]} << 8) | kSbox[a & 0xff];
}

// T(a) = L(tau(a)): four lookups.
inline uint32_t roundT(uint32_t a) {
  return kSm4.t[a >> 24] ^ rotr32(kSm4.t[(a >> 16) & 0xff], 8) ^
         rotr32(kSm4.t[(a >> 8) & 0xff], 16) ^ rotr32(kSm4.t[a & 0xff], 24);
}

// N blocks side by side; the lane loops unroll into N independent chains.
template <size_t N>
inline void sm4Lanes(const uint32_t* rk, const uint8_t* in, uint8_t* out) {
  uint32_t x0[N], x1[N], x2[N], x3[N];
  for (size_t i = 0; i < N; ++i) {
    x0[i] = load32be(in + 16 * i);
    x1[i] = load32be(in + 16 * i + 4);
    x2[i] = load32be(in + 16 * i + 8);
    x3[i] = load32be(in + 16 * i + 12);
  }
  for (int r = 0; r < 32; r += 4) {
    for (size_t i = 0; i < N; ++i) x0[i] ^= roundT(x1[i] ^ x2[i] ^ x3[i] ^ rk[r]);
    for (size_t i = 0; i < N; ++i) x1[i] ^= roundT(x2[i] ^ x3[i] ^ x0[i] ^ rk[r + 1]);
    for (size_t i = 0; i < N; ++i) x2[i] ^= roundT(x3[i] ^ x0[i] ^ x1[i] ^ rk[r + 2]);
    for (size_t i = 0; i < N; ++i) x3[i] ^= roundT(x0[i] ^ x1[i] ^ x2[i] ^ rk[r + 3]);
  }
  // The output is the last four words in reverse order.
  for (size_t i = 0; i < N; ++i) {
    store32be(out + 16 * i, x3[i]);
    store32be(out + 16 * i + 4, x2[i]);
    store32be(out + 16 * i + 8, x1[i]);
    store32be(out + 16 * i + 12, x0[i]);
  }
}

// Four chains hide the latency of the lookups; more gain nothing measurable
// (i386 included, where the state then lives partly on the stack).
constexpr size_t kLanes = 4;

}  // namespace

void sm4ExpandKey(const uint8_t* key, bool forDecryption, Sm4KeySchedule* schedule) {
  uint32_t k[4];
  for (int i = 0; i < 4; ++i) {
    k[i] = load32be(key + 4 * i) ^ kFk[i];
  }
  uint32_t rk[32];
  for (int i = 0; i < 32; ++i) {
    const uint32_t next =
        k[i & 3] ^ keyLinear(tau(k[(i + 1) & 3] ^ k[(i + 2) & 3] ^ k[(i + 3) & 3] ^ kSm4.ck[i]));
    k[i & 3] = next;
    rk[i] = next;
  }
  for (int i = 0; i < 32; ++i) {
    schedule->rk[i] = forDecryption ? rk[31 - i] : rk[i];
  }
}

namespace {

using Transform = void (*)(const Sm4KeySchedule&, const uint8_t*, uint8_t*, size_t);

Transform chooseEngine() {
  if (crypto_internal::cpuHasAvx2Gfni()) return sm4BlocksGfni;
  if (!crypto_internal::cpuHasSsse3Aes()) return sm4BlocksPortable;
  return crypto_internal::cpuHasAvx() ? sm4BlocksAesNiAvx : sm4BlocksAesNi;
}

}  // namespace

void sm4Blocks(const Sm4KeySchedule& schedule, const uint8_t* in, uint8_t* out, size_t length) {
  // Fewer than four blocks never reach the vector engines.
  static const Transform engine = chooseEngine();
  if (length >= 4 * 16) {
    engine(schedule, in, out, length);
  } else {
    sm4BlocksPortable(schedule, in, out, length);
  }
}

void sm4BlocksPortable(const Sm4KeySchedule& schedule, const uint8_t* in, uint8_t* out,
                       size_t length) {
  size_t blocks = length / 16;
  while (blocks >= kLanes) {
    sm4Lanes<kLanes>(schedule.rk, in, out);
    in += 16 * kLanes;
    out += 16 * kLanes;
    blocks -= kLanes;
  }
  for (; blocks != 0; --blocks) {
    sm4Lanes<1>(schedule.rk, in, out);
    in += 16;
    out += 16;
  }
}

}  // namespace risk
