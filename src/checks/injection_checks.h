// The start-up injection and hooking scans, I2 to I6, and the one call that
// runs them at step 4 of the start-up schedule.
//
// Schedule. runInjectionScans is step 4: called once per process,
// synchronously on the initialising thread, right after the schedule has
// set injectionScanStarted (which lets the load monitor of step 2 report,
// load_monitor.h). In this order:
//   I2 scanLoadedLibraries   the loader's list of libraries: file names of
//                            hooking and instrumentation frameworks and
//                            camera fakes, generated names, exports
//                            (INJECT 38, 39, 43, 45, 47, 51, 56 to 58);
//   I3 scanMemoryMaps        /proc/self/maps: framework files, code mapped
//                            from agent locations, ELF images and code in
//                            anonymous, memory-file or deleted memory,
//                            system-library code that is writable and
//                            executable, relocation-read-only areas made
//                            writable again (32 to 34, 38, 40 to 51, 55,
//                            66);
//   I4 scanEntryPoints       the first bytes of sensitive C-library, loader
//                            and runtime functions against the library
//                            files, and jump stubs at those entries
//                            (32, 38, 52 to 54);
//   then, inside one attachment to the Java VM (HostScope) when there is a
//   host: I5 (only when the privacy mask at initialisation has the bit of
//   value 512) and the Java part of I6 (java_injection_checks.h); and the
//   file part of I6, which needs no Java.
// The libraries and files of the host's own installed package (its package
// files and native-library directory, host_code.h) are exempt from I2 and
// from I3's file rules.
// Every scan raises its findings through sendEventf (type INJECT) and also
// returns them (tests); a scan raises one event per distinct (code,
// message) and at most kMaxFindingsPerScan. Nothing here throws, blocks on
// anything but file reads and the host, or keeps state; a scan that cannot
// read what it needs finds nothing.
#ifndef RISK_CHECKS_INJECTION_CHECKS_H_
#define RISK_CHECKS_INJECTION_CHECKS_H_

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "base/host_bridge.h"
#include "checks/injection_rules.h"

namespace risk {
namespace injection {

constexpr uint64_t kAgentPackageMaskBit = 512;
constexpr size_t kMaxFindingsPerScan = 32;

struct Finding {
  int32_t code = 0;
  std::string message;
};
using Findings = std::vector<Finding>;

// Step 4: I2 to I6. host may be null (the Java parts then do not run).
void runInjectionScans(HostBridge* host, uint64_t privacyMaskAtStart);

class HostCode;
Findings scanLoadedLibraries();  // I2
Findings scanMemoryMaps();       // I3
// I2 and I3 with the host's own installed code exempt (host_code.h);
// runInjectionScans gathers it from the host. The forms above exempt none.
Findings scanLoadedLibraries(const HostCode& host);
Findings scanMemoryMaps(const HostCode& host);
struct MemoryRegion;
// I3 over the given records instead of /proc/self/maps (tests: names the
// kernel cannot give anonymous memory everywhere); the memory they name is
// read as it is.
Findings scanMemoryRegions(const MemoryRegion* regions, size_t count);
Findings scanEntryPoints();      // I4
// I4 over other entries (tests).
Findings scanEntryPoints(RuleSpan<EntryRule> rules);

// I4's reading of one entry, exposed for its tests: the bytes at `address`
// decode as a jump stub (jmp rel8/rel32, jmp through memory, push-ret, a
// register jump of an immediate address, each after an optional endbr) or a
// trap (int3, ud2). `code` holds `length` bytes read at address; pointers
// that a stub reads through are read with `readPointer` (null: unknown).
struct EntryStub {
  enum Kind { kNone, kJump, kTrap } kind = kNone;
  bool destinationKnown = false;
  uintptr_t destination = 0;
};
using PointerReader = bool (*)(void* context, uintptr_t address, uintptr_t* value);
EntryStub decodeEntryStub(const uint8_t* code, size_t length, uintptr_t address,
                          void* readerContext, PointerReader readPointer);

}  // namespace injection
}  // namespace risk

#endif  // RISK_CHECKS_INJECTION_CHECKS_H_
