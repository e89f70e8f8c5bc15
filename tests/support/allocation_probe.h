// AllocationProbe: a test binary that uses it gets a replaced global
// operator new/delete. While a probe is alive the largest single request is
// recorded, so a test can show that code did not allocate what untrusted
// input claimed; and the bytes held through operator new are counted all
// the time, so a test can show that repeated calls leave nothing alive.
// Both are relaxed atomics; probes must not overlap. Sanitizer runtimes own
// operator new, so under a sanitizer the probe is unavailable.
#ifndef RISK_TESTS_SUPPORT_ALLOCATION_PROBE_H_
#define RISK_TESTS_SUPPORT_ALLOCATION_PROBE_H_

#include <cstddef>

namespace risk {
namespace test {

class AllocationProbe {
 public:
  AllocationProbe();
  ~AllocationProbe();
  AllocationProbe(const AllocationProbe&) = delete;
  AllocationProbe& operator=(const AllocationProbe&) = delete;

  size_t largest() const;
  // Bytes currently held through operator new (usable sizes), whole process.
  static long long liveBytes();
  // False in sanitizer builds, where nothing is recorded.
  static bool available();
};

}  // namespace test
}  // namespace risk

#endif  // RISK_TESTS_SUPPORT_ALLOCATION_PROBE_H_
