// System properties and the Android API level, read through the platform's
// property service (platform/android/system_properties.h). Nothing here logs;
// every function is re-entrant.
#ifndef RISK_PLATFORM_PROPERTIES_H_
#define RISK_PLATFORM_PROPERTIES_H_

#include <cstdint>
#include <ctime>

// The property service's handle of one property.
struct prop_info;

namespace risk {

// Heap copy (malloc) of the property's value, or null when it does not exist.
char* getProperty(const char* name);
// The Android API level, at least 16; computed once per process.
int apiLevel();
// Whether the system said which level it is (the property or the
// build.prop line): false where apiLevel() is only the floor, as off Android.
bool apiLevelKnown();

// True when the property's value begins with "1", "Y" or "y"; false for null.
bool isPropertyTrue(const prop_info* property);
// Waits for the property (the whole property area when null) to change from
// oldSerial, for at most timeout (null: no limit), and sets *newSerial.
// Where the system has no such wait, sleeps for the timeout when one of at
// most 4 seconds is given, else for 5 seconds, and returns true.
bool waitProperty(const prop_info* property, uint32_t oldSerial, uint32_t* newSerial,
                  const struct timespec* timeout);

// The computation behind apiLevel, uncached: "ro.build.version.sdk", else the
// first "ro.build.version.sdk=" line of buildPropPath; raised to 16. *known
// (when given) says whether either source gave a level.
int computeApiLevel(const char* buildPropPath, bool* known = nullptr);

// Tests only: forgets the cached API level, so that the next apiLevel()
// computes it again (a child process of a test that changed the
// properties).
void resetApiLevelForTest();

}  // namespace risk

#endif  // RISK_PLATFORM_PROPERTIES_H_
