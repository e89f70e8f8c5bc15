#include "checks/debugger_checks.h"

#include <dirent.h>
#include <sys/ptrace.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <memory>
#include <new>

#include "checks/check_support.h"
#include "checks/debugger_rules.h"
#include "events/event_dispatcher.h"
#include "platform/file_io.h"
#include "platform/line_reader.h"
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

constexpr unsigned kTcpListen = 0x0A;

// One line of /proc/net/tcp or tcp6: "  N: ADDRESS:PORT REMOTE:PORT ST ...".
// True with the local port and the state for a socket line.
bool parseSocketLine(const char* line, unsigned* port, unsigned* state) {
  const char* p = line;
  while (*p == ' ') ++p;
  if (*p < '0' || *p > '9') return false;
  while (*p >= '0' && *p <= '9') ++p;
  if (*p++ != ':') return false;
  while (*p == ' ') ++p;
  auto hexValue = [](char c) -> int {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    return -1;
  };
  int digits = 0;
  while (hexValue(*p) >= 0) ++p, ++digits;
  if ((digits != 8 && digits != 32) || *p++ != ':') return false;
  unsigned value = 0;
  digits = 0;
  while (hexValue(*p) >= 0 && digits < 5) value = value * 16 + static_cast<unsigned>(hexValue(*p++)), ++digits;
  if (digits != 4 || *p != ' ') return false;
  *port = value;
  while (*p == ' ') ++p;
  while (*p != 0 && *p != ' ') ++p;  // the remote address and port
  while (*p == ' ') ++p;
  unsigned st = 0;
  digits = 0;
  while (hexValue(*p) >= 0 && digits < 3) st = st * 16 + static_cast<unsigned>(hexValue(*p++)), ++digits;
  if (digits != 2) return false;
  *state = st;
  return true;
}

// One cycle's findings: each rule is reported at most once a cycle (rows
// past the 64th of a table are not looked at).
struct ToolScan {
  long selfPid = 0;
  uint64_t processSeen = 0;  // bit i: process rule i reported
  uint64_t portSeen = 0;     // bit i: port rule i reported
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

int visitSocketLine(void* context, const char* line) {
  ToolScan* scan = static_cast<ToolScan*>(context);
  unsigned port = 0;
  unsigned state = 0;
  if (!parseSocketLine(line, &port, &state) || state != kTcpListen) return 1;
  const RuleTable<PortRule> rules = debugToolPortRules();
  for (size_t i = 0; i < rules.count; ++i) {
    if (rules.rows[i].port != port || !takeRule(&scan->portSeen, i)) continue;
    sendEventf(kDebug, rules.rows[i].code, "port %u listening (%s)", port, rules.rows[i].tool);
    ++scan->reported;
  }
  return 1;
}

// --- D4 -------------------------------------------------------------------

// Runs in the child of a raw clone: only direct system calls, no library
// state, no allocation. Never returns.
[[noreturn]] void probeChild(long parentPid) {
  const long before = tracerOf("/proc/self/status");
  int result = kProbeNormal;
  if (sys::ptrace(PTRACE_TRACEME, 0, nullptr, nullptr) != 0) {
    result = before > 0 ? kProbeFollowedByTracer : kProbeCannotTrace;
  } else {
    if (sys::ptrace(PTRACE_TRACEME, 0, nullptr, nullptr) == 0) result |= kProbeTracedTwice;
    const long tracer = tracerOf("/proc/self/status");
    if (tracer >= 0 && tracer != parentPid) result |= kProbeTracerHidden;
  }
  for (;;) syscall(SYS_exit_group, result);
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
  forEachLine("/proc/net/tcp", &scan, visitSocketLine);
  forEachLine("/proc/net/tcp6", &scan, visitSocketLine);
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
  const long parent = sys::getpid();
  // A bare clone, not fork(): the host's fork handlers (allocator locks and
  // the like) are neither run nor waited for.
  const long child = syscall(SYS_clone, SIGCHLD, 0, 0, 0, 0);
  if (child < 0) return kProbeUnknown;
  if (child == 0) probeChild(parent);
  int status = 0;
  long waited;
  do {
    waited = waitpid(static_cast<pid_t>(child), &status, 0);
  } while (waited < 0 && errno == EINTR);
  if (waited != child || !WIFEXITED(status)) return kProbeUnknown;
  return WEXITSTATUS(status);
}

bool checkPtraceProbe() {
  const int result = runPtraceProbe();
  if (result == kProbeUnknown || (result & kProbeAbnormal) == 0) return false;
  const char* what = (result & kProbeFollowedByTracer) != 0 ? "a tracer follows forks"
                     : (result & kProbeTracedTwice) != 0    ? "a second trace request succeeded"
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
