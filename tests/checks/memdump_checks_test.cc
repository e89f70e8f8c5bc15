// The memory-dump checks: the watcher against a real reader of the
// process's memory files, the Java-side checks through the host bridge.
#include "checks/memdump_checks.h"

#include <dirent.h>
#include <gtest/gtest.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <fstream>
#include <mutex>
#include <string>
#include <thread>

#include "checks/check_setup.h"
#include "checks/env_check_support.h"
#include "support/fake_host_bridge.h"

namespace risk {
namespace {

using envcheck_test::Child;
using envcheck_test::EventRecorder;
using envcheck_test::show;
using envcheck_test::toolPath;

bool threadRunning(const std::string& name) {
  DIR* dir = opendir("/proc/self/task");
  bool found = false;
  while (struct dirent* entry = dir != nullptr ? readdir(dir) : nullptr) {
    std::ifstream comm(std::string("/proc/self/task/") + entry->d_name + "/comm");
    std::string text;
    if (std::getline(comm, text) && text == name) found = true;
  }
  if (dir != nullptr) closedir(dir);
  return found;
}

// Waits until the thread's presence is as wanted (a guard against a hang).
bool awaitThread(const std::string& name, bool running) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (threadRunning(name) != running) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return true;
}

TEST(MemoryWatch, ReaderOfTheProcessMemoryReportedOnceThenBothThreadsEnd) {
  EventRecorder events;
  CheckSetup setup;
  ASSERT_TRUE(check::startMemoryDumpWatch(setup));
  ASSERT_TRUE(awaitThread("risk-memwatch", true));
  ASSERT_TRUE(awaitThread("risk-memtasks", true));

  // The process reading its own files is no finding.
  std::ifstream(std::string("/proc/self/maps")).get();
  std::ifstream(std::string("/proc/self/status")).get();
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  EXPECT_TRUE(events.events().empty()) << show(events.events());

  Child reader({toolPath("risk_mem_reader"), std::to_string(getpid())});
  EXPECT_EQ(reader.readLine().substr(0, 5), "read ");
  reader.finish();
  ASSERT_TRUE(events.waitFor(check::kMemDump, check::kMemDumpAccess, std::chrono::seconds(10)));
  EXPECT_TRUE(awaitThread("risk-memwatch", false)) << "the watcher ends after its report";
  EXPECT_TRUE(awaitThread("risk-memtasks", false)) << "and its companion with it";
  EXPECT_EQ(events.count(check::kMemDump, check::kMemDumpAccess), 1u) << show(events.events());
  EXPECT_EQ(events.events()[0].message,
            "memory file /proc/" + std::to_string(getpid()) + "/mem opened by another process");
}

// A thread started after the watch began is covered once the companion has
// rescanned: a dumper reading that thread's memory file is seen.
TEST(MemoryWatch, ThreadStartedLaterIsWatchedAfterTheRescan) {
  EventRecorder events;
  CheckSetup setup;
  ASSERT_TRUE(check::startMemoryDumpWatch(setup));
  ASSERT_TRUE(awaitThread("risk-memtasks", true));
  std::mutex gate;
  std::condition_variable changed;
  pid_t tid = 0;
  bool done = false;
  std::thread late([&] {
    std::unique_lock<std::mutex> lock(gate);
    tid = static_cast<pid_t>(syscall(SYS_gettid));
    changed.notify_all();
    changed.wait(lock, [&] { return done; });
  });
  {
    std::unique_lock<std::mutex> lock(gate);
    changed.wait(lock, [&] { return tid != 0; });
  }
  // The thread is watched once the companion has rescanned (every
  // kMemTaskRescanMillis): read its memory file until the watcher sees a
  // read, with a generous deadline for a loaded machine.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  bool seen = false;
  while (!seen && std::chrono::steady_clock::now() < deadline) {
    Child reader(
        {toolPath("risk_mem_reader"), std::to_string(getpid()), "task", std::to_string(tid)});
    EXPECT_EQ(reader.readLine().substr(0, 5), "read ");
    reader.finish();
    seen = events.waitFor(check::kMemDump, check::kMemDumpAccess,
                          std::chrono::milliseconds(check::kMemTaskRescanMillis));
  }
  EXPECT_TRUE(seen) << "no read of the late thread's memory file was seen in 60 s";
  EXPECT_EQ(events.count(check::kMemDump, check::kMemDumpAccess), 1u) << show(events.events());
  if (!events.events().empty()) {
    EXPECT_EQ(events.events()[0].message, "memory file /proc/" + std::to_string(getpid()) +
                                              "/task/" + std::to_string(tid) +
                                              "/mem opened by another process");
  }
  {
    std::lock_guard<std::mutex> lock(gate);
    done = true;
  }
  changed.notify_all();
  late.join();
}

TEST(MemoryDumpJava, DumperMethodAndUnpackerClassInOneAttachment) {
  EventRecorder events;
  test::FakeHostBridge host;
  test::FakeHostBridge::CheckAnswers answers;
  answers.canAsk = true;
  answers.dexFileMethods = {"loadClass", "dumpMethodCode", "getName"};
  answers.presentClasses = {"cn/youlor/Unpacker"};
  host.setCheckAnswers(answers);
  CheckSetup setup;
  setup.host = &host;
  setup.dataDir = "/data/user/0/com.example.riskhost";
  check::runMemoryDumpStartChecks(setup);
  EXPECT_EQ(show(events.events()),
            "6/2 DexFile declares dumpMethodCode\n6/4 class cn/youlor/Unpacker present\n");
  EXPECT_EQ(host.attachCalls(), 1);
}

TEST(MemoryDumpJava, CleanRuntimeAndNoRuntimeSayNothing) {
  EventRecorder events;
  test::FakeHostBridge host;
  test::FakeHostBridge::CheckAnswers answers;
  answers.canAsk = true;
  answers.dexFileMethods = {"loadClass", "getName", "entries", "close"};
  host.setCheckAnswers(answers);
  CheckSetup setup;
  setup.host = &host;
  check::runMemoryDumpStartChecks(setup);
  host.setNoEnvironment(true);
  check::runMemoryDumpStartChecks(setup);
  setup.host = nullptr;
  check::runMemoryDumpStartChecks(setup);
  EXPECT_TRUE(events.events().empty()) << show(events.events());
}

TEST(MemoryDumpDataDir, InsideADumpingTool) {
  EventRecorder events;
  EXPECT_EQ(check::checkDumpToolDataDir("/data/user/0/com.example.riskhost"), 0);
  EXPECT_EQ(check::checkDumpToolDataDir(""), 0);
  EXPECT_EQ(check::checkDumpToolDataDir(
                "/data/user/0/top.niunaijun.blackdex/blackbox/data/user/0/com.example.riskhost"),
            1);
  EXPECT_EQ(show(events.events()),
            "6/3 data directory inside a dumping tool: "
            "/data/user/0/top.niunaijun.blackdex/blackbox/data/user/0/com.example.riskhost\n");
}

}  // namespace
}  // namespace risk
