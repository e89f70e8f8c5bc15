// Wall clock in milliseconds since the epoch.
#ifndef RISK_PLATFORM_CLOCK_H_
#define RISK_PLATFORM_CLOCK_H_

#include <cstdint>

namespace risk {

int64_t nowMillis();
double elapsedMillis(long laterSec, long laterUsec, long earlierSec, long earlierUsec);

}  // namespace risk

#endif  // RISK_PLATFORM_CLOCK_H_
