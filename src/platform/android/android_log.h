// The Android log interface of liblog. An Android build uses the system's
// own; elsewhere the stand-in (android_log.cc) writes each message as one
// line "P/tag: message" on standard error, P being the priority letter
// (V 2, D 3, I 4, W 5, E 6, F 7, ? otherwise), with a single write so that
// lines of concurrent threads do not interleave. A line is at most 4096
// bytes (PIPE_BUF); a longer message is cut.
#ifndef RISK_PLATFORM_ANDROID_ANDROID_LOG_H_
#define RISK_PLATFORM_ANDROID_ANDROID_LOG_H_

#if defined(__ANDROID__)
#include <android/log.h>
#else

#include <stdarg.h>

#ifdef __cplusplus
extern "C" {
#endif

typedef enum android_LogPriority {
  ANDROID_LOG_UNKNOWN = 0,
  ANDROID_LOG_DEFAULT,
  ANDROID_LOG_VERBOSE,
  ANDROID_LOG_DEBUG,
  ANDROID_LOG_INFO,
  ANDROID_LOG_WARN,
  ANDROID_LOG_ERROR,
  ANDROID_LOG_FATAL,
  ANDROID_LOG_SILENT,
} android_LogPriority;

// Bytes written (the whole line), or a negative error number.
int __android_log_write(int prio, const char* tag, const char* text);
int __android_log_print(int prio, const char* tag, const char* fmt, ...)
    __attribute__((format(printf, 3, 4)));
int __android_log_vprint(int prio, const char* tag, const char* fmt, va_list ap)
    __attribute__((format(printf, 3, 0)));

#ifdef __cplusplus
}
#endif

#endif  // __ANDROID__
#endif  // RISK_PLATFORM_ANDROID_ANDROID_LOG_H_
