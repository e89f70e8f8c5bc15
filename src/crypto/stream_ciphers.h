// The XXTEA envelope and RC4.
#ifndef RISK_CRYPTO_STREAM_CIPHERS_H_
#define RISK_CRYPTO_STREAM_CIPHERS_H_

#include <cstddef>
#include <string>

namespace risk {

// Envelope: ceil(L/4)+1 little-endian words, the last holding L. "" when data
// or key text is empty (decrypt also when the length word is out of range).
std::string xxteaEncrypt(const std::string& data, const std::string& keyText);
std::string xxteaDecrypt(const std::string& data, const std::string& keyText);
// RC4 over all bytes of keyText XORed with data; "" when either is empty.
std::string rc4Transform(const std::string& keyText, const std::string& data);

// The same into a caller's buffer, for a caller that places the result
// inside a larger text. xxteaEncryptedSize: the ciphertext size of size
// plaintext bytes (0 for 0). xxteaEncryptTo writes that many bytes to out
// (which may be data, with room for them); rc4TransformTo writes size bytes
// to out (which may be data). False, with nothing written, where the string
// forms return "".
size_t xxteaEncryptedSize(size_t size);
bool xxteaEncryptTo(const char* data, size_t size, const std::string& keyText, char* out);
bool rc4TransformTo(const std::string& keyText, const char* data, size_t size, char* out);

}  // namespace risk

#endif  // RISK_CRYPTO_STREAM_CIPHERS_H_
