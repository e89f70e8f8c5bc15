// AES and SM4 in ECB mode with PKCS#7 padding.
#ifndef RISK_CRYPTO_BLOCK_CIPHER_H_
#define RISK_CRYPTO_BLOCK_CIPHER_H_

#include <cstddef>
#include <cstdint>
#include <string>

namespace risk {

// Key lengths 16, 24 or 32; any other gives "".
std::string AES_ECB_Encrypt_pkcs7padding(const uint8_t* key, size_t keyLength,
                                         const std::string& plaintext);
std::string AES_ECB_Decrypt_pkcs7unpadding(const uint8_t* key, size_t keyLength,
                                           const std::string& ciphertext);
// 16 key bytes are read; keyLength is not examined.
std::string SM4_ECB_Encrypt_pkcs7padding(const uint8_t* key, size_t keyLength,
                                         const std::string& plaintext);
std::string SM4_ECB_Decrypt_pkcs7unpadding(const uint8_t* key, size_t keyLength,
                                           const std::string& ciphertext);

}  // namespace risk

#endif  // RISK_CRYPTO_BLOCK_CIPHER_H_
