// The privacy allow mask: one lock-free atomic 64-bit value.
#include "events/privacy_mask.h"

#include <atomic>

namespace risk {
namespace {

static_assert(std::atomic<uint64_t>::is_always_lock_free, "the mask must be lock-free");
std::atomic<uint64_t> g_privacyMask{0};

}  // namespace

void setPrivacyMask(uint64_t mask) { g_privacyMask.store(mask, std::memory_order_relaxed); }

uint64_t privacyMask() { return g_privacyMask.load(std::memory_order_relaxed); }

bool privacyAllowed(uint64_t bits) { return (bits & privacyMask()) != 0; }

}  // namespace risk
