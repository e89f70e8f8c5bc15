// MD5, SHA-1 and SM3, raw and as lowercase hexadecimal.
#ifndef RISK_CRYPTO_DIGEST_H_
#define RISK_CRYPTO_DIGEST_H_

#include <cstddef>
#include <string>

namespace risk {

std::string md5Raw(const std::string& data);   // 16 bytes
std::string md5Hex(const std::string& data);   // 32 characters
// The same over size bytes at data.
std::string md5Raw(const char* data, size_t size);
std::string md5Hex(const char* data, size_t size);
std::string sha1Raw(const std::string& data);  // 20 bytes
std::string sha1Hex(const std::string& data);  // 40 characters
std::string sm3Raw(const std::string& data);   // 32 bytes
std::string sm3Hex(const std::string& data);   // 64 characters

}  // namespace risk

#endif  // RISK_CRYPTO_DIGEST_H_
