// The virtual-app container checks and their thread ("risk-vapp", one
// pass; V1 runs before it, synchronously, in package_checks.h).
//
//   V2 the data directory lies inside a container: it has a known
//      container's package as a path component, or it is not where Android
//      puts an application's data (another package's directory, or deeper
//      than the package's own), or the C library sees it while the kernel
//      does not (a container redirecting file access in libc).
//   V3 the process's maps show files of a container: its package's files,
//      or a container engine's library.
//   V4 a directory above the data directory can be read (opened for
//      listing through the raw system-call layer), which Android never
//      allows an application; a container's own storage does.
//
// Each finding is one event; the code names the container family, 10 an
// unknown one, 9 what a normal installation never allows (V4).
#ifndef RISK_CHECKS_VIRTUAL_APP_CHECKS_H_
#define RISK_CHECKS_VIRTUAL_APP_CHECKS_H_

#include <string>

#include "checks/check_setup.h"

namespace risk {
namespace check {

// Each returns the number of findings reported.
int checkContainerDataDir(const std::string& dataDir, const std::string& packageName);  // V2
int checkContainerMaps(const std::string& packageName);                                 // V3
int checkReadableParents(const std::string& dataDir);                                   // V4
// V2 to V4 on the calling thread.
void runVirtualAppPass(const CheckSetup& setup);

// Step 10 of the schedule, after V1. False when the thread could not start.
bool startVirtualAppChecks(const CheckSetup& setup);

}  // namespace check
}  // namespace risk

#endif  // RISK_CHECKS_VIRTUAL_APP_CHECKS_H_
