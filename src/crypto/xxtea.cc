// XXTEA (Corrected Block TEA) and the envelope around it: the data is laid
// into little-endian words followed by one word holding its length.
#include <cstdint>
#include <cstring>
#include <limits>
#include <string>
#include <vector>

#include "crypto/byte_order.h"
#include "crypto/stream_ciphers.h"

namespace risk {
namespace {

using crypto_internal::load32le;
using crypto_internal::store32le;

constexpr uint32_t kDelta = 0x9e3779b9;

// The first 16 bytes of the key text as four little-endian words; a zero byte
// ends the key text (the rest is zero), as does its end.
void makeKey(const std::string& keyText, uint32_t key[4]) {
  uint8_t bytes[16] = {};
  for (size_t i = 0; i < 16 && i < keyText.size() && keyText[i] != '\0'; ++i) {
    bytes[i] = static_cast<uint8_t>(keyText[i]);
  }
  for (int i = 0; i < 4; ++i) key[i] = load32le(bytes + 4 * i);
}

#define XXTEA_MX (((z >> 5 ^ y << 2) + (y >> 3 ^ z << 4)) ^ ((sum ^ y) + (key[(p & 3) ^ e] ^ z)))

// n >= 2 words, little-endian at v (any alignment). Four steps at a time,
// so that each step's key word is fixed for the round.
void encipher(uint8_t* v, size_t n, const uint32_t key[4]) {
  uint32_t rounds = static_cast<uint32_t>(6 + 52 / n);
  uint32_t sum = 0;
  uint32_t z = load32le(v + 4 * (n - 1));
  uint32_t y;
  do {
    sum += kDelta;
    const uint32_t e = (sum >> 2) & 3;
    const uint32_t k0 = key[e], k1 = key[1 ^ e], k2 = key[2 ^ e], k3 = key[3 ^ e];
#define XXTEA_STEP(P, K)                                                           \
  y = load32le(v + 4 * ((P) + 1));                                                 \
  z = load32le(v + 4 * (P)) +                                                      \
      ((((z >> 5) ^ (y << 2)) + ((y >> 3) ^ (z << 4))) ^ ((sum ^ y) + ((K) ^ z))); \
  store32le(v + 4 * (P), z)
    size_t p = 0;
    for (; p + 4 < n; p += 4) {
      XXTEA_STEP(p, k0);
      XXTEA_STEP(p + 1, k1);
      XXTEA_STEP(p + 2, k2);
      XXTEA_STEP(p + 3, k3);
    }
    for (; p < n - 1; ++p) {
      XXTEA_STEP(p, key[(p & 3) ^ e]);
    }
#undef XXTEA_STEP
    y = load32le(v);
    z = load32le(v + 4 * (n - 1)) + XXTEA_MX;
    store32le(v + 4 * (n - 1), z);
  } while (--rounds != 0);
}

void decipher(uint32_t* v, size_t n, const uint32_t key[4]) {
  uint32_t rounds = static_cast<uint32_t>(6 + 52 / n);
  uint32_t sum = rounds * kDelta;
  uint32_t y = v[0];
  uint32_t z;
  do {
    const uint32_t e = (sum >> 2) & 3;
    size_t p = n - 1;
    for (; p > 0; --p) {
      z = v[p - 1];
      y = v[p] -= XXTEA_MX;
    }
    z = v[n - 1];
    y = v[0] -= XXTEA_MX;
    sum -= kDelta;
  } while (--rounds != 0);
}

#undef XXTEA_MX

// ceil(length / 4) little-endian words, the last one zero-filled.
std::vector<uint32_t> toWords(const std::string& data, size_t words) {
  std::vector<uint32_t> v(words, 0);
  const uint8_t* p = reinterpret_cast<const uint8_t*>(data.data());
  const size_t whole = data.size() / 4;
  for (size_t i = 0; i < whole; ++i) v[i] = load32le(p + 4 * i);
  for (size_t i = 4 * whole; i < data.size(); ++i) v[i / 4] |= uint32_t{p[i]} << (8 * (i % 4));
  return v;
}

}  // namespace

size_t xxteaEncryptedSize(size_t size) { return size == 0 ? 0 : 4 * ((size + 3) / 4 + 1); }

bool xxteaEncryptTo(const char* data, size_t size, const std::string& keyText, char* out) {
  // The length word holds 32 bits.
  if (size == 0 || keyText.empty() || size > std::numeric_limits<uint32_t>::max()) {
    return false;
  }
  uint32_t key[4];
  makeKey(keyText, key);
  const size_t n = (size + 3) / 4 + 1;
  uint8_t* v = reinterpret_cast<uint8_t*>(out);
  if (out != data) std::memmove(v, data, size);
  std::memset(v + size, 0, 4 * (n - 1) - size);
  store32le(v + 4 * (n - 1), static_cast<uint32_t>(size));
  encipher(v, n, key);
  return true;
}

std::string xxteaEncrypt(const std::string& data, const std::string& keyText) {
  std::string out(xxteaEncryptedSize(data.size()), '\0');
  if (!xxteaEncryptTo(data.data(), data.size(), keyText, &out[0])) return std::string();
  return out;
}

std::string xxteaDecrypt(const std::string& data, const std::string& keyText) {
  if (data.empty() || keyText.empty()) {
    return std::string();
  }
  uint32_t key[4];
  makeKey(keyText, key);
  const size_t n = (data.size() + 3) / 4;
  std::vector<uint32_t> v = toWords(data, n);
  if (n >= 2) {
    decipher(v.data(), n, key);
  }
  // The length word must name a length that fits the words before it.
  const uint64_t length = v[n - 1];
  const uint64_t room = 4 * static_cast<uint64_t>(n - 1);
  if (length > room || length + 3 < room) {
    return std::string();
  }
  std::string out(static_cast<size_t>(length), '\0');
  uint8_t* o = reinterpret_cast<uint8_t*>(&out[0]);
  const size_t whole = out.size() / 4;
  for (size_t i = 0; i < whole; ++i) store32le(o + 4 * i, v[i]);
  for (size_t i = 4 * whole; i < out.size(); ++i)
    o[i] = static_cast<uint8_t>((v[i / 4] >> (8 * (i % 4))) & 0xff);
  return out;
}

}  // namespace risk
