#include "platform/clock.h"

#include <sys/time.h>
#include <time.h>

namespace risk {

int64_t nowMillis() {
  struct timeval now;
  gettimeofday(&now, nullptr);
  return static_cast<int64_t>(now.tv_sec) * 1000 + static_cast<int64_t>(now.tv_usec) / 1000;
}

int64_t nowMillisUpperBound() {
#if defined(CLOCK_REALTIME_COARSE)
  // The tick of the coarse clock, read once (0: no coarse clock).
  static const int64_t tickNs = [] {
    struct timespec resolution;
    if (clock_getres(CLOCK_REALTIME_COARSE, &resolution) != 0) return int64_t{0};
    return static_cast<int64_t>(resolution.tv_sec) * 1000000000 + resolution.tv_nsec;
  }();
  struct timespec now;
  if (tickNs > 0 && tickNs <= 100000000 && clock_gettime(CLOCK_REALTIME_COARSE, &now) == 0) {
    // Rounded up, plus a millisecond for the precise clock's own rounding.
    const int64_t ns = static_cast<int64_t>(now.tv_nsec) + tickNs;
    return static_cast<int64_t>(now.tv_sec) * 1000 + (ns + 999999) / 1000000 + 1;
  }
#endif
  return nowMillis();
}

double elapsedMillis(long laterSec, long laterUsec, long earlierSec, long earlierUsec) {
  return (static_cast<double>(laterSec) - static_cast<double>(earlierSec)) * 1000.0 +
         (static_cast<double>(laterUsec) - static_cast<double>(earlierUsec)) / 1000.0;
}

}  // namespace risk
