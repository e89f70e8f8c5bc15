#include "crypto/aes.h"

#include <cstring>

#include "crypto/byte_order.h"
#include "crypto/cpu_features.h"

namespace risk {
namespace {

using crypto_internal::load32be;
using crypto_internal::rotr32;
using crypto_internal::store32be;

// ---------------------------------------------------------------------------
// Tables, computed at compile time from the field GF(2^8) with the polynomial
// x^8 + x^4 + x^3 + x + 1: the S-box and its inverse, and the round tables
// that combine SubBytes with MixColumns (Te) and InvSubBytes with
// InvMixColumns (Td), one per byte position.
// ---------------------------------------------------------------------------

constexpr uint8_t xtime(uint8_t a) {
  // The shift may carry into bit 8; xoring 0x1b and dropping that bit reduces by the field
  // polynomial. 0x57 gives 0xae, and 0xae gives 0x15c ^ 0x1b = 0x147, cut to 0x47.
  return static_cast<uint8_t>((a << 1) ^ ((a & 0x80) ? 0x1b : 0x00));
}

// Shift-and-add multiplication in the field, where adding is xor: a doubles at each step and is
// added for every set bit of b. gmul(0x57, 3) is 0x57 ^ 0xae = 0xf9.
constexpr uint8_t gmul(uint8_t a, uint8_t b) {
  uint8_t r = 0;
  while (b != 0) {
    if (b & 1) r ^= a;
    a = xtime(a);
    b >>= 1;
  }
  return r;
}

// One round table per direction: the tables of the other byte positions are
// its rotations, which cost a rotate per lookup and save 6 KiB.
struct AesTables {
  uint8_t sbox[256];
  uint8_t inv[256];
  uint32_t te[256];
  uint32_t td[256];
};

constexpr AesTables makeAesTables() {
  AesTables t{};
  // Powers of the generator 3 give the multiplicative inverse.
  uint8_t exp[256] = {};
  uint8_t log[256] = {};
  uint8_t x = 1;
  for (int i = 0; i < 255; ++i) {
    exp[i] = x;
    log[x] = static_cast<uint8_t>(i);
    x = static_cast<uint8_t>(x ^ xtime(x));
  }
  for (int i = 0; i < 256; ++i) {
    const uint8_t b = i == 0 ? 0 : exp[(255 - log[i]) % 255];
    unsigned s = b;
    s ^= (b << 1) | (b >> 7);
    s ^= (b << 2) | (b >> 6);
    s ^= (b << 3) | (b >> 5);
    s ^= (b << 4) | (b >> 4);
    const uint8_t sb = static_cast<uint8_t>((s ^ 0x63) & 0xff);
    t.sbox[i] = sb;
    t.inv[sb] = static_cast<uint8_t>(i);
  }
  for (int i = 0; i < 256; ++i) {
    const uint8_t s = t.sbox[i];
    const uint32_t e =
        (uint32_t{gmul(s, 2)} << 24) | (uint32_t{s} << 16) | (uint32_t{s} << 8) | gmul(s, 3);
    const uint8_t v = t.inv[i];
    const uint32_t d = (uint32_t{gmul(v, 14)} << 24) | (uint32_t{gmul(v, 9)} << 16) |
                       (uint32_t{gmul(v, 13)} << 8) | gmul(v, 11);
    t.te[i] = e;
    t.td[i] = d;
  }
  return t;
}

constexpr AesTables kAes = makeAesTables();

// The round table of byte position k (0 the most significant).
struct RoundTable {
  const uint32_t* t;
  uint32_t operator()(unsigned k, uint32_t x) const { return rotr32(t[x], 8 * k); }
};

inline uint32_t subWord(uint32_t w) {
  return (uint32_t{kAes.sbox[w >> 24]} << 24) | (uint32_t{kAes.sbox[(w >> 16) & 0xff]} << 16) |
         (uint32_t{kAes.sbox[(w >> 8) & 0xff]} << 8) | kAes.sbox[w & 0xff];
}

// InvMixColumns of one round-key word: Td of the S-box value undoes the
// S-box that Td includes.
inline uint32_t invMixWord(uint32_t w) {
  const RoundTable T{kAes.td};
  return T(0, kAes.sbox[w >> 24]) ^ T(1, kAes.sbox[(w >> 16) & 0xff]) ^
         T(2, kAes.sbox[(w >> 8) & 0xff]) ^ T(3, kAes.sbox[w & 0xff]);
}

void encryptPortable(const AesKeySchedule& ks, const uint8_t* in, uint8_t* out, size_t length) {
  const RoundTable T{kAes.te};
  const uint8_t* S = kAes.sbox;
  for (size_t off = 0; off < length; off += 16) {
    const uint32_t* rk = ks.words;
    uint32_t s0 = load32be(in + off) ^ rk[0];
    uint32_t s1 = load32be(in + off + 4) ^ rk[1];
    uint32_t s2 = load32be(in + off + 8) ^ rk[2];
    uint32_t s3 = load32be(in + off + 12) ^ rk[3];
    for (int r = 1; r < ks.rounds; ++r) {
      rk += 4;
      const uint32_t t0 = T(0, s0 >> 24) ^ T(1, (s1 >> 16) & 0xff) ^ T(2, (s2 >> 8) & 0xff) ^
                          T(3, s3 & 0xff) ^ rk[0];
      const uint32_t t1 = T(0, s1 >> 24) ^ T(1, (s2 >> 16) & 0xff) ^ T(2, (s3 >> 8) & 0xff) ^
                          T(3, s0 & 0xff) ^ rk[1];
      const uint32_t t2 = T(0, s2 >> 24) ^ T(1, (s3 >> 16) & 0xff) ^ T(2, (s0 >> 8) & 0xff) ^
                          T(3, s1 & 0xff) ^ rk[2];
      const uint32_t t3 = T(0, s3 >> 24) ^ T(1, (s0 >> 16) & 0xff) ^ T(2, (s1 >> 8) & 0xff) ^
                          T(3, s2 & 0xff) ^ rk[3];
      s0 = t0;
      s1 = t1;
      s2 = t2;
      s3 = t3;
    }
    rk += 4;
    const uint32_t o0 = (uint32_t{S[s0 >> 24]} << 24) ^ (uint32_t{S[(s1 >> 16) & 0xff]} << 16) ^
                        (uint32_t{S[(s2 >> 8) & 0xff]} << 8) ^ S[s3 & 0xff] ^ rk[0];
    const uint32_t o1 = (uint32_t{S[s1 >> 24]} << 24) ^ (uint32_t{S[(s2 >> 16) & 0xff]} << 16) ^
                        (uint32_t{S[(s3 >> 8) & 0xff]} << 8) ^ S[s0 & 0xff] ^ rk[1];
    const uint32_t o2 = (uint32_t{S[s2 >> 24]} << 24) ^ (uint32_t{S[(s3 >> 16) & 0xff]} << 16) ^
                        (uint32_t{S[(s0 >> 8) & 0xff]} << 8) ^ S[s1 & 0xff] ^ rk[2];
    const uint32_t o3 = (uint32_t{S[s3 >> 24]} << 24) ^ (uint32_t{S[(s0 >> 16) & 0xff]} << 16) ^
                        (uint32_t{S[(s1 >> 8) & 0xff]} << 8) ^ S[s2 & 0xff] ^ rk[3];
    store32be(out + off, o0);
    store32be(out + off + 4, o1);
    store32be(out + off + 8, o2);
    store32be(out + off + 12, o3);
  }
}

void decryptPortable(const AesKeySchedule& ks, const uint8_t* in, uint8_t* out, size_t length) {
  const RoundTable T{kAes.td};
  const uint8_t* S = kAes.inv;
  for (size_t off = 0; off < length; off += 16) {
    const uint32_t* rk = ks.words;
    uint32_t s0 = load32be(in + off) ^ rk[0];
    uint32_t s1 = load32be(in + off + 4) ^ rk[1];
    uint32_t s2 = load32be(in + off + 8) ^ rk[2];
    uint32_t s3 = load32be(in + off + 12) ^ rk[3];
    for (int r = 1; r < ks.rounds; ++r) {
      rk += 4;
      const uint32_t t0 = T(0, s0 >> 24) ^ T(1, (s3 >> 16) & 0xff) ^ T(2, (s2 >> 8) & 0xff) ^
                          T(3, s1 & 0xff) ^ rk[0];
      const uint32_t t1 = T(0, s1 >> 24) ^ T(1, (s0 >> 16) & 0xff) ^ T(2, (s3 >> 8) & 0xff) ^
                          T(3, s2 & 0xff) ^ rk[1];
      const uint32_t t2 = T(0, s2 >> 24) ^ T(1, (s1 >> 16) & 0xff) ^ T(2, (s0 >> 8) & 0xff) ^
                          T(3, s3 & 0xff) ^ rk[2];
      const uint32_t t3 = T(0, s3 >> 24) ^ T(1, (s2 >> 16) & 0xff) ^ T(2, (s1 >> 8) & 0xff) ^
                          T(3, s0 & 0xff) ^ rk[3];
      s0 = t0;
      s1 = t1;
      s2 = t2;
      s3 = t3;
    }
    rk += 4;
    const uint32_t o0 = (uint32_t{S[s0 >> 24]} << 24) ^ (uint32_t{S[(s3 >> 16) & 0xff]} << 16) ^
                        (uint32_t{S[(s2 >> 8) & 0xff]} << 8) ^ S[s1 & 0xff] ^ rk[0];
    const uint32_t o1 = (uint32_t{S[s1 >> 24]} << 24) ^ (uint32_t{S[(s0 >> 16) & 0xff]} << 16) ^
                        (uint32_t{S[(s3 >> 8) & 0xff]} << 8) ^ S[s2 & 0xff] ^ rk[1];
    const uint32_t o2 = (uint32_t{S[s2 >> 24]} << 24) ^ (uint32_t{S[(s1 >> 16) & 0xff]} << 16) ^
                        (uint32_t{S[(s0 >> 8) & 0xff]} << 8) ^ S[s3 & 0xff] ^ rk[2];
    const uint32_t o3 = (uint32_t{S[s3 >> 24]} << 24) ^ (uint32_t{S[(s2 >> 16) & 0xff]} << 16) ^
                        (uint32_t{S[(s1 >> 8) & 0xff]} << 8) ^ S[s0 & 0xff] ^ rk[3];
    store32be(out + off, o0);
    store32be(out + off + 4, o1);
    store32be(out + off + 8, o2);
    store32be(out + off + 12, o3);
  }
}

}  // namespace

bool aesHardwareAvailable() { return crypto_internal::cpuHasAesNi(); }

bool aesExpandKey(const uint8_t* key, size_t keyLength, bool forDecryption, AesEngine engine,
                  AesKeySchedule* ks) {
  if (keyLength != 16 && keyLength != 24 && keyLength != 32) {
    return false;
  }
  // A 16-byte key gives nk 4, 10 rounds and 44 words; a 32-byte key gives nk 8, 14 rounds and 60
  // words, which fills the words array exactly.
  const int nk = static_cast<int>(keyLength / 4);
  const int rounds = nk + 6;
  const int total = 4 * (rounds + 1);
  uint32_t* w = ks->words;
  for (int i = 0; i < nk; ++i) {
    w[i] = load32be(key + 4 * i);
  }
  uint8_t rcon = 1;
  for (int i = nk; i < total; ++i) {
    uint32_t temp = w[i - 1];
    if (i % nk == 0) {
      // Rotates the word left by one byte before substitution. rcon doubles in the field on each
      // use: a 16-byte key uses ten values, 1, 2, 4 up to 0x80, then 0x1b and 0x36.
      temp = subWord((temp << 8) | (temp >> 24)) ^ (uint32_t{rcon} << 24);
      rcon = xtime(rcon);
    } else if (nk > 6 && i % nk == 4) {
      // Only 32-byte keys get this extra substitution, halfway through each group of eight words.
      temp = subWord(temp);
    }
    w[i] = w[i - nk] ^ temp;
  }
  if (forDecryption) {
    // Equivalent inverse cipher: round keys in reverse order, InvMixColumns
    // on every round key but the first and the last.
    for (int i = 0, j = total - 4; i < j; i += 4, j -= 4) {
      // Swaps whole round keys and keeps the word order inside each. The number of round keys is
      // odd, so the middle one stays in place.
      for (int k = 0; k < 4; ++k) {
        const uint32_t t = w[i + k];
        w[i + k] = w[j + k];
        w[j + k] = t;
      }
    }
    for (int i = 4; i < total - 4; ++i) {
      w[i] = invMixWord(w[i]);
    }
  }
  ks->rounds = rounds;
  // kAuto and kHardware act alike here. The byte copy below must come after the reversal above,
  // since it has to hold the final round keys.
  ks->hardware = engine != AesEngine::kPortable && aesHardwareAvailable();
  if (ks->hardware) {
    for (int i = 0; i < total; ++i) {
      store32be(ks->bytes + 4 * i, w[i]);
    }
  }
  return true;
}

// The schedule does not record its direction: one expanded for decryption would run here without
// an error and give wrong output.
void aesEncryptBlocks(const AesKeySchedule& ks, const uint8_t* in, uint8_t* out, size_t length) {
  if (ks.hardware) {
    crypto_internal::aesniEncryptBlocks(ks.bytes, ks.rounds, in, out, length / 16);
  } else {
    encryptPortable(ks, in, out, length);
  }
}

void aesDecryptBlocks(const AesKeySchedule& ks, const uint8_t* in, uint8_t* out, size_t length) {
  if (ks.hardware) {
    crypto_internal::aesniDecryptBlocks(ks.bytes, ks.rounds, in, out, length / 16);
  } else {
    decryptPortable(ks, in, out, length);
  }
}

}  // namespace risk
