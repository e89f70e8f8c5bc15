/*
 * Compares the process's user id with the clone-user table, then uses one abstract socket name as
 * the meeting point for instances of the package. startMultiInstanceChecks hands a heap-allocated
 * Checker to a detached thread, which runs both checks in turn; the second one starts another
 * detached thread for the listener. Those two threads meet only in ListenState: the listener
 * stores how its bind went, and the checker waits for that before deciding whether to connect.
 */
#include "checks/multi_instance_checks.h"

#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstring>
#include <memory>
#include <new>

#include "base/thread_annotations.h"
#include "checks/check_support.h"
#include "checks/multi_instance_rules.h"
#include "events/event_dispatcher.h"

namespace risk {
namespace check {

namespace {

constexpr uint32_t kListenerPauseMillis = 1000;
constexpr int kListenBacklog = 8;

// kTaken means the address was already in use; kFailed stands for any other error.
enum ListenOutcome { kPending, kBound, kTaken, kFailed };

// How the listener's bind went; written once by the listener, waited for by
// the checker. Process-wide and never destroyed (the listener outlives the
// checker).
struct ListenState {
  Mutex mutex;
  std::condition_variable_any changed;
  ListenOutcome outcome RISK_GUARDED_BY(mutex) = kPending;
};

// C++ builds a function-local static once even when two threads arrive together, so checker and
// listener get the same object.
ListenState& listenState() {
  static ListenState* state = new ListenState();
  return *state;
}

void setOutcome(ListenOutcome outcome) {
  ListenState& state = listenState();
  MutexLock lock(state.mutex);
  state.outcome = outcome;
  state.changed.notify_all();
}

// The abstract address (a NUL, then the name, cut to what fits).
socklen_t abstractAddress(const std::string& name, struct sockaddr_un* address) {
  std::memset(address, 0, sizeof *address);
  address->sun_family = AF_UNIX;
  // Binder and connector both build their address here, so a name too long for sun_path is cut
  // alike on both sides and they still meet.
  const size_t length =
      name.size() < sizeof(address->sun_path) - 1 ? name.size() : sizeof(address->sun_path) - 1;
  std::memcpy(address->sun_path + 1, name.data(), length);
  // Every counted byte of an abstract address belongs to the name, trailing zeros included, so the
  // length stops at the last character. "risk.instance.com.a" has 19 characters, giving 2 + 1 + 19
  // = 22.
  return static_cast<socklen_t>(offsetof(struct sockaddr_un, sun_path) + 1 + length);
}

// The kernel supplies the process and user id, so the peer need not send anything. On false the
// contents of peer must not be used.
bool peerOf(int fd, struct ucred* peer) {
  socklen_t length = sizeof *peer;
  return getsockopt(fd, SOL_SOCKET, SO_PEERCRED, peer, &length) == 0 && length == sizeof *peer;
}

struct Listener {
  std::string name;
};

void listenerMain(void* arg) {
  // Takes ownership first, so each early return frees the argument.
  std::unique_ptr<Listener> listener(static_cast<Listener*>(arg));
  const int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) {
    setOutcome(kFailed);
    return;
  }
  struct sockaddr_un address;
  const socklen_t length = abstractAddress(listener->name, &address);
  if (bind(fd, reinterpret_cast<struct sockaddr*>(&address), length) != 0) {
    // Saved before close, which may overwrite errno.
    const int error = errno;
    close(fd);
    setOutcome(error == EADDRINUSE ? kTaken : kFailed);
    return;
  }
  if (listen(fd, kListenBacklog) != 0) {
    close(fd);
    setOutcome(kFailed);
    return;
  }
  // Reported only after listen succeeded, so kBound means that connections can queue. The
  // descriptor stays open from here on, which keeps the name taken.
  setOutcome(kBound);
  const uid_t self = getuid();
  for (;;) {
    const int peerFd = accept4(fd, nullptr, nullptr, SOCK_CLOEXEC);
    if (peerFd < 0) {
      // An interrupted accept is retried at once; other errors pause first, or a lasting one would
      // make this loop spin.
      if (errno != EINTR) pauseMillis(kListenerPauseMillis);  // out of descriptors and the like
      continue;
    }
    struct ucred peer;
    // When the credentials cannot be read, the connection is dropped without a report.
    const bool other = peerOf(peerFd, &peer) && peer.uid != self;
    close(peerFd);
    if (!other) continue;
    sendEventf(kMultiRun, kMultiRunOtherInstance,
               "instance under uid %u (pid %d) made itself known", static_cast<unsigned>(peer.uid),
               static_cast<int>(peer.pid));
    pauseMillis(kListenerPauseMillis);
  }
}

struct Checker {
  std::string packageName;
};

void checkerMain(void* arg) {
  std::unique_ptr<Checker> checker(static_cast<Checker*>(arg));
  checkCloneUser();
  checkOtherInstance(checker->packageName);
}

}  // namespace

bool checkCloneUser(uint32_t uid) {
  // User id 99910123 gives 99910123 / 100000 = 999, which is in the table; 1010123 gives 10, which
  // is not.
  const uint32_t user = uid / kAndroidUserRange;
  for (const CloneUserRule& rule : cloneUserRules()) {
    if (rule.user != user) continue;
    sendEventf(kMultiRun, kMultiRunCloneUser, "user %u is reserved for cloned apps (uid %u)", user,
               uid);
    return true;
  }
  return false;
}

bool checkCloneUser() { return checkCloneUser(static_cast<uint32_t>(getuid())); }

bool checkOtherInstance(const std::string& packageName) {
  if (packageName.empty()) return false;
  const std::string name = kInstanceSocketPrefix + packageName;
  Listener* listener = new (std::nothrow) Listener{name};
  ListenOutcome outcome = kFailed;
  // Once the thread has started it owns the Listener; only a failed start leaves it to be deleted
  // here.
  if (listener != nullptr && startDetachedThread("risk-mi-listen", listenerMain, listener)) {
    ListenState& state = listenState();
    MutexLock lock(state.mutex);
    // The predicate covers an outcome stored before the wait began, as well as spurious wake-ups.
    // After a timeout the outcome is still kPending, and the code goes on to connect as it does
    // for kTaken and kFailed.
    state.changed.wait_for(state.mutex, std::chrono::seconds(1),
                           [&]() RISK_REQUIRES(state.mutex) { return state.outcome != kPending; });
    outcome = state.outcome;
  } else {
    delete listener;
  }
  if (outcome == kBound) return false;  // this instance is the first: nobody else to ask
  const int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return false;
  struct sockaddr_un address;
  const socklen_t length = abstractAddress(name, &address);
  struct ucred peer;
  // The process id test rules out this process's own listener, which can hold the name if it bound
  // after the wait timed out. The order matters: peer is filled only once connect and peerOf have
  // succeeded.
  const bool other = connect(fd, reinterpret_cast<struct sockaddr*>(&address), length) == 0 &&
                     peerOf(fd, &peer) && peer.pid != getpid() && peer.uid != getuid();
  close(fd);
  if (!other) return false;
  sendEventf(kMultiRun, kMultiRunOtherInstance, "instance under uid %u (pid %d) already running",
             static_cast<unsigned>(peer.uid), static_cast<int>(peer.pid));
  return true;
}

bool startMultiInstanceChecks(const CheckSetup& setup) {
  Checker* checker = new (std::nothrow) Checker{setup.packageName};
  if (checker == nullptr) return false;
  if (startDetachedThread("risk-multi", checkerMain, checker)) return true;
  delete checker;
  return false;
}

}  // namespace check
}  // namespace risk
