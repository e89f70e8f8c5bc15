#include "platform/properties.h"

#include <atomic>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "platform/android/system_properties.h"
#include "platform/string_util.h"

// Old systems lack these two (and their headers may not declare them): they
// are bound weakly and tested before use.
extern "C" {
void __system_property_read_callback(const prop_info* pi,
                                     void (*callback)(void* cookie, const char* name,
                                                      const char* value, uint32_t serial),
                                     void* cookie) __attribute__((weak));
bool __system_property_wait(const prop_info* pi, uint32_t old_serial, uint32_t* new_serial_ptr,
                            const struct timespec* relative_timeout) __attribute__((weak));
}

namespace risk {

namespace {

constexpr char kSdkProperty[] = "ro.build.version.sdk";
constexpr char kSdkLinePrefix[] = "ro.build.version.sdk=";
constexpr size_t kSdkLinePrefixLength = sizeof(kSdkLinePrefix) - 1;  // 21
constexpr char kBuildPropPath[] = "/system/build.prop";
constexpr int kMinimumApiLevel = 16;

std::atomic<int> cachedApiLevel{-1};
// Stored before cachedApiLevel is.
std::atomic<bool> cachedApiLevelKnown{false};

// The cookie is the address of getProperty's result pointer; copying here lets the value outlive
// the callback.
void copyValue(void* cookie, const char* /*name*/, const char* value, uint32_t /*serial*/) {
  *static_cast<char**>(cookie) = copyString(value);
}

// The leading decimal number of text, clamped to int; 0 when there is none.
int leadingInt(const char* text) {
  errno = 0;
  long value = std::strtol(text, nullptr, 10);
  // With a 64-bit long, 4294967297 would become 1 in the cast without this clamp.
  if (value > INT_MAX) return INT_MAX;
  if (value < INT_MIN) return INT_MIN;
  return static_cast<int>(value);
}

// The value of the first "ro.build.version.sdk=" line; -1 when the file or
// the line is missing or the value is not positive.
int buildPropApiLevel(const char* path) {
  if (path == nullptr) return -1;
  FILE* file = std::fopen(path, "re");
  if (file == nullptr) return -1;
  int level = -1;
  char line[128];
  bool atLineStart = true;
  while (std::fgets(line, sizeof line, file) != nullptr) {
    bool startsLine = atLineStart;
    // fgets returns at most 127 characters, so a line of 300 arrives in three pieces. Only a piece
    // that begins a line is compared, so the prefix cannot match in the middle of a long line.
    atLineStart = std::strchr(line, '\n') != nullptr;
    if (!startsLine) continue;  // rest of a line longer than 127 characters
    if (std::strncmp(line, kSdkLinePrefix, kSdkLinePrefixLength) == 0) {
      int value = leadingInt(line + kSdkLinePrefixLength);
      level = value > 0 ? value : -1;
      break;
    }
  }
  std::fclose(file);
  return level;
}

}  // namespace

char* getProperty(const char* name) {
  if (name == nullptr) return nullptr;
  const prop_info* property = __system_property_find(name);
  if (property == nullptr) return nullptr;
  if (__system_property_read_callback != nullptr) {
    char* value = nullptr;
    __system_property_read_callback(property, &copyValue, &value);
    return value;
  }
  char value[PROP_VALUE_MAX];
  value[0] = 0;
  __system_property_read(property, nullptr, value);
  // Together with the zero stored before the read, this keeps copyString inside the buffer
  // whatever the read leaves there.
  value[PROP_VALUE_MAX - 1] = 0;
  return copyString(value);
}

bool isPropertyTrue(const prop_info* property) {
  if (property == nullptr) return false;
  char value[PROP_VALUE_MAX];
  value[0] = 0;
  __system_property_read(property, nullptr, value);
  return value[0] == '1' || value[0] == 'Y' || value[0] == 'y';
}

bool waitProperty(const prop_info* property, uint32_t oldSerial, uint32_t* newSerial,
                  const struct timespec* timeout) {
  if (__system_property_wait != nullptr) {
    return __system_property_wait(property, oldSerial, newSerial, timeout);
  }
  struct timespec pause = {5, 0};
  // A timeout of {4, 0} is used as given, while {4, 1} or a negative field keeps the 5-second
  // pause.
  if (timeout != nullptr && timeout->tv_sec >= 0 && timeout->tv_nsec >= 0 &&
      (timeout->tv_sec < 4 || (timeout->tv_sec == 4 && timeout->tv_nsec == 0))) {
    pause = *timeout;
  }
  // An interrupted nanosleep writes the time left back into pause, so the loop sleeps only the
  // remainder.
  while (nanosleep(&pause, &pause) != 0 && errno == EINTR) {
  }
  // Here true means only that the pause has ended, not that the property changed.
  return true;
}

int computeApiLevel(const char* buildPropPath, bool* known) {
  char value[PROP_VALUE_MAX];
  value[0] = 0;
  int level = -1;
  if (__system_property_get(kSdkProperty, value) > 0) level = leadingInt(value);
  if (level <= 0) level = buildPropApiLevel(buildPropPath);
  if (known != nullptr) *known = level > 0;
  return level < kMinimumApiLevel ? kMinimumApiLevel : level;
}

void resetApiLevelForTest() { cachedApiLevel.store(-1, std::memory_order_release); }

int apiLevel() {
  int level = cachedApiLevel.load(std::memory_order_acquire);
  if (level < 0) {
    // Two first callers may both compute it; they store the same value.
    bool known = false;
    level = computeApiLevel(kBuildPropPath, &known);
    cachedApiLevelKnown.store(known, std::memory_order_relaxed);
    cachedApiLevel.store(level, std::memory_order_release);
  }
  return level;
}

bool apiLevelKnown() {
  apiLevel();
  return cachedApiLevelKnown.load(std::memory_order_relaxed);
}

}  // namespace risk
