// AllocationProbe: while one is alive, the replaced global operator new of
// the wire test binary records the largest single request, so a test can
// show that code did not allocate what untrusted input claimed.
// The largest size is a relaxed atomic; probes must not overlap. Sanitizer
// runtimes own operator new, so under a sanitizer the probe is unavailable.
#ifndef RISK_TESTS_WIRE_ALLOCATION_PROBE_H_
#define RISK_TESTS_WIRE_ALLOCATION_PROBE_H_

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
  // False in sanitizer builds, where nothing is recorded.
  static bool available();
};

}  // namespace test
}  // namespace risk

#endif  // RISK_TESTS_WIRE_ALLOCATION_PROBE_H_
