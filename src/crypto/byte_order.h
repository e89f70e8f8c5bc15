// Word loads, stores and rotations shared by the block ciphers and digests of
// this folder. Internal to crypto. memcpy-based so that unaligned input is
// fine; compilers turn them into single loads (plus a byte swap).
#ifndef RISK_CRYPTO_BYTE_ORDER_H_
#define RISK_CRYPTO_BYTE_ORDER_H_

#include <cstdint>
#include <cstring>

namespace risk {
namespace crypto_internal {

inline uint32_t load32le(const uint8_t* p) {
  uint32_t v;
  std::memcpy(&v, p, 4);
#if __BYTE_ORDER__ == __ORDER_BIG_ENDIAN__
  v = __builtin_bswap32(v);
#endif
  return v;
}

inline uint32_t load32be(const uint8_t* p) {
  uint32_t v;
  std::memcpy(&v, p, 4);
#if __BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__
  v = __builtin_bswap32(v);
#endif
  return v;
}

inline void store32le(uint8_t* p, uint32_t v) {
#if __BYTE_ORDER__ == __ORDER_BIG_ENDIAN__
  v = __builtin_bswap32(v);
#endif
  std::memcpy(p, &v, 4);
}

inline void store32be(uint8_t* p, uint32_t v) {
#if __BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__
  v = __builtin_bswap32(v);
#endif
  std::memcpy(p, &v, 4);
}

inline void store64le(uint8_t* p, uint64_t v) {
  store32le(p, static_cast<uint32_t>(v));
  store32le(p + 4, static_cast<uint32_t>(v >> 32));
}

inline void store64be(uint8_t* p, uint64_t v) {
  store32be(p, static_cast<uint32_t>(v >> 32));
  store32be(p + 4, static_cast<uint32_t>(v));
}

constexpr uint32_t rotl32(uint32_t v, unsigned n) {
  return (v << (n & 31)) | (v >> ((32 - n) & 31));
}

constexpr uint32_t rotr32(uint32_t v, unsigned n) {
  return (v >> (n & 31)) | (v << ((32 - n) & 31));
}

}  // namespace crypto_internal
}  // namespace risk

#endif  // RISK_CRYPTO_BYTE_ORDER_H_
