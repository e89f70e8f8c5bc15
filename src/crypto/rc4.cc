// RC4 with the whole key text as key, no keystream bytes dropped.
#include <cstdint>
#include <string>

#include "crypto/stream_ciphers.h"

namespace risk {

std::string rc4Transform(const std::string& keyText, const std::string& data) {
  std::string out(data.size(), '\0');
  if (!rc4TransformTo(keyText, data.data(), data.size(), &out[0])) return std::string();
  return out;
}

bool rc4TransformTo(const std::string& keyText, const char* data, size_t size, char* out) {
  if (keyText.empty() || size == 0) {
    return false;
  }
  // The state as words: byte-wide table entries cost partial-register
  // merges on x86.
  uint32_t s[256];
  for (uint32_t i = 0; i < 256; ++i) s[i] = i;
  const size_t keyLength = keyText.size();
  uint32_t j = 0;
  for (size_t i = 0; i < 256; ++i) {
    j = (j + s[i] + static_cast<uint8_t>(keyText[i % keyLength])) & 0xff;
    const uint32_t t = s[i];
    s[i] = s[j];
    s[j] = t;
  }
  const uint8_t* in = reinterpret_cast<const uint8_t*>(data);
  uint8_t* o = reinterpret_cast<uint8_t*>(out);
  const size_t n = size;
  // The entry of the next x is loaded before this step's swap, so that the
  // chain from one y to the next does not wait on the swap's stores; when
  // the swap moved tx to the next x (y was the next x), tx is its entry.
  uint32_t x = 1;
  uint32_t y = 0;
  uint32_t tx = s[1];
#pragma GCC unroll 4
  for (size_t k = 0; k < n; ++k) {
    y = (y + tx) & 0xff;
    const uint32_t ty = s[y];
    const uint32_t nextX = (x + 1) & 0xff;
    const uint32_t ahead = s[nextX];
    s[x] = ty;
    s[y] = tx;
    o[k] = static_cast<uint8_t>(in[k] ^ s[(tx + ty) & 0xff]);
    tx = nextX == y ? tx : ahead;
    x = nextX;
  }
  return true;
}

}  // namespace risk
