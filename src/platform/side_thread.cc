#include "platform/side_thread.h"

#include <pthread.h>

#include <atomic>
#include <exception>

namespace risk {
namespace {

std::atomic<bool> gRefused{false};

// What the second thread runs, and what it leaves for the caller.
struct SideJob {
  const std::function<void()>* work;
  std::exception_ptr error;
};

void* sideMain(void* raw) {
  SideJob* job = static_cast<SideJob*>(raw);
  try {
    (*job->work)();
  } catch (...) {
    job->error = std::current_exception();
  }
  return nullptr;
}

}  // namespace

bool runBeside(bool beside, const std::function<void()>& first,
               const std::function<void()>& second) {
  SideJob job{&second, nullptr};
  pthread_t thread;
  const bool started = beside && !gRefused.load(std::memory_order_relaxed) &&
                       pthread_create(&thread, nullptr, sideMain, &job) == 0;
  // Named by its creator, as the library's other threads are, so that a
  // listing of the host's threads shows whose it is.
  if (started) pthread_setname_np(thread, "risk-side");
  std::exception_ptr firstError;
  try {
    first();
  } catch (...) {
    firstError = std::current_exception();
  }
  if (started) {
    pthread_join(thread, nullptr);  // job and second stay alive until here
  } else {
    sideMain(&job);
  }
  if (firstError) std::rethrow_exception(firstError);
  if (job.error) std::rethrow_exception(job.error);
  return started;
}

void refuseSideThreadsForTesting(bool refuse) { gRefused.store(refuse, std::memory_order_relaxed); }

}  // namespace risk
