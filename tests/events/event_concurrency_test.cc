// Many threads sending at once through the dispatcher into a delivering list
// while others read it (run under TSan in the thread-sanitizer build).
#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "base/types.h"
#include "event_test_support.h"
#include "events/android_event_list.h"
#include "events/event_dispatcher.h"
#include "platform/json.h"
#include "support/fake_host_bridge.h"

namespace risk {
namespace {

using events_test::BroadcastRecorder;
using events_test::eventually;

void addToList(void* context, int32_t type, int32_t code, const char* message) {
  static_cast<EventList*>(context)->add(type, code, message);
}

TEST(EventConcurrencyTest, ManySendersWithDeliveryOn) {
  constexpr int kSenders = 8;
  constexpr int kPerSender = 200;
  const int32_t kTypes[] = {EVENT_DEBUG, EVENT_EMULATOR,    EVENT_INJECT,    EVENT_MEMDUMP,
                            EVENT_ROOT,  EVENT_VIRTUAL_APP, EVENT_JAVA_STATE};

  test::FakeHostBridge host;
  BroadcastRecorder recorder;
  AndroidEventList list(recorder.broadcaster(), host);
  list.enableDelivery();

  std::atomic<bool> sending{true};
  int javaStateEvents = 0;
  {
    auto dispatcher = std::make_unique<EventDispatcher>();
    dispatcher->setSink(&list, &addToList);
    ASSERT_TRUE(dispatcher->start());

    std::vector<std::thread> readers;
    for (int r = 0; r < 2; ++r) {
      readers.emplace_back([&] {
        while (sending.load()) {
          const std::string text = list.eventsJson();
          if (!text.empty()) {
            JsonValue v;
            EXPECT_TRUE(jsonParse(text, &v));
          }
          list.detectedNamesJoined();
          list.derived();
          list.k3211Text();
          list.k142Flag();
          list.phoneCallRecent();
          list.size();
        }
      });
    }
    std::vector<std::thread> senders;
    for (int t = 0; t < kSenders; ++t) {
      senders.emplace_back([&, t] {
        // The two events that set the K142 flag, distinct per thread.
        const std::string mine = "k142-" + std::to_string(t);
        dispatcher->send(EVENT_DEBUG, 17, mine.c_str());
        dispatcher->send(EVENT_INJECT, 50, mine.c_str());
        for (int i = 0; i < kPerSender; ++i) {
          const int32_t type = kTypes[i % 7];
          // Distinct events, but type-1000 codes 1 and 3 repeat (they fold
          // and are handed on every time).
          const int32_t code = type == EVENT_JAVA_STATE ? 1 + 2 * (i % 2) : t * 1000 + i;
          if (i % 3 == 0) {
            dispatcher->send(type, code, ("t" + std::to_string(t)).c_str());
          } else {
            dispatcher->send(type, code, nullptr);
          }
          if (i == kPerSender / 2) list.enableDelivery();  // no second thread
        }
      });
    }
    for (int t = 0; t < kSenders; ++t) {
      for (int i = 0; i < kPerSender; ++i) {
        if (kTypes[i % 7] == EVENT_JAVA_STATE) ++javaStateEvents;
      }
    }
    for (std::thread& s : senders) s.join();
    dispatcher.reset();  // hands on everything pending, then its worker ends
    sending.store(false);
    for (std::thread& r : readers) r.join();
  }
  ASSERT_TRUE(eventually([&] { return list.deliveryPassesFinished() == 1; }));

  EXPECT_EQ(list.deliveryThreadsStarted(), 1u);
  // Delivery was on before the first add: every add handed its event on once.
  EXPECT_EQ(recorder.calls().size(), static_cast<size_t>(kSenders * (kPerSender + 2)));
  EXPECT_TRUE(list.k142Flag());
  EXPECT_GT(javaStateEvents, 0);
  EXPECT_EQ(list.size(), 100);
  std::map<std::string, std::string> derived = list.derived();
  EXPECT_EQ(derived["K131"], "6");
  EXPECT_EQ(derived["K240"], "12");
  EXPECT_TRUE(list.phoneCallMs() != 0);
}

}  // namespace
}  // namespace risk
