/*
 * Runs byte strings through decodeToUtf16 and compares the result with the UTF-16 units it has to
 * produce. Most inputs sit in a table that feeds one parameterized test, where a row's label
 * serves both as its failure message and, cleaned up, as its test name. Separate tests cover a
 * null pointer, a size that cuts the text short, and a computed input holding all 65536 units.
 * Malformed bytes never make a case fail outright: the expected result has replacement characters
 * in their place and decoding goes on behind them.
 */
#include "jni/utf16_decode.h"

#include <gtest/gtest.h>

#include <cctype>
#include <ostream>
#include <string>
#include <vector>

namespace risk {
namespace {

struct DecodeCase {
  const char* what;
  std::string bytes;
  std::u16string expected;
};

// GoogleTest picks this up by argument-dependent lookup and prints the label instead of a raw dump
// of the struct.
void PrintTo(const DecodeCase& c, std::ostream* os) { *os << c.what; }

// Builds the string byte by byte so that it can hold zeros; a plain literal converted to
// std::string would end at the first one.
std::string b(std::initializer_list<int> values) {
  std::string out;
  for (int v : values) out.push_back(static_cast<char>(v));
  return out;
}

constexpr char16_t R = kReplacementChar;

class Utf16DecodeTest : public ::testing::TestWithParam<DecodeCase> {};

TEST_P(Utf16DecodeTest, Decodes) {
  const DecodeCase& c = GetParam();
  EXPECT_EQ(c.expected, decodeToUtf16(c.bytes.data(), c.bytes.size())) << c.what;
}

// A sequence cut short costs one replacement for all its bytes (E2 82 gives one R), while bytes
// that can't belong together cost one each (E0 80 AF gives three). Surrogates encoded as three
// bytes pass through as units: ED A0 BD is D83D and ED B8 80 is DE00, together U+1F600.
const DecodeCase kCases[] = {
    {"empty", "", u""},
    {"ascii", "Risk 1.0", u"Risk 1.0"},
    {"stops at the first NUL", b({'a', 0, 'b'}), u"a"},
    {"NUL first", b({0, 'b'}), u""},
    {"two-byte", b({0xC3, 0xA9}), u"\u00e9"},
    {"three-byte", b({0xE4, 0xB8, 0xAD}), u"\u4e2d"},
    {"U+0080 and U+07FF", b({0xC2, 0x80, 0xDF, 0xBF}), u"\u0080\u07ff"},
    {"U+0800", b({0xE0, 0xA0, 0x80}), u"\u0800"},
    {"U+FFFF", b({0xEF, 0xBF, 0xBF}), u"\uffff"},
    {"modified U+0000", b({0xC0, 0x80}), std::u16string(1, u'\0')},
    {"modified U+0000 inside", b({'a', 0xC0, 0x80, 'b'}), std::u16string(u"a\0b", 3)},
    {"four-byte UTF-8", b({0xF0, 0x9F, 0x98, 0x80}), u"\U0001F600"},
    {"four-byte U+10000", b({0xF0, 0x90, 0x80, 0x80}), u"\U00010000"},
    {"four-byte U+10FFFF", b({0xF4, 0x8F, 0xBF, 0xBF}), u"\U0010FFFF"},
    {"CESU-8 pair", b({0xED, 0xA0, 0xBD, 0xED, 0xB8, 0x80}), u"\U0001F600"},
    {"lone high surrogate", b({0xED, 0xA0, 0x80, 'x'}), std::u16string({0xD800, u'x'})},
    {"lone low surrogate", b({0xED, 0xB0, 0x80}), std::u16string({0xDC00})},
    {"stray FF", b({'a', 0xFF, 'b'}), std::u16string({u'a', R, u'b'})},
    {"FE and F5", b({0xFE, 0xF5}), std::u16string({R, R})},
    {"lone continuation", b({0x80, 'a', 0xBF}), std::u16string({R, u'a', R})},
    {"C1 lead", b({0xC1, 0xBF}), std::u16string({R, R})},
    {"overlong C0 other than 80", b({0xC0, 0xAF}), std::u16string({R, R})},
    {"overlong three-byte", b({0xE0, 0x80, 0xAF}), std::u16string({R, R, R})},
    {"overlong four-byte", b({0xF0, 0x8F, 0xBF, 0xBF}), std::u16string({R, R, R, R})},
    {"above U+10FFFF", b({0xF4, 0x90, 0x80, 0x80}), std::u16string({R, R, R, R})},
    {"truncated two-byte at end", b({'a', 0xC3}), std::u16string({u'a', R})},
    {"truncated three-byte at end", b({0xE2, 0x82}), std::u16string({R})},
    {"truncated four-byte at end", b({0xF0, 0x9F, 0x98}), std::u16string({R})},
    {"truncated three-byte before ASCII", b({0xE2, 0x82, 'A'}), std::u16string({R, u'A'})},
    {"truncated by NUL", b({0xE2, 0x82, 0, 'A'}), std::u16string({R})},
    {"lead after lead", b({0xC3, 0xC3, 0xA9}), std::u16string({R, 0x00E9})},
};

std::string caseName(const ::testing::TestParamInfo<DecodeCase>& info) {
  std::string name;
  for (const char* p = info.param.what; *p != 0; ++p) {
    // GoogleTest accepts only letters, digits and underscores here, so "U+0800" becomes "U_0800".
    // Labels must stay distinct after this replacement, because test names have to be unique.
    name.push_back(std::isalnum(static_cast<unsigned char>(*p)) ? *p : '_');
  }
  return name;
}

INSTANTIATE_TEST_SUITE_P(Table, Utf16DecodeTest, ::testing::ValuesIn(kCases), caseName);

TEST(Utf16Decode, NullGivesEmpty) { EXPECT_TRUE(decodeToUtf16(nullptr, 5).empty()); }

TEST(Utf16Decode, SizeBoundsTheInput) {
  const char text[] = "abcdef";
  EXPECT_EQ(u"abc", decodeToUtf16(text, 3));
  // A sequence cut by the size counts as truncated.
  const std::string e9 = b({0xC3, 0xA9});
  EXPECT_EQ(std::u16string({R}), decodeToUtf16(e9.data(), 1));
}

// Every UTF-16 unit, encoded the way the JVM encodes strings (modified
// UTF-8: one to three bytes per unit, U+0000 as C0 80), decodes back to
// itself, so texts that came from Java return unchanged.
TEST(Utf16Decode, EveryUnitOfModifiedUtf8RoundTrips) {
  std::string bytes;
  std::u16string units;
  // The counter is wider than 16 bits because a 16-bit one would wrap from 0xFFFF to 0 and the
  // loop would never end.
  for (uint32_t u = 0; u <= 0xFFFF; ++u) {
    units.push_back(static_cast<char16_t>(u));
    // Zero is kept out of this branch and becomes C0 80 in the next one; a raw zero byte would end
    // the decoding.
    if (u != 0 && u < 0x80) {
      bytes.push_back(static_cast<char>(u));
    } else if (u < 0x800) {
      bytes.push_back(static_cast<char>(0xC0 | (u >> 6)));
      bytes.push_back(static_cast<char>(0x80 | (u & 0x3F)));
    } else {
      // For example 0x4E2D becomes E4 B8 AD. Surrogates take this path too, one unit at a time.
      bytes.push_back(static_cast<char>(0xE0 | (u >> 12)));
      bytes.push_back(static_cast<char>(0x80 | ((u >> 6) & 0x3F)));
      bytes.push_back(static_cast<char>(0x80 | (u & 0x3F)));
    }
  }
  EXPECT_EQ(units, decodeToUtf16(bytes.data(), bytes.size()));
}

}  // namespace
}  // namespace risk
