/*
 * Converts between raw bytes and their hexadecimal or base64 text. The hexadecimal pair sizes a
 * string and delegates to the buffer versions from string_util, while base64 is done here, with a
 * reverse table built at compile time from the same alphabet that the encoder uses. Both decoders
 * report bad input as "", which is also the result for empty input.
 */
#include "crypto/encoding.h"

#include <cstdint>

#include "platform/string_util.h"

namespace risk {
namespace {

constexpr char kBase64Alphabet[] =
    "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

struct Base64Table {
  int8_t value[256];  // six-bit value, or -1 outside the alphabet
};

constexpr Base64Table makeBase64Table() {
  Base64Table t{};
  // Every entry starts as -1 so that the decoder can look up any byte value and detect foreign
  // characters by sign.
  for (int i = 0; i < 256; ++i) t.value[i] = -1;
  for (int i = 0; i < 64; ++i)
    t.value[static_cast<unsigned char>(kBase64Alphabet[i])] = static_cast<int8_t>(i);
  return t;
}

constexpr Base64Table kBase64 = makeBase64Table();

}  // namespace

std::string hexEncode(const std::string& bytes) {
  // One byte more than the digits, because the buffer version also writes a terminating NUL.
  std::string out(bytes.size() * 2 + 1, '\0');
  hexEncode(bytes.data(), bytes.size(), &out[0]);
  out.pop_back();  // the terminating NUL
  return out;
}

std::string hexDecode(const std::string& text) {
  std::string out(text.size() / 2, '\0');
  if (hexDecode(text.data(), text.size(), &out[0], out.size()) < 0) return std::string();
  return out;
}

std::string base64Encode(const std::string& bytes) {
  const size_t n = bytes.size();
  std::string out;
  out.reserve((n + 2) / 3 * 4);
  const unsigned char* p = reinterpret_cast<const unsigned char*>(bytes.data());
  size_t i = 0;
  for (; i + 3 <= n; i += 3) {
    // Three bytes form 24 bits, read as four six-bit indexes: "Man" is 0x4d616e, giving 19, 22, 5,
    // 46 and so "TWFu".
    const uint32_t v = (uint32_t{p[i]} << 16) | (uint32_t{p[i + 1]} << 8) | p[i + 2];
    out += kBase64Alphabet[v >> 18];
    out += kBase64Alphabet[(v >> 12) & 63];
    out += kBase64Alphabet[(v >> 6) & 63];
    out += kBase64Alphabet[v & 63];
  }
  if (n - i == 1) {
    // Eight bits need two characters, the second padded with four zero bits: "M" gives 19, 16 and
    // so "TQ==".
    const uint32_t v = uint32_t{p[i]} << 16;
    out += kBase64Alphabet[v >> 18];
    out += kBase64Alphabet[(v >> 12) & 63];
    out += "==";
  } else if (n - i == 2) {
    // Sixteen bits need three characters, the last padded with two zero bits: "Ma" gives 19, 22, 4
    // and so "TWE=".
    const uint32_t v = (uint32_t{p[i]} << 16) | (uint32_t{p[i + 1]} << 8);
    out += kBase64Alphabet[v >> 18];
    out += kBase64Alphabet[(v >> 12) & 63];
    out += kBase64Alphabet[(v >> 6) & 63];
    out += '=';
  }
  return out;
}

// The result has 3 * floor(n / 4) bytes less one per trailing "="; it starts
// zero-filled and decoding stops at the first "=", so bytes that no character
// reached stay zero. Characters past the computed length are decoded but not
// stored.
std::string base64Decode(const std::string& text) {
  const size_t n = text.size();
  size_t trailing = 0;
  while (trailing < n && text[n - 1 - trailing] == '=') ++trailing;
  const size_t full = 3 * (n / 4);
  // Keeps the unsigned subtraction below from wrapping: "====" has full 3 but trailing 4.
  if (full <= trailing) {
    return std::string();
  }
  std::string out(full - trailing, '\0');
  uint32_t acc = 0;
  int bits = 0;
  size_t pos = 0;
  for (size_t i = 0; i < n; ++i) {
    const unsigned char c = static_cast<unsigned char>(text[i]);
    if (c == '=') {
      break;
    }
    const int v = kBase64.value[c];
    if (v < 0) {
      return std::string();
    }
    // At most 12 bits are pending here, so the mask drops only bits already written out.
    acc = ((acc << 6) | static_cast<uint32_t>(v)) & 0xffffff;
    bits += 6;
    if (bits >= 8) {
      bits -= 8;
      // Matters for unpadded text: "TWFuTQ" has a computed length of 3, so the fourth byte, from
      // "TQ", is dropped.
      if (pos < out.size()) {
        out[pos] = static_cast<char>((acc >> bits) & 0xff);
      }
      ++pos;
    }
  }
  return out;
}

}  // namespace risk
