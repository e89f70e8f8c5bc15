// The option store: replacement, merge with the pairs of a call, key classes
// and the token wait limit.
#include "core/options.h"

#include <gtest/gtest.h>

#include "core/risk_app.h"
#include "core/risk_sdk.h"

namespace risk {
namespace {

// The call's "b" of 3 replaces the app's 2, "a" survives from the app and "c" is added from the
// call.
TEST(Options, CallPairsWinOverAppOptions) {
  RiskSdk sdk;
  RiskApp& app = sdk.appFor("k");
  app.setOptions({{"a", "1"}, {"b", "2"}});
  EXPECT_EQ(effectiveOptions(app, {{"b", "3"}, {"c", "4"}}),
            (OptionMap{{"a", "1"}, {"b", "3"}, {"c", "4"}}));
  // The merge works on a copy.
  EXPECT_EQ(app.optionsSnapshot(), (OptionMap{{"a", "1"}, {"b", "2"}}));
  // Setting options replaces the whole map, so nothing of "a" or "b" remains to merge.
  app.setOptions({});
  EXPECT_TRUE(effectiveOptions(app, {}).empty());
}

TEST(Options, KeyClasses) {
  // Reserved prefixes include the underscore and are case-sensitive: "KEY_" alone is reserved,
  // while "KEY" and "key_url" belong to the user.
  const std::pair<const char*, bool> cases[] = {
      {"KEY_URL", false}, {"PRIVATE_BLACK", false}, {"PRIVATE_", false},
      {"KEY_", false},    {"key_url", true},        {"KEY", true},
      {"PRIVATE", true},  {"user_x", true},         {"", true},
  };
  for (const auto& c : cases) EXPECT_EQ(isUserOption(c.first), c.second) << c.first;
}

TEST(Options, AbsentAndEmptyReadTheSame) {
  const OptionMap map{{"a", ""}, {"b", "x"}};
  EXPECT_EQ(optionValue(map, "a"), "");
  EXPECT_EQ(optionValue(map, "missing"), "");
  EXPECT_EQ(optionValue(map, "b"), "x");
}

TEST(Options, TokenWaitLimit) {
  // Leading spaces and trailing text are tolerated. No digits, zero or a negative number gives
  // 5000, and values above 30000, even those too long for an integer, are cut to 30000.
  const std::pair<const char*, int> cases[] = {
      {nullptr, 5000},  {"", 5000},       {"250ms", 250}, {"  42", 42},
      {"-5", 5000},     {"abc", 5000},    {"0", 5000},    {"1", 1},
      {"30000", 30000}, {"99999", 30000}, {"+7", 7},      {"99999999999999999999999", 30000},
  };
  for (const auto& c : cases) {
    OptionMap map;
    if (c.first) map["KEY_DELAY_MS_TIME"] = c.first;
    EXPECT_EQ(tokenWaitMillis(map), c.second) << (c.first ? c.first : "(absent)");
  }
}

}  // namespace
}  // namespace risk
