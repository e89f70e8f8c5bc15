#include "platform/child_process.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <new>

#include "platform/file_io.h"

extern char** environ;

namespace risk {

namespace {

// How long a killed child may take to disappear before we stop waiting for
// it (it is then left to whoever reaps children of this process).
constexpr int kReapGraceMs = 1000;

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

bool ChildProcess::start(const char* const* argv, int timeLimitMs, size_t outputLimit) {
  if (pid_ >= 0 || argv == nullptr || argv[0] == nullptr) return false;
  int pipeFds[2];
  if (pipe2(pipeFds, O_CLOEXEC) != 0) return false;

  posix_spawn_file_actions_t actions;
  posix_spawnattr_t attributes;
  if (posix_spawn_file_actions_init(&actions) != 0) {
    closeFile(pipeFds[0]);
    closeFile(pipeFds[1]);
    return false;
  }
  if (posix_spawnattr_init(&attributes) != 0) {
    posix_spawn_file_actions_destroy(&actions);
    closeFile(pipeFds[0]);
    closeFile(pipeFds[1]);
    return false;
  }
  // Standard output first, so that a pipe end that happens to be 0 or 2 is
  // duplicated before those descriptors are replaced.
  bool ready = posix_spawn_file_actions_adddup2(&actions, pipeFds[1], 1) == 0 &&
               posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0) == 0 &&
               posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0) == 0;
#if defined(__GLIBC__) && (__GLIBC__ > 2 || (__GLIBC__ == 2 && __GLIBC_MINOR__ >= 34))
  ready = ready && posix_spawn_file_actions_addclosefrom_np(&actions, 3) == 0;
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
  pid_t child = -1;
  int rc = ready ? posix_spawnp(&child, argv[0], &actions, &attributes,
                                const_cast<char* const*>(argv), environ)
                 : -1;
  posix_spawnattr_destroy(&attributes);
  posix_spawn_file_actions_destroy(&actions);
  closeFile(pipeFds[1]);
  if (rc != 0) {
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
