// hexDecode on arbitrary text: never crashes; a text it accepts encodes back
// to itself in lower case; hexEncode output always decodes back.
#include <cctype>
#include <cstddef>
#include <cstdint>
#include <string>

#include "crypto/encoding.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string input(reinterpret_cast<const char*>(data), size);
  const std::string decoded = risk::hexDecode(input);
  if (!decoded.empty()) {
    std::string lower = input;
    for (char& c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    if (risk::hexEncode(decoded) != lower) __builtin_trap();
  } else if (size % 2 == 0 && size != 0) {
    // Rejected although even: some character must be a non-digit.
    bool allDigits = true;
    for (char c : input) allDigits = allDigits && std::isxdigit(static_cast<unsigned char>(c));
    if (allDigits) __builtin_trap();
  }
  if (risk::hexDecode(risk::hexEncode(input)) != input) __builtin_trap();
  return 0;
}
