// The load monitor's ring: order, a full ring's drops, reuse of its slots
// round after round, and many writers against the one reader.
#include "checks/injection/load_record_ring.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <memory>
#include <string>
#include <thread>
#include <vector>

namespace risk {
namespace injection {
namespace {

bool push(LoadRecordRing& ring, uintptr_t start, uintptr_t caller) {
  uint64_t position = 0;
  LoadRecord* r = ring.reserve(&position);
  if (r == nullptr) return false;
  r->kind = LoadRecordKind::kThread;
  r->start = start;
  r->caller = caller;
  r->path[0] = '\0';
  r->descriptor[0] = '\0';
  ring.commit(position);
  return true;
}

TEST(LoadRecordRing, FullRingDropsAndCountsThenServesRoundAfterRound) {
  // Zero-initialised as the monitor's own ring is (static storage).
  static LoadRecordRing ring;
  LoadRecord out;
  EXPECT_FALSE(ring.take(&out));
  uintptr_t next = 1;
  uintptr_t expected = 1;
  for (int round = 0; round < 5; ++round) {
    for (size_t i = 0; i < kLoadRingSlots; ++i) ASSERT_TRUE(push(ring, next++, 0)) << round;
    EXPECT_FALSE(push(ring, 999, 0)) << "round " << round << ": a full ring takes no more";
    EXPECT_EQ(ring.dropped(), static_cast<uint64_t>(2 * round + 1));  // two drops a round
    for (size_t i = 0; i < kLoadRingSlots / 2; ++i) {
      ASSERT_TRUE(ring.take(&out));
      EXPECT_EQ(out.start, expected++);
    }
    // Half free: half a ring more fits, then it is full again.
    for (size_t i = 0; i < kLoadRingSlots / 2; ++i) ASSERT_TRUE(push(ring, next++, 0));
    EXPECT_FALSE(push(ring, 999, 0));
    EXPECT_EQ(ring.dropped(), static_cast<uint64_t>(2 * round + 2));
    while (ring.take(&out)) EXPECT_EQ(out.start, expected++);
  }
  EXPECT_EQ(expected, next);
  EXPECT_EQ(ring.reserved(), ring.taken());
}

TEST(LoadRecordRing, AReservedSlotHoldsTheReaderUntilCommitted) {
  static LoadRecordRing ring;
  uint64_t first = 0;
  LoadRecord* held = ring.reserve(&first);
  ASSERT_NE(held, nullptr);
  ASSERT_TRUE(push(ring, 2, 0));
  LoadRecord out;
  EXPECT_FALSE(ring.take(&out)) << "the second record came out before the first was committed";
  held->kind = LoadRecordKind::kThread;
  held->start = 1;
  ring.commit(first);
  ASSERT_TRUE(ring.take(&out));
  EXPECT_EQ(out.start, 1u);
  ASSERT_TRUE(ring.take(&out));
  EXPECT_EQ(out.start, 2u);
}

TEST(LoadRecordRing, ManyWritersOneReader) {
  static LoadRecordRing ring;
  constexpr int kWriters = 4;
  constexpr uintptr_t kEach = 20000;
  std::atomic<int> done{0};
  std::vector<std::thread> writers;
  std::vector<uint64_t> pushed(kWriters, 0);
  for (int w = 0; w < kWriters; ++w) {
    writers.emplace_back([&, w] {
      for (uintptr_t i = 1; i <= kEach; ++i) {
        if (push(ring, i, static_cast<uintptr_t>(w))) ++pushed[w];
      }
      done.fetch_add(1);
    });
  }
  std::vector<uintptr_t> last(kWriters, 0);
  std::vector<uint64_t> taken(kWriters, 0);
  LoadRecord out;
  bool ordered = true;
  for (;;) {
    const bool finished = done.load() == kWriters;
    bool any = false;
    while (ring.take(&out)) {
      any = true;
      const size_t w = out.caller;
      if (w >= kWriters || out.start <= last[w]) ordered = false;
      if (w < kWriters) {
        last[w] = out.start;
        ++taken[w];
      }
    }
    if (finished && !any) break;
  }
  for (std::thread& t : writers) t.join();
  EXPECT_TRUE(ordered) << "a writer's records came out of order, twice or from nowhere";
  uint64_t all = 0;
  for (int w = 0; w < kWriters; ++w) {
    EXPECT_EQ(taken[w], pushed[w]) << "writer " << w;
    all += pushed[w];
  }
  EXPECT_EQ(all + ring.dropped(), kWriters * kEach);
}

TEST(LoadRecordRing, TextsAreCutToTheirField) {
  char field[8];
  EXPECT_FALSE(copyRecordText(field, sizeof field, "short"));
  EXPECT_STREQ(field, "short");
  EXPECT_FALSE(copyRecordText(field, sizeof field, "1234567"));
  EXPECT_STREQ(field, "1234567");
  EXPECT_TRUE(copyRecordText(field, sizeof field, "12345678"));
  EXPECT_STREQ(field, "1234567");
  EXPECT_FALSE(copyRecordText(field, sizeof field, nullptr));
  EXPECT_STREQ(field, "");
}

}  // namespace
}  // namespace injection
}  // namespace risk
