// Kernel system-call numbers of the architecture being built, as its
// system-call table gives them. Only the raw system-call layer includes this.
#ifndef RISK_PLATFORM_ARCH_SYSCALL_NUMBERS_H_
#define RISK_PLATFORM_ARCH_SYSCALL_NUMBERS_H_

namespace risk {
namespace sys {
namespace nr {

#if defined(__i386__)
constexpr long kRead = 3;
constexpr long kWrite = 4;
constexpr long kClose = 6;
constexpr long kGetpid = 20;
constexpr long kPtrace = 26;
constexpr long kMunmap = 91;
constexpr long kUname = 122;
constexpr long kMprotect = 125;
constexpr long kNanosleep = 162;
constexpr long kPread64 = 180;
constexpr long kMmap2 = 192;
constexpr long kOpenat = 295;
constexpr long kFstatat64 = 300;
constexpr long kReadlinkat = 305;
constexpr long kMembarrier = 375;
constexpr long kFutex = 240;
#elif defined(__x86_64__)
constexpr long kRead = 0;
constexpr long kWrite = 1;
constexpr long kClose = 3;
constexpr long kPread64 = 17;
constexpr long kMmap = 9;
constexpr long kMprotect = 10;
constexpr long kNanosleep = 35;
constexpr long kMunmap = 11;
constexpr long kGetpid = 39;
constexpr long kUname = 63;
constexpr long kPtrace = 101;
constexpr long kOpenat = 257;
constexpr long kNewfstatat = 262;
constexpr long kReadlinkat = 267;
constexpr long kMembarrier = 324;
constexpr long kFutex = 202;
#else
#error "the raw system-call layer supports i386 and x86_64 only"
#endif

}  // namespace nr
}  // namespace sys
}  // namespace risk

#endif  // RISK_PLATFORM_ARCH_SYSCALL_NUMBERS_H_
