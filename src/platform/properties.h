// System properties and the Android API level.
#ifndef RISK_PLATFORM_PROPERTIES_H_
#define RISK_PLATFORM_PROPERTIES_H_

namespace risk {

// Heap copy (malloc) of the property's value, or null when it does not exist.
char* getProperty(const char* name);
// The Android API level, at least 16; computed once per process.
int apiLevel();

}  // namespace risk

#endif  // RISK_PLATFORM_PROPERTIES_H_
