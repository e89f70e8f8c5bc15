// Crash safety: a child process puts values in a loop over the real file
// system and is killed with SIGKILL at random moments, many times over. After
// every kill both files must load and hold, for every name, the value of the
// last put the child started or the one before it.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <iostream>
#include <map>
#include <random>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "platform/file_system.h"
#include "store/local_store.h"
#include "store/store_file.h"
#include "store_test_util.h"
#include "support/fake_host_bridge.h"

namespace risk {
namespace {

const char kPackage[] = "com.example.app";
constexpr uint32_t kNames = 3;
constexpr int kDefaultKills = 40;

// The number of kills: RISK_STORE_KILLS when it is a positive number (the
// soak, scripts/soak.sh, raises it), otherwise kDefaultKills.
int killCount() {
  const char* text = std::getenv("RISK_STORE_KILLS");
  if (text == nullptr) return kDefaultKills;
  char* end = nullptr;
  const long n = std::strtol(text, &end, 10);
  return end != text && *end == '\0' && n > 0 && n <= 1000000 ? static_cast<int>(n) : kDefaultKills;
}

std::string nameOf(uint32_t name) { return "entry" + std::to_string(name); }

// Values of different lengths, so that the files change size as they change.
std::string valueOf(uint32_t name, uint32_t counter) {
  return "v" + std::to_string(name) + "-" + std::to_string(counter) + "-" +
         std::string((counter * 37u + name * 11u) % 600u, 'p');
}

struct Report {
  uint32_t name;
  uint32_t counter;
};

bool writeFully(int fd, const void* data, size_t size) {
  const char* p = static_cast<const char*>(data);
  while (size > 0) {
    ssize_t n = write(fd, p, size);
    if (n <= 0) return false;
    p += n;
    size -= static_cast<size_t>(n);
  }
  return true;
}

// Reads one report; false at end of file.
bool readReport(int fd, Report* report) {
  char* p = reinterpret_cast<char*>(report);
  size_t got = 0;
  while (got < sizeof *report) {
    ssize_t n = read(fd, p + got, sizeof *report - got);
    if (n <= 0) return false;
    got += static_cast<size_t>(n);
  }
  return true;
}

// The child: reports each put before starting it, forever (until killed).
[[noreturn]] void putForever(const std::string& dir, int fd, uint32_t base) {
  test::FakeHostBridge host(kPackage, dir);
  LocalStore store(host, realFileSystem());
  for (uint32_t counter = base + 1;; ++counter) {
    for (uint32_t name = 0; name < kNames; ++name) {
      Report report{name, counter};
      if (!writeFully(fd, &report, sizeof report)) _exit(2);
      store.put(nameOf(name), valueOf(name, counter));
    }
    if (counter - base > 100000) _exit(3);
  }
}

// The value of every name in a store file; false when the file does not load.
bool loadValues(const std::string& path, const StoreFile& file,
                std::map<uint32_t, std::string>* values) {
  StoreDocument doc;
  if (!loadStoreDocument(test::readWholeFile(path), file.cipher, file.key, &doc)) return false;
  values->clear();
  auto package = doc.find(kPackage);
  if (package == doc.end()) return true;
  for (uint32_t name = 0; name < kNames; ++name) {
    const JsonValue& member = package->second[nameOf(name)];
    if (member.isString()) (*values)[name] = jsonStringBytes(member);
  }
  return true;
}

bool isLeftoverTemporary(const std::string& entry, const std::string& base) {
  const std::string prefix = "." + base + ".tmp.";
  return entry.compare(0, prefix.size(), prefix) == 0;
}

TEST(StoreCrashSafety, KilledWritersLeaveOldOrNewFiles) {
  test::ScratchDir dir;
  ASSERT_FALSE(dir.path().empty());
  const std::vector<StoreFile> files = storeFileTable();
  const std::string paths[] = {test::file1Path(dir.path()), test::file2Path(dir.path())};

  // Start from files that hold every name.
  std::map<uint32_t, std::string> observed[2];
  {
    test::FakeHostBridge host(kPackage, dir.path());
    LocalStore store(host, realFileSystem());
    for (uint32_t name = 0; name < kNames; ++name) store.put(nameOf(name), valueOf(name, 0));
  }
  for (int f = 0; f < 2; ++f) ASSERT_TRUE(loadValues(paths[f], files[f], &observed[f]));

  const int kills = killCount();
  std::mt19937 random(20240611);
  int filesDiffered = 0;
  int newestSeen = 0;
  for (int kill = 0; kill < kills; ++kill) {
    SCOPED_TRACE("kill " + std::to_string(kill));
    int fds[2];
    ASSERT_EQ(pipe(fds), 0);
    // Counters of different children never meet (up to 4000 kills apart).
    const uint32_t base = static_cast<uint32_t>(kill % 4000 + 1) * 1000000u;
    pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
      close(fds[0]);
      putForever(dir.path(), fds[1], base);
    }
    close(fds[1]);
    std::vector<Report> reports;
    Report report;
    if (readReport(fds[0], &report)) reports.push_back(report);  // the child runs
    std::this_thread::sleep_for(std::chrono::microseconds(random() % 4000));
    ::kill(pid, SIGKILL);
    int status = 0;
    ASSERT_EQ(waitpid(pid, &status, 0), pid);
    ASSERT_TRUE(WIFSIGNALED(status)) << "the child ended on its own";
    while (readReport(fds[0], &report)) reports.push_back(report);
    close(fds[0]);

    // Per name: the counters whose puts this child started, in order.
    std::map<uint32_t, std::vector<uint32_t>> started;
    for (const Report& r : reports) started[r.name].push_back(r.counter);

    std::map<uint32_t, std::string> now[2];
    for (int f = 0; f < 2; ++f) {
      SCOPED_TRACE(paths[f]);
      ASSERT_TRUE(loadValues(paths[f], files[f], &now[f])) << "torn or unreadable file";
      for (uint32_t name = 0; name < kNames; ++name) {
        std::set<std::string> allowed;
        const std::vector<uint32_t>& counters = started[name];
        if (counters.empty()) {
          allowed.insert(observed[f][name]);
        } else {
          allowed.insert(valueOf(name, counters.back()));
          allowed.insert(counters.size() >= 2 ? valueOf(name, counters[counters.size() - 2])
                                              : observed[f][name]);
        }
        ASSERT_EQ(now[f].count(name), 1u) << nameOf(name) << " lost";
        EXPECT_EQ(allowed.count(now[f][name]), 1u)
            << nameOf(name) << " holds " << now[f][name].substr(0, 20);
        if (!counters.empty() && now[f][name] == valueOf(name, counters.back())) ++newestSeen;
      }
    }
    if (now[0] != now[1]) ++filesDiffered;
    observed[0] = now[0];
    observed[1] = now[1];
  }

  // Only the store files and temporary files of killed writers are there.
  for (const char* sub : {"cache", "databases"}) {
    const std::string base = std::string(sub) == "cache" ? ".cache_tmpXX.db" : ".android.db";
    for (const std::string& entry : test::listDirectory(dir.path() + "/" + sub)) {
      EXPECT_TRUE(entry == base || isLeftoverTemporary(entry, base)) << entry;
    }
  }
  std::cout << "[ info     ] " << kills << " kills; files differed after " << filesDiffered
            << "; newest value already in place " << newestSeen << " times\n";
}

}  // namespace
}  // namespace risk
