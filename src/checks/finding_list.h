// FindingList: what one injection scan has found, raised as INJECT events
// as it goes. An entry is added (and its event sent) only the first time
// its (code, message) pair comes up, and at most kMaxFindingsPerScan times
// per list. Messages are formatted into a fixed 512-byte buffer (longer
// ones are cut). Owned by the scan that runs it, on that scan's thread.
#ifndef RISK_CHECKS_FINDING_LIST_H_
#define RISK_CHECKS_FINDING_LIST_H_

#include <cstdint>
#include <utility>

#include "checks/injection/injection_checks.h"

namespace risk {
namespace injection {

class FindingList {
 public:
  FindingList() = default;
  FindingList(const FindingList&) = delete;
  FindingList& operator=(const FindingList&) = delete;

  void add(int32_t code, const char* format, ...) __attribute__((format(printf, 3, 4)));
  bool has(int32_t code) const;
  Findings take() { return std::move(findings_); }

 private:
  Findings findings_;
};

}  // namespace injection
}  // namespace risk

#endif  // RISK_CHECKS_FINDING_LIST_H_
