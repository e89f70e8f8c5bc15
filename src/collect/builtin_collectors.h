// The 41 built-in collectors of the SDK, registered in their fixed order.
// Each is one row of a table: a collector with a function of its own, a
// host-JSON collector (the members of the JSON object one host method
// returns), or a host-value collector (the text one host method returns,
// under a fixed key).
#ifndef RISK_COLLECT_BUILTIN_COLLECTORS_H_
#define RISK_COLLECT_BUILTIN_COLLECTORS_H_

#include <cstddef>

#include "base/types.h"
#include "collect/collector_registry.h"

namespace risk {

struct BuiltinCollector {
  const char* name;
  // A collector of its own; null for the host collectors.
  void (*collect)(CollectTarget& app, CollectedData& data);
  // The host method of a host collector (null otherwise).
  const char* hostMethod;
  // The key of a host-value collector; null for a host-JSON collector.
  const char* key;
};

// The table, in registration order.
const BuiltinCollector* builtinCollectors(size_t* count);

// Appends the 41 collectors to the registry, each with a null context.
void registerBuiltinCollectors(CollectorRegistry& registry);

// The collectors that are not part of a family.
void eventHistoryCollector(CollectTarget& app, CollectedData& data);
void injectFrameCollector(CollectTarget& app, CollectedData& data);
void deviceIdsCollector(CollectTarget& app, CollectedData& data);
void macListCollector(CollectTarget& app, CollectedData& data);
void sdkVersionCollector(CollectTarget& app, CollectedData& data);
void privacyAllowListCollector(CollectTarget& app, CollectedData& data);

}  // namespace risk

#endif  // RISK_COLLECT_BUILTIN_COLLECTORS_H_
