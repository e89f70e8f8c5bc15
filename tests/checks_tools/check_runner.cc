// The environment checks run in a process of their own, for the tests that
// need one: under a tracer, under another user id, or inside a device
// fixture (a private mount namespace shaped like a device). Every event is
// printed as "event TYPE CODE MESSAGE" on standard output as it is raised.
//
//   risk_check_runner ptrace-probe     D4's probe: prints "probe RESULT"
#include <cstdio>
#include <cstring>

#include "checks/debugger_checks.h"
#include "events/event_dispatcher.h"

namespace {

void printEvent(void*, int32_t type, int32_t code, const char* message) {
  std::printf("event %d %d %s\n", type, code, message != nullptr ? message : "");
  std::fflush(stdout);
}

int usage() {
  std::fprintf(stderr, "usage: risk_check_runner ptrace-probe\n");
  return 2;
}

}  // namespace

int main(int argc, char** argv) {
  risk::setEventSink(nullptr, printEvent);
  if (argc == 2 && std::strcmp(argv[1], "ptrace-probe") == 0) {
    std::printf("probe %d\n", risk::check::runPtraceProbe());
    risk::check::checkPtraceProbe();
    return 0;
  }
  return usage();
}
