// The multi-instance checks, their checker and the listener.
//
//   M2 the application runs as a user that the system reserves for cloned
//      copies of applications (its user id's Android user is in the table).
//   M1 another instance of the application runs at the same time under
//      another user id. Every instance makes itself known on one abstract
//      local stream socket named after the package: the first one to bind
//      the name keeps a listener on it ("risk-mi-listen", for the life of
//      the process), which reads the peer credentials of each instance that
//      connects and reports those under another user id (pausing one second
//      after each report); a later instance finds the name taken, connects,
//      and reports the listener's instance when its user id differs. So a
//      second instance under another user id is reported by both.
//
// The checker thread ("risk-multi") decides M2, then M1 once, and ends. A
// listener that cannot bind the name (another instance holds it) ends at
// once. Nothing is sent over the socket but the connection itself.
#ifndef RISK_CHECKS_MULTI_INSTANCE_CHECKS_H_
#define RISK_CHECKS_MULTI_INSTANCE_CHECKS_H_

#include <cstdint>
#include <string>

#include "checks/check_setup.h"

namespace risk {
namespace check {

// M2 for this user id; true when it reported.
bool checkCloneUser(uint32_t uid);
// M2 for the process's user id.
bool checkCloneUser();

// M1 for this package: starts the listener, waits (at most a second) until
// it has bound the name or found it taken, and in that case asks the
// instance that holds it. True when it reported.
bool checkOtherInstance(const std::string& packageName);

// Step 6 of the schedule. False when the checker could not be started.
bool startMultiInstanceChecks(const CheckSetup& setup);

}  // namespace check
}  // namespace risk

#endif  // RISK_CHECKS_MULTI_INSTANCE_CHECKS_H_
