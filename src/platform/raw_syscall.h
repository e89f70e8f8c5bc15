// RawSyscall: private entry points, one per Linux system call, that reach the
// kernel without going through the system library, so that a replaced or
// hooked libc function of the same name does not see the call.
//
// Every wrapper reads `syscallEntry` afresh, passes the call number and its
// arguments in the registers of the kernel's convention, calls the routine
// and turns a result from -4095 to -1 into errno (of the calling thread) and
// -1; any other result, large addresses included, is returned unchanged.
// Results are `long`: signed 32-bit on i386, 64-bit on x86_64 so that
// addresses are not truncated. Cast address results through uintptr_t.
//
// The layer holds no state beyond `syscallEntry`, never logs, never retries
// an interrupted call and never checks its arguments. The numbers are those
// of the architecture being built (i386: int 0x80; x86_64: syscall, where
// fstatat64 is newfstatat and mmap2 is mmap with a byte offset).
//
// Android's app filter. From Android 8.0 (API 26) every app runs under a
// seccomp filter that kills it with SIGSYS for a call outside its list, raw
// calls included. Per call of this layer (and the one direct syscall() of
// the library, gettid in the debugger checks), the first level whose app
// filter allows it:
//   read, write, close, getpid, ptrace, uname, openat, fstatat64 (i386) /
//   newfstatat (x86_64), mmap2 (i386) / mmap (x86_64), munmap, mprotect,
//   nanosleep, pread64, readlinkat, futex,
//   gettid                                       every level (bionic's own
//                                                calls, in every filter)
//   membarrier                                   29 (Android 10) and later
// membarrier may therefore be called only where membarrierPermitted()
// (platform/app_syscall_filter.h) says so; the inline-hook engine is its one
// caller. The library makes no call of memfd_create or mlock2 (allowed
// from Android 10 only), nor of any call of the filters' deny lists
// (set*id, mount, chroot, clock and module calls and the like).
#ifndef RISK_PLATFORM_RAW_SYSCALL_H_
#define RISK_PLATFORM_RAW_SYSCALL_H_

#include <sys/utsname.h>

#include <cstddef>
#include <cstdint>

namespace risk {
namespace sys {

// The routine that enters the kernel. It is not a C function: it takes the
// call number and arguments in the kernel's registers and leaves the kernel's
// result in the accumulator.
using TrapRoutine = void (*)();

// Process-wide pointer to the trap routine, set at load time to the layer's
// own routine. Nothing in the library changes it (tests may, to observe the
// result convention); it is read on every call.
extern TrapRoutine syscallEntry;

// The layer's own trap routine (the initial value of syscallEntry).
TrapRoutine ownTrapRoutine();

// The kernel's stat record as fstatat64 (i386) or newfstatat (x86_64) fills
// it; field names are common to both layouts.
#if defined(__i386__)
struct KernelStat {
  uint64_t dev;
  uint32_t pad0;
  uint32_t shortIno;
  uint32_t mode;
  uint32_t nlink;
  uint32_t uid;
  uint32_t gid;
  uint64_t rdev;
  uint32_t pad3;
  int64_t size;
  uint32_t blksize;
  uint64_t blocks;
  uint32_t atime;
  uint32_t atimeNsec;
  uint32_t mtime;
  uint32_t mtimeNsec;
  uint32_t ctime;
  uint32_t ctimeNsec;
  uint64_t ino;
};
#elif defined(__x86_64__)
struct KernelStat {
  uint64_t dev;
  uint64_t ino;
  uint64_t nlink;
  uint32_t mode;
  uint32_t uid;
  uint32_t gid;
  uint32_t pad0;
  uint64_t rdev;
  int64_t size;
  int64_t blksize;
  int64_t blocks;
  uint64_t atime;
  uint64_t atimeNsec;
  uint64_t mtime;
  uint64_t mtimeNsec;
  uint64_t ctime;
  uint64_t ctimeNsec;
  int64_t unused[3];
};
#else
#error "the raw system-call layer supports i386 and x86_64 only"
#endif

long read(int fd, void* buffer, size_t count);
long write(int fd, const void* buffer, size_t count);
long close(int fd);
long getpid();
long ptrace(long request, long pid, void* address, void* data);
long uname(struct utsname* name);
long openat(int dirFd, const char* path, int flags, unsigned mode);
long fstatat64(int dirFd, const char* path, KernelStat* record, int flags);
// pageOffset counts 4096-byte units, as mmap2 does on every architecture.
long mmap2(void* address, size_t length, int prot, int flags, int fd, unsigned long pageOffset);
long munmap(void* address, size_t length);
long mprotect(void* address, size_t length, int prot);
// Only where membarrierPermitted() (see above): an app below API level 29 is
// killed for it.
long membarrier(int command, unsigned flags);
// Sleeps for the given time (the kernel's nanosleep; not restarted when interrupted).
long nanosleep(long seconds, long nanoseconds);
// Reads at a 64-bit file offset without moving the file position.
long pread64(int fd, void* buffer, size_t count, uint64_t offset);
// The target of a symbolic link, not terminated; its length.
long readlinkat(int dirFd, const char* path, char* buffer, size_t size);
// FUTEX_WAIT_PRIVATE: sleeps while *word == expected, for at most the given
// time (seconds < 0: no limit); 0 when woken, -1 with EAGAIN (the word
// differed), ETIMEDOUT or EINTR.
long futexWait(int* word, int expected, long seconds, long nanoseconds);
// FUTEX_WAKE_PRIVATE: wakes up to `count` sleepers on word; how many woke.
long futexWake(int* word, int count);

}  // namespace sys
}  // namespace risk

#endif  // RISK_PLATFORM_RAW_SYSCALL_H_
