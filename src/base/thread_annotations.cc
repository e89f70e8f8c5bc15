#include "base/thread_annotations.h"

#include <time.h>

namespace risk {

namespace {

void pauseMicros(long micros) {
  struct timespec ts;
  ts.tv_sec = micros / 1000000;
  ts.tv_nsec = (micros % 1000000) * 1000;
  while (nanosleep(&ts, &ts) != 0) {
  }
}

}  // namespace

RwLock::RwLock(SlowUnlockFn onSlowUnlock) : onSlowUnlock_(onSlowUnlock) {
  pthread_rwlock_init(&lock_, nullptr);
}

RwLock::~RwLock() { pthread_rwlock_destroy(&lock_); }

bool RwLock::lockShared() RISK_NO_THREAD_SAFETY_ANALYSIS {
  return pthread_rwlock_rdlock(&lock_) == 0;
}

bool RwLock::lockExclusive() RISK_NO_THREAD_SAFETY_ANALYSIS {
  return pthread_rwlock_wrlock(&lock_) == 0;
}

void RwLock::unlock() RISK_NO_THREAD_SAFETY_ANALYSIS {
  // The pause doubles from 200 us and stays at one second, so that it can
  // neither wrap around nor grow into hours.
  long delay = 200;
  while (pthread_rwlock_unlock(&lock_) != 0) {
    pauseMicros(delay);
    delay = delay * 2 > 1000000 ? 1000000 : delay * 2;
    if (delay > 1001 && onSlowUnlock_ != nullptr) onSlowUnlock_();
  }
}

}  // namespace risk
