// The checks of the application's package file, both synchronous on the
// initialising thread (steps 7 and 10 of the schedule):
//
//   J1 the package file holds other content before its archive (a file
//      that is both a DEX file and an APK, the layout the Janus flaw needs):
//      the file ends in a ZIP end record but does not begin with a local
//      entry header. A few reads at its two ends.
//   V1 the application could remove its own package file: it may write to
//      the file's directory (and a sticky directory would let it), which an
//      installed package never allows; containers that copy packages into
//      their own storage do. Decided with access() and stat alone: the file
//      is never opened for writing, moved or removed, whatever happens.
//
// A package that cannot be found or read gives no finding.
#ifndef RISK_CHECKS_PACKAGE_CHECKS_H_
#define RISK_CHECKS_PACKAGE_CHECKS_H_

#include <string>

namespace risk {
namespace check {

// J1; true when it reported.
bool checkPackageFlaw(const std::string& apkPath);
// V1; true when it reported.
bool checkPackageRemovable(const std::string& apkPath);

}  // namespace check
}  // namespace risk

#endif  // RISK_CHECKS_PACKAGE_CHECKS_H_
