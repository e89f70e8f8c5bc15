#include "platform/raw_syscall.h"

#include <cerrno>

#include "platform/arch/syscall_numbers.h"

// Provided per architecture by platform/arch/syscall_entry_<arch>.cc.
extern "C" {
// Executes the kernel trap and returns.
__attribute__((visibility("hidden"))) void risk_syscall_trap();
// Loads number and arguments into the kernel's registers, calls entry and
// returns what the kernel left in the accumulator.
__attribute__((visibility("hidden"))) long risk_syscall_invoke(risk::sys::TrapRoutine entry,
                                                               long number, long a1, long a2,
                                                               long a3, long a4, long a5, long a6);
}

namespace risk {
namespace sys {

#if defined(__i386__)
// The kernel fills this record by its own layout; a struct of another size would be overrun or
// misread.
static_assert(sizeof(KernelStat) == 96, "i386 stat64 record");
#else
static_assert(sizeof(KernelStat) == 144, "x86_64 stat record");
#endif
static_assert(sizeof(struct utsname) == 6 * 65, "kernel utsname record");
// Pointers travel as long, so a narrower long would lose address bits.
static_assert(sizeof(long) == sizeof(void*), "register-sized arguments");

// call() reads this on each invocation, so storing another routine here redirects all the wrappers
// below. ownTrapRoutine() still returns the built-in one.
TrapRoutine syscallEntry = &risk_syscall_trap;

TrapRoutine ownTrapRoutine() { return &risk_syscall_trap; }

namespace {

long toLong(const void* p) { return static_cast<long>(reinterpret_cast<uintptr_t>(p)); }

long call(long number, long a1 = 0, long a2 = 0, long a3 = 0, long a4 = 0, long a5 = 0,
          long a6 = 0) {
  TrapRoutine entry = syscallEntry;
  long result = risk_syscall_invoke(entry, number, a1, a2, a3, a4, a5, a6);
  // Errors come back as -4095 to -1, the topmost 4095 values when taken as unsigned. A result of
  // -2 sets errno to 2, while a high i386 mapping address, though negative as a long, falls below
  // that range and is returned unchanged. On success errno is left alone.
  if (static_cast<unsigned long>(result) >= static_cast<unsigned long>(-4095L)) {
    errno = static_cast<int>(-result);
    return -1;
  }
  return result;
}

}  // namespace

long read(int fd, void* buffer, size_t count) {
  return call(nr::kRead, fd, toLong(buffer), static_cast<long>(count));
}

long write(int fd, const void* buffer, size_t count) {
  return call(nr::kWrite, fd, toLong(buffer), static_cast<long>(count));
}

long close(int fd) { return call(nr::kClose, fd); }

long getpid() { return call(nr::kGetpid); }

// The raw call stores a peeked word at data, whereas the C library's ptrace returns it.
long ptrace(long request, long pid, void* address, void* data) {
  return call(nr::kPtrace, request, pid, toLong(address), toLong(data));
}

long uname(struct utsname* name) { return call(nr::kUname, toLong(name)); }

long openat(int dirFd, const char* path, int flags, unsigned mode) {
  return call(nr::kOpenat, dirFd, toLong(path), flags, static_cast<long>(mode));
}

long fstatat64(int dirFd, const char* path, KernelStat* record, int flags) {
#if defined(__i386__)
  return call(nr::kFstatat64, dirFd, toLong(path), toLong(record), flags);
#else
  return call(nr::kNewfstatat, dirFd, toLong(path), toLong(record), flags);
#endif
}

// On failure the -1 equals MAP_FAILED once cast to a pointer.
long mmap2(void* address, size_t length, int prot, int flags, int fd, unsigned long pageOffset) {
#if defined(__i386__)
  return call(nr::kMmap2, toLong(address), static_cast<long>(length), prot, flags, fd,
              static_cast<long>(pageOffset));
#else
  // This call takes its offset in bytes rather than 4096-byte units, so pageOffset 3 becomes
  // 12288.
  return call(nr::kMmap, toLong(address), static_cast<long>(length), prot, flags, fd,
              static_cast<long>(pageOffset * 4096UL));
#endif
}

long munmap(void* address, size_t length) {
  return call(nr::kMunmap, toLong(address), static_cast<long>(length));
}

long mprotect(void* address, size_t length, int prot) {
  return call(nr::kMprotect, toLong(address), static_cast<long>(length), prot);
}

long membarrier(int command, unsigned flags) {
  return call(nr::kMembarrier, command, static_cast<long>(flags));
}

long nanosleep(long seconds, long nanoseconds) {
  // The kernel's timespec of this architecture: two longs.
  struct {
    long seconds;
    long nanoseconds;
  } duration{seconds, nanoseconds};
  // With no place for the remaining time, an interrupted sleep returns -1 with EINTR and the
  // remainder is lost to the caller.
  return call(nr::kNanosleep, toLong(&duration), 0);
}

long pread64(int fd, void* buffer, size_t count, uint64_t offset) {
#if defined(__i386__)
  // The offset travels in two registers, low half first.
  return call(nr::kPread64, fd, toLong(buffer), static_cast<long>(count),
              static_cast<long>(static_cast<uint32_t>(offset)),
              static_cast<long>(static_cast<uint32_t>(offset >> 32)));
#else
  return call(nr::kPread64, fd, toLong(buffer), static_cast<long>(count),
              static_cast<long>(offset));
#endif
}

// Returns the number of bytes placed in buffer. The kernel adds no terminator and silently cuts a
// longer target at size, so a result equal to size may be incomplete.
long readlinkat(int dirFd, const char* path, char* buffer, size_t size) {
  return call(nr::kReadlinkat, dirFd, toLong(path), toLong(buffer), static_cast<long>(size));
}

long futexWait(int* word, int expected, long seconds, long nanoseconds) {
  constexpr long kWaitPrivate = 0 | 128;  // FUTEX_WAIT | FUTEX_PRIVATE_FLAG
  struct {
    long seconds;
    long nanoseconds;
  } duration{seconds, nanoseconds};
  return call(nr::kFutex, toLong(word), kWaitPrivate, expected,
              seconds < 0 ? 0 : toLong(&duration));
}

long futexWake(int* word, int count) {
  constexpr long kWakePrivate = 1 | 128;  // FUTEX_WAKE | FUTEX_PRIVATE_FLAG
  return call(nr::kFutex, toLong(word), kWakePrivate, count);
}

}  // namespace sys
}  // namespace risk
