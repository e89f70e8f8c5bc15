// Which system calls an Android app may make on the system it runs on.
//
// From Android 8.0 the zygote installs a seccomp filter in every app
// process; a system call outside its allow-list kills the process with
// SIGSYS. The list grew with the releases (raw_syscall.h names the level of
// each call the library makes itself). Off Android the same answer comes
// from what the process can see: no known API level and seccomp in filter
// mode (/proc/self/status) is treated as the strictest filter.
//
// Every answer is computed once per process (thread-safe, sticky); nothing
// here logs. The first call reads the API level (platform/properties.h) and
// may read /proc/self/status with raw system calls.
#ifndef RISK_PLATFORM_APP_SYSCALL_FILTER_H_
#define RISK_PLATFORM_APP_SYSCALL_FILTER_H_

namespace risk {

// The first API level whose app filter allows membarrier (Android 10).
constexpr int kMembarrierApiLevel = 29;

// The "Seccomp:" field of /proc/self/status: 0 off, 1 strict, 2 filter;
// -1 when it cannot be read.
int seccompModeOfProcess();

// Whether membarrier may be called: the API level is known and at least
// kMembarrierApiLevel, or it is not known and no seccomp filter is in force.
bool membarrierPermitted();

// Why membarrier is not permitted, for a log line ("API level 28 (below
// 29)", "seccomp filter in force and no API level known"); "" when it is.
const char* membarrierRefusalReason();

}  // namespace risk

#endif  // RISK_PLATFORM_APP_SYSCALL_FILTER_H_
