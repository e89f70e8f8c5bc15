#include "platform/child_process.h"

#include <fcntl.h>
#include <sched.h>
#include <signal.h>
#include <spawn.h>
#include <sys/mman.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <new>
#include <string>
#include <vector>

#include "platform/file_io.h"

extern char** environ;

// posix_spawnp and its helpers are reached through weak references: bionic
// has them only from API level 28 on, and a strong reference would keep the
// library from loading on older levels. Where they are absent the
// references are null and the clone path runs instead.
#if defined(__ANDROID__) && __ANDROID_API__ < 28
extern "C" {
int posix_spawnp(pid_t* pid, const char* file, const posix_spawn_file_actions_t* actions,
                 const posix_spawnattr_t* attributes, char* const argv[], char* const envp[]);
int posix_spawnattr_init(posix_spawnattr_t* attributes);
int posix_spawnattr_destroy(posix_spawnattr_t* attributes);
int posix_spawnattr_setflags(posix_spawnattr_t* attributes, short flags);
int posix_spawnattr_setpgroup(posix_spawnattr_t* attributes, pid_t group);
int posix_spawnattr_setsigmask(posix_spawnattr_t* attributes, const sigset_t* mask);
int posix_spawnattr_setsigdefault(posix_spawnattr_t* attributes, const sigset_t* mask);
int posix_spawn_file_actions_init(posix_spawn_file_actions_t* actions);
int posix_spawn_file_actions_destroy(posix_spawn_file_actions_t* actions);
int posix_spawn_file_actions_adddup2(posix_spawn_file_actions_t* actions, int fd, int newFd);
int posix_spawn_file_actions_addopen(posix_spawn_file_actions_t* actions, int fd, const char* path,
                                     int flags, mode_t mode);
}
#endif
#pragma weak posix_spawnp
#pragma weak posix_spawnattr_init
#pragma weak posix_spawnattr_destroy
#pragma weak posix_spawnattr_setflags
#pragma weak posix_spawnattr_setpgroup
#pragma weak posix_spawnattr_setsigmask
#pragma weak posix_spawnattr_setsigdefault
#pragma weak posix_spawn_file_actions_init
#pragma weak posix_spawn_file_actions_destroy
#pragma weak posix_spawn_file_actions_adddup2
#pragma weak posix_spawn_file_actions_addopen
#if defined(__GLIBC__) && (__GLIBC__ > 2 || (__GLIBC__ == 2 && __GLIBC_MINOR__ >= 34))
#define RISK_HAVE_ADDCLOSEFROM 1
// glibc 2.34 and later; bionic has none at any level.
#pragma weak posix_spawn_file_actions_addclosefrom_np
#endif

namespace risk {

namespace {

// How long a killed child may take to disappear before we stop waiting for
// it (it is then left to whoever reaps children of this process).
constexpr int kReapGraceMs = 1000;

std::atomic<ChildProcess::StartMethod> startMethod{ChildProcess::StartMethod::kAutomatic};

template <typename F>
bool present(F* function) {
  return reinterpret_cast<void*>(function) != nullptr;
}

bool spawnFunctionsPresent() {
  return present(&posix_spawnp) && present(&posix_spawnattr_init) &&
         present(&posix_spawnattr_destroy) && present(&posix_spawnattr_setflags) &&
         present(&posix_spawnattr_setpgroup) && present(&posix_spawnattr_setsigmask) &&
         present(&posix_spawnattr_setsigdefault) && present(&posix_spawn_file_actions_init) &&
         present(&posix_spawn_file_actions_destroy) && present(&posix_spawn_file_actions_adddup2) &&
         present(&posix_spawn_file_actions_addopen);
}

bool spawnWithSystemLibrary(const char* const* argv, int outputFd, pid_t* child) {
  if (!spawnFunctionsPresent()) return false;
  posix_spawn_file_actions_t actions;
  posix_spawnattr_t attributes;
  if (posix_spawn_file_actions_init(&actions) != 0) return false;
  if (posix_spawnattr_init(&attributes) != 0) {
    posix_spawn_file_actions_destroy(&actions);
    return false;
  }
  // Standard output first, so that a pipe end that happens to be 0 or 2 is
  // duplicated before those descriptors are replaced.
  bool ready = posix_spawn_file_actions_adddup2(&actions, outputFd, 1) == 0 &&
               posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0) == 0 &&
               posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0) == 0;
#if defined(RISK_HAVE_ADDCLOSEFROM)
  if (present(&posix_spawn_file_actions_addclosefrom_np)) {
    ready = ready && posix_spawn_file_actions_addclosefrom_np(&actions, 3) == 0;
  }
#endif
  sigset_t noSignals;
  sigset_t allSignals;
  sigemptyset(&noSignals);
  sigfillset(&allSignals);
  ready = ready && posix_spawnattr_setsigmask(&attributes, &noSignals) == 0 &&
          posix_spawnattr_setsigdefault(&attributes, &allSignals) == 0 &&
          posix_spawnattr_setpgroup(&attributes, 0) == 0 &&
          posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF |
                                                    POSIX_SPAWN_SETPGROUP) == 0;
  int rc = ready ? posix_spawnp(child, argv[0], &actions, &attributes,
                                const_cast<char* const*>(argv), environ)
                 : -1;
  posix_spawnattr_destroy(&attributes);
  posix_spawn_file_actions_destroy(&actions);
  return rc == 0;
}

// ---- The clone path -------------------------------------------------------
//
// The child shares the parent's memory until it calls execve or exits
// (CLONE_VM | CLONE_VFORK: the starting thread waits meanwhile). It runs on
// a stack of its own, allocates nothing and uses direct system calls only
// (through syscall(), which no sanitizer intercepts), so that no lock, handler
// or allocator state of the host is touched. Every signal is blocked from
// before the clone until the child has set every action to the default, so
// no handler of the host runs in it.

// What the child does; filled by the parent. `error` is the child's only
// output: 0 when execve succeeded, else the errno that ended it.
struct CloneChildPlan {
  char* const* argv;
  char* const* envp;
  const char* const* candidates;  // paths to execve, in order; null-terminated
  int outputFd;
  int error;
};

// The kernel's record of rt_sigaction (x86 and x86_64 alike).
struct KernelSignalAction {
  void* handler;
  unsigned long flags;
  void* restorer;
  uint64_t mask;
};

// The kernel's getdents64 record.
struct KernelDirent64 {
  uint64_t ino;
  int64_t offset;
  unsigned short length;
  unsigned char type;
  char name[1];
};

constexpr size_t kCloneStackBytes = 64 * 1024;
constexpr int kKernelSignals = 64;
constexpr int kFallbackDescriptorLimit = 65536;  // when /proc/self/fd cannot be read
// The fcntl call that bionic itself makes on 32-bit x86 (fcntl64); Android's
// app system-call filter allows it, as it does the plain one.
#if defined(SYS_fcntl64)
constexpr long kFcntlCall = SYS_fcntl64;
#else
constexpr long kFcntlCall = SYS_fcntl;
#endif

long directCall(long number, long a = 0, long b = 0, long c = 0, long d = 0) {
  long rc = syscall(number, a, b, c, d);
  return rc < 0 ? -errno : rc;
}

// Puts /dev/null (opened with flags) on descriptor target.
bool nullOnto(int target, int flags) {
  long fd = directCall(SYS_openat, AT_FDCWD, reinterpret_cast<long>("/dev/null"), flags);
  if (fd < 0) return false;
  if (fd == target) return true;
  bool ok = directCall(SYS_dup3, fd, target, 0) >= 0;
  if (fd > 2) directCall(SYS_close, fd);
  return ok;
}

// Closes every descriptor above 2, as /proc/self/fd lists them; without
// /proc, every one below the limit.
void closeOthers(int limit) {
  long dir = directCall(SYS_openat, AT_FDCWD, reinterpret_cast<long>("/proc/self/fd"),
                        O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (dir < 0) {
    for (int fd = 3; fd < limit; ++fd) directCall(SYS_close, fd);
    return;
  }
  alignas(8) char buffer[2048];
  long got;
  while ((got = directCall(SYS_getdents64, dir, reinterpret_cast<long>(buffer), sizeof buffer)) >
         0) {
    for (long at = 0; at < got;) {
      const KernelDirent64* entry = reinterpret_cast<const KernelDirent64*>(buffer + at);
      at += entry->length;
      long fd = 0;
      const char* digit = entry->name;
      if (*digit < '0' || *digit > '9') continue;
      for (; *digit >= '0' && *digit <= '9'; ++digit) fd = fd * 10 + (*digit - '0');
      if (fd > 2 && fd != dir) directCall(SYS_close, fd);
    }
  }
  directCall(SYS_close, dir);
}

struct CloneChildArgs {
  CloneChildPlan* plan;
  int descriptorLimit;
};

int cloneChildMain(void* opaque) {
  CloneChildArgs* args = static_cast<CloneChildArgs*>(opaque);
  CloneChildPlan* plan = args->plan;
  KernelSignalAction defaultAction = {};  // SIG_DFL, no flags, empty mask
  for (int signal = 1; signal <= kKernelSignals; ++signal) {
    if (signal == SIGKILL || signal == SIGSTOP) continue;
    directCall(SYS_rt_sigaction, signal, reinterpret_cast<long>(&defaultAction), 0,
               sizeof defaultAction.mask);
  }
  long failure = directCall(SYS_setpgid, 0, 0);
  // Standard output first, so that a pipe end that happens to be 0 or 2 is
  // duplicated before those descriptors are replaced.
  if (failure >= 0) {
    failure = plan->outputFd == 1 ? directCall(kFcntlCall, 1, F_SETFD, 0)
                                  : directCall(SYS_dup3, plan->outputFd, 1, 0);
  }
  if (failure >= 0 && (!nullOnto(0, O_RDONLY) || !nullOnto(2, O_WRONLY))) failure = -EMFILE;
  if (failure >= 0) {
    closeOthers(args->descriptorLimit);
    uint64_t noSignals = 0;
    failure = directCall(SYS_rt_sigprocmask, SIG_SETMASK, reinterpret_cast<long>(&noSignals), 0,
                         sizeof noSignals);
  }
  if (failure >= 0) {
    // As execvp does: the first candidate that runs, else the most telling
    // error (a permission problem over a missing file).
    failure = -ENOENT;
    for (const char* const* path = plan->candidates; *path != nullptr; ++path) {
      long rc = directCall(SYS_execve, reinterpret_cast<long>(*path),
                           reinterpret_cast<long>(plan->argv), reinterpret_cast<long>(plan->envp));
      if (rc == -EACCES || failure == -ENOENT) failure = rc;
    }
  }
  plan->error = failure < 0 ? static_cast<int>(-failure) : EINVAL;
  directCall(SYS_exit_group, 127);
  return 127;
}

// The paths execvp would try for name, in order.
std::vector<std::string> candidatePaths(const char* name) {
  std::vector<std::string> paths;
  if (std::strchr(name, '/') != nullptr) {
    paths.emplace_back(name);
    return paths;
  }
  const char* search = std::getenv("PATH");
#if defined(__ANDROID__)
  if (search == nullptr) search = "/system/bin:/system/xbin";
#else
  if (search == nullptr) search = "/bin:/usr/bin";
#endif
  const size_t nameLength = std::strlen(name);
  while (true) {
    const char* end = std::strchr(search, ':');
    size_t length = end != nullptr ? static_cast<size_t>(end - search) : std::strlen(search);
    std::string path(search, length);
    if (path.empty()) path = ".";  // an empty entry is the current directory
    path.push_back('/');
    path.append(name, nameLength);
    paths.push_back(std::move(path));
    if (end == nullptr) break;
    search = end + 1;
  }
  return paths;
}

#if defined(__GLIBC__)
// glibc's own entry: a sanitizer's interceptor of clone() takes every clone
// for a fork and would run its fork handling in a child that shares the
// process's memory.
extern "C" int __clone(int (*fn)(void*), void* stack, int flags, void* arg, ...);
int cloneChild(int (*fn)(void*), void* stack, int flags, void* arg) {
  return __clone(fn, stack, flags, arg);
}
#else
int cloneChild(int (*fn)(void*), void* stack, int flags, void* arg) {
  return clone(fn, stack, flags, arg);
}
#endif

bool spawnWithClone(const char* const* argv, int outputFd, pid_t* child) {
  std::vector<std::string> paths = candidatePaths(argv[0]);
  std::vector<const char*> candidates;
  candidates.reserve(paths.size() + 1);
  for (const std::string& path : paths) candidates.push_back(path.c_str());
  candidates.push_back(nullptr);
  CloneChildPlan plan = {const_cast<char* const*>(argv), environ, candidates.data(), outputFd, 0};
  struct rlimit files;
  CloneChildArgs args = {&plan, kFallbackDescriptorLimit};
  if (getrlimit(RLIMIT_NOFILE, &files) == 0 && files.rlim_cur < kFallbackDescriptorLimit) {
    args.descriptorLimit = static_cast<int>(files.rlim_cur);
  }

  void* stack = mmap(nullptr, kCloneStackBytes, PROT_READ | PROT_WRITE,
                     MAP_PRIVATE | MAP_ANONYMOUS | MAP_STACK, -1, 0);
  if (stack == MAP_FAILED) return false;
  sigset_t allSignals;
  sigset_t oldSignals;
  sigfillset(&allSignals);
  pthread_sigmask(SIG_SETMASK, &allSignals, &oldSignals);
  const int savedErrno = errno;
  pid_t pid = cloneChild(cloneChildMain, static_cast<char*>(stack) + kCloneStackBytes,
                         CLONE_VM | CLONE_VFORK | SIGCHLD, &args);
  errno = savedErrno;
  pthread_sigmask(SIG_SETMASK, &oldSignals, nullptr);
  munmap(stack, kCloneStackBytes);
  if (pid < 0) return false;
  if (plan.error != 0) {
    // It ended without running the program: reap it here, as posix_spawn does.
    int status;
    while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    return false;
  }
  *child = pid;
  return true;
}

void pause(int64_t ms) {
  struct timespec delay = {static_cast<time_t>(ms / 1000),
                           static_cast<long>((ms % 1000) * 1000000)};
  while (nanosleep(&delay, &delay) != 0 && errno == EINTR) {
  }
}

// waitpid without blocking: 1 reaped (status set), 0 still running, -1 gone
// (reaped by someone else).
int pollChild(pid_t pid, int* status) {
  while (true) {
    pid_t r = waitpid(pid, status, WNOHANG);
    if (r == pid) return 1;
    if (r == 0) return 0;
    if (errno == EINTR) continue;
    return -1;
  }
}

// Waits until the child is reaped or the monotonic clock passes untilMs.
int waitUntil(pid_t pid, int* status, int64_t untilMs) {
  int64_t step = 1;
  while (true) {
    int state = pollChild(pid, status);
    if (state != 0) return state;
    int64_t left = untilMs - monotonicMillis();
    if (left <= 0) return 0;
    pause(step < left ? step : left);
    if (step < 16) step *= 2;
  }
}

}  // namespace

ChildProcess::~ChildProcess() { finish(); }

bool ChildProcess::systemSpawnAvailable() { return spawnFunctionsPresent(); }

void ChildProcess::setStartMethodForTest(StartMethod method) {
  startMethod.store(method, std::memory_order_relaxed);
}

bool ChildProcess::start(const char* const* argv, int timeLimitMs, size_t outputLimit) {
  if (pid_ >= 0 || argv == nullptr || argv[0] == nullptr) return false;
  StartMethod method = startMethod.load(std::memory_order_relaxed);
  if (method == StartMethod::kAutomatic) {
    method = spawnFunctionsPresent() ? StartMethod::kSystemSpawn : StartMethod::kCloneExec;
  }
  int pipeFds[2];
  if (pipe2(pipeFds, O_CLOEXEC) != 0) return false;
  pid_t child = -1;
  bool started = method == StartMethod::kSystemSpawn
                     ? spawnWithSystemLibrary(argv, pipeFds[1], &child)
                     : spawnWithClone(argv, pipeFds[1], &child);
  closeFile(pipeFds[1]);
  if (!started) {
    closeFile(pipeFds[0]);
    return false;
  }
  pid_ = child;
  fd_ = pipeFds[0];
  timedOut_ = false;
  deadlineMs_ = monotonicMillis() + (timeLimitMs > 0 ? timeLimitMs : 0);
  stream_ = new (streamStorage_) TextStream(fd_, outputLimit, deadlineMs_);
  return true;
}

size_t ChildProcess::readPiece(char* buffer, size_t size) {
  if (stream_ == nullptr) return 0;
  size_t got = stream_->readPiece(buffer, size);
  if (got == 0 && stream_->cutShort() && monotonicMillis() >= deadlineMs_) timedOut_ = true;
  return got;
}

int ChildProcess::finish() {
  if (stream_ != nullptr) {
    stream_->~TextStream();
    stream_ = nullptr;
  }
  if (fd_ >= 0) {
    // A child still writing now gets EPIPE (or SIGPIPE, whose default action
    // it has) and ends.
    closeFile(fd_);
    fd_ = -1;
  }
  if (pid_ < 0) return -1;
  const pid_t child = pid_;
  pid_ = -1;
  int status = 0;
  int state = waitUntil(child, &status, deadlineMs_);
  if (state == 1) return status;
  if (state < 0) return -1;
  timedOut_ = true;
  // Still running at the deadline: its own process group holds it and
  // anything it started.
  kill(-child, SIGKILL);
  kill(child, SIGKILL);
  waitUntil(child, &status, monotonicMillis() + kReapGraceMs);
  return -1;
}

}  // namespace risk
