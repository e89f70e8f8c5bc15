// The event dispatcher: synchronous fallback, stack order, formatting.
#include "events/event_dispatcher.h"

#include <gtest/gtest.h>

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
    events_.push_back(Event{type, code, message != nullptr ? message : "<null>",
                            std::this_thread::get_id()});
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

// Outside input cannot grow the queue or a message without bound.
TEST(EventDispatcherTest, MessagesAndPendingEventsAreBounded) {
  RecordingSink sink;
  sink.holdFirst();
  const std::string longText(5000, 'm');
  {
    EventDispatcher dispatcher;
    dispatcher.setSink(&sink, &RecordingSink::fn);
    ASSERT_TRUE(dispatcher.start());
    dispatcher.send(1, 0, "held");
    ASSERT_TRUE(sink.waitFor(1));
    for (int i = 1; i <= 5000; ++i) dispatcher.send(1, i, longText.c_str());
    sink.release();
  }
  const auto events = sink.events();
  ASSERT_EQ(events.size(), 1u + 4096u);
  // The stack keeps the first 4096 pushed; they arrive newest first.
  EXPECT_EQ(events[1].code, 4096);
  EXPECT_EQ(events.back().code, 1);
  EXPECT_EQ(events[1].message, longText.substr(0, 1023));

  RecordingSink direct;
  EventDispatcher synchronous;
  synchronous.setSink(&direct, &RecordingSink::fn);
  synchronous.send(2, 1, longText.c_str());
  ASSERT_EQ(direct.events().size(), 1u);
  EXPECT_EQ(direct.events()[0].message.size(), 1023u);
}

}  // namespace
}  // namespace risk
