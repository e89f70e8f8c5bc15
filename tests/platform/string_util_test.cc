/*
 * Pins down what the C-style string helpers give for ordinary, empty, null and overlong input, and
 * who owns the memory they return. The list tests take a StringList from creation through appends
 * and lookups to its destruction. Elsewhere a heap result goes straight into take(), which turns
 * it into a std::string and frees it, and a split list goes through itemsOf(), so that one
 * comparison covers count, order and text. The tests share no state, so they can run in any order.
 */
#include "platform/string_util.h"

#include <strings.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace risk {
namespace {

using Items = std::vector<std::string>;

// Copies the texts out of the list, so the result stays valid after stringListDestroy().
Items itemsOf(const StringList* list) {
  Items items;
  for (size_t i = 0; i < stringListCount(list); ++i) items.emplace_back(stringListItem(list, i));
  return items;
}

// Frees a heap result and hands back its text ("<null>" for null).
std::string take(char* text) {
  // The copy has to come before the free, after which the text can no longer be read.
  // free(nullptr) does nothing, so null needs no branch of its own.
  std::string copy = text != nullptr ? text : "<null>";
  std::free(text);
  return copy;
}

TEST(StringListTest, GrowsAndOwnsItsItems) {
  StringList* list = stringListCreate();
  ASSERT_NE(list, nullptr);
  EXPECT_TRUE(stringListIsEmpty(list));
  EXPECT_TRUE(stringListIsEmpty(nullptr));
  char item[16];
  // The longest text, "item99", takes 7 bytes with its terminator and so fits the 16-byte buffer
  // reused for each append.
  for (int i = 0; i < 100; ++i) {
    std::snprintf(item, sizeof item, "item%d", i);
    ASSERT_TRUE(stringListAppend(list, item));
  }
  std::strcpy(item, "changed");  // the list holds copies
  EXPECT_EQ(stringListCount(list), 100u);
  EXPECT_GE(list->capacity, 100u);
  EXPECT_STREQ(stringListItem(list, 0), "item0");
  EXPECT_STREQ(stringListItem(list, 99), "item99");
  // Index 100 is one past the last item and must give null.
  EXPECT_EQ(stringListItem(list, 100), nullptr);
  EXPECT_TRUE(stringListContains(list, "item42"));
  EXPECT_FALSE(stringListContains(list, "ITEM42"));
  EXPECT_FALSE(stringListAppend(list, nullptr));
  EXPECT_FALSE(stringListIsEmpty(list));
  stringListDestroy(list);
  stringListDestroy(nullptr);
}

TEST(StringListTest, UsesTheFunctionsChosenAtCreation) {
  // A lambda can use a static without capturing it, and a lambda without captures converts to a
  // plain function pointer. The reset below matters when the test is repeated in one process, as
  // the static keeps its count.
  static int released;
  released = 0;
  StringList* list = stringListCreateWith(
      [](const char* a, const char* b) { return strcasecmp(a, b); }, &toLowerCopy,
      [](char* item) {
        ++released;
        std::free(item);
      });
  ASSERT_NE(list, nullptr);
  stringListAppend(list, "Alpha");
  stringListAppend(list, "BetaGamma");
  // The copy function given above lowers the case as the item is stored, so "Alpha" reads back as
  // "alpha".
  EXPECT_STREQ(stringListItem(list, 0), "alpha");
  EXPECT_TRUE(stringListContains(list, "BETAgamma"));
  stringListDestroy(list);
  EXPECT_EQ(released, 2);
}

TEST(StringUtilTest, SplitString) {
  struct Case {
    const char* text;
    char separator;
    Items expected;
  };
  // N separators give N + 1 items, empty ones included: "," gives two empty items and "" gives
  // one.
  const Case cases[] = {
      {"a,b,c", ',', {"a", "b", "c"}},
      {"a,,b", ',', {"a", "", "b"}},
      {",a,", ',', {"", "a", ""}},
      {",", ',', {"", ""}},
      {"", ',', {""}},
      {"no separator", ',', {"no separator"}},
      {"/system/bin:/system/xbin", ':', {"/system/bin", "/system/xbin"}},
  };
  for (const Case& c : cases) {
    StringList* list = splitString(c.text, c.separator);
    ASSERT_NE(list, nullptr) << c.text;
    EXPECT_EQ(itemsOf(list), c.expected) << c.text;
    EXPECT_EQ(stringListCount(list), countChar(c.text, c.separator) + 1) << c.text;
    stringListDestroy(list);
  }
  EXPECT_EQ(splitString(nullptr, ','), nullptr);
}

TEST(StringUtilTest, CopyTokenWalksATextWithCutTokens) {
  const char* text = "alpha,be,,gammadelta";
  char token[6];
  Items tokens;
  const char* p = text;
  const char* end = text + std::strlen(text);
  std::vector<size_t> steps;
  while (p < end) {
    // The step covers the whole token and its separator even when the copy is cut. "gammadelta" is
    // stored as "gamma", five characters and the terminator, but the step is 10; a step of 5 would
    // make "delta" a token of its own.
    size_t step = copyToken(token, sizeof token, p, ',');
    steps.push_back(step);
    tokens.emplace_back(token);
    p += step;
  }
  EXPECT_EQ(tokens, Items({"alpha", "be", "", "gamma"}));
  EXPECT_EQ(steps, std::vector<size_t>({6, 3, 1, 10}));
  EXPECT_EQ(copyToken(token, 1, "abc", ','), 3u);
  EXPECT_STREQ(token, "");
  EXPECT_EQ(copyToken(token, sizeof token, "", ','), 0u);
}

TEST(StringUtilTest, JoinTrimLowerFind) {
  // Null counts as an empty string as long as the other side is present; two nulls give null.
  EXPECT_EQ(take(joinStrings("ab", "cd")), "abcd");
  EXPECT_EQ(take(joinStrings(nullptr, "cd")), "cd");
  EXPECT_EQ(take(joinStrings("ab", nullptr)), "ab");
  EXPECT_EQ(take(joinStrings(nullptr, nullptr)), "<null>");

  EXPECT_EQ(take(trimCopy(" \t value with  space \r\n")), "value with  space");
  EXPECT_EQ(take(trimCopy("   ")), "");
  EXPECT_EQ(take(trimCopy(nullptr)), "<null>");
  char buffer[] = "  padded\t ";
  char* trimmed = trimInPlace(buffer);
  EXPECT_STREQ(trimmed, "padded");
  // The result points into the buffer, two blanks in, while the tail is cut by a terminator at
  // index 8. The leading blanks stay, so the buffer itself reads "  padded".
  EXPECT_EQ(trimmed, buffer + 2);
  EXPECT_STREQ(buffer, "  padded");

  // The last two bytes are a capital A with diaeresis in UTF-8; bytes outside ASCII must come
  // through unchanged.
  EXPECT_EQ(take(toLowerCopy("MiXeD 123 \xC3\x84")), "mixed 123 \xC3\x84");
  char mixed[] = "ABC-xyz";
  EXPECT_EQ(toLowerInPlace(mixed), mixed);
  EXPECT_STREQ(mixed, "abc-xyz");

  const char* haystack = "/data/app/com.example-1/base.apk";
  EXPECT_EQ(findSubstring(haystack, "com.example"), haystack + 10);
  EXPECT_EQ(findSubstring(haystack, ""), haystack);
  EXPECT_EQ(findSubstring(haystack, "absent"), nullptr);
  EXPECT_EQ(findSubstring(nullptr, "a"), nullptr);
}

TEST(StringUtilTest, IsAlnumRange) {
  const char* text = "ab12-_Z9";
  // The end is exclusive: text + 4 covers "ab12", while text + 5 takes in the '-'. An empty range
  // gives false.
  EXPECT_TRUE(isAlnumRange(text, text + 4));
  EXPECT_FALSE(isAlnumRange(text, text + 5));
  EXPECT_FALSE(isAlnumRange(text, text));
  EXPECT_TRUE(isAlnumRange(text + 6, text + 8));
  EXPECT_FALSE(isAlnumRange(text + 5, text + 6));
}

TEST(StringUtilTest, ParseInt64) {
  const std::pair<const char*, bool> cases[] = {
      {"0", true},
      {"123", true},
      {"-45", true},
      {"+7", true},
      {"9223372036854775807", true},
      {"-9223372036854775808", true},
      {"9223372036854775808", false},
      {"12a", false},
      {"", false},
      {"1 ", false},
      {"-", false},
  };
  for (const auto& c : cases) {
    // 99 is a marker: a failed parse must leave the output as it was, and an overflow must fail
    // instead of clamping to the largest value.
    int64_t value = 99;
    EXPECT_EQ(parseInt64(c.first, &value), c.second) << c.first;
    const int64_t expected = c.second ? std::strtoll(c.first, nullptr, 10) : 99;
    EXPECT_EQ(value, expected) << c.first;
  }
  EXPECT_FALSE(parseInt64(nullptr, nullptr));
}

TEST(StringUtilTest, HexEncodeAndDecode) {
  const unsigned char bytes[] = {0x00, 0x7f, 0x80, 0xab, 0xff};
  // Five bytes make ten digits plus the terminator; the returned length leaves the terminator out.
  char text[11];
  EXPECT_EQ(hexEncode(bytes, sizeof bytes, text), 10u);
  EXPECT_STREQ(text, "007f80abff");

  unsigned char decoded[8];
  EXPECT_EQ(hexDecode("007F80abFF", 10, decoded, sizeof decoded), 5);
  EXPECT_EQ(std::memcmp(decoded, bytes, sizeof bytes), 0);
  EXPECT_EQ(hexDecode("", 0, decoded, sizeof decoded), 0);
  // Failure is -1 because 0 is the valid result for empty input. The refused cases are an odd
  // length, a bad digit, a blank, and three bytes for a two-byte output.
  EXPECT_EQ(hexDecode("abc", 3, decoded, sizeof decoded), -1);
  EXPECT_EQ(hexDecode("0g", 2, decoded, sizeof decoded), -1);
  EXPECT_EQ(hexDecode(" 1", 2, decoded, sizeof decoded), -1);
  EXPECT_EQ(hexDecode("001122", 6, decoded, 2), -1);
}

}  // namespace
}  // namespace risk
