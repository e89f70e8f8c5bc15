// Helpers of the environment checks' tests: an event recorder installed as
// the process's event sink, the paths of the helper programs (built in
// tests/checks_tools next to the test binary), and a child process with
// pipes to its standard input and output.
#ifndef RISK_TESTS_CHECKS_ENV_CHECK_SUPPORT_H_
#define RISK_TESTS_CHECKS_ENV_CHECK_SUPPORT_H_

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "events/event_dispatcher.h"

extern char** environ;

namespace risk {
namespace envcheck_test {

struct Event {
  int32_t type;
  int32_t code;
  std::string message;
  bool operator==(const Event& other) const {
    return type == other.type && code == other.code && message == other.message;
  }
};

inline std::string show(const std::vector<Event>& events) {
  std::string out;
  for (const Event& e : events) {
    out += std::to_string(e.type) + "/" + std::to_string(e.code) + " " + e.message + "\n";
  }
  return out.empty() ? "(none)" : out;
}

// The process's event sink for its lifetime (the test binary has no event
// queue, so checks report synchronously, on their own thread). Thread-safe.
class EventRecorder {
 public:
  EventRecorder() { setEventSink(this, &EventRecorder::sink); }
  ~EventRecorder() { setEventSink(nullptr, nullptr); }
  EventRecorder(const EventRecorder&) = delete;
  EventRecorder& operator=(const EventRecorder&) = delete;

  std::vector<Event> events() {
    std::lock_guard<std::mutex> lock(mutex_);
    return events_;
  }
  std::vector<Event> ofType(int32_t type) {
    std::vector<Event> out;
    for (const Event& e : events()) {
      if (e.type == type) out.push_back(e);
    }
    return out;
  }
  size_t count(int32_t type, int32_t code) {
    size_t n = 0;
    for (const Event& e : events()) n += e.type == type && e.code == code ? 1 : 0;
    return n;
  }
  void clear() {
    std::lock_guard<std::mutex> lock(mutex_);
    events_.clear();
  }
  // Waits until an event of that type and code arrived; false after the
  // limit (a guard against a hang, not a timing assertion).
  bool waitFor(int32_t type, int32_t code, std::chrono::milliseconds limit) {
    std::unique_lock<std::mutex> lock(mutex_);
    return changed_.wait_for(lock, limit, [&] {
      for (const Event& e : events_) {
        if (e.type == type && e.code == code) return true;
      }
      return false;
    });
  }

 private:
  static void sink(void* context, int32_t type, int32_t code, const char* message) {
    EventRecorder* self = static_cast<EventRecorder*>(context);
    std::lock_guard<std::mutex> lock(self->mutex_);
    self->events_.push_back(Event{type, code, message != nullptr ? message : ""});
    self->changed_.notify_all();
  }

  std::mutex mutex_;
  std::condition_variable changed_;
  std::vector<Event> events_;
};

// The directory of the running test binary.
inline std::string selfDirectory() {
  char path[4096];
  const ssize_t n = readlink("/proc/self/exe", path, sizeof path - 1);
  if (n <= 0) return ".";
  path[n] = 0;
  std::string text(path);
  return text.substr(0, text.rfind('/'));
}

// A helper program of tests/checks_tools.
inline std::string toolPath(const std::string& name) {
  return selfDirectory() + "/checks_tools/" + name;
}

// A child process whose standard input and output are pipes of the test.
// Ending the object closes its input and waits for it (the helpers end when
// their input ends); kill() ends it at once.
class Child {
 public:
  // argv[0] is the program path (a link named like a tool gives the process
  // that name).
  explicit Child(const std::vector<std::string>& argv) { start(argv); }
  ~Child() { finish(); }
  Child(const Child&) = delete;
  Child& operator=(const Child&) = delete;

  bool started() const { return pid_ > 0; }
  pid_t pid() const { return pid_; }

  // The next line of its output (without "\n"); "" at the end of output.
  std::string readLine() {
    std::string line;
    char c;
    while (out_ >= 0 && read(out_, &c, 1) == 1) {
      if (c == '\n') return line;
      line += c;
    }
    return line;
  }
  // Everything it writes until it ends.
  std::string readAll() {
    std::string text;
    char chunk[4096];
    ssize_t n;
    while (out_ >= 0 && (n = read(out_, chunk, sizeof chunk)) > 0)
      text.append(chunk, static_cast<size_t>(n));
    return text;
  }
  // Closes its input and waits; the exit status as waitpid gives it, -1
  // when there was no child.
  int finish() {
    if (in_ >= 0) close(in_);
    in_ = -1;
    if (pid_ > 0) {
      while (waitpid(pid_, &status_, 0) < 0 && errno == EINTR) {
      }
      pid_ = 0;
    }
    if (out_ >= 0) close(out_);
    out_ = -1;
    return status_;
  }
  void kill() {
    if (pid_ > 0) ::kill(pid_, SIGKILL);
  }

 private:
  void start(const std::vector<std::string>& argv) {
    int toChild[2];
    int fromChild[2];
    if (pipe2(toChild, O_CLOEXEC) != 0) return;
    if (pipe2(fromChild, O_CLOEXEC) != 0) {
      close(toChild[0]);
      close(toChild[1]);
      return;
    }
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, toChild[0], STDIN_FILENO);
    posix_spawn_file_actions_adddup2(&actions, fromChild[1], STDOUT_FILENO);
    std::vector<char*> args;
    for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    pid_t pid = 0;
    if (posix_spawn(&pid, args[0], &actions, nullptr, args.data(), environ) == 0) pid_ = pid;
    posix_spawn_file_actions_destroy(&actions);
    close(toChild[0]);
    close(fromChild[1]);
    in_ = toChild[1];
    out_ = fromChild[0];
  }

  pid_t pid_ = 0;
  int in_ = -1;
  int out_ = -1;
  int status_ = -1;
};

// A scratch directory removed (with its content) at the end of the test.
class ScratchDir {
 public:
  ScratchDir() {
    char templ[] = "/tmp/risk-envcheck-XXXXXX";
    const char* made = mkdtemp(templ);
    path_ = made != nullptr ? made : "/tmp";
  }
  ~ScratchDir() {
    const std::string command = "rm -rf '" + path_ + "'";
    if (path_ != "/tmp" && std::system(command.c_str()) != 0) {
    }
  }
  const std::string& path() const { return path_; }

 private:
  std::string path_;
};

}  // namespace envcheck_test
}  // namespace risk

#endif  // RISK_TESTS_CHECKS_ENV_CHECK_SUPPORT_H_
