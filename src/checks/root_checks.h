// The root checks and their thread.
//
//   R1 the build is signed with the test keys (properties).
//   R2 a superuser executable, application or daemon exists (stat through
//      the raw system-call layer, past libc hooks that hide files).
//   R3 the mount table or the process's maps show a root manager: mount
//      sources, mount points and overlay layers of Magisk, KernelSU and
//      APatch; files mapped from their directories.
//   R4 adbd runs as root, or the system's root-access setting is on. When
//      the adb-root property is not set yet, a watcher thread
//      ("risk-adbroot") waits for it with the property-wait service (in
//      5-second steps without one) and reports once when it becomes set.
//   R5 a root-hiding module is mapped into the process.
//   R6 the kernel's release or version names a kernel-level root solution
//      (read with the raw uname call, past libc hooks).
//
// The root thread ("risk-root") runs R1 to R6 once and ends. Every check
// reads only; a source that cannot be read gives no finding.
#ifndef RISK_CHECKS_ROOT_CHECKS_H_
#define RISK_CHECKS_ROOT_CHECKS_H_

#include <string>

#include "checks/check_setup.h"

namespace risk {
namespace check {

// Each returns the number of findings it reported.
int checkTestKeys();        // R1
int checkSuperuserFiles();  // R2
int checkRootManager();     // R3
int checkAdbRoot();         // R4, without the watcher
int checkHideModules();     // R5
int checkKernelRoot();      // R6

// R1 to R6 on the calling thread; with watchAdbRoot, starts the R4 watcher
// when the adb-root property is not set.
void runRootPass(bool watchAdbRoot);
// The R4 watcher thread. False when it could not be started.
bool startAdbRootWatcher();

// Step 3 of the schedule: the root thread. False when it could not start.
bool startRootChecks(const CheckSetup& setup);

// R6's kernel identification: the release and version texts of uname.
// The raw system call by default; tests give a double (the only check with
// a seam: no namespace can change what the kernel calls itself). Null
// restores the default.
using KernelNameReader = bool (*)(std::string* release, std::string* version);
void setKernelNameReaderForTest(KernelNameReader reader);

}  // namespace check
}  // namespace risk

#endif  // RISK_CHECKS_ROOT_CHECKS_H_
