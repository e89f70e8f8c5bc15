/*
 * Exercises the RwLock guards across threads and within one thread: readers overlap, a writer
 * waits until the reader has left, a writer that asks again is turned away instead of blocking,
 * and a closed scope frees the lock. Each guard tells through held() whether it got the lock.
 */
#include "base/thread_annotations.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

namespace risk {
namespace {

TEST(RwLock, ReadersShareAndAWriterWaitsForThem) {
  RwLock lock;
  std::atomic<bool> writerIn{false};
  std::thread writer;
  {
    ReaderLock first(lock);
    ASSERT_TRUE(first.held());
    std::thread secondReader([&] {
      ReaderLock second(lock);
      EXPECT_TRUE(second.held());
    });
    secondReader.join();  // would hang if readers excluded each other
    // Started while the first reader is still in scope but declared outside it, because joining
    // before that reader is released would deadlock.
    writer = std::thread([&] {
      WriterLock w(lock);
      EXPECT_TRUE(w.held());
      writerIn = true;
    });
    // Gives a writer that wrongly got in time to show itself; a thread that starts late cannot
    // make the check below fail.
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    EXPECT_FALSE(writerIn.load());
  }
  writer.join();
  EXPECT_TRUE(writerIn.load());
}

// Re-entry on purpose, which the analysis would reject.
bool writeHeldAgain(RwLock& lock) RISK_NO_THREAD_SAFETY_ANALYSIS {
  WriterLock inner(lock);
  return inner.held();
}
bool readHeldAgain(RwLock& lock) RISK_NO_THREAD_SAFETY_ANALYSIS {
  ReaderLock inner(lock);
  return inner.held();
}

TEST(RwLock, WriteLockAskedAgainByItsHolderIsRefusedNotHung) {
  RwLock lock;
  WriterLock outer(lock);
  ASSERT_TRUE(outer.held());
  EXPECT_FALSE(writeHeldAgain(lock));
  EXPECT_FALSE(readHeldAgain(lock));
}

TEST(RwLock, GuardReleasesSoAnotherThreadCanWrite) {
  RwLock lock;
  { WriterLock w(lock); }
  { ReaderLock r(lock); }
  std::thread other([&] {
    WriterLock w(lock);
    EXPECT_TRUE(w.held());
  });
  other.join();
}

}  // namespace
}  // namespace risk
