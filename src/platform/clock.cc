/*
 * Reads the wall clock and subtracts second and microsecond pairs; a smaller later microsecond
 * part works, as 2 s 100 us minus 1 s 900 us gives 999.2.
 */
#include "platform/clock.h"

#include <sys/time.h>

namespace risk {

int64_t nowMillis() {
  struct timeval now;
  gettimeofday(&now, nullptr);
  return static_cast<int64_t>(now.tv_sec) * 1000 + static_cast<int64_t>(now.tv_usec) / 1000;
}

double elapsedMillis(long laterSec, long laterUsec, long earlierSec, long earlierUsec) {
  return (static_cast<double>(laterSec) - static_cast<double>(earlierSec)) * 1000.0 +
         (static_cast<double>(laterUsec) - static_cast<double>(earlierUsec)) / 1000.0;
}

}  // namespace risk
