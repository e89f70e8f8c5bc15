// The memory-dump checks, their watcher and its companion.
//
//   X1 another process opens or reads this process's memory files ("mem"
//      and "pagemap" of the process and of each of its threads), seen
//      through change notifications (inotify) on those files.
//   X2 the runtime's DEX-file class declares a method that a dumping tool
//      adds (reflection, through the host bridge).
//   X3 the data directory lies inside a dumping tool's own.
//   X4 a class of an unpacking tool can be loaded (through the host bridge).
//
// The watcher thread ("risk-memwatch") runs X2 to X4 once (X2 and X4 in one
// attachment to the Java VM), then watches. Its companion ("risk-memtasks")
// keeps the watched files current as threads come and go: it rescans the
// threads every 2 seconds (adding the new ones' files, dropping the watches
// of threads that have ended) and rebuilds the whole set every 3600
// seconds; at most kMemWatchLimit files are watched. An open or read of a
// watched file while one of the process's own descriptors is open on it is
// the process's own (inotify does not say who opened a file) and is no
// finding. The
// watcher wakes at least every 50 seconds. After its first X1 report the
// watcher stops the companion, joins it (the one joined thread of the
// checks), releases the watch and ends. Without change notifications only
// X2 to X4 run. The watch list is the only state the two threads share; one
// mutex guards it.
#ifndef RISK_CHECKS_MEMDUMP_CHECKS_H_
#define RISK_CHECKS_MEMDUMP_CHECKS_H_

#include <cstdint>
#include <string>

#include "checks/check_setup.h"

namespace risk {
namespace check {

constexpr uint32_t kMemTaskRescanMillis = 2000;
constexpr uint32_t kMemWatchRebuildSeconds = 3600;
constexpr int kMemWatchWakeMillis = 50000;
// At most this many files watched at once (two per thread, the process's
// own first), well below the per-user inotify limit the app shares.
constexpr size_t kMemWatchLimit = 512;

// Each returns the number of findings reported.
int checkDumpToolDataDir(const std::string& dataDir);  // X3
int checkDexFileMethods(HostBridge* host);             // X2
int checkUnpackerClasses(HostBridge* host);            // X4
// X2 and X4 inside one attachment, then X3.
void runMemoryDumpStartChecks(const CheckSetup& setup);

// Step 9 of the schedule. False when the watcher could not be started.
bool startMemoryDumpWatch(const CheckSetup& setup);

}  // namespace check
}  // namespace risk

#endif  // RISK_CHECKS_MEMDUMP_CHECKS_H_
