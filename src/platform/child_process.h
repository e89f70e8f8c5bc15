// ChildProcess: runs a program as a child process and reads its standard
// output, the way a library inside an application process must:
//
// - no shell: the program is looked up on PATH and given its arguments as
//   they are, so no text can be read as shell syntax;
// - started without a copy of the parent's address space, in one of two
//   ways with the same guarantees: posix_spawnp where the system library has
//   it (bionic from API level 28 on; reached through weak references, so
//   that the library still loads on older levels), otherwise a vfork-style
//   clone that runs a small routine of direct system calls on its own stack
//   and then execve. Either way the child gets /dev/null as standard input
//   and error, the write end of a pipe as standard output, an empty signal
//   mask, default signal actions and its own process group; every
//   descriptor of this side is close-on-exec (and every other descriptor
//   above 2 is closed in the child: by the clone routine, those that
//   /proc/self/fd lists, or without /proc every one below the descriptor
//   limit up to 65536; by posix_spawn where the system library offers
//   closefrom);
// - bounded: output is read through a fixed buffer, at most outputLimit
//   bytes, and the whole life of the child, from start to reaping, is held
//   to timeLimitMs: after it the child's process group is killed and the
//   child reaped;
// - the process's SIGCHLD disposition is neither used nor changed: a child
//   that someone else reaped (or that the system reaped because SIGCHLD is
//   ignored) simply ends the wait.
//
// One object runs one child and belongs to one thread. Nothing here logs.
#ifndef RISK_PLATFORM_CHILD_PROCESS_H_
#define RISK_PLATFORM_CHILD_PROCESS_H_

#include <sys/types.h>

#include <cstddef>
#include <cstdint>

#include "platform/text_stream.h"

namespace risk {

class ChildProcess {
 public:
  enum class StartMethod {
    kAutomatic,    // posix_spawnp when the system library has it, else kCloneExec
    kSystemSpawn,  // posix_spawnp (start fails when the system library lacks it)
    kCloneExec,    // the vfork-style clone and execve
  };
  // True when the system library has posix_spawnp and what goes with it.
  static bool systemSpawnAvailable();
  // Test support: the way every later start takes, process-wide (kAutomatic
  // at first). Not for concurrent use with starts.
  static void setStartMethodForTest(StartMethod method);

  // Two seconds: the commands the collectors run answer in well under 100 ms
  // on a device; a child that takes longer is treated as hung.
  static constexpr int kDefaultTimeLimitMs = 2000;
  static constexpr size_t kDefaultOutputLimit = 64 * 1024;

  ChildProcess() = default;
  ChildProcess(const ChildProcess&) = delete;
  ChildProcess& operator=(const ChildProcess&) = delete;
  // Finishes the child when that has not been done.
  ~ChildProcess();

  // argv: program name and arguments, null-terminated. False when the
  // program cannot be found or started (nothing is left running then).
  bool start(const char* const* argv, int timeLimitMs = kDefaultTimeLimitMs,
             size_t outputLimit = kDefaultOutputLimit);

  // The next piece of the output, as TextStream::readPiece; 0 at the end of
  // the output, after the time or output limit, or before a start.
  size_t readPiece(char* buffer, size_t size);

  // Closes the output, waits for the child until the time limit, then kills
  // its process group and reaps it. Returns the wait status, or -1 when the
  // child had to be killed, was reaped elsewhere, or never started.
  int finish();

  // True when the time limit ended the output or the wait.
  bool timedOut() const { return timedOut_; }
  pid_t pid() const { return pid_; }

 private:
  pid_t pid_ = -1;
  int fd_ = -1;
  int64_t deadlineMs_ = 0;
  bool timedOut_ = false;
  TextStream* stream_ = nullptr;  // lives in streamStorage_ while running
  alignas(TextStream) unsigned char streamStorage_[sizeof(TextStream)];
};

}  // namespace risk

#endif  // RISK_PLATFORM_CHILD_PROCESS_H_
