/*
 * Connects the AES and SM4 key schedules to the shared ECB loops. Each public function expands the
 * key into a schedule on its own stack, pairs it with a matching adapter in a BlockFunction and
 * passes that to ecbEncryptPkcs7 or ecbDecryptPkcs7, which call back with runs of whole blocks.
 * The BlockFunction holds only a pointer to the schedule, so it must not be kept after the
 * function returns.
 */
#include "crypto/block_cipher.h"

#include "crypto/aes.h"
#include "crypto/ecb_mode.h"
#include "crypto/sm4.h"

namespace risk {
namespace {

// The cast from the untyped context is unchecked: the BlockFunction must pair this adapter with an
// AesKeySchedule expanded for encryption.
void aesEncryptTransform(const void* context, const uint8_t* in, uint8_t* out, size_t length) {
  aesEncryptBlocks(*static_cast<const AesKeySchedule*>(context), in, out, length);
}

void aesDecryptTransform(const void* context, const uint8_t* in, uint8_t* out, size_t length) {
  aesDecryptBlocks(*static_cast<const AesKeySchedule*>(context), in, out, length);
}

// One adapter serves both directions, since SM4 deciphers with the same rounds and reversed round
// keys; the flag given to sm4ExpandKey sets the direction.
void sm4Transform(const void* context, const uint8_t* in, uint8_t* out, size_t length) {
  sm4Blocks(*static_cast<const Sm4KeySchedule*>(context), in, out, length);
}

}  // namespace

std::string AES_ECB_Encrypt_pkcs7padding(const uint8_t* key, size_t keyLength,
                                         const std::string& plaintext) {
  AesKeySchedule schedule;
  // Padding makes a successful result at least 16 bytes long, so "" can only mean a refused key.
  if (!aesExpandKey(key, keyLength, false, AesEngine::kAuto, &schedule)) {
    return std::string();
  }
  return ecbEncryptPkcs7(plaintext, BlockFunction{aesEncryptTransform, &schedule});
}

std::string AES_ECB_Decrypt_pkcs7unpadding(const uint8_t* key, size_t keyLength,
                                           const std::string& ciphertext) {
  AesKeySchedule schedule;
  if (!aesExpandKey(key, keyLength, true, AesEngine::kAuto, &schedule)) {
    return std::string();
  }
  return ecbDecryptPkcs7(ciphertext, BlockFunction{aesDecryptTransform, &schedule});
}

std::string SM4_ECB_Encrypt_pkcs7padding(const uint8_t* key, size_t /*keyLength*/,
                                         const std::string& plaintext) {
  Sm4KeySchedule schedule;
  sm4ExpandKey(key, false, &schedule);
  return ecbEncryptPkcs7(plaintext, BlockFunction{sm4Transform, &schedule});
}

std::string SM4_ECB_Decrypt_pkcs7unpadding(const uint8_t* key, size_t /*keyLength*/,
                                           const std::string& ciphertext) {
  Sm4KeySchedule schedule;
  sm4ExpandKey(key, true, &schedule);
  return ecbDecryptPkcs7(ciphertext, BlockFunction{sm4Transform, &schedule});
}

}  // namespace risk
