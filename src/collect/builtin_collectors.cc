#include "collect/builtin_collectors.h"

namespace risk {

// The collectors arrive with the data-collection subsystem; until then the
// registry stays empty and a collection run only adds its own values.
void registerBuiltinCollectors(CollectorRegistry& registry) { (void)registry; }

}  // namespace risk
