/*
 * Forwards printf-style messages to the Android log as a va_list, under one fixed tag.
 */
#include "platform/log.h"

#include <cstdarg>

#include "platform/android/android_log.h"

namespace risk {

namespace {
constexpr char kLogTag[] = "Risk";
}

void RiskLog(int priority, const char* format, ...) {
  va_list ap;
  va_start(ap, format);
  __android_log_vprint(priority, kLogTag, format, ap);
  va_end(ap);
}

}  // namespace risk
