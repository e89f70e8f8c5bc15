// xxteaDecrypt on arbitrary ciphertext and key text: never crashes and never
// yields more than the words before the length word hold; the envelope of any
// data deciphers back under the same key text.
// Input: one byte k (key text length, mod 32), k key bytes, the data.
#include <cstddef>
#include <cstdint>
#include <string>

#include "crypto/stream_ciphers.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  const size_t keyLength = data[0] % 32u;
  if (size - 1 < keyLength) return 0;
  const std::string key(reinterpret_cast<const char*>(data + 1), keyLength);
  const std::string text(reinterpret_cast<const char*>(data + 1 + keyLength), size - 1 - keyLength);
  const std::string plain = risk::xxteaDecrypt(text, key);
  const size_t words = (text.size() + 3) / 4;
  if (!plain.empty() && plain.size() > 4 * (words - 1)) __builtin_trap();
  const std::string cipher = risk::xxteaEncrypt(text, key);
  if (!text.empty() && !key.empty()) {
    if (cipher.size() != 4 * (words + 1)) __builtin_trap();
    if (risk::xxteaDecrypt(cipher, key) != text) __builtin_trap();
  } else if (!cipher.empty()) {
    __builtin_trap();
  }
  return 0;
}
