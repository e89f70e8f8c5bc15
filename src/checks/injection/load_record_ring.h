// The load monitor's queue: what its hooks saw, handed from the hooked
// thread to the monitor's own thread (load_monitor.h).
//
// A bounded ring of fixed slots (kLoadRingSlots records of fixed size) with
// any number of writers and one reader. Writing is lock-free and
// async-signal-safe: atomic operations on the ring's counters, byte copies
// into the reserved slot, no call at all. A writer that finds the ring full
// drops its record and counts it. The reader (the monitor thread only)
// takes records in the order their slots were reserved; a slot reserved but
// not yet committed holds the reader until it is.
//
// Ownership: one process-wide ring, zero-initialised (no constructor runs;
// a slot's stored sequence is kept relative to its index, so all zeroes is
// the empty ring), never destroyed.
#ifndef RISK_CHECKS_LOAD_RECORD_RING_H_
#define RISK_CHECKS_LOAD_RECORD_RING_H_

#include <atomic>
#include <cstddef>
#include <cstdint>

namespace risk {
namespace injection {

constexpr size_t kLoadRingSlots = 64;  // a power of two
// Bytes of a path kept in a record, the terminator included; longer paths
// are cut (and marked so).
constexpr size_t kLoadRecordPathSize = 512;

enum class LoadRecordKind : uint8_t {
  kLoad,    // dlopen, dlmopen, android_dlopen_ext: a library by path
  kThread,  // pthread_create: a start routine
};

struct LoadRecord {
  LoadRecordKind kind;
  bool pathCut;                          // path is a cut copy of a longer text
  uintptr_t start;                       // kThread: the start routine
  uintptr_t caller;                      // the hooked call's return address
  char path[kLoadRecordPathSize];        // kLoad: the path as given ("" for none)
  char descriptor[kLoadRecordPathSize];  // kLoad from a descriptor: its link ("" for none)
};

class LoadRecordRing {
 public:
  // Any thread, signal handlers included. A slot to fill, or nullptr when
  // the ring is full (counted in dropped()); *position names the slot for
  // commit. Each slot reserved must be committed.
  LoadRecord* reserve(uint64_t* position);
  void commit(uint64_t position);

  // The reader only: copies the oldest committed record out; false when
  // there is none (or the oldest is reserved but not committed yet).
  bool take(LoadRecord* out);

  // Records reserved so far, records taken so far, records dropped so far.
  uint64_t reserved() const { return tail_.load(std::memory_order_acquire); }
  uint64_t taken() const { return head_.load(std::memory_order_acquire); }
  uint64_t dropped() const { return dropped_.load(std::memory_order_relaxed); }

 private:
  struct Slot {
    // The slot's sequence minus its index: 0 free for position index, 1
    // committed, kLoadRingSlots free for the next round, and so on.
    std::atomic<uint64_t> sequence;
    LoadRecord record;
  };
  Slot slots_[kLoadRingSlots];
  std::atomic<uint64_t> tail_;  // next position to reserve
  std::atomic<uint64_t> head_;  // next position to take (written by the reader only)
  std::atomic<uint64_t> dropped_;
};

// Copies text into a record field (cut to `size` - 1 bytes, terminated);
// true when it was cut. Async-signal-safe.
bool copyRecordText(char* field, size_t size, const char* text);

}  // namespace injection
}  // namespace risk

#endif  // RISK_CHECKS_LOAD_RECORD_RING_H_
