// Hexadecimal and base64 coding.
#include "crypto/encoding.h"

#include <gtest/gtest.h>

#include <string>

namespace risk {
namespace {

// Checks the hexadecimal and base64 coders with fixed vectors, round trips over all 256 byte
// values and malformed text, where a failed decode shows as an empty string. Empty input decodes
// to an empty string too, so the result alone does not tell the two apart. The shared input holds
// byte i at position i, so the expected text at an offset can be worked out by hand.
std::string allBytes() {
  std::string s(256, '\0');
  for (int i = 0; i < 256; ++i) s[i] = static_cast<char>(i);
  return s;
}

TEST(Hex, EncodesLowercaseHighNibbleFirst) {
  EXPECT_EQ(hexEncode(""), "");
  EXPECT_EQ(hexEncode(std::string("\x00\x0a\xab\xff", 4)), "000aabff");
  const std::string all = hexEncode(allBytes());
  EXPECT_EQ(all.substr(0, 8), "00010203");
  // Two digits per byte put byte 252 (fc) at offset 504.
  EXPECT_EQ(all.substr(504), "fcfdfeff");
}

TEST(Hex, DecodesEitherCase) {
  EXPECT_EQ(hexDecode("0A0b"), std::string("\x0a\x0b", 2));
  EXPECT_EQ(hexDecode("00FFfe"), std::string("\x00\xff\xfe", 3));
  EXPECT_EQ(hexDecode(hexEncode(allBytes())), allBytes());
  EXPECT_EQ(hexDecode(""), "");
}

TEST(Hex, RejectsNonDigitsAndOddLength) {
  // The last entry is split so that the escape \0 does not absorb the digit after it, and its
  // explicit length 4 keeps the zero byte inside the string.
  for (const std::string& text :
       {std::string("0g"), std::string("g0"), std::string("abc"), std::string("0"),
        std::string("0a "), std::string(" 0a0"), std::string("0x0a"),
        std::string("0a\0"
                    "0",
                    4)}) {
    SCOPED_TRACE(text);
    EXPECT_EQ(hexDecode(text), "");
  }
}

TEST(Base64, Rfc4648Vectors) {
  const struct {
    const char* plain;
    const char* encoded;
  } cases[] = {{"", ""},
               {"f", "Zg=="},
               {"fo", "Zm8="},
               {"foo", "Zm9v"},
               {"foob", "Zm9vYg=="},
               {"fooba", "Zm9vYmE="},
               {"foobar", "Zm9vYmFy"}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.plain);
    EXPECT_EQ(base64Encode(c.plain), c.encoded);
    EXPECT_EQ(base64Decode(c.encoded), c.plain);
  }
}

TEST(Base64, RoundTripsEveryByteValue) {
  const std::string all = allBytes();
  const std::string encoded = base64Encode(all);
  // 256 bytes make 86 groups of three, the last one short, and 86 * 4 = 344.
  EXPECT_EQ(encoded.size(), 344u);
  EXPECT_NE(encoded.find('+'), std::string::npos);
  EXPECT_NE(encoded.find('/'), std::string::npos);
  EXPECT_EQ(base64Decode(encoded), all);
  for (size_t n = 0; n <= 10; ++n)
    EXPECT_EQ(base64Decode(base64Encode(all.substr(100, n))), all.substr(100, n));
}

TEST(Base64, CharactersOutsideTheAlphabetFail) {
  // Each text begins with the valid group "Zm9v" yet yields nothing, so one bad character discards
  // what came before it too.
  for (const char* text :
       {"Zm9v Yg==", "Zm9v-A==", "Zm9v_w==", "Zm9v\nYmFy", "Zm9vYmF.", "Zm9v\r\n"}) {
    SCOPED_TRACE(text);
    EXPECT_EQ(base64Decode(text), "");
  }
}

TEST(Base64, LengthComesFromTextLengthAndTrailingPadding) {
  // The expected lengths are three per whole group of four characters, less the trailing "="
  // signs: "Zm9v=A==" gives 6 - 2 = 4, and "====" gives 3 - 4, below zero, hence empty.
  const struct {
    const char* text;
    std::string decoded;
  } cases[] = {
      // "=" in the middle ends decoding; the bytes it did not reach stay zero.
      {"Zg==Zm9v", std::string("f\0\0\0\0\0", 6)},
      {"Zm9v=A==", std::string("foo\0", 4)},
      // Characters after the first "=" are not examined.
      {"Zm9vYg=-", std::string("foob\0\0", 6)},
      // A final group of fewer than four characters adds nothing.
      {"Zm9vYg", "foo"},
      {"Zm9vYmFy====", "fooba"},
      // Lengths of zero or less.
      {"Zg", ""},
      {"Zg=", ""},
      {"====", ""},
      {"=", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(base64Decode(c.text), c.decoded);
  }
}

}  // namespace
}  // namespace risk
