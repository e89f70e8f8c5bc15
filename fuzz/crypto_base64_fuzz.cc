// base64Decode on arbitrary text: never crashes, never yields more than
// 3 * floor(n / 4) bytes, and base64Encode output always decodes back.
#include <cstddef>
#include <cstdint>
#include <string>

#include "crypto/encoding.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string input(reinterpret_cast<const char*>(data), size);
  const std::string decoded = risk::base64Decode(input);
  if (decoded.size() > 3 * (size / 4)) __builtin_trap();
  if (risk::base64Decode(risk::base64Encode(input)) != input) __builtin_trap();
  return 0;
}
