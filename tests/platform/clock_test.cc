/*
 * Checks nowMillis against gettimeofday and elapsedMillis against differences worked out by hand.
 */
#include "platform/clock.h"

#include <sys/time.h>

#include <gtest/gtest.h>

namespace risk {
namespace {

int64_t wallMillis() {
  struct timeval now;
  gettimeofday(&now, nullptr);
  return static_cast<int64_t>(now.tv_sec) * 1000 + now.tv_usec / 1000;
}

TEST(ClockTest, NowMillisIsTheWallClockInMilliseconds) {
  int64_t before = wallMillis();
  int64_t now = nowMillis();
  int64_t after = wallMillis();
  // Two readings enclose the tested one; all count whole milliseconds, rounded down.
  EXPECT_LE(before, now);
  EXPECT_LE(now, after);
  EXPECT_GT(now, int64_t{1577836800000});  // after 2020: 64-bit milliseconds, not seconds
}

TEST(ClockTest, ElapsedMillis) {
  // The later time comes first, as seconds and microseconds: 10.5 s minus 9 s is 1500 ms. The next
  // row needs a borrow: 1000 ms minus 999 ms.
  EXPECT_DOUBLE_EQ(elapsedMillis(10, 500000, 9, 0), 1500.0);
  EXPECT_DOUBLE_EQ(elapsedMillis(10, 0, 9, 999000), 1.0);
  EXPECT_DOUBLE_EQ(elapsedMillis(5, 1500, 5, 1000), 0.5);
  EXPECT_DOUBLE_EQ(elapsedMillis(5, 0, 6, 0), -1000.0);
  EXPECT_DOUBLE_EQ(elapsedMillis(2000000000, 0, 0, 0), 2e12);
}

}  // namespace
}  // namespace risk
