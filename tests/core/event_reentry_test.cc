// A Java host callback that calls back into the library while an event is
// handed to it ("f4887c4" through HostBridge::notifyEvent): it raises an event
// (through the dispatcher's synchronous path, as when the queue is absent),
// switches delivery on and reads the list. Whether the event is handed on by
// the add that stored it or by the delivery pass, nothing may hang and the
// callback must see the list as it is: the event it is being handed, and the
// one it raised itself.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <mutex>
#include <ostream>
#include <string>
#include <thread>
#include <vector>

#include "base/types.h"
#include "core/android_risk_sdk.h"
#include "events/android_event_list.h"
#include "events/event_dispatcher.h"
#include "support/fake_host_bridge.h"

namespace risk {
namespace {

using test::FakeHostBridge;

void addToList(void* context, int32_t type, int32_t code, const char* message) {
  static_cast<EventList*>(context)->add(type, code, message);
}

// Polls until the condition holds. A hang here leaves threads inside the
// objects under test, so it ends the process instead of unwinding them.
void waitOrExit(const std::function<bool()>& condition, const char* what) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  while (!condition()) {
    if (std::chrono::steady_clock::now() > deadline) {
      std::fprintf(stderr, "hung: %s\n", what);
      std::_Exit(1);
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
}

// What the callback saw of the list while the trigger was handed to it.
struct Seen {
  std::string json;
  std::map<std::string, std::string> derived;
  int32_t size = 0;
};

struct ReentryCase {
  const char* name;
  bool storedBeforeDelivery;  // handed on by the delivery pass, else by add
};

void PrintTo(const ReentryCase& c, std::ostream* os) { *os << c.name; }

class EventReentryTest : public ::testing::TestWithParam<ReentryCase> {};

TEST_P(EventReentryTest, CallbackRaisesEnablesAndReads) {
  FakeHostBridge host("com.example.app", "");
  AndroidRiskSdk sdk(host);
  sdk.setUp();
  sdk.appFor("app");
  auto* list = dynamic_cast<AndroidEventList*>(sdk.eventList());
  ASSERT_NE(list, nullptr);
  EventDispatcher dispatcher;  // never started: events reach the list on the sender's thread
  dispatcher.setSink(list, &addToList);

  std::mutex seenMutex;
  std::vector<Seen> seen;
  std::atomic<bool> callbackDone{false};
  host.setEventHook([&](const FakeHostBridge::EventCall& call) {
    if (call.code != 1) return;  // only the trigger calls back
    dispatcher.send(EVENT_ROOT, 2, "from the callback");
    list->enableDelivery();
    Seen now;
    now.json = list->eventsJson();
    now.derived = list->derived();
    now.size = list->size();
    std::lock_guard<std::mutex> lock(seenMutex);
    seen.push_back(now);
    callbackDone = true;
  });

  if (GetParam().storedBeforeDelivery) {
    dispatcher.send(EVENT_DEBUG, 1, "trigger");
    list->enableDelivery();
  } else {
    list->enableDelivery();
    waitOrExit([&] { return list->deliveryPassesFinished() == 1; }, "empty delivery pass");
    dispatcher.send(EVENT_DEBUG, 1, "trigger");
  }
  waitOrExit([&] { return callbackDone.load(); }, "callback");
  waitOrExit([&] { return list->deliveryPassesFinished() == 1; }, "delivery pass");

  std::lock_guard<std::mutex> lock(seenMutex);
  ASSERT_EQ(seen.size(), 1u);
  EXPECT_NE(seen[0].json.find("\"msg\": \"trigger\""), std::string::npos) << seen[0].json;
  EXPECT_NE(seen[0].json.find("\"msg\": \"from the callback\""), std::string::npos) << seen[0].json;
  EXPECT_EQ(seen[0].size, 2);
  EXPECT_EQ(seen[0].derived, (std::map<std::string, std::string>{{"K133", "8"}, {"K136", "11"}}));

  // Each event reached the host once: the trigger, then the one raised
  // inside its callback.
  const std::vector<FakeHostBridge::EventCall> calls = host.events();
  ASSERT_EQ(calls.size(), 2u);
  EXPECT_EQ(calls[0].appKey, "app");
  EXPECT_EQ(calls[0].message, "trigger");
  EXPECT_EQ(calls[1].type, EVENT_ROOT);
  EXPECT_EQ(calls[1].message, "from the callback");
  EXPECT_EQ(list->deliveryThreadsStarted(), 1u);
  EXPECT_EQ(list->size(), 2);
}

INSTANTIATE_TEST_SUITE_P(Paths, EventReentryTest,
                         ::testing::Values(ReentryCase{"HandedOnByAdd", false},
                                           ReentryCase{"HandedOnByTheDeliveryPass", true}),
                         [](const ::testing::TestParamInfo<ReentryCase>& info) {
                           return std::string(info.param.name);
                         });

}  // namespace
}  // namespace risk
