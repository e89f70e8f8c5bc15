/*
 * Checks the walk over a /proc tree and the readers of single process files. Most cases run on a
 * fake tree that SetUp builds from good entries mixed with ones that must be skipped; the last
 * test compares the readers with the running process. The walk passes pid, parent and name to a
 * callback, which returns zero to stop.
 */
#include "platform/process_table.h"

#include <sys/stat.h>
#include <unistd.h>

#include <map>
#include <string>
#include <utility>

#include <gtest/gtest.h>

#include "test_files.h"

namespace risk {
namespace {

using Seen = std::map<int, std::pair<int, std::string>>;

class ProcessTableTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(dir_.ok());
    // The length is given because the text holds NUL bytes: 5 + 1 + 12 + 1 = 19. Without it the
    // string would end after "/init".
    proc("1", "1 (init) S 0 1 1 0 -1 4194560 1000", std::string("/init\0second_stage\0", 19));
    // A kernel thread: empty command line, the stat name stands.
    proc("2", "2 (kthreadd) S 0 0 0 0 -1 2129984", "");
    proc("42", "42 (app_process) S 1 42 0 0", std::string("com.example.app\0--flag\0", 23));
    // A name holding ")" and spaces still yields the right parent.
    proc("43", "43 (we) ird (x) R 42 43 0", "");
    // Several spaces before the parent's number must not disturb its reading: 17 is expected.
    proc("44", "44 (sleeper) D   17 44 0", "");
    // From here on nothing may be reported: a directory without a stat file, a stat line without
    // parentheses, a plain file with a numeric name, pid 0, and names that are not purely digits.
    dir_.write("50/status", "no stat file here");
    proc("51", "51 no parentheses S 1", "");
    dir_.write("99", "a file, not a directory");
    proc("0", "0 (zero) S 0", "");
    proc("12a", "12 (bad) S 1", "");
    proc(".7", "7 (hidden) S 1", "");
    dir_.makeDir("self");
    dir_.write("stat", "cpu 1 2 3");
  }

  void proc(const std::string& name, const std::string& stat, const std::string& cmdline) {
    dir_.write(name + "/stat", stat + "\n");
    dir_.write(name + "/cmdline", cmdline);
  }

  platform_test::TempDir dir_;
};

TEST_F(ProcessTableTest, WalksAFakeProcTree) {
  Seen seen;
  forEachProcess(dir_.root().c_str(), [&](int pid, int parentPid, const char* name) {
    seen[pid] = {parentPid, name};
    return 1;
  });
  // Where the command line is empty the name is what stands between the first "(" and the last
  // ")", hence "we) ird (x" for 43. Otherwise it is the command line up to its first NUL.
  Seen expected = {
      {1, {0, "/init"}},        {2, {0, "kthreadd"}},  {42, {1, "com.example.app"}},
      {43, {42, "we) ird (x"}}, {44, {17, "sleeper"}},
  };
  EXPECT_EQ(seen, expected);
}

TEST_F(ProcessTableTest, ZeroStopsTheWalk) {
  int calls = 0;
  forEachProcess(dir_.root().c_str(), [&](int, int, const char*) {
    ++calls;
    return 0;
  });
  EXPECT_EQ(calls, 1);
  calls = 0;
  // The callback would count and go on, so a count of 0 shows that a missing root gives no calls
  // at all.
  forEachProcess(dir_.path("missing").c_str(), [&](int, int, const char*) { return ++calls; });
  EXPECT_EQ(calls, 0);
}

TEST(ProcessTableProcTest, FindsThisProcess) {
  int parent = -1;
  forEachProcess("/proc", [&](int pid, int parentPid, const char*) {
    if (pid != getpid()) return 1;
    parent = parentPid;
    return 0;
  });
  EXPECT_EQ(parent, getppid());

  char self[512];
  char byPid[512];
  int selfLength = readSelfCmdline(self, sizeof self);
  ASSERT_GT(selfLength, 0);
  ASSERT_EQ(readCmdline(getpid(), byPid, sizeof byPid), selfLength);
  // The strings are built with the length because arguments are separated by NUL bytes; a plain C
  // comparison would stop after the first argument.
  EXPECT_EQ(std::string(self, selfLength), std::string(byPid, selfLength));

  char stat[1024];
  int statLength = readStat(getpid(), stat, sizeof stat);
  ASSERT_GT(statLength, 0);
  EXPECT_EQ(std::string(stat, statLength).rfind(std::to_string(getpid()) + " (", 0), 0u);
  // Pid 0 has no directory in /proc, and the failure is reported as length 0.
  EXPECT_EQ(readStat(0, stat, sizeof stat), 0);
}

}  // namespace
}  // namespace risk
