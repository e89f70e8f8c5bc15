/*
 * Formats, deduplicates and caps the findings of one scan, sending an event for each entry it
 * keeps.
 */
#include "checks/finding_list.h"

#include <cstdarg>
#include <cstdio>

#include "base/types.h"
#include "events/event_dispatcher.h"

namespace risk {
namespace injection {

void FindingList::add(int32_t code, const char* format, ...) {
  // A full list drops the finding whole, without an event.
  if (findings_.size() >= kMaxFindingsPerScan) return;
  char message[512];
  va_list args;
  va_start(args, format);
  std::vsnprintf(message, sizeof message, format, args);
  va_end(args);
  // Compared after the cut: texts that differ only beyond 511 characters count as one.
  for (const Finding& f : findings_) {
    if (f.code == code && f.message == message) return;
  }
  findings_.push_back(Finding{code, message});
  sendEvent(EVENT_INJECT, code, message);
}

bool FindingList::has(int32_t code) const {
  for (const Finding& f : findings_) {
    if (f.code == code) return true;
  }
  return false;
}

}  // namespace injection
}  // namespace risk
