// RC4 with the whole key text as key, no keystream bytes dropped.
#include <cstdint>
#include <string>

#include "crypto/stream_ciphers.h"

namespace risk {

// The keystream is combined by exclusive or, so the same call with the same key both enciphers and
// deciphers.
std::string rc4Transform(const std::string& keyText, const std::string& data) {
  if (keyText.empty() || data.empty()) {
    return std::string();
  }
  uint8_t s[256];
  for (int i = 0; i < 256; ++i) s[i] = static_cast<uint8_t>(i);
  const size_t keyLength = keyText.size();
  uint8_t j = 0;
  // Key setup: the key text repeats over the 256 steps, so bytes past the 256th have no effect.
  // The uint8_t casts supply the arithmetic modulo 256 and keep indexes inside s.
  for (int i = 0; i < 256; ++i) {
    j = static_cast<uint8_t>(j + s[i] +
                             static_cast<uint8_t>(keyText[static_cast<size_t>(i) % keyLength]));
    const uint8_t t = s[i];
    s[i] = s[j];
    s[j] = t;
  }
  std::string out(data.size(), '\0');
  uint8_t x = 0;
  uint8_t y = 0;
  for (size_t k = 0; k < data.size(); ++k) {
    x = static_cast<uint8_t>(x + 1);
    y = static_cast<uint8_t>(y + s[x]);
    const uint8_t t = s[x];
    s[x] = s[y];
    s[y] = t;
    // Must follow the swap: the keystream byte is picked using the exchanged s[x] and s[y].
    out[k] =
        static_cast<char>(static_cast<uint8_t>(data[k]) ^ s[static_cast<uint8_t>(s[x] + s[y])]);
  }
  return out;
}

}  // namespace risk
