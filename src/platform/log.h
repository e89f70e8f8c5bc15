// RiskLog: printf-style diagnostics to the Android log with the tag "Risk".
#ifndef RISK_PLATFORM_LOG_H_
#define RISK_PLATFORM_LOG_H_

namespace risk {

enum LogPriority : int {
  kLogInfo = 4,
  kLogWarn = 5,
  kLogError = 6,
};

void RiskLog(int priority, const char* format, ...) __attribute__((format(printf, 2, 3)));

}  // namespace risk

#endif  // RISK_PLATFORM_LOG_H_
