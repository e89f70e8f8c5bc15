// The memory-dump checks: the watcher against a real reader of the
// process's memory files, the Java-side checks through the host bridge.
#include "checks/memdump_checks.h"

#include <dirent.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <fstream>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "checks/check_setup.h"
#include "checks/env_check_support.h"
#include "support/fake_host_bridge.h"

namespace risk {
namespace {

using envcheck_test::Child;
using envcheck_test::EventRecorder;
using envcheck_test::show;
using envcheck_test::toolPath;

// Looks for a thread of this process by its kernel name. The kernel keeps at most 15 characters of
// a name, so a longer one passed here would never match. A thread that ends between the listing
// and the read just fails the getline and counts as not running.
bool threadRunning(const std::string& name) {
  DIR* dir = opendir("/proc/self/task");
  bool found = false;
  // A failed opendir gives a null entry at once, so the answer is false. The entry ".." leads to
  // /proc/self/comm, the main thread's name, which the walk meets under its own id anyway.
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
  // The state is tested before the deadline, so a thread already in the wanted state costs no
  // sleep.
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
  // Gives a wrong report about the reads above time to arrive; without the pause the list could be
  // empty only because it was checked too early.
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  EXPECT_TRUE(events.events().empty()) << show(events.events());

  // The line read back shows that the reader got to work, which tells a broken tool from a watcher
  // that missed it.
  Child reader({toolPath("risk_mem_reader"), std::to_string(getpid())});
  EXPECT_EQ(reader.readLine().substr(0, 5), "read ");
  reader.finish();
  ASSERT_TRUE(events.waitFor(check::kMemDump, check::kMemDumpAccess, std::chrono::seconds(10)));
  // Threads are found by name across the whole process, so one left over from here would satisfy
  // the wait for risk-memtasks in the next test before its own watch had started.
  EXPECT_TRUE(awaitThread("risk-memwatch", false)) << "the watcher ends after its report";
  EXPECT_TRUE(awaitThread("risk-memtasks", false)) << "and its companion with it";
  // Counted only after both threads are gone, so a second report from them cannot still be on its
  // way.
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

// The inodes watched by this process's inotify descriptors, one entry per
// watch, as the kernel lists them in fdinfo ("inotify wd:N ino:HEX ...").
std::vector<unsigned long> watchedInodes() {
  std::vector<unsigned long> inodes;
  DIR* dir = opendir("/proc/self/fd");
  while (struct dirent* entry = dir != nullptr ? readdir(dir) : nullptr) {
    char target[64] = {};
    const std::string fd = std::string("/proc/self/fd/") + entry->d_name;
    if (readlink(fd.c_str(), target, sizeof target - 1) <= 0) continue;
    if (std::string(target) != "anon_inode:inotify") continue;
    std::ifstream info(std::string("/proc/self/fdinfo/") + entry->d_name);
    std::string line;
    while (std::getline(info, line)) {
      if (line.rfind("inotify wd:", 0) != 0) continue;
      const size_t ino = line.find(" ino:");
      if (ino != std::string::npos) inodes.push_back(std::stoul(line.substr(ino + 5), nullptr, 16));
    }
  }
  if (dir != nullptr) closedir(dir);
  return inodes;
}

size_t watchesHeld() { return watchedInodes().size(); }

// True when the "mem" files of all these threads are watched.
bool threadsWatched(const std::vector<pid_t>& tids) {
  const std::vector<unsigned long> inodes = watchedInodes();
  for (pid_t tid : tids) {
    struct stat file;
    const std::string path = "/proc/self/task/" + std::to_string(tid) + "/mem";
    if (stat(path.c_str(), &file) != 0) return false;
    if (std::find(inodes.begin(), inodes.end(), file.st_ino) == inodes.end()) return false;
  }
  return true;
}

size_t liveThreads() {
  size_t n = 0;
  DIR* dir = opendir("/proc/self/task");
  while (struct dirent* entry = dir != nullptr ? readdir(dir) : nullptr)
    n += entry->d_name[0] != '.';
  if (dir != nullptr) closedir(dir);
  return n;
}

// Until the condition holds or the limit has passed.
template <typename F>
bool waitUntil(F&& condition, std::chrono::seconds limit) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  while (!condition()) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return true;
}

// The process opening and reading its own memory file (a heap profiler, a
// signal handler of the runtime) is no finding; another process opening a
// thread's file afterwards is, and it is the one reported.
TEST(MemoryWatch, AnOpenInThisProcessIsSilentAnotherProcesssIsReported) {
  EventRecorder events;
  CheckSetup setup;
  ASSERT_TRUE(check::startMemoryDumpWatch(setup));
  ASSERT_TRUE(awaitThread("risk-memtasks", true));
  const int own = open("/proc/self/mem", O_RDONLY | O_CLOEXEC);
  ASSERT_GE(own, 0);
  char byte;
  // pread64: on i386 an address above 2 GiB does not fit a 32-bit off_t.
  EXPECT_EQ(pread64(own, &byte, 1, static_cast<off64_t>(reinterpret_cast<uintptr_t>(&events))), 1);

  Child reader(
      {toolPath("risk_mem_reader"), std::to_string(getpid()), "task", std::to_string(getpid())});
  EXPECT_EQ(reader.readLine().substr(0, 5), "read ");
  reader.finish();
  ASSERT_TRUE(events.waitFor(check::kMemDump, check::kMemDumpAccess, std::chrono::seconds(10)));
  EXPECT_TRUE(awaitThread("risk-memwatch", false));
  close(own);
  ASSERT_EQ(events.events().size(), 1u) << show(events.events());
  EXPECT_EQ(events.events()[0].message, "memory file /proc/" + std::to_string(getpid()) + "/task/" +
                                            std::to_string(getpid()) +
                                            "/mem opened by another process");
}

// Threads come and go: each rescan watches the live ones' files and drops
// those of ended threads, so after 2400 short-lived threads the watches
// are about two per live thread, not two per thread that ever lived.
TEST(MemoryWatch, WatchesFollowTheLiveThreads) {
  EventRecorder events;
  CheckSetup setup;
  ASSERT_TRUE(check::startMemoryDumpWatch(setup));
  ASSERT_TRUE(awaitThread("risk-memtasks", true));
  const size_t kRounds = 16;
  const size_t kBatch = 150;
  size_t mostWatches = 0;
  for (size_t round = 0; round < kRounds; ++round) {
    std::mutex gate;
    std::condition_variable released;
    bool release = false;
    std::vector<pid_t> tids;
    std::vector<std::thread> batch;
    for (size_t i = 0; i < kBatch; ++i) {
      batch.emplace_back([&] {
        std::unique_lock<std::mutex> lock(gate);
        tids.push_back(static_cast<pid_t>(syscall(SYS_gettid)));
        released.notify_all();
        released.wait(lock, [&] { return release; });
      });
    }
    {
      std::unique_lock<std::mutex> lock(gate);
      released.wait(lock, [&] { return tids.size() == kBatch; });
    }
    // Until a rescan has watched this batch's threads.
    EXPECT_TRUE(waitUntil([&] { return threadsWatched(tids); }, std::chrono::seconds(10)))
        << "round " << round << ": " << watchesHeld() << " watches";
    mostWatches = std::max(mostWatches, watchesHeld());
    {
      std::lock_guard<std::mutex> lock(gate);
      release = true;
    }
    released.notify_all();
    for (std::thread& t : batch) t.join();
  }
  EXPECT_LE(mostWatches, check::kMemWatchLimit);
  // Once the next rescan has run, the ended threads' watches are gone.
  EXPECT_TRUE(
      waitUntil([&] { return watchesHeld() <= 2 * liveThreads() + 2; }, std::chrono::seconds(10)))
      << watchesHeld() << " watches for " << liveThreads() << " live threads";
  // For the record: the figures of this run.
  std::printf("after %zu short-lived threads: %zu watches for %zu live threads (at most %zu)\n",
              kRounds * kBatch, watchesHeld(), liveThreads(), mostWatches);
  EXPECT_TRUE(events.events().empty()) << show(events.events());

  // The watch still works: a reader ends it.
  Child reader({toolPath("risk_mem_reader"), std::to_string(getpid())});
  EXPECT_EQ(reader.readLine().substr(0, 5), "read ");
  reader.finish();
  EXPECT_TRUE(events.waitFor(check::kMemDump, check::kMemDumpAccess, std::chrono::seconds(10)));
  EXPECT_TRUE(awaitThread("risk-memwatch", false));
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
  // The whole text is compared, so it also fixes the order, 6/2 before 6/4, and rules out a
  // finding for loadClass, getName or the ordinary data directory.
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
  // The host is still there but gives no Java environment, unlike the null host below. One
  // recorder spans all three runs, so the single check at the end covers them together.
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
  // This path ends in the same /data/user/0/com.example.riskhost that passed above, so the finding
  // has to come from the directories around it.
  EXPECT_EQ(check::checkDumpToolDataDir(
                "/data/user/0/top.niunaijun.blackdex/blackbox/data/user/0/com.example.riskhost"),
            1);
  EXPECT_EQ(show(events.events()),
            "6/3 data directory inside a dumping tool: "
            "/data/user/0/top.niunaijun.blackdex/blackbox/data/user/0/com.example.riskhost\n");
}

}  // namespace
}  // namespace risk
