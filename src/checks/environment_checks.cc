#include "checks/environment_checks.h"

#include <sys/prctl.h>

namespace risk {

void startEnvironmentChecks() {
  // The individual checks arrive with the check catalogue; the process is
  // marked dumpable already, as every check schedule starts with that.
  prctl(PR_SET_DUMPABLE, 1, 0, 0, 0);
}

}  // namespace risk
