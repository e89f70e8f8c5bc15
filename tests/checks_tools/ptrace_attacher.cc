// A minimal debugger for the debugger checks' tests: a real tracer, not a
// seam of the library.
//
//   risk_ptrace_attacher attach PID SECONDS
//       seizes the thread PID (PTRACE_SEIZE: the tracee is not stopped),
//       prints "attached" and stays attached for SECONDS, passing every
//       signal the tracee receives on to it; then exits (the kernel
//       detaches).
//   risk_ptrace_attacher follow COMMAND [ARGS...]
//       runs COMMAND traced, following every fork, vfork and clone (as
//       "strace -f" does) and passing signals on; exits with COMMAND's exit
//       status.
#include <signal.h>
#include <sys/ptrace.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {

volatile sig_atomic_t gTimeUp = 0;

void onAlarm(int) { gTimeUp = 1; }

// Continues a stopped tracee, passing on the signal that stopped it unless
// the stop was a ptrace event or the tracer's own stop.
void resume(pid_t pid, int status) {
  int signal = WSTOPSIG(status);
  if ((status >> 16) != 0 || signal == SIGTRAP || signal == SIGSTOP) signal = 0;
  ptrace(PTRACE_CONT, pid, nullptr, reinterpret_cast<void*>(static_cast<long>(signal)));
}

int attach(pid_t pid, unsigned seconds) {
  if (ptrace(PTRACE_SEIZE, pid, nullptr, nullptr) != 0) {
    std::fprintf(stderr, "risk_ptrace_attacher: seize %d: %s\n", pid, std::strerror(errno));
    return 1;
  }
  std::printf("attached\n");
  std::fflush(stdout);
  struct sigaction action;
  std::memset(&action, 0, sizeof action);
  action.sa_handler = onAlarm;  // no SA_RESTART: the alarm ends waitpid
  sigaction(SIGALRM, &action, nullptr);
  alarm(seconds);
  while (!gTimeUp) {
    int status = 0;
    const pid_t stopped = waitpid(pid, &status, __WALL);
    if (stopped < 0) {
      if (errno == EINTR) continue;
      break;
    }
    if (WIFSTOPPED(status)) resume(stopped, status);
    if (WIFEXITED(status) || WIFSIGNALED(status)) break;
  }
  return 0;
}

int follow(char** command) {
  const pid_t child = fork();
  if (child < 0) return 1;
  if (child == 0) {
    ptrace(PTRACE_TRACEME, 0, nullptr, nullptr);
    raise(SIGSTOP);
    execvp(command[0], command);
    _exit(127);
  }
  int status = 0;
  if (waitpid(child, &status, 0) != child || !WIFSTOPPED(status)) return 1;
  ptrace(PTRACE_SETOPTIONS, child, nullptr,
         reinterpret_cast<void*>(static_cast<long>(PTRACE_O_TRACEFORK | PTRACE_O_TRACEVFORK |
                                                   PTRACE_O_TRACECLONE | PTRACE_O_EXITKILL)));
  ptrace(PTRACE_CONT, child, nullptr, nullptr);
  int exitCode = 1;
  for (;;) {
    const pid_t pid = waitpid(-1, &status, __WALL);
    if (pid < 0) {
      if (errno == EINTR) continue;
      break;  // no tracee left
    }
    if (WIFSTOPPED(status)) {
      resume(pid, status);
    } else if (pid == child && (WIFEXITED(status) || WIFSIGNALED(status))) {
      exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    }
  }
  return exitCode;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc == 4 && std::strcmp(argv[1], "attach") == 0) {
    return attach(static_cast<pid_t>(std::atoi(argv[2])),
                  static_cast<unsigned>(std::atoi(argv[3])));
  }
  if (argc >= 3 && std::strcmp(argv[1], "follow") == 0) return follow(argv + 2);
  std::fprintf(stderr, "usage: risk_ptrace_attacher attach PID SECONDS | follow COMMAND...\n");
  return 2;
}
