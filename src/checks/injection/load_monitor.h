// I1, the load and thread-creation monitor: inline hooks (platform/hook) on
// the dynamic loader's load entries and on pthread_create that raise
// INJECT 38 when a library is loaded, or a thread started, from code where
// only an injection agent puts it.
//
// Schedule. installLoadMonitor is step 2 of the start-up schedule: called
// once per process, synchronously on the initialising thread, before any
// check thread is started (so none of our own threads can be inside a
// target while its entry is rewritten) and while the reporting gate still
// says no. It is handed the gate, injectionScanStarted, which step 4 turns
// on; from then on the hooks report. A second call installs nothing more.
//
// What is hooked, per group, the first entry of the group that the process
// exports (loaded-library lookup, platform/loaded_libraries.h):
//   load       the loader's __loader_dlopen (Android 8+), else libdl's or
//              the C library's dlopen;
//   load_ext   the loader's __loader_android_dlopen_ext, else libdl's
//              android_dlopen_ext (Android only);
//   namespace  the C library's dlmopen (glibc only);
//   thread     pthread_create.
// Each entry jumps to a small assembly thunk of ours: it keeps the argument
// registers, calls the group's record function (C++) with the first four
// argument words and the call's return address, restores the registers and
// the stack exactly as the caller left them, and jumps on to the original
// (the engine's trampoline). The original therefore runs with the same
// arguments, the same return address (the loader resolves the caller's
// namespace and run paths from it) and returns its result and errno
// straight to the caller; the record function saves and restores errno.
// Nothing is called after the original, so no path can change what the
// caller gets.
//
// The hooks decide nothing. While the gate is open, the record function
// copies what the judging needs into a slot of a bounded lock-free ring
// (load_record_ring.h): the path as given (cut to a fixed size), for
// android_dlopen_ext with ANDROID_DLEXT_USE_LIBRARY_FD the descriptor's link
// (readlinkat, a raw call), the start routine, the caller; then it wakes
// the monitor thread (a futex, a raw call) and returns. No allocation, no
// lock, no loader call, no JNI, no libc call: the hooks are
// async-signal-safe, and a library constructor that starts a thread (inside
// the loader, which on bionic holds its lock while constructors run) goes
// through unhindered. A full ring drops the record and counts it; the
// monitor thread logs the count once.
//
// The monitor thread (kMonitorThreadName, started by the first install,
// before any hook; detached, for the life of the process) sleeps on the
// futex for at most kMonitorCadenceSeconds and judges every queued record,
// in order:
//   load      the path as given and, when it has a '/', as realpath
//             resolves it (a descriptor path under /proc as its link
//             reads): reported when it lies in an agent location
//             (injection_rules.h), in a memory file or a deleted file, under
//             a directory every user may write, or when its file name is an
//             agent's or a generated one; with a descriptor, its link first;
//   thread    the start routine: inside a loaded library, that library's
//             path as above; otherwise the mapping holding it
//             (/proc/self/maps): anonymous executable memory, a memory file,
//             a deleted file, a writable-and-executable mapping, or a file
//             in an agent location.
// Judged after the call returned: a thread may have ended, a file been
// removed, by then; what is judged is what is there at that moment.
// Reports go through sendEventf from the monitor thread (INJECT 38; the
// message names the path or the kind of memory), each distinct message
// once, at most kMaxMonitorReports per process.
//
// Install failures are logged (RiskLog) and leave that entry unhooked; the
// next row of the group is tried.
//
// Rewriting the entries of running code: the engine patches one instruction
// only (inline_hook.h). Where the first instruction of an entry is shorter
// than the patch, the patch goes past the frame set-up; on glibc: x86_64
// dlopen and dlmopen at +5 (after push rbx; sub rsp, 0x30), pthread_create
// at +10 (after six pushes); i386 dlopen and dlmopen at the entry (the
// 5-byte call of the PC thunk), pthread_create at +2 (after push ebp; push
// edi). An entry the engine cannot patch stop-free stays unhooked (and is
// logged). The install happens once, at step 2, before the schedule starts a
// thread of its own. loadMonitorState reports what was found on the running
// system.
//
// Cost: 1 to 2 ms in a cold JVM on the development host (symbol lookups, one
// decode of each function, one read of the memory map and a few protection
// changes per entry, the first touch of the decoder's tables); the engine's
// core serialisation registers on a thread of its own and is not waited for.
// checks_bench holds it, with the other synchronous steps, to the 10 ms
// budget.
#ifndef RISK_CHECKS_LOAD_MONITOR_H_
#define RISK_CHECKS_LOAD_MONITOR_H_

#include <cstddef>
#include <cstdint>

#include "platform/hook/hook_status.h"

namespace risk {
namespace injection {

// True once the monitor may report (the schedule's injectionScanStarted).
// Called by the hooks on any thread; must be cheap and lock-free.
using ReportingGate = bool (*)();

constexpr size_t kMaxMonitorReports = 64;
// The monitor's thread, and how long it sleeps when nothing wakes it.
constexpr char kMonitorThreadName[] = "risk-loadmon";
constexpr long kMonitorCadenceSeconds = 5;
// Passes of the rescan (load_monitor_rescan.h) the hooks' wake-ups may ask
// for, at most one per this many milliseconds.
constexpr long kMonitorMinPassMilliseconds = 100;
// Bytes of each hooked entry kept from before the patch (for I4).
constexpr size_t kMonitorEntryBytes = 32;

// Step 2. Returns how many entries are hooked after the call. The first
// call starts the monitor thread (kMonitorThreadName) before it hooks
// anything; without that thread nothing is hooked.
size_t installLoadMonitor(ReportingGate gate);

// Waits until every record the hooks queued before the call has been judged
// (and reported) and a rescan pass begun after the call has ended; false
// after 10 s without that. For tests and for callers that read the events
// right after a load.
bool flushLoadMonitor();

// One target of the monitor that the process exports.
struct MonitorHookState {
  const char* group = nullptr;    // "load", "load_ext", "namespace", "thread"
  const char* library = nullptr;  // the names the row looks for
  const char* symbol = nullptr;
  uintptr_t address = 0;
  HookStatus status = HookStatus::kNotHooked;  // kOk: installed
  // Where the engine put the patch, from the entry (past the frame set-up
  // when the first instruction is shorter than the patch).
  uint8_t patchOffset = 0;
};

// The targets found by installLoadMonitor, in install order.
size_t loadMonitorState(MonitorHookState* out, size_t capacity);

// For I4: when `address` is an entry the monitor hooked and its first bytes
// are still the monitor's patch, copies the first `length` bytes (at most
// kMonitorEntryBytes) it had before the patch and returns true.
bool monitorOriginalEntry(uintptr_t address, uint8_t* out, size_t length);

// The decisions, as the hooks make them. Each writes a short text naming
// what was found into `message` (always terminated) and returns true when
// the load or thread is to be reported.
bool judgeLibraryLoad(const char* path, char* message, size_t capacity);
bool judgeLibraryDescriptor(int fd, char* message, size_t capacity);
bool judgeThreadStart(uintptr_t startRoutine, char* message, size_t capacity);

}  // namespace injection
}  // namespace risk

#endif  // RISK_CHECKS_LOAD_MONITOR_H_
