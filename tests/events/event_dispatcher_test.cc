// The event dispatcher: synchronous fallback, stack order, formatting.
#include "events/event_dispatcher.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <condition_variable>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "event_test_support.h"

namespace risk {
namespace {

// A sink that records what it receives; it can hold the worker inside the
// sink until the test releases it.
class RecordingSink {
 public:
  struct Event {
    int32_t type;
    int32_t code;
    std::string message;
    std::thread::id thread;
  };

  static void fn(void* context, int32_t type, int32_t code, const char* message) {
    static_cast<RecordingSink*>(context)->receive(type, code, message);
  }

  void holdFirst() { hold_ = true; }
  void release() {
    std::lock_guard<std::mutex> lock(mutex_);
    hold_ = false;
    changed_.notify_all();
  }

  bool waitFor(size_t n) {
    std::unique_lock<std::mutex> lock(mutex_);
    return changed_.wait_for(lock, std::chrono::seconds(60), [&] { return events_.size() >= n; });
  }

  std::vector<Event> events() {
    std::lock_guard<std::mutex> lock(mutex_);
    return events_;
  }

 private:
  void receive(int32_t type, int32_t code, const char* message) {
    std::unique_lock<std::mutex> lock(mutex_);
    events_.push_back(
        Event{type, code, message != nullptr ? message : "<null>", std::this_thread::get_id()});
    changed_.notify_all();
    // Only the first event is held (hold_ is set before it arrives).
    changed_.wait(lock, [&] { return !hold_ || events_.size() > 1; });
  }

  std::mutex mutex_;
  std::condition_variable changed_;
  bool hold_ = false;  // guarded by mutex_
  std::vector<Event> events_;
};

std::vector<int32_t> codesOf(const std::vector<RecordingSink::Event>& events) {
  std::vector<int32_t> codes;
  for (const auto& e : events) codes.push_back(e.code);
  return codes;
}

TEST(EventDispatcherTest, WithoutQueueTheSinkRunsOnTheCaller) {
  RecordingSink sink;
  EventDispatcher dispatcher;
  dispatcher.send(1, 1, "dropped: no sink yet");
  dispatcher.setSink(&sink, &RecordingSink::fn);
  dispatcher.send(5, 38, "x");
  dispatcher.send(8, 3, nullptr);
  const auto events = sink.events();  // no wait: already there
  ASSERT_EQ(events.size(), 2u);
  EXPECT_EQ(events[0].type, 5);
  EXPECT_EQ(events[0].message, "x");
  EXPECT_EQ(events[0].thread, std::this_thread::get_id());
  EXPECT_EQ(events[1].message, "");  // a null message arrives as ""
}

TEST(EventDispatcherTest, PendingEventsReachTheSinkNewestFirst) {
  RecordingSink sink;
  sink.holdFirst();
  {
    EventDispatcher dispatcher;
    dispatcher.setSink(&sink, &RecordingSink::fn);
    ASSERT_TRUE(dispatcher.start());
    ASSERT_TRUE(dispatcher.start());  // a second start changes nothing
    dispatcher.send(1, 1, "first");
    ASSERT_TRUE(sink.waitFor(1));  // the worker now sits in the sink
    dispatcher.send(1, 2, "second");
    dispatcher.send(1, 3, nullptr);
    dispatcher.send(1, 4, "fourth");
    sink.release();
    ASSERT_TRUE(sink.waitFor(4));
  }
  const auto events = sink.events();
  EXPECT_EQ(codesOf(events), (std::vector<int32_t>{1, 4, 3, 2}));
  EXPECT_NE(events[0].thread, std::this_thread::get_id());
  EXPECT_EQ(events[2].message, "");
}

TEST(EventDispatcherTest, DestructionHandsOnWhatIsPending) {
  RecordingSink sink;
  sink.holdFirst();
  std::thread releaser;
  {
    EventDispatcher dispatcher;
    dispatcher.setSink(&sink, &RecordingSink::fn);
    ASSERT_TRUE(dispatcher.start());
    dispatcher.send(2, 1, "a");
    ASSERT_TRUE(sink.waitFor(1));
    for (int i = 2; i <= 50; ++i) dispatcher.send(2, i, "b");
    releaser = std::thread([&] { sink.release(); });
  }  // joins the worker after it emptied the stack
  releaser.join();
  EXPECT_EQ(sink.events().size(), 50u);
}

TEST(EventDispatcherTest, FormattedMessageIsCutTo1023Bytes) {
  RecordingSink sink;
  setEventSink(&sink, &RecordingSink::fn);
  const std::string longText(5000, 'z');
  sendEventf(5, 38, "%d-%s", 42, longText.c_str());
  sendEventf(5, 39, "%s", "short");
  ASSERT_TRUE(sink.waitFor(2));
  setEventSink(nullptr, nullptr);
  auto events = sink.events();
  // The process queue may or may not run in this process: order either way.
  if (events[0].code != 38) std::swap(events[0], events[1]);
  EXPECT_EQ(events[0].message.size(), 1023u);
  EXPECT_EQ(events[0].message.substr(0, 5), "42-zz");
  EXPECT_EQ(events[1].message, "short");
}

// Outside input cannot grow the queue or a message without bound: events
// from Java past the byte budget are dropped, messages are cut.
TEST(EventDispatcherTest, MessagesAndPendingBytesAreBounded) {
  RecordingSink sink;
  sink.holdFirst();
  const std::string longText(5000, 'm');
  const size_t cost = EventDispatcher::pendingCost(longText.size());
  EXPECT_EQ(cost, EventDispatcher::pendingCost(1023));  // counted after the cut
  {
    EventDispatcher dispatcher(5 * cost);
    dispatcher.setSink(&sink, &RecordingSink::fn);
    ASSERT_TRUE(dispatcher.start());
    dispatcher.send(1, 0, "held");
    ASSERT_TRUE(sink.waitFor(1));
    for (int i = 1; i <= 10; ++i) dispatcher.send(1, i, longText.c_str(), EventOrigin::kJava);
    const EventDispatcher::Stats stats = dispatcher.stats();
    EXPECT_EQ(stats.pendingEvents, 5u);
    EXPECT_EQ(stats.pendingBytes, 5 * cost);
    EXPECT_EQ(stats.droppedJava, 5u);
    sink.release();
  }
  const auto events = sink.events();
  ASSERT_EQ(events.size(), 1u + 5u);
  // The first five fitted; they arrive newest first.
  EXPECT_EQ(codesOf(events), (std::vector<int32_t>{0, 5, 4, 3, 2, 1}));
  EXPECT_EQ(events[1].message, longText.substr(0, 1023));

  RecordingSink direct;
  EventDispatcher synchronous;
  synchronous.setSink(&direct, &RecordingSink::fn);
  synchronous.send(2, 1, longText.c_str(), EventOrigin::kJava);
  ASSERT_EQ(direct.events().size(), 1u);
  EXPECT_EQ(direct.events()[0].message.size(), 1023u);
}

// A burst from Java followed by one event the library raises: the library's
// event always arrives, and first (it is the newest). Short messages all fit
// the default budget; the longest ones overflow it, and then only events
// from Java are dropped.
TEST(EventDispatcherTest, LibraryEventAfterAJavaBurstAlwaysArrives) {
  struct Case {
    size_t messageBytes;
    size_t javaKept;  // of the 20,000
  };
  constexpr int kBurst = 20000;
  const size_t longCost = EventDispatcher::pendingCost(1023);
  const Case cases[] = {
      {40, kBurst},
      {1023, EventDispatcher::kPendingByteBudget / longCost},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.messageBytes);
    RecordingSink sink;
    sink.holdFirst();
    const std::string text(c.messageBytes, 'j');
    {
      EventDispatcher dispatcher;
      dispatcher.setSink(&sink, &RecordingSink::fn);
      ASSERT_TRUE(dispatcher.start());
      dispatcher.send(2, -1, "held");
      ASSERT_TRUE(sink.waitFor(1));
      for (int i = 0; i < kBurst; ++i) dispatcher.send(2, i, text.c_str(), EventOrigin::kJava);
      dispatcher.send(5, 38, "finding", EventOrigin::kLibrary);
      const EventDispatcher::Stats stats = dispatcher.stats();
      EXPECT_EQ(stats.pendingEvents, c.javaKept + 1);
      EXPECT_EQ(stats.droppedJava, kBurst - c.javaKept);
      sink.release();
    }
    const auto events = sink.events();
    ASSERT_EQ(events.size(), 1 + c.javaKept + 1);
    EXPECT_EQ(events[1].type, 5);
    EXPECT_EQ(events[1].message, "finding");
    // Java events kept are the first ones sent, newest of them first.
    EXPECT_EQ(events[2].code, static_cast<int32_t>(c.javaKept) - 1);
    EXPECT_EQ(events.back().code, 0);
  }
}

// A repeat of a pending event is folded into it, where the first one waits;
// type-1000 events, different messages and events no longer pending are not.
// Folding admits a repeat from Java even past the budget.
TEST(EventDispatcherTest, RepeatsOfAPendingEventFold) {
  RecordingSink sink;
  sink.holdFirst();
  {
    EventDispatcher dispatcher(3 * EventDispatcher::pendingCost(1));
    dispatcher.setSink(&sink, &RecordingSink::fn);
    ASSERT_TRUE(dispatcher.start());
    dispatcher.send(2, 1, "a");
    ASSERT_TRUE(sink.waitFor(1));  // (2, 1, "a") is in the sink, no longer pending
    dispatcher.send(2, 1, "a", EventOrigin::kJava);  // 1 pending: queued
    dispatcher.send(2, 2, "b", EventOrigin::kJava);
    dispatcher.send(2, 1, "a", EventOrigin::kJava);     // folds into the pending one
    dispatcher.send(2, 1, "c", EventOrigin::kJava);     // the budget is full now
    dispatcher.send(2, 3, "d", EventOrigin::kJava);     // dropped
    dispatcher.send(2, 2, "b", EventOrigin::kJava);     // folds, budget or not
    dispatcher.send(1000, 3, "s", EventOrigin::kJava);  // dropped: over budget, never folded
    dispatcher.send(1000, 3, "s");                      // the library's: queued
    dispatcher.send(1000, 3, "s");                      // queued again
    dispatcher.send(2, 2, "b");                         // folds
    const EventDispatcher::Stats stats = dispatcher.stats();
    EXPECT_EQ(stats.pendingEvents, 5u);
    EXPECT_EQ(stats.folded, 3u);
    EXPECT_EQ(stats.droppedJava, 2u);
    sink.release();
  }
  std::vector<std::string> seen;
  for (const auto& e : sink.events()) {
    seen.push_back(std::to_string(e.type) + "/" + std::to_string(e.code) + "/" + e.message);
  }
  EXPECT_EQ(seen,
            (std::vector<std::string>{"2/1/a", "1000/3/s", "1000/3/s", "2/1/c", "2/2/b", "2/1/a"}));
}

// Enough pending events to make the fold index grow several times: every
// repeat still finds its event, and each arrives once.
TEST(EventDispatcherTest, FoldingHoldsAcrossIndexGrowth) {
  constexpr int kDistinct = 5000;
  RecordingSink sink;
  sink.holdFirst();
  {
    EventDispatcher dispatcher;
    dispatcher.setSink(&sink, &RecordingSink::fn);
    ASSERT_TRUE(dispatcher.start());
    dispatcher.send(9, -1, "held");
    ASSERT_TRUE(sink.waitFor(1));
    for (int round = 0; round < 3; ++round) {
      for (int i = 0; i < kDistinct; ++i) dispatcher.send(9, i, i % 2 == 0 ? "even" : "odd");
    }
    const EventDispatcher::Stats stats = dispatcher.stats();
    EXPECT_EQ(stats.pendingEvents, static_cast<size_t>(kDistinct));
    EXPECT_EQ(stats.folded, 2u * kDistinct);
    sink.release();
  }
  const auto events = sink.events();
  ASSERT_EQ(events.size(), 1u + kDistinct);
  std::vector<int> times(kDistinct, 0);
  for (size_t i = 1; i < events.size(); ++i) {
    ASSERT_GE(events[i].code, 0);
    ASSERT_LT(events[i].code, kDistinct);
    ++times[static_cast<size_t>(events[i].code)];
  }
  EXPECT_EQ(std::count(times.begin(), times.end(), 1), kDistinct);
}

}  // namespace
}  // namespace risk
