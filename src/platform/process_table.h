// Readers of the per-process files under /proc and the walk of the process
// table. Whole-file reads are single reads into the caller's buffer (the
// text is not NUL-terminated by these functions).
#ifndef RISK_PLATFORM_PROCESS_TABLE_H_
#define RISK_PLATFORM_PROCESS_TABLE_H_

#include <cstddef>
#include <memory>
#include <type_traits>

namespace risk {

// readFileOnce of "/proc/self/cmdline" (arguments separated by NUL bytes).
int readSelfCmdline(void* buffer, size_t length);
// readFileOnce of "/proc/<pid>/cmdline".
int readCmdline(int pid, void* buffer, size_t length);
// readFileOnce of "/proc/<pid>/stat".
int readStat(int pid, void* buffer, size_t length);

// Return 0 to stop the walk; any other value goes on.
using ProcessCallback = int (*)(void* context, int pid, int parentPid, const char* name);
// Calls callback(context, pid, parent pid, name) for each process of "/proc".
// The name is the first argument of the command line, or the name in the
// stat file when the command line is empty (kernel threads).
void forEachProcess(void* context, ProcessCallback callback);
// The same over another tree laid out like /proc.
void forEachProcess(const char* procRoot, void* context, ProcessCallback callback);

// Callable form: visit(pid, parentPid, name) -> int/bool.
template <typename F>
void forEachProcess(const char* procRoot, F&& visit) {
  using Fn = std::remove_reference_t<F>;
  forEachProcess(procRoot, const_cast<void*>(static_cast<const void*>(std::addressof(visit))),
                 [](void* c, int pid, int parentPid, const char* name) -> int {
                   return static_cast<int>((*static_cast<Fn*>(c))(pid, parentPid, name));
                 });
}

}  // namespace risk

#endif  // RISK_PLATFORM_PROCESS_TABLE_H_
