// The code -> short-name table of detected tools.
#include "events/detected_names.h"

#include <gtest/gtest.h>

#include <set>
#include <string>

#include "base/types.h"

namespace risk {
namespace {

// Holds the name table to a separate statement of which type and code pairs denote a tool, first
// by sweeping lookups past both ends of the ranges, then by walking the table itself.
bool namesTool(int32_t type, int32_t code) {
  if (type == EVENT_INJECT) {
    return (code >= 32 && code <= 35) || (code >= 37 && code <= 54) || (code >= 62 && code <= 65);
  }
  return type == EVENT_MEMDUMP && code >= 2 && code <= 4;
}

TEST(DetectedNamesTest, ExactlyTheToolCodesHaveNames) {
  for (int32_t type = -1; type <= 1001; ++type) {
    for (int32_t code = -2; code <= 100; ++code) {
      EXPECT_EQ(detectedToolName(type, code) != nullptr, namesTool(type, code))
          << type << "/" << code;
    }
  }
}

TEST(DetectedNamesTest, NamesAreDistinctShortLowerCase) {
  size_t n = 0;
  const DetectedToolName* table = detectedToolNames(&n);
  // The ranges in namesTool hold 4 + 18 + 4 injection codes and 3 memory-dump codes, 29 together,
  // so a new name must be entered in both places.
  ASSERT_EQ(n, 29u);
  std::set<std::string> seen;
  for (size_t i = 0; i < n; ++i) {
    const std::string name = table[i].name;
    EXPECT_TRUE(seen.insert(name).second) << name;
    EXPECT_FALSE(name.empty());
    EXPECT_LE(name.size(), 32u) << name;
    for (char c : name) {
      EXPECT_TRUE((c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_') << name;
    }
    // As names are distinct, two entries sharing a type and code would fail here.
    EXPECT_STREQ(detectedToolName(table[i].type, table[i].code), table[i].name);
  }
}

}  // namespace
}  // namespace risk
