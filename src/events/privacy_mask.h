// The process-wide privacy allow mask: one lock-free atomic 64-bit value, 0 at
// load. A set bit allows the collection it names.
#ifndef RISK_EVENTS_PRIVACY_MASK_H_
#define RISK_EVENTS_PRIVACY_MASK_H_

#include <cstdint>

namespace risk {

void setPrivacyMask(uint64_t mask);
uint64_t privacyMask();
// True when bits and the mask share a bit.
bool privacyAllowed(uint64_t bits);

}  // namespace risk

#endif  // RISK_EVENTS_PRIVACY_MASK_H_
