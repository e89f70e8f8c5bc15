/*
 * Splits data into 16-byte blocks, runs them through the caller's BlockFunction and adds or strips
 * the padding; the cipher and direction are decided entirely by that function.
 */
#include "crypto/ecb_mode.h"

#include <cstring>

namespace risk {

std::string ecbEncryptPkcs7(const std::string& plaintext, const BlockFunction& block) {
  const size_t n = plaintext.size();
  // For n = 20, whole is 16 and rest is 4, so the output has 32 bytes and the last block ends in
  // twelve bytes of value 12.
  const size_t whole = n - n % kCipherBlockSize;
  const size_t rest = n - whole;
  std::string out(whole + kCipherBlockSize, '\0');
  const uint8_t* in = reinterpret_cast<const uint8_t*>(plaintext.data());
  uint8_t* dst = reinterpret_cast<uint8_t*>(&out[0]);
  if (whole != 0) {
    block(in, dst, whole);
  }
  uint8_t last[kCipherBlockSize];
  if (rest != 0) {
    std::memcpy(last, in + whole, rest);
  }
  // With rest 0 this fills a whole block with 16s, so the final byte always carries the padding
  // length.
  std::memset(last + rest, static_cast<int>(kCipherBlockSize - rest), kCipherBlockSize - rest);
  block(last, dst + whole, kCipherBlockSize);
  return out;
}

std::string ecbDecryptPkcs7(const std::string& ciphertext, const BlockFunction& block) {
  const size_t n = ciphertext.size();
  if (n == 0 || n % kCipherBlockSize != 0) {
    return std::string();
  }
  std::string out(n, '\0');
  uint8_t* dst = reinterpret_cast<uint8_t*>(&out[0]);
  block(reinterpret_cast<const uint8_t*>(ciphertext.data()), dst, n);
  const size_t v = dst[n - 1];
  if (v > kCipherBlockSize) {
    return std::string();
  }
  // Cannot wrap: v is at most 16 and n at least 16.
  out.resize(n - v);
  return out;
}

}  // namespace risk
