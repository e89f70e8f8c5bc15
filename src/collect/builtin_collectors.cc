#include "collect/builtin_collectors.h"

#include "core/risk_sdk.h"

namespace risk {

// The collectors arrive with the data-collection subsystem; until then the
// registry stays empty and a collection run only adds its own values.
void registerBuiltinCollectors(RiskSdk& sdk) { (void)sdk; }

}  // namespace risk
