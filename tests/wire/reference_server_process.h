// ReferenceServerProcess: starts tools/reference_server/reference_server.py
// with /usr/bin/python3 on a free loopback port for one test, and talks to
// its control endpoints. The server exits when this object closes its
// standard input (also when the test process dies) and is killed and reaped
// by the destructor. The source tree is found through RISK_SOURCE_DIR (set
// by CTest) or, failing that, from this file's own path. Used by one thread.
#ifndef RISK_TESTS_WIRE_REFERENCE_SERVER_PROCESS_H_
#define RISK_TESTS_WIRE_REFERENCE_SERVER_PROCESS_H_

#include <sys/types.h>

#include <cstdint>
#include <string>

#include "platform/json.h"

namespace risk {
namespace test {

class ReferenceServerProcess {
 public:
  ReferenceServerProcess() = default;
  ReferenceServerProcess(const ReferenceServerProcess&) = delete;
  ReferenceServerProcess& operator=(const ReferenceServerProcess&) = delete;
  ~ReferenceServerProcess();

  // False (with *error set) when the server could not be started.
  bool start(std::string* error);
  void stop();

  uint16_t port() const { return port_; }
  // "http://127.0.0.1:PORT"
  std::string baseUrl() const;

  // POST /__control with a JSON object text; true on HTTP 200.
  bool control(const std::string& settingsJson);
  bool reset();
  // GET /__requests: the decoded requests in arrival order (null on failure).
  JsonValue requests();

 private:
  pid_t pid_ = -1;
  int stdinFd_ = -1;
  uint16_t port_ = 0;
};

}  // namespace test
}  // namespace risk

#endif  // RISK_TESTS_WIRE_REFERENCE_SERVER_PROCESS_H_
