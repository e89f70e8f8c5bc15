// The XXTEA envelope and RC4.
#ifndef RISK_CRYPTO_STREAM_CIPHERS_H_
#define RISK_CRYPTO_STREAM_CIPHERS_H_

#include <string>

namespace risk {

// Envelope: ceil(L/4)+1 little-endian words, the last holding L. "" when data
// or key text is empty (decrypt also when the length word is out of range).
std::string xxteaEncrypt(const std::string& data, const std::string& keyText);
std::string xxteaDecrypt(const std::string& data, const std::string& keyText);
// RC4 over all bytes of keyText XORed with data; "" when either is empty.
std::string rc4Transform(const std::string& keyText, const std::string& data);

}  // namespace risk

#endif  // RISK_CRYPTO_STREAM_CIPHERS_H_
