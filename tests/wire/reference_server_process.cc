/*
 * Runs the Python reference server as a child process and drives it over loopback HTTP. start
 * spawns it with pipes on its standard input and output, then waits for the line that names its
 * port; the base URL and the control calls depend on that port, so start must succeed first. The
 * write end of the input pipe stays open for as long as the server should live, and stop closes it
 * before it ends and reaps the child.
 */
#include "wire/reference_server_process.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <sstream>

#include "wire/loopback_http.h"

extern char** environ;

namespace risk {
namespace test {
namespace {

// For a __FILE__ of "/src/tests/wire/reference_server_process.cc" this returns "/src". An empty
// variable counts as unset.
std::string sourceDir() {
  const char* env = std::getenv("RISK_SOURCE_DIR");
  if (env != nullptr && *env != '\0') return env;
  std::string here = __FILE__;  // <source>/tests/wire/reference_server_process.cc
  size_t cut = here.rfind("/tests/wire/");
  return cut == std::string::npos ? std::string(".") : here.substr(0, cut);
}

// Reads one line from fd within the given time; false on EOF or time-out.
bool readLine(int fd, int timeoutMs, std::string* line) {
  line->clear();
  for (;;) {
    pollfd p{fd, POLLIN, 0};
    int r = ::poll(&p, 1, timeoutMs);
    if (r < 0 && errno == EINTR) continue;
    if (r <= 0) return false;
    // Reading single bytes means nothing after the newline is taken from the pipe.
    char c;
    ssize_t n = ::read(fd, &c, 1);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    if (c == '\n') return true;
    line->push_back(c);
  }
}

}  // namespace

ReferenceServerProcess::~ReferenceServerProcess() { stop(); }

bool ReferenceServerProcess::start(std::string* error) {
  const std::string script = sourceDir() + "/tools/reference_server/reference_server.py";
  int in[2], out[2];
  // With O_CLOEXEC the child loses the original pipe ends on exec and keeps only the copies that
  // dup2 puts on 0 and 1. If it inherited the write end of its own input, it would never see end
  // of file there.
  if (::pipe2(in, O_CLOEXEC) != 0) {
    *error = "pipe failed";
    return false;
  }
  if (::pipe2(out, O_CLOEXEC) != 0) {
    ::close(in[0]);
    ::close(in[1]);
    *error = "pipe failed";
    return false;
  }
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, in[0], 0);
  posix_spawn_file_actions_adddup2(&actions, out[1], 1);
  const char* argv[] = {"/usr/bin/python3",    "-B",   script.c_str(), "--port", "0",
                        "--exit-on-stdin-eof", nullptr};
  // posix_spawn returns the error number instead of setting errno, so rc is what strerror gets
  // below.
  int rc = posix_spawn(&pid_, argv[0], &actions, nullptr, const_cast<char**>(argv), environ);
  posix_spawn_file_actions_destroy(&actions);
  ::close(in[0]);
  ::close(out[1]);
  // Stored before rc is checked, so that stop or the destructor closes it even when the spawn
  // failed.
  stdinFd_ = in[1];
  if (rc != 0) {
    // The pid is unspecified after a failed spawn; -1 keeps stop from signalling some other
    // process.
    pid_ = -1;
    ::close(out[0]);
    *error = std::string("cannot start /usr/bin/python3: ") + std::strerror(rc);
    return false;
  }
  std::string line;
  bool ok = readLine(out[0], 30000, &line);
  ::close(out[0]);
  if (!ok || line.compare(0, 5, "PORT ") != 0) {
    *error = "reference server did not report its port (" + script + "): '" + line + "'";
    stop();
    return false;
  }
  // The number starts behind the five characters of "PORT ". Text that is no number gives 0, which
  // makes start return false.
  port_ = static_cast<uint16_t>(std::atoi(line.c_str() + 5));
  return port_ != 0;
}

// Both members go back to -1, so a second call does nothing, as when the destructor follows an
// explicit stop.
void ReferenceServerProcess::stop() {
  if (stdinFd_ >= 0) {
    ::close(stdinFd_);
    stdinFd_ = -1;
  }
  if (pid_ > 0) {
    ::kill(pid_, SIGTERM);
    int status;
    // Waiting reaps the child so that no zombie is left; a wait interrupted by a signal is
    // repeated.
    while (::waitpid(pid_, &status, 0) < 0 && errno == EINTR) {
    }
    pid_ = -1;
  }
}

std::string ReferenceServerProcess::baseUrl() const {
  return "http://127.0.0.1:" + std::to_string(port_);
}

bool ReferenceServerProcess::control(const std::string& settingsJson) {
  auto reply = httpRequest("POST", baseUrl() + "/__control", settingsJson);
  return reply && reply->status == 200;
}

bool ReferenceServerProcess::reset() {
  auto reply = httpRequest("POST", baseUrl() + "/__reset", "");
  return reply && reply->status == 200;
}

JsonValue ReferenceServerProcess::requests() {
  auto reply = httpRequest("GET", baseUrl() + "/__requests", "");
  JsonValue root;
  if (!reply || reply->status != 200) return root;
  // A fresh value is returned so that nothing from a failed parse reaches the caller.
  if (!jsonParse(reply->body, &root)) return JsonValue();
  return root;
}

}  // namespace test
}  // namespace risk
