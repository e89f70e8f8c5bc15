#include "checks/injection/load_record_ring.h"

namespace risk {
namespace injection {

static_assert((kLoadRingSlots & (kLoadRingSlots - 1)) == 0, "a power of two");
static_assert(std::atomic<uint64_t>::is_always_lock_free || sizeof(void*) == 4,
              "lock-free counters");

LoadRecord* LoadRecordRing::reserve(uint64_t* reservedAt) {
  uint64_t position = tail_.load(std::memory_order_relaxed);
  for (;;) {
    const size_t index = static_cast<size_t>(position % kLoadRingSlots);
    Slot& slot = slots_[index];
    const uint64_t sequence = slot.sequence.load(std::memory_order_acquire) + index;
    const int64_t lag = static_cast<int64_t>(sequence - position);
    if (lag == 0) {
      if (tail_.compare_exchange_weak(position, position + 1, std::memory_order_relaxed)) {
        *reservedAt = position;
        return &slot.record;
      }
    } else if (lag < 0) {
      dropped_.fetch_add(1, std::memory_order_relaxed);
      return nullptr;
    } else {
      position = tail_.load(std::memory_order_relaxed);
    }
  }
}

void LoadRecordRing::commit(uint64_t position) {
  // The slot's sequence becomes its position + 1.
  const size_t index = static_cast<size_t>(position % kLoadRingSlots);
  slots_[index].sequence.store(position + 1 - index, std::memory_order_release);
}

bool LoadRecordRing::take(LoadRecord* out) {
  const uint64_t position = head_.load(std::memory_order_relaxed);
  const size_t index = static_cast<size_t>(position % kLoadRingSlots);
  Slot& slot = slots_[index];
  const uint64_t sequence = slot.sequence.load(std::memory_order_acquire) + index;
  if (sequence != position + 1) return false;
  *out = slot.record;
  // Free for the writer of position + kLoadRingSlots.
  slot.sequence.store(position + kLoadRingSlots - index, std::memory_order_release);
  head_.store(position + 1, std::memory_order_release);
  return true;
}

bool copyRecordText(char* field, size_t size, const char* text) {
  size_t i = 0;
  if (text != nullptr) {
    for (; i + 1 < size && text[i] != '\0'; ++i) field[i] = text[i];
  }
  field[i] = '\0';
  return text != nullptr && text[i] != '\0';
}

}  // namespace injection
}  // namespace risk
