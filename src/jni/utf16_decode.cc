#include "jni/utf16_decode.h"

#include <cstdint>

namespace risk {

namespace {

bool isContinuation(uint8_t b) { return (b & 0xC0) == 0x80; }

}  // namespace

std::u16string decodeToUtf16(const char* bytes, size_t size) {
  std::u16string out;
  if (bytes == nullptr) return out;
  const uint8_t* p = reinterpret_cast<const uint8_t*>(bytes);
  out.reserve(size);
  size_t i = 0;
  while (i < size) {
    const uint8_t lead = p[i];
    if (lead == 0) break;
    if (lead < 0x80) {
      out.push_back(static_cast<char16_t>(lead));
      ++i;
      continue;
    }
    // Number of continuation bytes, and the range allowed for the first one
    // (which rules out overlong forms and values above U+10FFFF).
    size_t extra = 0;
    uint8_t low = 0x80, high = 0xBF;
    uint32_t value = 0;
    if (lead == 0xC0) {
      // Only C0 80 (the modified UTF-8 form of U+0000) is accepted.
      extra = 1;
      high = 0x80;
      value = 0;
    } else if (lead >= 0xC2 && lead <= 0xDF) {
      extra = 1;
      value = lead & 0x1F;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
      extra = 2;
      if (lead == 0xE0) low = 0xA0;
      value = lead & 0x0F;
    } else if (lead >= 0xF0 && lead <= 0xF4) {
      extra = 3;
      if (lead == 0xF0) low = 0x90;
      if (lead == 0xF4) high = 0x8F;
      value = lead & 0x07;
    } else {
      // Continuation byte without a lead, C1, F5..FF.
      out.push_back(kReplacementChar);
      ++i;
      continue;
    }
    size_t j = i + 1;
    bool ok = true;
    for (size_t k = 0; k < extra; ++k, ++j) {
      if (j >= size) {
        ok = false;
        break;
      }
      const uint8_t b = p[j];
      const uint8_t lo = k == 0 ? low : 0x80;
      const uint8_t hi = k == 0 ? high : 0xBF;
      if (b < lo || b > hi || !isContinuation(b)) {
        ok = false;
        break;
      }
      value = (value << 6) | (b & 0x3F);
    }
    if (!ok) {
      // The maximal ill-formed subpart [i, j) becomes one replacement; the
      // byte that broke the sequence starts the next round.
      out.push_back(kReplacementChar);
      i = j;
      continue;
    }
    if (value >= 0x10000) {
      value -= 0x10000;
      out.push_back(static_cast<char16_t>(0xD800 + (value >> 10)));
      out.push_back(static_cast<char16_t>(0xDC00 + (value & 0x3FF)));
    } else {
      out.push_back(static_cast<char16_t>(value));
    }
    i = j;
  }
  return out;
}

}  // namespace risk
