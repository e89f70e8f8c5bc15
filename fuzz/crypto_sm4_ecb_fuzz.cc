// SM4_ECB_Decrypt_pkcs7unpadding on arbitrary ciphertext: never crashes and
// never grows the data; any plaintext round-trips.
// Input: 16 key bytes (zero-padded), then the data.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>

#include "crypto/block_cipher.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  uint8_t key[16] = {};
  const size_t keyBytes = size < sizeof key ? size : sizeof key;
  if (keyBytes != 0) std::memcpy(key, data, keyBytes);
  const std::string text(reinterpret_cast<const char*>(data + keyBytes), size - keyBytes);

  const std::string plain = risk::SM4_ECB_Decrypt_pkcs7unpadding(key, sizeof key, text);
  if (plain.size() > text.size()) __builtin_trap();
  if (!plain.empty() && (text.size() % 16 != 0 || text.size() - plain.size() > 16))
    __builtin_trap();

  const std::string cipher = risk::SM4_ECB_Encrypt_pkcs7padding(key, sizeof key, text);
  if (cipher.size() != (text.size() + 16) / 16 * 16) __builtin_trap();
  if (risk::SM4_ECB_Decrypt_pkcs7unpadding(key, sizeof key, cipher) != text) __builtin_trap();
  return 0;
}
