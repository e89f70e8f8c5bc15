// Clang thread-safety annotations (empty on other compilers), and the
// annotated Mutex and MutexLock that the analysis understands.
#ifndef RISK_CORE_THREAD_ANNOTATIONS_H_
#define RISK_CORE_THREAD_ANNOTATIONS_H_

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
#define RISK_ACQUIRE(...) RISK_THREAD_ANNOTATION(acquire_capability(__VA_ARGS__))
#define RISK_RELEASE(...) RISK_THREAD_ANNOTATION(release_capability(__VA_ARGS__))
#define RISK_EXCLUDES(...) RISK_THREAD_ANNOTATION(locks_excluded(__VA_ARGS__))
#define RISK_NO_THREAD_SAFETY_ANALYSIS RISK_THREAD_ANNOTATION(no_thread_safety_analysis)

namespace risk {

// A std::mutex that the thread-safety analysis knows as a capability. It is
// BasicLockable, so std::condition_variable_any can wait on it.
class RISK_CAPABILITY("mutex") Mutex {
 public:
  Mutex() = default;
  Mutex(const Mutex&) = delete;
  Mutex& operator=(const Mutex&) = delete;
  void lock() RISK_ACQUIRE() { mutex_.lock(); }
  void unlock() RISK_RELEASE() { mutex_.unlock(); }

 private:
  std::mutex mutex_;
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

}  // namespace risk

#endif  // RISK_CORE_THREAD_ANNOTATIONS_H_
