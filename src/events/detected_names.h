// The short names of detected tools: which INJECT and MEMDUMP event codes name
// a kind of hooking, instrumentation or memory-dump tool, and the stable
// lower-case name the event list records for it (in the detected-names set,
// published joined by "|"). The environment checks raise these codes; this
// table is the one place that ties a code to its name.
#ifndef RISK_EVENTS_DETECTED_NAMES_H_
#define RISK_EVENTS_DETECTED_NAMES_H_

#include <cstddef>
#include <cstdint>

namespace risk {

struct DetectedToolName {
  int32_t type;      // EVENT_INJECT or EVENT_MEMDUMP
  int32_t code;      // the event code
  const char* name;  // stable short name: lower case, digits and '_'
};

// The name that an event of this type and code records; null for every
// other type and code.
const char* detectedToolName(int32_t type, int32_t code);

// The whole table, ordered by type and code; *count receives its length.
const DetectedToolName* detectedToolNames(size_t* count);

}  // namespace risk

#endif  // RISK_EVENTS_DETECTED_NAMES_H_
