#include "core/worker_thread.h"

#include <pthread.h>

#include <atomic>
#include <new>

namespace risk {

namespace {

std::atomic<uint32_t> gRunning{0};
std::atomic<ThreadStarter> gStarter{nullptr};

struct Launch {
  ThreadBody body;
  void* arg;
};

// Runs the body and counts it out; the count drops only after the body has
// returned, so a count of 0 means no body is still at work.
void runCounted(ThreadBody body, void* arg) {
  body(arg);
  gRunning.fetch_sub(1, std::memory_order_acq_rel);
}

void* threadMain(void* raw) {
  Launch launch = *static_cast<Launch*>(raw);
  delete static_cast<Launch*>(raw);
  runCounted(launch.body, launch.arg);
  return nullptr;
}

bool startPosixThread(ThreadBody body, void* arg) {
  Launch* launch = new (std::nothrow) Launch{body, arg};
  if (launch == nullptr) return false;
  pthread_attr_t attr;
  if (pthread_attr_init(&attr) != 0) {
    delete launch;
    return false;
  }
  pthread_attr_setdetachstate(&attr, PTHREAD_CREATE_DETACHED);
  pthread_t thread;
  const int rc = pthread_create(&thread, &attr, threadMain, launch);
  pthread_attr_destroy(&attr);
  if (rc != 0) {
    delete launch;
    return false;
  }
  return true;
}

}  // namespace

bool startDetachedThread(ThreadBody body, void* arg) {
  gRunning.fetch_add(1, std::memory_order_acq_rel);
  const ThreadStarter starter = gStarter.load(std::memory_order_acquire);
  bool started;
  if (starter == nullptr) {
    started = startPosixThread(body, arg);
  } else {
    // The test starter runs the plain body; the count is kept here.
    struct Counted {
      static void run(void* raw) {
        Launch launch = *static_cast<Launch*>(raw);
        delete static_cast<Launch*>(raw);
        runCounted(launch.body, launch.arg);
      }
    };
    Launch* launch = new (std::nothrow) Launch{body, arg};
    started = launch != nullptr && starter(&Counted::run, launch);
    if (!started) delete launch;
  }
  if (!started) gRunning.fetch_sub(1, std::memory_order_acq_rel);
  return started;
}

uint32_t runningWorkerThreads() { return gRunning.load(std::memory_order_acquire); }

void setThreadStarterForTesting(ThreadStarter starter) {
  gStarter.store(starter, std::memory_order_release);
}

}  // namespace risk
