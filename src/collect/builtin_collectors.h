// The built-in collectors of the SDK, registered in their fixed order.
#ifndef RISK_COLLECT_BUILTIN_COLLECTORS_H_
#define RISK_COLLECT_BUILTIN_COLLECTORS_H_

#include "collect/collector_registry.h"

namespace risk {

void registerBuiltinCollectors(CollectorRegistry& registry);

}  // namespace risk

#endif  // RISK_COLLECT_BUILTIN_COLLECTORS_H_
