// The Android system-property interface of the platform's libc. An Android
// build uses the system's own; elsewhere the stand-in (system_properties.cc)
// serves the properties listed in the file named by the environment variable
// RISK_SYSTEM_PROPERTIES: one "name=value" per line as in build.prop, white
// space around name and value trimmed, comment lines ("#") and blank lines
// skipped, a later line for the same name winning. Values are cut to
// PROP_VALUE_MAX - 1 bytes as on Android; names are not limited to
// PROP_NAME_MAX. Without the variable (or the file) no property exists. The
// file is read once, on first use; property handles stay valid for the life
// of the process.
#ifndef RISK_PLATFORM_ANDROID_SYSTEM_PROPERTIES_H_
#define RISK_PLATFORM_ANDROID_SYSTEM_PROPERTIES_H_

#if defined(__ANDROID__)
#include <sys/system_properties.h>
#else

#include <stdbool.h>
#include <stdint.h>
#include <time.h>

#define PROP_VALUE_MAX 92
#define PROP_NAME_MAX 32

#ifdef __cplusplus
extern "C" {
#endif

typedef struct prop_info prop_info;

// The property's handle, or null when it does not exist.
const prop_info* __system_property_find(const char* name);
// Copies the name (cut to PROP_NAME_MAX - 1 bytes; name may be null) and the
// value (value holds PROP_VALUE_MAX bytes). Returns the value's length.
int __system_property_read(const prop_info* pi, char* name, char* value);
// The value into value (PROP_VALUE_MAX bytes), "" when the property does not
// exist. Returns the value's length.
int __system_property_get(const char* name, char* value);
// Calls callback(cookie, name, value, serial) with a consistent snapshot.
void __system_property_read_callback(const prop_info* pi,
                                     void (*callback)(void* cookie, const char* name,
                                                      const char* value, uint32_t serial),
                                     void* cookie);
// Waits until the serial of pi (of the whole property area when pi is null)
// differs from old_serial; true with *new_serial_ptr set, false when the
// relative timeout (null: none) passes first.
bool __system_property_wait(const prop_info* pi, uint32_t old_serial, uint32_t* new_serial_ptr,
                            const struct timespec* relative_timeout);

#ifdef __cplusplus
}  // extern "C"

namespace risk {
namespace android_standin {

// Test support: reads RISK_SYSTEM_PROPERTIES again. Properties of the new file
// replace the old ones (changed values get a new serial); properties no longer
// listed stop existing, their handles stay valid. Wakes property waiters.
void reloadSystemPropertiesForTest();

// Test support: how many times __system_property_find was asked for name
// (present or not) since the process started or the last reset.
unsigned long propertyLookupsForTest(const char* name);
void resetPropertyLookupsForTest();

}  // namespace android_standin
}  // namespace risk
#endif  // __cplusplus

#endif  // __ANDROID__
#endif  // RISK_PLATFORM_ANDROID_SYSTEM_PROPERTIES_H_
