// Wall clock in milliseconds since the epoch.
#ifndef RISK_PLATFORM_CLOCK_H_
#define RISK_PLATFORM_CLOCK_H_

#include <cstdint>

namespace risk {

int64_t nowMillis();
// A wall time in milliseconds that is not earlier than nowMillis() would
// give now, from the coarse clock (cheaper to read, one tick behind at most,
// and the tick is added): for a check that a moment is still ahead, which
// may then take the precise clock only when the bound says it is not.
int64_t nowMillisUpperBound();
double elapsedMillis(long laterSec, long laterUsec, long earlierSec, long earlierUsec);

}  // namespace risk

#endif  // RISK_PLATFORM_CLOCK_H_
