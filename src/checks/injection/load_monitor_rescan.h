// The load monitor's rescan (load_monitor.h): what its hooks cannot see,
// found by looking, on the monitor thread, on its cadence and whenever the
// hooks woke it.
//
// Each pass compares the process with what the previous pass saw:
//   libraries  the loader's list (dl_iterate_phdr; skipped when its
//              dlpi_adds/dlpi_subs counters, where the C library has them,
//              did not move): a library new since the last pass is judged
//              as a load (judgeLibraryLoad), whichever entry loaded it;
//   mappings   the executable mappings of /proc/self/maps: a new one that
//              is an ELF image in anonymous memory (its header at its start
//              or on the anonymous page just before), code in a memory file
//              or a deleted file, or code of a file the loader does not
//              list that lies where an agent puts files (judged as a
//              library path);
//   threads    /proc/self/task: a thread new since the last pass whose
//              program counter (/proc/self/task/N/syscall, while it waits
//              in a system call) lies in anonymous executable memory that
//              is not a runtime's code area. A thread seen running is
//              looked at again on the next passes (at most three).
// The first pass only learns what is there (the start-up scans judge that).
// Findings go to the report callback (the monitor dedupes by message).
//
// Ownership: one instance, owned and used by the monitor thread only (its
// tables are heap vectors, capped; a pipe it keeps open to read its own
// memory without faulting, never /proc/self/mem, whose opens the memory-dump
// watch reports); no lock.
#ifndef RISK_CHECKS_LOAD_MONITOR_RESCAN_H_
#define RISK_CHECKS_LOAD_MONITOR_RESCAN_H_

#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

#include "checks/injection/process_memory.h"

namespace risk {
namespace injection {

// Caps of what one pass remembers; beyond them a pass learns no more (and
// judges what it cannot remember again next time, deduped by the monitor).
constexpr size_t kMaxRescanLibraries = 2048;
constexpr size_t kMaxRescanRegions = 8192;
constexpr size_t kMaxRescanThreads = 4096;

class MonitorRescan {
 public:
  using Report = void (*)(const char* message);

  // A loaded library's load segment (dl_iterate_phdr).
  struct LoadedSpan {
    uintptr_t start;
    uintptr_t end;
  };

  explicit MonitorRescan(Report report) : report_(report) {}
  ~MonitorRescan();
  MonitorRescan(const MonitorRescan&) = delete;
  MonitorRescan& operator=(const MonitorRescan&) = delete;

  // One pass. The first one only learns.
  void pass();
  bool learned() const { return learned_; }

 private:
  struct Region {
    uintptr_t start;
    uintptr_t end;
  };
  struct PendingThread {
    long tid;
    int tries;
  };

  void scanLibraries(bool judge);
  bool readMaps();
  void scanRegions(bool judge, std::vector<Region>* anonymousCode);
  void judgeNewRegion(const MemoryRegion& r, const Region& previous, bool previousAnonymousHeader,
                      std::vector<LoadedSpan>* spans, bool* haveSpans, char* message,
                      size_t capacity);
  void scanThreads(bool judge, const std::vector<Region>& anonymousCode);

  Report report_;
  bool learned_ = false;
  unsigned long long adds_ = 0;
  unsigned long long subs_ = 0;
  bool haveCounters_ = false;
  std::vector<uint64_t> libraries_;  // keys of name and load bias, sorted
  std::vector<Region> regions_;      // executable mappings, sorted by start
  std::vector<long> threads_;        // thread ids, sorted
  std::vector<PendingThread> pending_;
  int probe_[2] = {-1, -1};               // a pipe for reads of our own memory, kept open
  std::vector<char> maps_;                // the maps text of the pass (grown, kept)
  std::unique_ptr<MemoryRegion> region_;  // a new mapping being judged
};

}  // namespace injection
}  // namespace risk

#endif  // RISK_CHECKS_LOAD_MONITOR_RESCAN_H_
