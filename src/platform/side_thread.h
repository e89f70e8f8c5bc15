// Two pieces of work at once: runBeside runs one on the calling thread and
// the other on a short-lived second thread, and returns once both are done.
// For work large enough that a thread start (some tens of microseconds) is
// small beside it; callers decide by size.
//
// Ownership: the second thread only runs the caller's function object, which
// stays alive on the caller's stack until the thread has been joined.
// Threads: `first` runs on the caller; `second` runs on the new thread
// (named "risk-side" by its creator), or on the caller after `first` when no
// thread could be started (or `beside` is false, or starts are refused for a
// test). No lock is taken here: the two pieces must not share data that
// either changes.
#ifndef RISK_PLATFORM_SIDE_THREAD_H_
#define RISK_PLATFORM_SIDE_THREAD_H_

#include <functional>

namespace risk {

// Runs first() and second(), second() on a thread of its own when beside is
// true and one can be started. Returns after both have returned. An
// exception of either is rethrown here once both are done (that of first()
// when both threw). True when second() ran on its own thread.
bool runBeside(bool beside, const std::function<void()>& first,
               const std::function<void()>& second);

// While set, runBeside starts no thread (as when thread creation fails).
// Tests only.
void refuseSideThreadsForTesting(bool refuse);

}  // namespace risk

#endif  // RISK_PLATFORM_SIDE_THREAD_H_
