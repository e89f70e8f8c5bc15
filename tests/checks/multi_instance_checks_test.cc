// The multi-instance checks: M2 by user id, M1 between real processes of
// the check runner under different user ids.
#include "checks/multi_instance_checks.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <string>

#include "checks/check_setup.h"
#include "checks/env_check_support.h"

namespace risk {
namespace {

using envcheck_test::Child;
using envcheck_test::EventRecorder;
using envcheck_test::show;
using envcheck_test::toolPath;

// Android builds a uid as user id * 100000 + app id, so 99910123 is app 10123 under user 999,
// 9510123 is user 95, 12810123 user 128 and 15010123 user 150. The app id is the same in all rows
// but the last, so the user id decides.
TEST(CloneUser, UserIdsOfClonedCopies) {
  struct Case {
    uint32_t uid;
    bool clone;
  };
  const Case cases[] = {
      {10123, false},     // user 0
      {1010123, false},   // a work profile
      {99910123, true},   // MIUI's Dual apps and others
      {9510123, true},    // Samsung's Dual Messenger
      {12810123, true},   // Huawei's App Twin
      {15010123, false},  // Samsung's Secure Folder: a profile, not a clone
      {0, false},
  };
  for (const Case& c : cases) {
    // A new recorder for each row keeps an earlier clone's event out of this count.
    EventRecorder events;
    EXPECT_EQ(check::checkCloneUser(c.uid), c.clone) << c.uid;
    EXPECT_EQ(events.count(check::kMultiRun, check::kMultiRunCloneUser), c.clone ? 1u : 0u)
        << show(events.events());
  }
}

// The pid keeps parallel runs of this program apart, and what keeps its tests apart, so no
// instance meets one from elsewhere.
std::string uniquePackage(const char* what) {
  return std::string("com.example.riskhost.") + what + "." + std::to_string(getpid());
}

// The added newlines tie the match to the start of a line, the first included. The end stays open,
// so a caller may leave off the tail, such as a pid it does not know.
bool has(const std::string& output, const std::string& line) {
  return ("\n" + output).find("\n" + line) != std::string::npos;
}

TEST(OtherInstance, SecondInstanceUnderAnotherUserIdSeenByBoth) {
  if (geteuid() != 0) GTEST_SKIP() << "running instances under two user ids needs root";
  const std::string package = uniquePackage("two_users");
  Child first({toolPath("risk_check_runner"), "instance", package, "10123", "3"});
  // Waiting for this line fixes the order: the first instance is up before the second starts.
  ASSERT_EQ(first.readLine(), "ready");
  const pid_t firstPid = first.pid();
  Child second({toolPath("risk_check_runner"), "instance", package, "1010123", "1"});
  const std::string secondOutput = second.readAll();
  second.finish();
  const std::string firstOutput = first.readAll();
  first.finish();
  // The pid ties the finding to the first child and not just to some process under uid 10123.
  EXPECT_TRUE(
      has(secondOutput, "event 7 2 instance under uid 10123 (pid " + std::to_string(firstPid)))
      << secondOutput;
  EXPECT_TRUE(has(firstOutput, "event 7 2 instance under uid 1010123")) << firstOutput;
}

TEST(OtherInstance, SecondProcessUnderTheSameUserIdIsNoFinding) {
  if (geteuid() != 0) GTEST_SKIP() << "running instances under a chosen user id needs root";
  const std::string package = uniquePackage("same_user");
  Child first({toolPath("risk_check_runner"), "instance", package, "10123", "2"});
  ASSERT_EQ(first.readLine(), "ready");
  Child second({toolPath("risk_check_runner"), "instance", package, "10123", "0"});
  const std::string secondOutput = second.readAll();
  second.finish();
  const std::string firstOutput = first.readAll();
  first.finish();
  // Nobody has read the second child's ready line, so it is still in the output; the first child's
  // was taken by readLine, which leaves an empty rest.
  EXPECT_EQ(secondOutput, "ready\n");
  EXPECT_EQ(firstOutput, "");
}

// Runs the check in the test process itself, so unlike the two tests above it needs no root.
TEST(OtherInstance, FirstInstanceAloneFindsNobody) {
  EventRecorder events;
  EXPECT_FALSE(check::checkOtherInstance(uniquePackage("alone")));
  EXPECT_TRUE(events.events().empty()) << show(events.events());
  EXPECT_FALSE(check::checkOtherInstance(""));
}

}  // namespace
}  // namespace risk
