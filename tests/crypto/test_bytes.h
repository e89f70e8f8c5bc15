// Helpers shared by the crypto tests: hexadecimal literals to byte strings
// and a deterministic byte pattern.
#ifndef RISK_TESTS_CRYPTO_TEST_BYTES_H_
#define RISK_TESTS_CRYPTO_TEST_BYTES_H_

#include <cstdint>
#include <string>

#include "crypto/encoding.h"

namespace risk {
namespace crypto_test {

// Bytes of a hexadecimal literal (the literals in these tests are valid).
inline std::string bytes(const std::string& hex) { return hexDecode(hex); }

inline const uint8_t* u8(const std::string& s) {
  return reinterpret_cast<const uint8_t*>(s.data());
}

// Byte i is (7i + 3) mod 256: every value occurs, zero bytes included.
inline std::string pattern(size_t n) {
  std::string s(n, '\0');
  for (size_t i = 0; i < n; ++i) s[i] = static_cast<char>((i * 7 + 3) & 0xff);
  return s;
}

}  // namespace crypto_test
}  // namespace risk

#endif  // RISK_TESTS_CRYPTO_TEST_BYTES_H_
