// Detached worker threads of the core: the token fetch worker and the
// situation reporting thread. Neither is ever joined; each owns the argument
// it is started with. A process-wide count of the workers still running lets
// tests (and diagnostics) know when no worker touches an application any more.
//
// Thread start can be replaced for tests (setThreadStarterForTesting): a
// starter that refuses shows the start-failure paths, one that runs the body
// inline on the caller shows what happens when a worker finishes before its
// starter waits.
#ifndef RISK_CORE_WORKER_THREAD_H_
#define RISK_CORE_WORKER_THREAD_H_

#include <cstdint>

namespace risk {

using ThreadBody = void (*)(void* arg);
// Runs body(arg) somewhere; true when it will run (or ran), false when it
// will not (arg is then still the caller's).
using ThreadStarter = bool (*)(ThreadBody body, void* arg);

// Starts body(arg) on a new detached thread (through the test starter when
// one is set). False when no thread could be started; arg is then untouched.
bool startDetachedThread(ThreadBody body, void* arg);

// Workers started by startDetachedThread whose body has not returned yet.
uint32_t runningWorkerThreads();

// Replaces the thread start; null restores the real one. Tests only, while
// no worker is being started.
void setThreadStarterForTesting(ThreadStarter starter);

}  // namespace risk

#endif  // RISK_CORE_WORKER_THREAD_H_
