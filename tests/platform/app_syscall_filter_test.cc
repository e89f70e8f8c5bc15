#include "platform/app_syscall_filter.h"

#include <linux/filter.h>
#include <linux/seccomp.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <fstream>
#include <string>

#include <gtest/gtest.h>

namespace risk {
namespace {

// The "Seccomp:" field as the test reads it itself.
int seccompFieldOfStatus() {
  std::ifstream status("/proc/self/status");
  std::string line;
  while (std::getline(status, line)) {
    if (line.compare(0, 8, "Seccomp:") == 0) return std::stoi(line.substr(8));
  }
  return -1;
}

TEST(AppSyscallFilterTest, SeccompModeIsWhatTheStatusFileSays) {
  EXPECT_EQ(seccompModeOfProcess(), seccompFieldOfStatus());
}

TEST(AppSyscallFilterTest, AFilterInstalledInAChildIsSeen) {
  // In a child: an allow-everything filter puts the process in filter mode.
  pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    struct sock_filter allow[] = {BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW)};
    struct sock_fprog program = {1, allow};
    if (prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) != 0) _exit(10);
    if (prctl(PR_SET_SECCOMP, SECCOMP_MODE_FILTER, &program, 0, 0) != 0) _exit(11);
    _exit(seccompModeOfProcess() == 2 ? 0 : 12);
  }
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0) << "10/11: filter not installed, 12: mode not read as 2";
}

TEST(AppSyscallFilterTest, OffAndroidWithoutAFilterMembarrierIsPermitted) {
  // The test binary knows no API level (no RISK_SYSTEM_PROPERTIES file).
  if (seccompFieldOfStatus() != 0) GTEST_SKIP() << "the tests run under a seccomp filter";
  EXPECT_TRUE(membarrierPermitted());
  EXPECT_STREQ(membarrierRefusalReason(), "");
}

}  // namespace
}  // namespace risk
