// The event dispatcher: synchronous fallback, stack order, formatting,
// folding and order with many senders.
#include "events/event_dispatcher.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <mutex>
#include <set>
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

// A sink that records what it receives and holds the worker inside the sink
// on every event whose code is in the hold set, until the test releases it.
class GateSink {
 public:
  static void fn(void* context, int32_t type, int32_t code, const char* message) {
    static_cast<GateSink*>(context)->receive(type, code, message);
  }

  void holdOn(int32_t code) {
    std::lock_guard<std::mutex> lock(mutex_);
    hold_.insert(code);
  }
  // Lets the worker go on from the held event with this code.
  void release(int32_t code) {
    std::lock_guard<std::mutex> lock(mutex_);
    hold_.erase(code);
    changed_.notify_all();
  }
  bool waitFor(size_t n) {
    std::unique_lock<std::mutex> lock(mutex_);
    return changed_.wait_for(lock, std::chrono::seconds(60), [&] { return seen_.size() >= n; });
  }
  std::vector<std::string> seen() {
    std::lock_guard<std::mutex> lock(mutex_);
    return seen_;
  }

 private:
  void receive(int32_t type, int32_t code, const char* message) {
    std::unique_lock<std::mutex> lock(mutex_);
    seen_.push_back(std::to_string(type) + "/" + std::to_string(code) + "/" + message);
    changed_.notify_all();
    changed_.wait(lock, [&] { return hold_.count(code) == 0; });
  }

  std::mutex mutex_;
  std::condition_variable changed_;
  std::set<int32_t> hold_;  // guarded by mutex_
  std::vector<std::string> seen_;
};

// A repeat that was folded without the queue's lock must stop folding once
// its event is taken by the worker: the next repeat is queued again, and a
// repeat of that one folds into it.
TEST(EventDispatcherTest, RepeatAfterTheWorkerTookItsEventIsQueuedAgain) {
  GateSink sink;
  sink.holdOn(0);
  sink.holdOn(7);
  {
    EventDispatcher dispatcher;
    dispatcher.setSink(&sink, &GateSink::fn);
    ASSERT_TRUE(dispatcher.start());
    dispatcher.send(2, 0, "gate");
    ASSERT_TRUE(sink.waitFor(1));  // the worker holds in the sink
    for (int i = 0; i < 4; ++i) dispatcher.send(3, 7, "repeated");
    EventDispatcher::Stats stats = dispatcher.stats();
    EXPECT_EQ(stats.pendingEvents, 1u);
    EXPECT_EQ(stats.folded, 3u);
    sink.release(0);
    ASSERT_TRUE(sink.waitFor(2));  // (3, 7) taken and held: no longer pending
    EXPECT_EQ(dispatcher.stats().pendingEvents, 0u);
    dispatcher.send(3, 7, "repeated");  // queued again
    dispatcher.send(3, 7, "repeated");  // folds into that one
    dispatcher.send(3, 7, "other");     // another message: its own event
    stats = dispatcher.stats();
    EXPECT_EQ(stats.pendingEvents, 2u);
    EXPECT_EQ(stats.folded, 4u);
    sink.release(7);
  }
  EXPECT_EQ(sink.seen(),
            (std::vector<std::string>{"2/0/gate", "3/7/repeated", "3/7/other", "3/7/repeated"}));
}

// Many threads sending one event at once while it is pending: it stays one
// pending event and arrives once; each thread's own events arrive once too.
TEST(EventDispatcherTest, ConcurrentRepeatsFoldIntoOnePendingEvent) {
  constexpr int kThreads = 8;
  constexpr int kRepeats = 2000;
  constexpr int kOwn = 50;
  GateSink sink;
  sink.holdOn(-1);
  {
    EventDispatcher dispatcher;
    dispatcher.setSink(&sink, &GateSink::fn);
    ASSERT_TRUE(dispatcher.start());
    dispatcher.send(1, -1, "gate");
    ASSERT_TRUE(sink.waitFor(1));
    std::atomic<int> ready{0};
    std::vector<std::thread> senders;
    for (int t = 0; t < kThreads; ++t) {
      senders.emplace_back([&, t] {
        ready.fetch_add(1);
        while (ready.load() < kThreads) std::this_thread::yield();
        for (int i = 0; i < kRepeats; ++i) {
          dispatcher.send(5, 38, "libexample.so loaded from /data/local/tmp");
          if (i % (kRepeats / kOwn) == 0)
            dispatcher.send(6, t * 1000 + i / (kRepeats / kOwn), "own");
        }
      });
    }
    for (std::thread& s : senders) s.join();
    const EventDispatcher::Stats stats = dispatcher.stats();
    EXPECT_EQ(stats.pendingEvents, 1u + kThreads * kOwn);
    EXPECT_EQ(stats.folded, static_cast<uint64_t>(kThreads) * kRepeats - 1);
    EXPECT_EQ(stats.pendingBytes,
              EventDispatcher::pendingCost(41) + kThreads * kOwn * EventDispatcher::pendingCost(3));
    sink.release(-1);
  }
  const std::vector<std::string> seen = sink.seen();
  ASSERT_EQ(seen.size(), 1u + 1 + kThreads * kOwn);
  EXPECT_EQ(std::count(seen.begin(), seen.end(), "5/38/libexample.so loaded from /data/local/tmp"),
            1);
  EXPECT_EQ(std::set<std::string>(seen.begin(), seen.end()).size(), seen.size());
}

// The pending events of all kinds and keys form one stack: events sent one
// after another, from one thread or from threads that follow each other,
// arrive newest first, however many there are.
TEST(EventDispatcherTest, ManyPendingEventsArriveNewestFirst) {
  constexpr int kRounds = 4;
  constexpr int kPerRound = 1500;
  GateSink sink;
  sink.holdOn(-1);
  {
    EventDispatcher dispatcher;
    dispatcher.setSink(&sink, &GateSink::fn);
    ASSERT_TRUE(dispatcher.start());
    dispatcher.send(1, -1, "gate");
    ASSERT_TRUE(sink.waitFor(1));
    // Each round on a thread of its own, started after the last one ended.
    for (int round = 0; round < kRounds; ++round) {
      std::thread sender([&, round] {
        for (int i = 0; i < kPerRound; ++i) {
          const int n = round * kPerRound + i;
          // Types, codes and messages vary, so the events spread over the
          // queue; type 1000 is never folded and takes its own way.
          const int32_t type = n % 5 == 0 ? 1000 : 1 + n % 9;
          dispatcher.send(type, n, n % 2 == 0 ? "even" : "odd");
        }
      });
      sender.join();
    }
    EXPECT_EQ(dispatcher.stats().pendingEvents, static_cast<size_t>(kRounds * kPerRound));
    sink.release(-1);
  }
  const std::vector<std::string> seen = sink.seen();
  ASSERT_EQ(seen.size(), 1u + kRounds * kPerRound);
  for (size_t i = 1; i < seen.size(); ++i) {
    const std::string code = seen[i].substr(seen[i].find('/') + 1);
    ASSERT_EQ(std::stoi(code), kRounds * kPerRound - static_cast<int>(i)) << "at " << i;
  }
}

// Records the codes it receives, in order.
class CodeSink {
 public:
  static void fn(void* context, int32_t, int32_t code, const char*) {
    auto* self = static_cast<CodeSink*>(context);
    std::lock_guard<std::mutex> lock(self->mutex_);
    self->codes_.push_back(code);
  }
  std::vector<int32_t> codes() {
    std::lock_guard<std::mutex> lock(mutex_);
    return codes_;
  }

 private:
  std::mutex mutex_;
  std::vector<int32_t> codes_;
};

// Events sent while the worker runs: whenever it takes events, it hands on
// the newest of those sent so far first. So the arrival order of events
// sent one after another is one that a single stack can give: replaying the
// sends onto a stack, each arriving event must be its top.
TEST(EventDispatcherTest, EventsSentWhileTheWorkerRunsArriveInStackOrder) {
  constexpr int kEvents = 60000;
  CodeSink sink;
  {
    EventDispatcher dispatcher;
    dispatcher.setSink(&sink, &CodeSink::fn);
    ASSERT_TRUE(dispatcher.start());
    for (int i = 0; i < kEvents; ++i) dispatcher.send(2, i, "spread over the queue");
  }  // the destructor hands on what is left
  const std::vector<int32_t> codes = sink.codes();
  ASSERT_EQ(codes.size(), static_cast<size_t>(kEvents));
  std::vector<int32_t> stack;
  int32_t sent = 0;
  for (size_t i = 0; i < codes.size(); ++i) {
    while (sent <= codes[i]) stack.push_back(sent++);
    ASSERT_EQ(stack.back(), codes[i]) << "arrival " << i << " is not the newest pending event";
    stack.pop_back();
  }
}

// The worker hands events on a handful at a time; those it has taken but
// not reached yet still count against the budget, so the events in memory
// stay within the budget and one handful.
TEST(EventDispatcherTest, TakenEventsCountAgainstTheBudgetUntilHandedOn) {
  const size_t cost = EventDispatcher::pendingCost(1);
  constexpr int kFirst = 40;  // more than one handful of 32
  GateSink sink;
  sink.holdOn(0);
  sink.holdOn(kFirst);  // the newest of the first ones
  {
    EventDispatcher dispatcher(kFirst * cost);
    dispatcher.setSink(&sink, &GateSink::fn);
    ASSERT_TRUE(dispatcher.start());
    dispatcher.send(2, 0, "gate");
    ASSERT_TRUE(sink.waitFor(1));
    for (int i = 1; i <= kFirst; ++i) dispatcher.send(2, i, "x", EventOrigin::kJava);
    EXPECT_EQ(dispatcher.stats().droppedJava, 0u);
    sink.release(0);
    ASSERT_TRUE(sink.waitFor(2));  // the worker took all 40 and holds on the newest
    EventDispatcher::Stats stats = dispatcher.stats();
    EXPECT_EQ(stats.pendingEvents, static_cast<size_t>(kFirst - 32));
    EXPECT_EQ(stats.pendingBytes, (kFirst - 32) * cost);
    for (int i = 100; i < 150; ++i) dispatcher.send(2, i, "y", EventOrigin::kJava);
    stats = dispatcher.stats();
    EXPECT_EQ(stats.pendingEvents, static_cast<size_t>(kFirst));
    EXPECT_EQ(stats.pendingBytes, kFirst * cost);
    EXPECT_EQ(stats.droppedJava, 50u - 32u);
    sink.release(kFirst);
  }
  const std::vector<std::string> seen = sink.seen();
  ASSERT_EQ(seen.size(), 1u + kFirst + 32);
  EXPECT_EQ(seen.back(), "2/100/y");  // the first of the later ones kept
}

}  // namespace
}  // namespace risk
