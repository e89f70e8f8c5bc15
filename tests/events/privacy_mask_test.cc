// The privacy allow mask.
#include "events/privacy_mask.h"

#include <gtest/gtest.h>

namespace risk {
namespace {

TEST(PrivacyMaskTest, SetReplacesTheWholeValue) {
  struct Case {
    uint64_t mask;
    uint64_t bits;
    bool allowed;
  } cases[] = {
      {0, 16, false},
      {17, 16, true},
      {17, 2, false},
      {17, 1 | 2, true},
      {512, 512, true},
      {0x8000000000000000ull, 0x8000000000000000ull, true},  // the top bit survives
      {0xffffffffffffffffull, 0, false},
  };
  for (const Case& c : cases) {
    // No reset between rows: 512 follows 17, so a setter that merged bits would read back 529.
    setPrivacyMask(c.mask);
    EXPECT_EQ(privacyMask(), c.mask);
    // One shared bit is enough: 17 & 3 is 1, so allowed; asking for no bits fails even under a
    // full mask.
    EXPECT_EQ(privacyAllowed(c.bits), c.allowed) << c.mask << " & " << c.bits;
  }
  setPrivacyMask(0);
}

}  // namespace
}  // namespace risk
