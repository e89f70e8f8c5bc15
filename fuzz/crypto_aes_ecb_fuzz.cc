// AES_ECB_Decrypt_pkcs7unpadding on arbitrary ciphertext: never crashes, never
// grows the data, and rejects key lengths other than 16, 24 and 32; both AES
// engines agree; any plaintext round-trips.
// Input: one byte selecting the key length, 32 key bytes (zero-padded), data.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>

#include "crypto/aes.h"
#include "crypto/block_cipher.h"

// Splits one input into a key length, a key and a text, then uses the text both as ciphertext to
// decrypt and as plaintext to encrypt and decrypt back. With the invalid key length, the run ends
// once both calls have returned empty strings. A failed check traps, which the fuzzer reports as a
// crash.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  static const size_t kKeyLengths[] = {16, 24, 32, 20};
  const size_t keyLength = kKeyLengths[data[0] % 4];
  uint8_t key[32] = {};
  // All 32 key bytes are consumed even for a shorter key; a 6-byte input gives 5 key bytes, 27
  // zeros and an empty text.
  const size_t keyBytes = size - 1 < sizeof key ? size - 1 : sizeof key;
  if (keyBytes != 0) std::memcpy(key, data + 1, keyBytes);
  const std::string text(reinterpret_cast<const char*>(data + 1 + keyBytes), size - 1 - keyBytes);
  const bool validKey = keyLength != 20;

  const std::string plain = risk::AES_ECB_Decrypt_pkcs7unpadding(key, keyLength, text);
  if (plain.size() > text.size()) __builtin_trap();
  if (!validKey && !plain.empty()) __builtin_trap();

  const std::string cipher = risk::AES_ECB_Encrypt_pkcs7padding(key, keyLength, text);
  if (!validKey) {
    if (!cipher.empty()) __builtin_trap();
    return 0;
  }
  // Padding adds 1 to 16 bytes, so 15 bytes become 16 and 16 become 32.
  if (cipher.size() != (text.size() + 16) / 16 * 16) __builtin_trap();
  if (risk::AES_ECB_Decrypt_pkcs7unpadding(key, keyLength, cipher) != text) __builtin_trap();

  if (risk::aesHardwareAvailable() && text.size() >= 16) {
    // Raw blocks carry no padding check, so engines are compared even on text rejected above; 37
    // bytes give 32.
    const size_t length = text.size() / 16 * 16;
    std::string a(length, '\0'), b(length, '\0');
    risk::AesKeySchedule portable, hardware;
    risk::aesExpandKey(key, keyLength, true, risk::AesEngine::kPortable, &portable);
    risk::aesExpandKey(key, keyLength, true, risk::AesEngine::kHardware, &hardware);
    const uint8_t* in = reinterpret_cast<const uint8_t*>(text.data());
    risk::aesDecryptBlocks(portable, in, reinterpret_cast<uint8_t*>(&a[0]), length);
    risk::aesDecryptBlocks(hardware, in, reinterpret_cast<uint8_t*>(&b[0]), length);
    if (a != b) __builtin_trap();
  }
  return 0;
}
