// AndroidRiskSdk: the once-per-process initialisation and what it records.
// Initialisation is process-wide, so each scenario runs in a child process.
#include "core/android_risk_sdk.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <thread>
#include <vector>

#include "core/android_risk_app.h"
#include "events/event_dispatcher.h"
#include "events/event_list.h"
#include "support/allocation_probe.h"
#include "support/fake_host_bridge.h"

namespace risk {
namespace {

using test::FakeHostBridge;

// Waits until the list's JSON contains text (events pass through the worker);
// false after a minute, the guard against a hang rather than a timing check.
bool waitForEvent(EventList& list, const std::string& text) {
  // The steady clock is not affected by changes to the system time, so the limit stays a true
  // minute.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  // Searches the raw JSON, so the text should hold no character that JSON would escape, such as a
  // quote.
  while (list.eventsJson().find(text) == std::string::npos) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  return true;
}

// A failed expectation in the child would not by itself fail the parent, so each check ends the
// child with its own code, which shows in the parent's report. Codes start at 2, and 0 means
// success. _Exit skips static destructors and exit handlers, so threads still running are not
// caught in a teardown.
#define CHECK_OR_EXIT(cond, code)  \
  do {                             \
    if (!(cond)) std::_Exit(code); \
  } while (0)

class AndroidRiskSdkInit : public ::testing::Test {
 protected:
  // The threadsafe style starts the test binary anew for the child, so it has no threads and no
  // used-up initialisation left over from other tests.
  void SetUp() override { GTEST_FLAG_SET(death_test_style, "threadsafe"); }
};

// The client kind and the event list must be there after setUp alone; the other values are checked
// once initialize has succeeded. The host number -5 shows that a negative value keeps its sign.
TEST_F(AndroidRiskSdkInit, FirstSucceedsAndRecordsClientValues) {
  // Passes only if the child exits with code 0. The empty pattern matches whatever it writes to
  // stderr.
  EXPECT_EXIT(
      {
        FakeHostBridge host("com.example.app", "");
        host.setHostNumber(true, -5);
        host.setHostString("f54d3eb", "host text");
        auto* sdk = new AndroidRiskSdk(host);
        sdk->setUp();
        CHECK_OR_EXIT(sdk->clientValues().clientKind == 1 && sdk->eventList() != nullptr, 2);
        CHECK_OR_EXIT(sdk->initialize([] { return true; }), 3);
        CHECK_OR_EXIT(sdk->clientValues().sdkVersion == "v7_3_14r_df6398ec", 4);
        CHECK_OR_EXIT(sdk->clientValues().packageName == "com.example.app", 5);
        CHECK_OR_EXIT(sdk->clientValues().hostNumber == -5, 6);  // sign-extended
        CHECK_OR_EXIT(sdk->clientValues().hostText == "host text", 7);
        CHECK_OR_EXIT(std::atoi(sdk->clientValues().apiLevelText.c_str()) >= 16, 8);
        CHECK_OR_EXIT(sdk->clientValues().osType == 0, 9);
        CHECK_OR_EXIT(dynamic_cast<AndroidRiskApp*>(&sdk->appFor("k")) != nullptr, 10);
        sendEvent(2, 7, "queued");
        CHECK_OR_EXIT(waitForEvent(*sdk->eventList(), "queued"), 11);
        std::_Exit(0);
      },
      ::testing::ExitedWithCode(0), "");
}

// The host is given neither a number nor a text. Initialisation must still succeed, leaving 0 and
// an empty string.
TEST_F(AndroidRiskSdkInit, UnavailableHostValuesGiveDefaults) {
  EXPECT_EXIT(
      {
        FakeHostBridge host("pkg", "");
        auto* sdk = new AndroidRiskSdk(host);
        sdk->setUp();
        CHECK_OR_EXIT(sdk->initialize([] { return true; }), 2);
        CHECK_OR_EXIT(sdk->clientValues().hostNumber == 0 && sdk->clientValues().hostText.empty(),
                      3);
        std::_Exit(0);
      },
      ::testing::ExitedWithCode(0), "");
}

// The captured flag shows whether the second object's callback ever ran. The second list is
// inspected only after the event has reached the first; checked sooner, it could be empty merely
// because nothing had been delivered yet.
TEST_F(AndroidRiskSdkInit, SecondFailsAndEventsKeepFlowingToTheFirst) {
  // The pattern is matched against the child's stderr, so the refused call must also write this
  // message.
  EXPECT_EXIT(
      {
        FakeHostBridge host("pkg", "");
        auto* first = new AndroidRiskSdk(host);
        first->setUp();
        CHECK_OR_EXIT(first->initialize([] { return true; }), 2);
        auto* second = new AndroidRiskSdk(host);
        second->setUp();
        bool captured = false;
        CHECK_OR_EXIT(!second->initialize([&] { return captured = true; }), 3);
        CHECK_OR_EXIT(!captured, 4);  // refused before touching the context
        sendEvent(8, 1, "after-second");
        CHECK_OR_EXIT(waitForEvent(*first->eventList(), "after-second"), 5);
        CHECK_OR_EXIT(second->eventList()->eventsJson().empty(), 6);
        std::_Exit(0);
      },
      ::testing::ExitedWithCode(0), "fail to da2_android_init");
}

// The second callback would succeed, yet initialize still returns false: a failed capture does not
// hand the one attempt back.
TEST_F(AndroidRiskSdkInit, FailedCaptureUsesUpTheGuard) {
  EXPECT_EXIT(
      {
        FakeHostBridge host("pkg", "");
        auto* sdk = new AndroidRiskSdk(host);
        sdk->setUp();
        CHECK_OR_EXIT(!sdk->initialize([] { return false; }), 2);
        CHECK_OR_EXIT(!sdk->initialize([] { return true; }), 3);
        std::_Exit(0);
      },
      ::testing::ExitedWithCode(0), "fail to da2_android_init");
}

// Measures live heap bytes around repeated refusals. The baseline is taken after the successful
// creation and one refusal, so the object that is rightly kept and any allocation made just once
// do not count as growth. If each of the 2000 calls kept an object, growth would be about 2000
// times oneObject, far over the limit.
TEST_F(AndroidRiskSdkInit, RefusedCreationsBuildAndKeepNothing) {
  // Decided in the parent, before a child is started, since the byte counts mean nothing without
  // the probe.
  if (!test::AllocationProbe::available()) GTEST_SKIP() << "sanitizer runtimes own operator new";
  EXPECT_EXIT(
      {
        FakeHostBridge host("pkg", "");
        // What one object costs, built and set up before the guard is used.
        const long long empty = test::AllocationProbe::liveBytes();
        auto* probe = new AndroidRiskSdk(host);
        probe->setUp();
        const long long oneObject = test::AllocationProbe::liveBytes() - empty;
        delete probe;
        CHECK_OR_EXIT(oneObject > 0, 2);

        AndroidRiskSdk* first = AndroidRiskSdk::create(host, [] { return true; });
        CHECK_OR_EXIT(first != nullptr, 3);
        bool captured = false;
        CHECK_OR_EXIT(AndroidRiskSdk::create(host, [&] { return captured = true; }) == nullptr, 4);
        CHECK_OR_EXIT(!captured, 5);
        const long long before = test::AllocationProbe::liveBytes();
        for (int i = 0; i < 2000; ++i) {
          // Each call brings a callback that would succeed, so a null result can only come from
          // the guard.
          CHECK_OR_EXIT(AndroidRiskSdk::create(host, [] { return true; }) == nullptr, 6);
        }
        // Less than one object's worth for all 2000 calls together.
        const long long grown = test::AllocationProbe::liveBytes() - before;
        std::_Exit(grown < oneObject ? 0 : 7);
      },
      ::testing::ExitedWithCode(0), "fail to da2_android_init");
}

// Both creations return null, the first because its callback fails and the second because the
// attempt is spent. The short sleep gives the worker time to handle the event before the child
// exits; leaving at once could hide a crash.
TEST_F(AndroidRiskSdkInit, FailedCreationIsKeptAndUsesUpTheGuard) {
  EXPECT_EXIT(
      {
        FakeHostBridge host("pkg", "");
        CHECK_OR_EXIT(AndroidRiskSdk::create(host, [] { return false; }) == nullptr, 2);
        CHECK_OR_EXIT(AndroidRiskSdk::create(host, [] { return true; }) == nullptr, 3);
        // The failed object holds the event sink: events still land somewhere
        // alive (a freed object here would crash the child under this call).
        sendEvent(8, 1, "after-failure");
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        std::_Exit(0);
      },
      ::testing::ExitedWithCode(0), "fail to da2_android_init");
}

// The go flag holds the threads until all eight exist, so their calls overlap as closely as
// possible. Exactly one may get an object; none or two both fail the test.
TEST_F(AndroidRiskSdkInit, ConcurrentCreationAdmitsExactlyOne) {
  EXPECT_EXIT(
      {
        FakeHostBridge host("pkg", "");
        constexpr int kThreads = 8;
        std::atomic<bool> go{false};
        std::atomic<int> successes{0};
        std::vector<std::thread> threads;
        for (int i = 0; i < kThreads; ++i) {
          // Every thread shares the same host and counters by reference, which is sound because
          // all of them are joined before the block ends.
          threads.emplace_back([&] {
            while (!go) std::this_thread::yield();
            // The counter is atomic because, should the guard ever let two threads through, both
            // would add to it at the same moment.
            if (AndroidRiskSdk::create(host, [] { return true; }) != nullptr) ++successes;
          });
        }
        go = true;
        for (auto& t : threads) t.join();
        std::_Exit(successes.load() == 1 ? 0 : 2);
      },
      ::testing::ExitedWithCode(0), "");
}

// The same race as above, but on initialize itself: each thread has its own object, so the only
// thing they compete for is the process-wide guard.
TEST_F(AndroidRiskSdkInit, ConcurrentInitialisationAdmitsExactlyOne) {
  EXPECT_EXIT(
      {
        FakeHostBridge host("pkg", "");
        constexpr int kThreads = 8;
        std::vector<AndroidRiskSdk*> sdks;
        for (int i = 0; i < kThreads; ++i) {
          // Never deleted, so the object that wins stays alive until the child exits.
          sdks.push_back(new AndroidRiskSdk(host));
          // Done on one thread before the race starts, so setUp is complete for each object and
          // only initialize runs concurrently.
          sdks.back()->setUp();
        }
        std::atomic<bool> go{false};
        std::atomic<int> successes{0};
        std::vector<std::thread> threads;
        for (int i = 0; i < kThreads; ++i) {
          // The index is captured by value because the loop keeps changing it. The vector is
          // shared by reference, but it no longer grows once the threads start.
          threads.emplace_back([&, i] {
            while (!go) std::this_thread::yield();
            if (sdks[i]->initialize([] { return true; })) ++successes;
          });
        }
        go = true;
        for (auto& t : threads) t.join();
        std::_Exit(successes.load() == 1 ? 0 : 2);
      },
      ::testing::ExitedWithCode(0), "");
}

// Needs neither setUp nor initialize, so it can run in the test process itself without using up
// the one initialisation.
TEST(AndroidRiskApp, ForwardsEventsAndRepliesWithTheMessage) {
  FakeHostBridge host("pkg", "");
  AndroidRiskSdk sdk(host);
  RiskApp& app = sdk.appFor("key");
  app.onEvent(5, 33, "hook seen");
  // A null message must reach the host as an empty string, not as a null pointer.
  app.onEvent(1000, 1, nullptr);
  app.handleSituationReply("{\"ok\": true}");
  // Read straight away with no waiting: these events go to the host within the call, not through
  // the worker.
  const auto events = host.events();
  // Fatal, because the lines below index both events. The count also shows that the situation
  // reply was not recorded as an event.
  ASSERT_EQ(events.size(), 2u);
  EXPECT_EQ(events[0].appKey, "key");
  EXPECT_EQ(events[0].type, 5);
  EXPECT_EQ(events[0].code, 33);
  EXPECT_EQ(events[0].message, "hook seen");
  EXPECT_EQ(events[1].message, "");
  ASSERT_EQ(host.situationReplies().size(), 1u);
  EXPECT_EQ(host.situationReplies()[0].reply, "{\"ok\": true}");
}

// Only one reply is queued, so the first post receives it and the second gets null. Status 500 is
// passed on as it is, with its body, rather than treated as a missing reply.
TEST(AndroidRiskSdkPost, ForwardsToTheHost) {
  FakeHostBridge host("pkg", "");
  AndroidRiskSdk sdk(host);
  host.queuePostReply(500, "body");
  auto reply = sdk.post("https://h/udid/m1?x", "payload");
  // Fatal, because the reply is dereferenced next.
  ASSERT_NE(reply, nullptr);
  EXPECT_EQ(reply->status, 500);
  EXPECT_EQ(reply->body, "body");
  EXPECT_EQ(sdk.post("https://h", "again"), nullptr);  // host gave no reply
  // Both requests must reach the host, including the one that was not answered.
  ASSERT_EQ(host.posts().size(), 2u);
  EXPECT_EQ(host.posts()[0].body, "payload");
}

}  // namespace
}  // namespace risk
