#include "platform/app_syscall_filter.h"

#include <fcntl.h>

#include <atomic>
#include <cstdio>
#include <cstring>

#include "base/thread_annotations.h"
#include "platform/properties.h"
#include "platform/raw_syscall.h"

namespace risk {
namespace {

constexpr char kStatusPath[] = "/proc/self/status";
constexpr char kSeccompField[] = "\nSeccomp:";
// /proc/self/status is under 2 KiB; the field sits in its second half.
constexpr size_t kStatusLimit = 8 * 1024;

enum Answer : int { kUnknown, kPermitted, kRefused };
Mutex gDecideMutex;
std::atomic<int> gAnswer{kUnknown};  // stored (release) after gReason is written
char gReason[96] RISK_GUARDED_BY(gDecideMutex) = "";

int readSeccompMode() {
  long fd = sys::openat(AT_FDCWD, kStatusPath, O_RDONLY | O_CLOEXEC, 0);
  if (fd < 0) return -1;
  char text[kStatusLimit + 1];
  size_t length = 0;
  while (length < kStatusLimit) {
    long n = sys::read(static_cast<int>(fd), text + length, kStatusLimit - length);
    if (n <= 0) break;
    length += static_cast<size_t>(n);
  }
  sys::close(static_cast<int>(fd));
  text[length] = '\0';
  const char* field = std::strstr(text, kSeccompField);
  if (field == nullptr) return -1;
  const char* p = field + sizeof kSeccompField - 1;
  while (*p == ' ' || *p == '\t') ++p;
  if (*p < '0' || *p > '9') return -1;
  return *p - '0';
}

}  // namespace

int seccompModeOfProcess() { return readSeccompMode(); }

bool membarrierPermitted() {
  int answer = gAnswer.load(std::memory_order_acquire);
  if (answer != kUnknown) return answer == kPermitted;
  MutexLock lock(gDecideMutex);
  answer = gAnswer.load(std::memory_order_acquire);
  if (answer != kUnknown) return answer == kPermitted;
  const int level = apiLevel();
  bool permitted = false;
  if (apiLevelKnown()) {
    permitted = level >= kMembarrierApiLevel;
    if (!permitted) {
      std::snprintf(gReason, sizeof gReason, "API level %d (below %d)", level, kMembarrierApiLevel);
    }
  } else {
    const int mode = readSeccompMode();
    permitted = mode == 0;
    if (!permitted) {
      std::snprintf(gReason, sizeof gReason, "%s and no API level known",
                    mode < 0 ? "seccomp state unreadable" : "seccomp filter in force");
    }
  }
  gAnswer.store(permitted ? kPermitted : kRefused, std::memory_order_release);
  return permitted;
}

// gReason is written once, before the answer is published, and never again.
const char* membarrierRefusalReason() RISK_NO_THREAD_SAFETY_ANALYSIS {
  return membarrierPermitted() ? "" : gReason;
}

}  // namespace risk
