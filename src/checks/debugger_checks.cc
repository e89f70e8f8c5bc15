#include "checks/debugger_checks.h"

#include <arpa/inet.h>
#include <dirent.h>
#include <netinet/in.h>
#include <poll.h>
#include <sched.h>
#include <sys/ptrace.h>
#include <sys/socket.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <memory>
#include <new>

#include "base/thread_annotations.h"
#include "checks/check_support.h"
#include "checks/debugger_rules.h"
#include "events/event_dispatcher.h"
#include "platform/file_io.h"
#include "platform/process_table.h"
#include "platform/raw_syscall.h"

namespace risk {
namespace check {

namespace {

constexpr size_t kStatusBytes = 4096;
constexpr size_t kMaxTasks = 8192;  // more threads than this are not looked at

// The TracerPid of one status file; -1 when it cannot be read.
long tracerOf(const char* statusPath) {
  char status[kStatusBytes];
  if (readSmallFile(statusPath, status, sizeof status) <= 0) return -1;
  return statusField(status, "TracerPid:");
}

bool isNumber(const char* text) {
  if (text == nullptr || *text == 0) return false;
  for (const char* p = text; *p != 0; ++p) {
    if (*p < '0' || *p > '9') return false;
  }
  return true;
}

// --- D2 -------------------------------------------------------------------

constexpr int kConnectWaitMillis = 100;

// True when something accepts connections on the local port: a connection
// attempt to the loopback address, closed at once (nothing is sent). The
// kernel answers a loopback connection at once; the wait only bounds a
// filtered port. Reading /proc/net/tcp instead would walk the kernel's whole
// connection table each time (milliseconds on a busy machine), and Android
// no longer lets applications read it.
bool localPortListens(uint16_t port, bool ipv6) {
  const int fd = socket(ipv6 ? AF_INET6 : AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
  if (fd < 0) return false;
  struct sockaddr_storage storage;
  std::memset(&storage, 0, sizeof storage);
  socklen_t length;
  if (ipv6) {
    struct sockaddr_in6* address = reinterpret_cast<struct sockaddr_in6*>(&storage);
    address->sin6_family = AF_INET6;
    address->sin6_port = htons(port);
    // The initialiser, not the variable in6addr_loopback: bionic has that one
    // only from API level 24 on.
    const struct in6_addr loopback = IN6ADDR_LOOPBACK_INIT;
    address->sin6_addr = loopback;
    length = sizeof *address;
  } else {
    struct sockaddr_in* address = reinterpret_cast<struct sockaddr_in*>(&storage);
    address->sin_family = AF_INET;
    address->sin_port = htons(port);
    address->sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    length = sizeof *address;
  }
  bool listens = connect(fd, reinterpret_cast<struct sockaddr*>(&storage), length) == 0;
  if (!listens && errno == EINPROGRESS) {
    struct pollfd ready = {fd, POLLOUT, 0};
    int error = 0;
    socklen_t size = sizeof error;
    listens = poll(&ready, 1, kConnectWaitMillis) == 1 &&
              getsockopt(fd, SOL_SOCKET, SO_ERROR, &error, &size) == 0 && error == 0;
  }
  close(fd);
  return listens;
}

// One cycle's findings: each rule is reported at most once a cycle (rows
// past the 64th of a table are not looked at).
struct ToolScan {
  long selfPid = 0;
  uint64_t processSeen = 0;  // bit i: process rule i reported
  int reported = 0;
};

constexpr size_t kMaxRulesPerTable = 64;

bool takeRule(uint64_t* seen, size_t i) {
  if (i >= kMaxRulesPerTable || (*seen & (uint64_t{1} << i)) != 0) return false;
  *seen |= uint64_t{1} << i;
  return true;
}

int visitProcess(void* context, int pid, int /*parentPid*/, const char* name) {
  ToolScan* scan = static_cast<ToolScan*>(context);
  if (pid == scan->selfPid) return 1;
  const char* base = baseName(name);
  const RuleTable<TextRule> rules = debugToolProcessRules();
  for (size_t i = 0; i < rules.count; ++i) {
    if (!textMatches(base, rules.rows[i].match, rules.rows[i].pattern)) continue;
    if (!takeRule(&scan->processSeen, i)) continue;
    sendEventf(kDebug, rules.rows[i].code, "process %s (pid %d)", base, pid);
    ++scan->reported;
  }
  return 1;
}

// --- D4 -------------------------------------------------------------------

// The probe's child shares the process's memory (a vfork-style clone): it
// runs on its own small stack while the probing thread waits, uses direct
// system calls only, allocates nothing and changes nothing of the process's
// state. Sharing the memory spares the process a copy of its page tables,
// which in a large process takes milliseconds during which none of its
// threads can map memory or take a page fault.
struct ProbeChild {
  long parentPid;
  long parentTid;  // the kernel names a tracer by its thread
};

#if defined(__GLIBC__)
// glibc's own entry: a sanitizer's interceptor of clone() takes every clone
// for a fork and would run its fork handling in a child that shares the
// process's memory.
extern "C" int __clone(int (*fn)(void*), void* stack, int flags, void* arg, ...);
int cloneProbe(int (*fn)(void*), void* stack, int flags, void* arg) {
  return __clone(fn, stack, flags, arg);
}
#else
int cloneProbe(int (*fn)(void*), void* stack, int flags, void* arg) {
  return clone(fn, stack, flags, arg);
}
#endif

constexpr size_t kProbeStackBytes = 32 * 1024;
alignas(64) char gProbeStack[kProbeStackBytes];
Mutex gProbeMutex;  // the stack has one user at a time

int probeChild(void* arg) {
  const ProbeChild* probe = static_cast<const ProbeChild*>(arg);
  const long before = tracerOf("/proc/self/status");
  int result = kProbeNormal;
  if (sys::ptrace(PTRACE_TRACEME, 0, nullptr, nullptr) != 0) {
    result = before > 0 ? kProbeFollowedByTracer : kProbeCannotTrace;
  } else {
    if (sys::ptrace(PTRACE_TRACEME, 0, nullptr, nullptr) == 0) result |= kProbeTracedTwice;
    const long tracer = tracerOf("/proc/self/status");
    if (tracer >= 0 && tracer != probe->parentTid && tracer != probe->parentPid)
      result |= kProbeTracerHidden;
  }
  return result;  // the child's exit status
}

// --- the watch thread ------------------------------------------------------

struct DebugWatch {
  HostBridge* host;
};

void debuggerWatchMain(void* arg) {
  std::unique_ptr<DebugWatch> watch(static_cast<DebugWatch*>(arg));
  checkPtraceProbe();
  JavaDebugState java;
  for (;;) {
    checkDebugTools();
    checkJavaDebugger(watch->host, &java);
    if (checkTraced()) return;
    pauseMillis(kDebuggerCycleMillis);
  }
}

}  // namespace

long tracerPid() {
  long found = -1;
  DIR* dir = opendir("/proc/self/task");
  if (dir != nullptr) {
    size_t seen = 0;
    while (struct dirent* entry = readdir(dir)) {
      if (!isNumber(entry->d_name)) continue;
      if (++seen > kMaxTasks) break;
      char path[sizeof("/proc/self/task//status") + sizeof(entry->d_name)];
      std::snprintf(path, sizeof path, "/proc/self/task/%s/status", entry->d_name);
      const long tracer = tracerOf(path);
      if (tracer < 0) continue;
      found = tracer;
      if (tracer > 0) break;
    }
    closedir(dir);
  }
  if (found < 0) found = tracerOf("/proc/self/status");
  return found;
}

bool checkTraced() {
  const long tracer = tracerPid();
  if (tracer <= 0) return false;
  char path[48];
  char name[64];
  std::snprintf(path, sizeof path, "/proc/%ld/comm", tracer);
  if (readSmallFile(path, name, sizeof name) > 0) {
    name[std::strcspn(name, "\n")] = 0;
    sendEventf(kDebug, kDebugTraced, "traced by %s (pid %ld)", name, tracer);
  } else {
    sendEventf(kDebug, kDebugTraced, "traced by pid %ld", tracer);
  }
  return true;
}

int checkDebugTools() {
  ToolScan scan;
  scan.selfPid = sys::getpid();
  forEachProcess(&scan, visitProcess);
  for (const PortRule& rule : debugToolPortRules()) {
    if (!localPortListens(rule.port, false) && !localPortListens(rule.port, true)) continue;
    sendEventf(kDebug, rule.code, "port %u listening (%s)", static_cast<unsigned>(rule.port),
               rule.tool);
    ++scan.reported;
  }
  for (const PathRule& rule : debugToolPathRules()) {
    if (!fileExists(rule.path)) continue;
    sendEventf(kDebug, rule.code, "tool directory %s", rule.path);
    ++scan.reported;
  }
  return scan.reported;
}

void checkJavaDebugger(HostBridge* host, JavaDebugState* state) {
  if (host == nullptr || state == nullptr) return;
  std::unique_ptr<HostScope> scope = host->attach();
  if (!scope) return;
  bool flag = false;
  if (!state->debuggableReported && host->applicationDebuggable(&flag) && flag) {
    sendEvent(kDebug, kDebugJava, "application is debuggable");
    state->debuggableReported = true;
  }
  bool connected = false;
  if (host->javaDebuggerConnected(&connected) && connected) {
    sendEvent(kDebug, kDebugJava, "Java debugger attached");
  }
}

int runPtraceProbe() {
  MutexLock lock(gProbeMutex);
  ProbeChild probe{sys::getpid(), syscall(SYS_gettid)};
  // clone(), not fork(): no fork handlers of the host run (allocator locks
  // and the like), and with CLONE_VM no page table is copied. CLONE_VFORK
  // keeps this thread waiting until the child has ended. No exit signal:
  // the process gets no SIGCHLD from the probe (__WALL reaps such a child).
  const int child =
      cloneProbe(probeChild, gProbeStack + kProbeStackBytes, CLONE_VM | CLONE_VFORK, &probe);
  if (child < 0) return kProbeUnknown;
  int status = 0;
  long waited;
  do {
    waited = waitpid(static_cast<pid_t>(child), &status, __WALL);
  } while (waited < 0 && errno == EINTR);
  if (waited != child || !WIFEXITED(status)) return kProbeUnknown;
  return WEXITSTATUS(status);
}

bool checkPtraceProbe() {
  const int result = runPtraceProbe();
  if (result == kProbeUnknown || (result & kProbeAbnormal) == 0) return false;
  const char* what = (result & kProbeFollowedByTracer) != 0 ? "a tracer follows forks"
                     : (result & kProbeTracedTwice) != 0
                         ? "a second trace request succeeded"
                         : "the tracer is hidden from the status file";
  sendEventf(kDebug, kDebugPtraceAbnormal, "tracing service abnormal: %s", what);
  return true;
}

bool startDebuggerWatch(const CheckSetup& setup) {
  DebugWatch* watch = new (std::nothrow) DebugWatch{setup.host};
  if (watch == nullptr) return false;
  if (startDetachedThread("risk-debug", debuggerWatchMain, watch)) return true;
  delete watch;
  return false;
}

}  // namespace check
}  // namespace risk
