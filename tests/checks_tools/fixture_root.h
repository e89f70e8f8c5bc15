// Builds a device fixture as the root of the calling process: a private
// mount namespace with a tmpfs root shaped like the device, then chroot.
// Needs root (CAP_SYS_ADMIN, CAP_MKNOD, CAP_SYS_CHROOT); leaves the host
// untouched (every mount is private to the new namespace, and the tmpfs
// goes with the process).
#ifndef RISK_TESTS_CHECKS_TOOLS_FIXTURE_ROOT_H_
#define RISK_TESTS_CHECKS_TOOLS_FIXTURE_ROOT_H_

#include <string>

#include "device_fixtures.h"

namespace risk {
namespace envcheck_test {

// Enters the fixture: after a true return the process's root is the
// fixture's, its properties file is at kFixturePropertiesPath and its
// libraries are mapped. The user id is still root's. False with *error set
// when a step failed.
bool enterDeviceFixture(const DeviceFixture& fixture, std::string* error);

constexpr char kFixturePropertiesPath[] = "/.fixture/build.prop";

// Drops to the fixture's user id (and group), as an application runs, and
// marks the process dumpable again (as the schedule's first step does).
bool becomeApplication(unsigned uid, std::string* error);

}  // namespace envcheck_test
}  // namespace risk

#endif  // RISK_TESTS_CHECKS_TOOLS_FIXTURE_ROOT_H_
