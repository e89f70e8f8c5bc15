#include "checks/memdump_checks.h"

#include <dirent.h>
#include <poll.h>
#include <pthread.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <map>
#include <memory>
#include <new>
#include <set>
#include <string>
#include <vector>

#include "base/thread_annotations.h"
#include "checks/check_support.h"
#include "checks/memdump_rules.h"
#include "events/event_dispatcher.h"
#include "platform/raw_syscall.h"

namespace risk {
namespace check {

namespace {

constexpr uint32_t kWatchMask = IN_OPEN | IN_ACCESS;
// Watches count against the user's inotify limit (8192 on many devices),
// which the app's own file watchers share: the process's files come first,
// then its threads' files while room is left.
constexpr size_t kMaxWatches = kMemWatchLimit;

// The watched files and the companion's stop request. The watcher owns the
// notification descriptor; both threads add and remove watches on it.
struct WatchList {
  Mutex mutex;
  std::condition_variable_any wake;  // the companion waits on it between rescans
  int fd = -1;                       // set before the companion starts, closed after it ended
  std::map<int, std::string> paths RISK_GUARDED_BY(mutex);  // watch descriptor -> file
  bool stop RISK_GUARDED_BY(mutex) = false;
};

// Adds a watch on one file; false when the file cannot be watched.
bool addWatch(WatchList* list, const std::string& path) RISK_REQUIRES(list->mutex) {
  // The cap counts live entries only, so watches forgotten in firstAccess or cleared by a rebuild
  // make room again.
  if (list->paths.size() >= kMaxWatches) return false;
  const int wd = inotify_add_watch(list->fd, path.c_str(), kWatchMask);
  if (wd < 0) return false;
  // inotify returns the existing descriptor when the same inode is added twice, so the map keeps
  // one entry for it, under the latest path.
  list->paths[wd] = path;
  return true;
}

// The thread directory of a watched thread file ("/proc/<pid>/task/<tid>/")
// as "<tid>", or "" for the process's own files.
std::string threadOf(const std::string& path, const std::string& taskPrefix) {
  if (path.compare(0, taskPrefix.size(), taskPrefix) != 0) return std::string();
  const size_t slash = path.find('/', taskPrefix.size());
  return path.substr(taskPrefix.size(),
                     slash == std::string::npos ? slash : slash - taskPrefix.size());
}

// Watches the memory files of the process and of every live thread that has
// none yet, and drops the watches of threads that have ended (the kernel
// keeps a watch on an ended thread's file as long as it is not removed).
// The number of files watched afterwards. A thread list that cannot be read
// leaves the threads' watches as they are.
size_t watchCurrentTasks(WatchList* list, long pid) RISK_REQUIRES(list->mutex) {
  char path[96];
  std::set<std::string> watched;
  for (const auto& entry : list->paths) watched.insert(entry.second);
  for (const TextRule& rule : memoryFileRules()) {
    std::snprintf(path, sizeof path, "/proc/%ld/%s", pid, rule.pattern);
    if (watched.count(path) == 0) addWatch(list, path);
  }
  char taskDir[48];
  std::snprintf(taskDir, sizeof taskDir, "/proc/%ld/task", pid);
  DIR* dir = opendir(taskDir);
  if (dir == nullptr) return list->paths.size();
  std::set<std::string> live;
  while (struct dirent* entry = readdir(dir)) {
    if (entry->d_name[0] >= '0' && entry->d_name[0] <= '9') live.insert(entry->d_name);
  }
  closedir(dir);
  const std::string taskPrefix = std::string(taskDir) + "/";
  for (auto it = list->paths.begin(); it != list->paths.end();) {
    const std::string tid = threadOf(it->second, taskPrefix);
    if (!tid.empty() && live.count(tid) == 0) {
      inotify_rm_watch(list->fd, it->first);
      watched.erase(it->second);
      it = list->paths.erase(it);
    } else {
      ++it;
    }
  }
  for (const std::string& tid : live) {
    for (const TextRule& rule : memoryFileRules()) {
      std::snprintf(path, sizeof path, "%s/%.20s/%s", taskDir, tid.c_str(), rule.pattern);
      if (watched.count(path) == 0) addWatch(list, path);
    }
  }
  return list->paths.size();
}

// True when one of the process's own descriptors is open on `path`: the
// opener (or reader) of the file is then in this process (a profiler, the
// runtime, these checks), not another one.
bool openInThisProcess(const std::string& path) {
  struct stat file;
  if (stat(path.c_str(), &file) != 0) return false;
  DIR* dir = opendir("/proc/self/fd");
  if (dir == nullptr) return false;
  bool found = false;
  char link[64];
  while (struct dirent* entry = readdir(dir)) {
    if (entry->d_name[0] < '0' || entry->d_name[0] > '9') continue;
    std::snprintf(link, sizeof link, "/proc/self/fd/%.20s", entry->d_name);
    struct stat open;
    if (stat(link, &open) == 0 && open.st_dev == file.st_dev && open.st_ino == file.st_ino) {
      found = true;
      break;
    }
  }
  closedir(dir);
  return found;
}

void unwatchAll(WatchList* list) RISK_REQUIRES(list->mutex) {
  for (const auto& entry : list->paths) inotify_rm_watch(list->fd, entry.first);
  list->paths.clear();
}

struct Companion {
  WatchList* list;
  long pid;
};

// Holds the mutex except while wait_for sleeps, so firstAccess sees the map either before or after
// a whole rescan. An early wake-up merely rescans sooner.
void companionMain(void* arg) {
  Companion* companion = static_cast<Companion*>(arg);
  WatchList* list = companion->list;
  time_t lastRebuild = time(nullptr);
  MutexLock lock(list->mutex);
  while (!list->stop) {
    list->wake.wait_for(list->mutex, std::chrono::milliseconds(kMemTaskRescanMillis));
    if (list->stop) break;
    const time_t now = time(nullptr);
    // The second test covers a wall clock that was set back; without it the next rebuild would
    // wait until the clock had caught up again.
    if (now - lastRebuild >= static_cast<time_t>(kMemWatchRebuildSeconds) || now < lastRebuild) {
      unwatchAll(list);
      lastRebuild = now;
    }
    watchCurrentTasks(list, companion->pid);
  }
}

struct MemoryWatch {
  CheckSetup setup;
};

// The files opened or read in a buffer of events, in order, each once.
// Forgets the watches that the kernel dropped.
std::vector<std::string> accessedFiles(WatchList* list, const char* buffer, ssize_t length) {
  std::vector<std::string> files;
  MutexLock lock(list->mutex);
  for (ssize_t at = 0; at + static_cast<ssize_t>(sizeof(struct inotify_event)) <= length;) {
    const struct inotify_event* event = reinterpret_cast<const struct inotify_event*>(buffer + at);
    if ((event->mask & IN_IGNORED) != 0) {
      list->paths.erase(event->wd);
    } else if ((event->mask & kWatchMask) != 0) {
      auto it = list->paths.find(event->wd);
      if (it != list->paths.end() &&
          std::find(files.begin(), files.end(), it->second) == files.end()) {
        files.push_back(it->second);
      }
    }
    at += static_cast<ssize_t>(sizeof(struct inotify_event) + event->len);
  }
  return files;
}

// The first file of the buffer that another process opened or read, or "".
std::string firstForeignAccess(WatchList* list, const char* buffer, ssize_t length) {
  for (const std::string& file : accessedFiles(list, buffer, length)) {
    if (!openInThisProcess(file)) return file;
  }
  return std::string();
}

void watch(WatchList* list) {
  const long pid = sys::getpid();
  {
    MutexLock lock(list->mutex);
    if (watchCurrentTasks(list, pid) == 0) return;
  }
  Companion companion{list, pid};
  pthread_t companionThread;
  const bool companionStarted =
      startJoinableThread(&companionThread, "risk-memtasks", companionMain, &companion);
  alignas(struct inotify_event) char buffer[4096];
  for (;;) {
    struct pollfd ready = {list->fd, POLLIN, 0};
    const int polled = poll(&ready, 1, kMemWatchWakeMillis);
    if (polled < 0 && errno != EINTR) break;
    if (polled <= 0) continue;
    const ssize_t length = read(list->fd, buffer, sizeof buffer);
    if (length < 0 && (errno == EINTR || errno == EAGAIN)) continue;
    if (length <= 0) break;
    const std::string path = firstForeignAccess(list, buffer, length);
    if (path.empty()) continue;
    sendEventf(kMemDump, kMemDumpAccess, "memory file %s opened by another process", path.c_str());
    break;
  }
  {
    MutexLock lock(list->mutex);
    list->stop = true;
  }
  list->wake.notify_all();
  if (companionStarted) pthread_join(companionThread, nullptr);
}

void memoryWatchMain(void* arg) {
  std::unique_ptr<MemoryWatch> watchArgs(static_cast<MemoryWatch*>(arg));
  // Runs before the inotify set-up, so the lookups are done even where no watch can be created.
  runMemoryDumpStartChecks(watchArgs->setup);
  WatchList list;
  list.fd = inotify_init1(IN_CLOEXEC | IN_NONBLOCK);
  if (list.fd < 0) return;
  watch(&list);
  {
    MutexLock lock(list.mutex);
    unwatchAll(&list);
  }
  close(list.fd);
}

}  // namespace

// Stops at the first matching rule, so the result is 0 or 1 and at most one event is sent.
int checkDumpToolDataDir(const std::string& dataDir) {
  if (dataDir.empty()) return 0;
  for (const TextRule& rule : dumpToolDataDirRules()) {
    if (!textMatches(dataDir.c_str(), rule.match, rule.pattern)) continue;
    sendEventf(kMemDump, rule.code, "data directory inside a dumping tool: %s", dataDir.c_str());
    return 1;
  }
  return 0;
}

int checkDexFileMethods(HostBridge* host) {
  if (host == nullptr) return 0;
  std::vector<std::string> names;
  if (!host->dexFileMethodNames(&names)) return 0;
  int reported = 0;
  for (const TextRule& rule : dexFileMethodRules()) {
    for (const std::string& name : names) {
      if (!textMatches(name.c_str(), rule.match, rule.pattern)) continue;
      sendEventf(kMemDump, rule.code, "DexFile declares %s", name.c_str());
      ++reported;
      // One report per rule: two names matching the same rule count once, while one name matching
      // two rules counts twice.
      break;
    }
  }
  return reported;
}

int checkUnpackerClasses(HostBridge* host) {
  if (host == nullptr) return 0;
  int reported = 0;
  for (const TextRule& rule : unpackerClassRules()) {
    if (!host->classPresent(rule.pattern)) continue;
    sendEventf(kMemDump, rule.code, "class %s present", rule.pattern);
    ++reported;
  }
  return reported;
}

void runMemoryDumpStartChecks(const CheckSetup& setup) {
  if (setup.host != nullptr) {
    // The scope stays alive across both host checks. If attaching fails they are skipped, but the
    // data directory is still checked.
    std::unique_ptr<HostScope> scope = setup.host->attach();
    if (scope) {
      checkDexFileMethods(setup.host);
      checkUnpackerClasses(setup.host);
    }
  }
  checkDumpToolDataDir(setup.dataDir);
}

// The new thread owns the MemoryWatch once it has started; on a failed start it is deleted here.
// The copied setup still refers to the same host object, which must outlive the thread's start
// checks.
bool startMemoryDumpWatch(const CheckSetup& setup) {
  MemoryWatch* watch = new (std::nothrow) MemoryWatch{setup};
  if (watch == nullptr) return false;
  if (startDetachedThread("risk-memwatch", memoryWatchMain, watch)) return true;
  delete watch;
  return false;
}

}  // namespace check
}  // namespace risk
