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
// registers, calls the group's decision (C++), restores the registers and
// the stack exactly as the caller left them, and jumps on to the original
// (the engine's trampoline). The original therefore runs with the same
// arguments, the same return address (the loader resolves the caller's
// namespace and run paths from it) and returns its result and errno
// straight to the caller; the decision saves and restores errno. Nothing
// is called after the original, so no path can change what the caller
// gets.
//
// Decisions (on the loading or creating thread, on the caller's stack, any
// thread of the process; no lock of ours is taken, only the loader's for
// dl_iterate_phdr and the event queue's for a report; buffers come from
// malloc, nothing throws):
//   load      the path as given and, when it has a '/', as realpath
//             resolves it (a descriptor path under /proc as its link
//             reads): reported when it lies in an agent location
//             (injection_rules.h), in a memory file or a deleted file, under
//             a directory every user may write, or when its file name is an
//             agent's or a generated one;
//   load_ext  the same, and with ANDROID_DLEXT_USE_LIBRARY_FD the file the
//             descriptor refers to;
//   thread    the start routine: inside a loaded library, that library's
//             path as above; otherwise the mapping holding it
//             (/proc/self/maps): anonymous executable memory, a memory file,
//             a deleted file, a writable-and-executable mapping, or a file
//             in an agent location.
// Reports go through sendEventf (INJECT 38; the message names the path or
// the kind of memory); at most kMaxMonitorReports per process.
//
// Install failures are logged (RiskLog) and leave that entry unhooked; the
// next row of the group is tried.
//
// Exposure while the entries are rewritten (inline_hook.h): an entry whose
// first instruction is 5 bytes or longer is patched with no exposure; one
// displaced over several instructions is parked for 1 ms, and a thread
// stopped inside its displaced instructions for longer, or (first
// instruction of one byte) sitting right after that byte when the park is
// written, would run torn code. That is why the install happens once, at
// step 2, before the schedule starts a thread of its own, and why the
// loader's entries, called only to load a library, are preferred. On glibc:
// x86_64 dlopen and dlmopen start with push rbx (1 byte, 2 instructions
// displaced), pthread_create with push r15 (2 bytes, 3 instructions); i386
// dlopen and dlmopen start with the 5-byte call of the PC thunk (no
// exposure), pthread_create with push ebp (1 byte, 3 instructions).
// loadMonitorState reports the shape found on the running system.
//
// Cost: the first hook of the process makes the engine register for
// membarrier's core serialisation, one RCU grace period of the kernel in a
// process that already has threads (10 to 20 ms on the development host);
// the rest of the install is a few milliseconds (1 ms of it per parked
// entry).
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
// Bytes of each hooked entry kept from before the patch (for I4).
constexpr size_t kMonitorEntryBytes = 16;

// Step 2. Returns how many entries are hooked after the call.
size_t installLoadMonitor(ReportingGate gate);

// One target of the monitor that the process exports.
struct MonitorHookState {
  const char* group = nullptr;    // "load", "load_ext", "namespace", "thread"
  const char* library = nullptr;  // the names the row looks for
  const char* symbol = nullptr;
  uintptr_t address = 0;
  HookStatus status = HookStatus::kNotHooked;  // kOk: installed
  // The prologue the engine displaced: length of its first instruction and
  // number of instructions (0 when it was not decoded). One instruction of
  // at least 5 bytes is patched with no exposure at all; see inline_hook.h
  // for the others.
  uint8_t firstInstructionLength = 0;
  uint8_t displacedInstructions = 0;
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
