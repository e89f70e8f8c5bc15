// runBeside: where each piece runs, that both are done on return, and how
// exceptions come back.
#include "platform/side_thread.h"

#include <gtest/gtest.h>

#include <atomic>
#include <stdexcept>
#include <thread>

namespace risk {
namespace {

struct Where {
  std::thread::id first;
  std::thread::id second;
};

TEST(SideThread, SecondRunsOnItsOwnThreadOnlyWhenAskedAndAllowed) {
  struct Case {
    bool beside;
    bool refused;
    bool ownThread;
  };
  const Case cases[] = {{true, false, true}, {false, false, false}, {true, true, false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "beside " << c.beside << ", refused " << c.refused);
    refuseSideThreadsForTesting(c.refused);
    Where where;
    const bool own = runBeside(
        c.beside, [&] { where.first = std::this_thread::get_id(); },
        [&] { where.second = std::this_thread::get_id(); });
    refuseSideThreadsForTesting(false);
    EXPECT_EQ(own, c.ownThread);
    EXPECT_EQ(where.first, std::this_thread::get_id());
    EXPECT_NE(where.second, std::thread::id()) << "second did not run";
    EXPECT_EQ(where.second != std::this_thread::get_id(), c.ownThread);
  }
}

// The second piece is done when runBeside returns, even when the first one
// finishes long before it: it waits on a flag the first sets last.
TEST(SideThread, ReturnsOnlyWhenBothAreDone) {
  std::atomic<bool> firstDone{false};
  std::atomic<bool> secondDone{false};
  runBeside(
      true, [&] { firstDone = true; },
      [&] {
        while (!firstDone.load()) std::this_thread::yield();
        secondDone = true;
      });
  EXPECT_TRUE(secondDone.load());
}

TEST(SideThread, ExceptionsComeBackAfterBothAreDone) {
  for (bool beside : {true, false}) {
    SCOPED_TRACE(beside ? "beside" : "inline");
    bool secondRan = false;
    EXPECT_THROW(runBeside(
                     beside, [] { throw std::runtime_error("first"); }, [&] { secondRan = true; }),
                 std::runtime_error);
    EXPECT_TRUE(secondRan);
    bool firstRan = false;
    try {
      runBeside(
          beside, [&] { firstRan = true; }, [] { throw std::logic_error("second"); });
      ADD_FAILURE() << "nothing was thrown";
    } catch (const std::logic_error&) {
    }
    EXPECT_TRUE(firstRan);
    try {
      runBeside(
          beside, [] { throw std::runtime_error("first"); },
          [] { throw std::logic_error("second"); });
      ADD_FAILURE() << "nothing was thrown";
    } catch (const std::runtime_error&) {  // first's wins
    }
  }
}

}  // namespace
}  // namespace risk
