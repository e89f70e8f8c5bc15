// ChildProcess: no shell, bounded output and time, reaping, descriptors and
// signals as a child of an application process needs them.
#include "platform/child_process.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <string>

#include "test_files.h"

namespace risk {
namespace {

// Stops at the first 0 from readPiece. The tests below get that 0 at the end of output, at the
// output limit, after a time-out and from a child that never started, so the text alone doesn't
// tell which it was.
std::string readAll(ChildProcess& child) {
  std::string out;
  char buffer[1024];
  size_t got;
  while ((got = child.readPiece(buffer, sizeof buffer)) != 0) out.append(buffer, got);
  return out;
}

// Signal 0 delivers nothing and only asks whether the process exists. A zombie still exists, so
// ESRCH shows that the child was reaped and not merely that it died.
bool gone(pid_t pid) { return kill(pid, 0) != 0 && errno == ESRCH; }

// Every case runs once for each way of starting a child, which must give
// the same results: posix_spawnp (where the system library has it) and the
// clone path that replaces it where it does not (Android before API 28).
class ChildProcessStart : public ::testing::TestWithParam<ChildProcess::StartMethod> {
 protected:
  void SetUp() override {
    if (GetParam() == ChildProcess::StartMethod::kSystemSpawn &&
        !ChildProcess::systemSpawnAvailable()) {
      GTEST_SKIP() << "the system library has no posix_spawnp";
    }
    ChildProcess::setStartMethodForTest(GetParam());
  }
  void TearDown() override {
    ChildProcess::setStartMethodForTest(ChildProcess::StartMethod::kAutomatic);
  }
};

std::string methodName(const ::testing::TestParamInfo<ChildProcess::StartMethod>& info) {
  return info.param == ChildProcess::StartMethod::kSystemSpawn ? "SystemSpawn" : "CloneExec";
}

INSTANTIATE_TEST_SUITE_P(StartMethods, ChildProcessStart,
                         ::testing::Values(ChildProcess::StartMethod::kSystemSpawn,
                                           ChildProcess::StartMethod::kCloneExec),
                         methodName);

TEST_P(ChildProcessStart, RunsAProgramFromPathWithItsArguments) {
  const char* argv[] = {"printf", "%s|%s\\n", "one two", "three", nullptr};
  ChildProcess child;
  ASSERT_TRUE(child.start(argv));
  const pid_t pid = child.pid();
  EXPECT_EQ(readAll(child), "one two|three\n");
  int status = child.finish();
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
  EXPECT_FALSE(child.timedOut());
  EXPECT_TRUE(gone(pid));
}

// How the program is found: PATH in order (a directory without it, or with
// a file of that name that may not be run, is passed over as execvp does),
// a name with a slash as it stands; a file that may not be run does not start.
TEST_P(ChildProcessStart, ProgramLookupFollowsPathInOrder) {
  platform_test::TempDir dir;
  const std::string first = dir.makeDir("first");
  const std::string second = dir.makeDir("second");
  const std::string script = "#!/bin/sh\necho \"$0\"\n";
  dir.write("first/risk-tool", script);  // not executable
  dir.write("second/risk-tool", script);
  ASSERT_EQ(chmod(dir.path("second/risk-tool").c_str(), 0755), 0);
  dir.write("first/risk-blocked", script);  // only a file that may not be run
  const char* oldPath = getenv("PATH");
  const std::string savedPath = oldPath != nullptr ? oldPath : "";
  setenv("PATH", (dir.path("missing") + ":" + first + ":" + second + ":/bin:/usr/bin").c_str(), 1);
  struct Case {
    std::string program;
    bool starts;
    std::string output;
  } cases[] = {
      {"risk-tool", true, second + "/risk-tool\n"},
      {dir.path("second/risk-tool"), true, second + "/risk-tool\n"},
      {dir.path("first/risk-tool"), false, ""},
      {"risk-blocked", false, ""},
      {"risk-absent", false, ""},
  };
  for (const Case& c : cases) {
    const char* argv[] = {c.program.c_str(), nullptr};
    ChildProcess child;
    EXPECT_EQ(child.start(argv), c.starts) << c.program;
    EXPECT_EQ(readAll(child), c.output) << c.program;
    int status = child.finish();
    if (c.starts) {
      EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << c.program;
    }
  }
  setenv("PATH", savedPath.c_str(), 1);
}

TEST_P(ChildProcessStart, ArgumentsAreNeverShellSyntax) {
  platform_test::TempDir dir;
  const std::string marker = dir.path("injected");
  const std::string hostile = "x; touch " + marker + " $(touch " + marker + ")";
  const char* argv[] = {"echo", hostile.c_str(), nullptr};
  ChildProcess child;
  ASSERT_TRUE(child.start(argv));
  EXPECT_EQ(readAll(child), hostile + "\n");
  child.finish();
  EXPECT_NE(access(marker.c_str(), F_OK), 0);
}

TEST_P(ChildProcessStart, MissingProgramDoesNotStart) {
  const char* argv[] = {"risk-no-such-program-here", nullptr};
  ChildProcess child;
  EXPECT_FALSE(child.start(argv));
  char buffer[8];
  EXPECT_EQ(child.readPiece(buffer, sizeof buffer), 0u);
  EXPECT_EQ(child.finish(), -1);
  const char* empty[] = {nullptr};
  EXPECT_FALSE(child.start(empty));
  EXPECT_FALSE(child.start(nullptr));
}

TEST_P(ChildProcessStart, AHungChildIsKilledWithWhatItStarted) {
  // The child starts a grandchild that keeps the output pipe open, then
  // hangs itself.
  const char* argv[] = {"sh", "-c", "echo started; sleep 60 & exec sleep 60", nullptr};
  ChildProcess child;
  ASSERT_TRUE(child.start(argv, 300));
  const pid_t pid = child.pid();
  EXPECT_EQ(readAll(child), "started\n");
  EXPECT_TRUE(child.timedOut());
  EXPECT_EQ(child.finish(), -1);
  EXPECT_TRUE(gone(pid));
  // Nothing is left in its process group once the orphaned grandchild has
  // been reaped by whoever adopts orphans (a guard against a hang, not a
  // timing check).
  for (int i = 0; i < 6000 && kill(-pid, 0) == 0; ++i) usleep(1000);
  EXPECT_NE(kill(-pid, 0), 0);
  EXPECT_EQ(errno, ESRCH);
}

TEST_P(ChildProcessStart, OutputIsBoundedAndAnUnreadWriterEnds) {
  const char* argv[] = {"yes", "0123456789", nullptr};
  ChildProcess child;
  ASSERT_TRUE(child.start(argv, 5000, 4096));
  const pid_t pid = child.pid();
  EXPECT_EQ(readAll(child).size(), 4096u);
  int status = child.finish();  // closing the pipe ends it (SIGPIPE)
  EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGPIPE) << status;
  EXPECT_FALSE(child.timedOut());
  EXPECT_TRUE(gone(pid));
}

TEST_P(ChildProcessStart, NoDescriptorOfTheParentLeaksIn) {
  int leaky = open("/dev/null", O_RDONLY);  // deliberately without close-on-exec
  ASSERT_GE(leaky, 0);
  int high = fcntl(leaky, F_DUPFD, 100);
  ASSERT_GE(high, 100);
  const char* argv[] = {"sh", "-c", "ls /proc/$$/fd", nullptr};
  ChildProcess child;
  ASSERT_TRUE(child.start(argv));
  std::string fds = readAll(child);
  child.finish();
  close(leaky);
  close(high);
  EXPECT_EQ(fds, "0\n1\n2\n");
}

TEST_P(ChildProcessStart, StandardInputIsEmptyAndSignalsAreDefault) {
  sigset_t block;
  sigset_t old;
  sigemptyset(&block);
  sigaddset(&block, SIGTERM);
  sigaddset(&block, SIGUSR1);
  ASSERT_EQ(pthread_sigmask(SIG_BLOCK, &block, &old), 0);
  struct sigaction ignore = {};
  ignore.sa_handler = SIG_IGN;
  struct sigaction oldPipe;
  sigaction(SIGPIPE, &ignore, &oldPipe);
  const char* argv[] = {"sh", "-c", "cat; exec grep -E '^Sig(Blk|Ign)' /proc/self/status", nullptr};
  ChildProcess child;
  ASSERT_TRUE(child.start(argv));
  std::string out = readAll(child);
  child.finish();
  sigaction(SIGPIPE, &oldPipe, nullptr);
  pthread_sigmask(SIG_SETMASK, &old, nullptr);
  EXPECT_NE(out.find("SigBlk:\t0000000000000000"), std::string::npos) << out;
  EXPECT_EQ(out.find("SigIgn:\t0000000000001000"), std::string::npos)
      << out;  // SIGPIPE not ignored
}

TEST_P(ChildProcessStart, IgnoredSigchldDoesNotHangTheWait) {
  struct sigaction ignore = {};
  ignore.sa_handler = SIG_IGN;
  struct sigaction old;
  ASSERT_EQ(sigaction(SIGCHLD, &ignore, &old), 0);
  const char* argv[] = {"echo", "hi", nullptr};
  ChildProcess child;
  ASSERT_TRUE(child.start(argv));
  const pid_t pid = child.pid();
  EXPECT_EQ(readAll(child), "hi\n");
  EXPECT_EQ(child.finish(), -1);  // the system reaped it
  EXPECT_FALSE(child.timedOut());
  sigaction(SIGCHLD, &old, nullptr);
  EXPECT_TRUE(gone(pid));
}

TEST_P(ChildProcessStart, DestructorReapsAnUnfinishedChild) {
  pid_t pid;
  {
    const char* argv[] = {"sleep", "60", nullptr};
    ChildProcess child;
    ASSERT_TRUE(child.start(argv, 200));
    pid = child.pid();
  }
  EXPECT_TRUE(gone(pid));
}

}  // namespace
}  // namespace risk
