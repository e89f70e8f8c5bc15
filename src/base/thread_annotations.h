// Clang thread-safety annotations (empty on other compilers), and the two
// lock types of the library that the analysis understands: Mutex (with the
// scoped MutexLock) and RwLock (with the scoped ReaderLock and WriterLock).
// Every lock of the library is one of these; nothing uses std::mutex or a
// raw pthread lock directly.
#ifndef RISK_BASE_THREAD_ANNOTATIONS_H_
#define RISK_BASE_THREAD_ANNOTATIONS_H_

#include <pthread.h>

#include <mutex>

#if defined(__clang__)
#define RISK_THREAD_ANNOTATION(x) __attribute__((x))
#else
#define RISK_THREAD_ANNOTATION(x)
#endif

#define RISK_CAPABILITY(x) RISK_THREAD_ANNOTATION(capability(x))
#define RISK_SCOPED_CAPABILITY RISK_THREAD_ANNOTATION(scoped_lockable)
#define RISK_GUARDED_BY(x) RISK_THREAD_ANNOTATION(guarded_by(x))
#define RISK_PT_GUARDED_BY(x) RISK_THREAD_ANNOTATION(pt_guarded_by(x))
#define RISK_REQUIRES(...) RISK_THREAD_ANNOTATION(requires_capability(__VA_ARGS__))
#define RISK_REQUIRES_SHARED(...) RISK_THREAD_ANNOTATION(requires_shared_capability(__VA_ARGS__))
#define RISK_ACQUIRE(...) RISK_THREAD_ANNOTATION(acquire_capability(__VA_ARGS__))
#define RISK_ACQUIRE_SHARED(...) RISK_THREAD_ANNOTATION(acquire_shared_capability(__VA_ARGS__))
#define RISK_RELEASE(...) RISK_THREAD_ANNOTATION(release_capability(__VA_ARGS__))
#define RISK_EXCLUDES(...) RISK_THREAD_ANNOTATION(locks_excluded(__VA_ARGS__))
#define RISK_NO_THREAD_SAFETY_ANALYSIS RISK_THREAD_ANNOTATION(no_thread_safety_analysis)

namespace risk {

// A std::mutex that the thread-safety analysis knows as a capability. It is
// BasicLockable, so std::condition_variable_any can wait on it.
class RISK_CAPABILITY("mutex") Mutex {
 public:
  Mutex() = default;
  // A mutex held only very briefly, by threads that may run on other cores:
  // a thread that finds it taken tries again up to `spins` times, pausing
  // between tries, before it blocks (a sleep and a wake-up cost far more
  // than the hold).
  explicit Mutex(int spins) : spins_(spins) {}
  Mutex(const Mutex&) = delete;
  Mutex& operator=(const Mutex&) = delete;
  void lock() RISK_ACQUIRE() {
    for (int i = 0; i < spins_; ++i) {
      if (mutex_.try_lock()) return;
#if defined(__i386__) || defined(__x86_64__)
      __builtin_ia32_pause();
#endif
    }
    mutex_.lock();
  }
  void unlock() RISK_RELEASE() { mutex_.unlock(); }

 private:
  std::mutex mutex_;
  const int spins_ = 0;
};

// Holds a Mutex for the life of the scope.
class RISK_SCOPED_CAPABILITY MutexLock {
 public:
  explicit MutexLock(Mutex& mutex) RISK_ACQUIRE(mutex) : mutex_(mutex) { mutex_.lock(); }
  ~MutexLock() RISK_RELEASE() { mutex_.unlock(); }
  MutexLock(const MutexLock&) = delete;
  MutexLock& operator=(const MutexLock&) = delete;

 private:
  Mutex& mutex_;
};

// A POSIX read-write lock known to the analysis. Taking it can fail (the
// system's reader limit, or a thread asking for the write lock it already
// holds): the scoped guards below report that through held(), and a caller
// whose guard is not held touches nothing the lock guards. Releasing retries
// until the system accepts it, with a growing pause (200 us doubling up to
// one second), so a guard never leaves the lock taken.
class RISK_CAPABILITY("rwlock") RwLock {
 public:
  // Called, on the releasing thread, after every failed release once the
  // pause has grown past one millisecond (for a diagnostic of the owner's).
  using SlowUnlockFn = void (*)();

  RwLock() : RwLock(nullptr) {}
  explicit RwLock(SlowUnlockFn onSlowUnlock);
  ~RwLock();
  RwLock(const RwLock&) = delete;
  RwLock& operator=(const RwLock&) = delete;

  // True when the lock was taken.
  bool lockShared() RISK_ACQUIRE_SHARED();
  bool lockExclusive() RISK_ACQUIRE();
  // Releases either kind of hold, retrying until it succeeds.
  void unlock() RISK_RELEASE();

 private:
  pthread_rwlock_t lock_;
  const SlowUnlockFn onSlowUnlock_;
};

// Holds an RwLock for reading for the life of the scope, when held().
class RISK_SCOPED_CAPABILITY ReaderLock {
 public:
  explicit ReaderLock(RwLock& lock) RISK_ACQUIRE_SHARED(lock)
      : lock_(lock), held_(lock.lockShared()) {}
  ~ReaderLock() RISK_RELEASE() {
    if (held_) lock_.unlock();
  }
  ReaderLock(const ReaderLock&) = delete;
  ReaderLock& operator=(const ReaderLock&) = delete;
  bool held() const { return held_; }

 private:
  RwLock& lock_;
  const bool held_;
};

// Holds an RwLock for writing for the life of the scope, when held().
class RISK_SCOPED_CAPABILITY WriterLock {
 public:
  explicit WriterLock(RwLock& lock) RISK_ACQUIRE(lock) : lock_(lock), held_(lock.lockExclusive()) {}
  ~WriterLock() RISK_RELEASE() {
    if (held_) lock_.unlock();
  }
  WriterLock(const WriterLock&) = delete;
  WriterLock& operator=(const WriterLock&) = delete;
  bool held() const { return held_; }

 private:
  RwLock& lock_;
  const bool held_;
};

}  // namespace risk

#endif  // RISK_BASE_THREAD_ANNOTATIONS_H_
