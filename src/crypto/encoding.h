// Hexadecimal and base64 (RFC 4648 standard alphabet) coding.
#ifndef RISK_CRYPTO_ENCODING_H_
#define RISK_CRYPTO_ENCODING_H_

#include <string>

namespace risk {

std::string hexEncode(const std::string& bytes);
// "" on a non-hexadecimal character or an odd length.
std::string hexDecode(const std::string& text);
std::string base64Encode(const std::string& bytes);
// "" on any character outside the alphabet; decoding stops at the first "=".
std::string base64Decode(const std::string& text);

}  // namespace risk

#endif  // RISK_CRYPTO_ENCODING_H_
