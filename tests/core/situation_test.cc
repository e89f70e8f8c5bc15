// Situation reports against a scripted server: the schedule (earliest
// deadline, latest options, one thread), the situation address, the stored
// time and error count, and the hand-over of every reply.
#include "core/situation.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "core/core_test_support.h"
#include "core/token.h"
#include "core/worker_thread.h"
#include "platform/clock.h"

namespace risk {
namespace {

using test::countLines;
using test::ScriptedServer;
using test::SharedStore;
using test::TestSdk;
using test::waitUntil;

constexpr char kKey[] = "report-key";

// Records what reaches the app: the token record given to the summary and
// every reply handed over.
class ReportingApp : public RiskApp {
 public:
  ReportingApp(const std::string& key, RiskSdk* sdk) : RiskApp(key, sdk) {}

  // The returned text becomes the body of the report. This runs on the report thread while the
  // test thread reads the records, hence the lock.
  std::string deviceSummary(const TokenRecord& record) override {
    std::lock_guard<std::mutex> lock(mutex_);
    records_.push_back(record);
    return summary_;
  }
  void handleSituationReply(const std::string& reply) override {
    std::lock_guard<std::mutex> lock(mutex_);
    replies_.push_back(reply);
  }
  void setSummary(const std::string& text) {
    std::lock_guard<std::mutex> lock(mutex_);
    summary_ = text;
  }
  // Returns a copy, so the test can index the replies without holding the lock while a worker may
  // still append.
  std::vector<std::string> replies() {
    std::lock_guard<std::mutex> lock(mutex_);
    return replies_;
  }
  std::vector<TokenRecord> records() {
    std::lock_guard<std::mutex> lock(mutex_);
    return records_;
  }

 private:
  std::mutex mutex_;
  std::string summary_ = "{\"summary\": \"of the device\"}";  // guarded by mutex_
  std::vector<std::string> replies_;                          // guarded by mutex_
  std::vector<TokenRecord> records_;                          // guarded by mutex_
};

// Schedules take ownership of their options through a unique_ptr. The map is taken by value and
// moved in, so callers can pass a braced list.
std::unique_ptr<OptionMap> optionsOf(OptionMap map) {
  return std::unique_ptr<OptionMap>(new OptionMap(std::move(map)));
}

class SituationTest : public ::testing::Test {
 protected:
  SituationTest() {
    // Must be set before the first appFor(kKey): a context is created once per key, and app()
    // casts it to ReportingApp without a check.
    sdk->appFactory = [](const std::string& key, RiskSdk* owner) {
      return new ReportingApp(key, owner);
    };
  }
  void TearDown() override {
    // The starter is global to the process, so a test that replaced it must not leave it to the
    // next one.
    setThreadStarterForTesting(nullptr);
    sdk.reset();
  }

  ReportingApp& app() { return static_cast<ReportingApp&>(sdk->appFor(kKey)); }
  std::string stored(const std::string& name) { return store->get(std::string(kKey) + ":" + name); }

  // Until n replies have reached the app and no worker runs.
  void waitForReplies(size_t n) {
    // A reply alone is not enough: also waiting for the workers to end means that the run's writes
    // to the store and the app are over before the test looks at them. A failed assertion here
    // returns from this helper only, not from the calling test.
    ASSERT_TRUE(
        waitUntil([&] { return app().replies().size() >= n && runningWorkerThreads() == 0; }));
  }

  // One report with delay 0; the reply handed over.
  std::string reportOnce(OptionMap options = {}) {
    // Counting from the replies already present lets one test call this repeatedly without an
    // earlier reply ending the wait.
    const size_t before = app().replies().size();
    scheduleSituationReport(app(), 0, optionsOf(std::move(options)));
    waitForReplies(before + 1);
    return app().replies().back();
  }

  // The store and the server are declared before the SDK object because its initializer uses both.
  std::shared_ptr<SharedStore> store = std::make_shared<SharedStore>();
  std::shared_ptr<ScriptedServer> server = std::make_shared<ScriptedServer>();
  std::unique_ptr<TestSdk> sdk{new TestSdk(store, server)};
};

TEST_F(SituationTest, TheEarliestDeadlineAndTheLatestOptionsWin) {
  // The first call is due 10000 ms from here. The second comes at least 1000 ms later with a delay
  // of 2000 ms, so the shared deadline moves forward to about 3000 ms, and its address replaces
  // the first one.
  const int64_t first = nowMillis();
  scheduleSituationReport(app(), 10000, optionsOf({{"KEY_SITUATION_URL", "http://first.example"}}));
  std::this_thread::sleep_for(std::chrono::seconds(1));
  scheduleSituationReport(app(), 2000, optionsOf({{"KEY_SITUATION_URL", "http://second.example"}}));
  waitForReplies(1);
  const std::vector<ScriptedServer::Post> reports = server->postsOf("/udid/sa-m");
  ASSERT_EQ(reports.size(), 1u);
  // Searching backwards from position 0 can match only at the start, so this is a prefix test. The
  // rest of the URL carries a signature and is not compared.
  EXPECT_EQ(reports[0].url.rfind("http://second.example/udid/sa-m?", 0), 0u) << reports[0].url;
  EXPECT_GE(reports[0].atMs, first + 3000) << "due 2 s after the second call";
  EXPECT_LT(reports[0].atMs, first + 10000) << "the first call's deadline did not stand";
  EXPECT_EQ(app().replies().size(), 1u);
}

TEST_F(SituationTest, DelayZeroReportsAfterTheFirstPoll) {
  const int64_t scheduled = nowMillis();
  const std::string reply = reportOnce();
  EXPECT_EQ(reply, "{\"code\": 0}");
  const std::vector<ScriptedServer::Post> reports = server->postsOf("/udid/sa-m");
  ASSERT_EQ(reports.size(), 1u);
  // Even a report that is due at once waits for one poll interval, so it cannot arrive sooner than
  // 100 ms after the call.
  EXPECT_GE(reports[0].atMs, scheduled + 100);
  EXPECT_EQ(reports[0].url.rfind("https://risk-server.invalid/udid/sa-m?sign=", 0), 0u)
      << reports[0].url;
  EXPECT_EQ(reports[0].body, "{\"summary\": \"of the device\"}");
}

TEST_F(SituationTest, FailuresInARowAreCountedAndASuccessResetsTheCount) {
  server->situationsToo(true);
  struct Step {
    ScriptedServer::Behaviour behaviour;
    const char* storedBefore;  // null: leave the count as it is
    const char* count;
    bool replyEmpty;
  };
  // The count runs 1, 2, 3 over the failures and drops to 0 on the success. The last row reads 7
  // from "7x" and stores 8. Failed exchanges hand over an empty reply, which is what lets
  // reportOnce wait for them too.
  const Step steps[] = {
      {ScriptedServer::kNoReply, nullptr, "1", true},
      {ScriptedServer::kUndecipherable, nullptr, "2", true},
      {ScriptedServer::kNotZip, nullptr, "3", true},
      {ScriptedServer::kSituation, nullptr, "0", false},
      {ScriptedServer::kNoReply, "abc", "1", true},  // an unreadable count counts as 0
      {ScriptedServer::kNoReply, "7x", "8", true},   // leading digits
  };
  int n = 0;
  for (const Step& step : steps) {
    SCOPED_TRACE("step " + std::to_string(n++));
    server->set(step.behaviour);
    // Writing straight to the store shows that each report reads the count from there and does not
    // carry it in memory.
    if (step.storedBefore != nullptr)
      store->put(std::string(kKey) + ":" + kSituationErrorCountEntry, step.storedBefore);
    const uint64_t before = static_cast<uint64_t>(nowMillis());
    const std::string reply = reportOnce();
    const uint64_t after = static_cast<uint64_t>(nowMillis());
    EXPECT_EQ(reply.empty(), step.replyEmpty);
    EXPECT_EQ(stored(kSituationErrorCountEntry), step.count);
    // The time is renewed by failed reports as well as good ones, so every step has to land
    // between its own two clock readings.
    const uint64_t upTime = leadingDecimal(stored(kSituationUpTimeEntry));
    EXPECT_GE(upTime, before);
    EXPECT_LE(upTime, after);
  }
}

TEST_F(SituationTest, SituationAddresses) {
  struct Case {
    const char* option;  // null: absent
    const char* address;
  };
  // An address without a path gets the default path appended. As soon as there is a path, even a
  // lone "/", it is used as given.
  const Case cases[] = {
      {nullptr, "https://risk-server.invalid/udid/sa-m?"},
      {"http://reports.example:8080", "http://reports.example:8080/udid/sa-m?"},
      {"http://reports.example/", "http://reports.example/?"},
      {"https://reports.example/custom/path", "https://reports.example/custom/path?"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.option ? c.option : "(absent)");
    OptionMap options;
    if (c.option != nullptr) options["KEY_SITUATION_URL"] = c.option;
    const size_t posts = server->postCount();
    reportOnce(options);
    const std::vector<ScriptedServer::Post> all = server->posts();
    // Asserted before back() so that the URL checked belongs to this case and not to an earlier
    // one.
    ASSERT_GT(all.size(), posts);
    EXPECT_EQ(all.back().url.rfind(c.address, 0), 0u) << all.back().url;
  }
}

TEST_F(SituationTest, TheReportUsesTheTokenRecordAndIgnoresTheClearOption) {
  // The token needs its fetch time beside it: without a recent one the stored token would not be
  // usable and the report would fetch.
  store->put(std::string(kKey) + ":" + kTokenEntry, "stored-token");
  store->put(std::string(kKey) + ":" + kTokenTimeEntry, std::to_string(nowMillis()));
  reportOnce({{"PRIVATE_CLEAR_TOKEN", "1"}});
  EXPECT_EQ(server->postsTo("/udid/m1"), 0u) << "no token fetch";
  ASSERT_EQ(app().records().size(), 1u);
  EXPECT_EQ(app().records()[0].state, TOKEN_FROM_STORE);
  EXPECT_EQ(app().records()[0].token, "stored-token");
}

TEST_F(SituationTest, AnEmptySummaryIsLoggedAndStillSent) {
  app().setSummary("");
  // The message is logged on the report thread. Capture works because reportOnce returns only
  // after that thread has ended.
  testing::internal::CaptureStderr();
  reportOnce();
  const std::string log = testing::internal::GetCapturedStderr();
  EXPECT_EQ(countLines(log, "QZSituation request_str empty"), 1u);
  ASSERT_EQ(server->postsTo("/udid/sa-m"), 1u);
  EXPECT_EQ(server->postsOf("/udid/sa-m")[0].body, "");
}

// The delay is the Java caller's long: below zero it means now, and the
// report goes out after the first poll; the largest positive one is never
// due by itself.
TEST_F(SituationTest, NegativeDelaysAreDueAtOnce) {
  const uint64_t delays[] = {UINT64_MAX /* -1 */, uint64_t{1} << 63 /* Long.MIN_VALUE */,
                             UINT64_MAX - 999 /* -1000 */};
  size_t n = 0;
  for (uint64_t delay : delays) {
    SCOPED_TRACE(static_cast<int64_t>(delay));
    const int64_t scheduled = nowMillis();
    scheduleSituationReport(app(), delay, optionsOf({}));
    {
      MutexLock lock(app().reportMutex);
      EXPECT_LE(app().reportDeadlineMs, static_cast<uint64_t>(nowMillis()));
      EXPECT_GE(app().reportDeadlineMs, static_cast<uint64_t>(scheduled));
    }
    waitForReplies(++n);
    const std::vector<ScriptedServer::Post> reports = server->postsOf("/udid/sa-m");
    ASSERT_EQ(reports.size(), n);
    EXPECT_GE(reports.back().atMs, scheduled + 100) << "after the first poll";
  }
}

TEST_F(SituationTest, ALargestDelayIsNeverDueByItself) {
  const uint64_t now = static_cast<uint64_t>(nowMillis());
  scheduleSituationReport(app(), INT64_MAX, optionsOf({}));
  std::this_thread::sleep_for(std::chrono::milliseconds(400));
  EXPECT_EQ(server->postsTo("/udid/sa-m"), 0u);
  {
    MutexLock lock(app().reportMutex);
    EXPECT_TRUE(app().reportThreadRunning);
    EXPECT_GE(app().reportDeadlineMs, now + INT64_MAX);
  }
  // A later schedule moves the deadline; the one waiting thread reports.
  scheduleSituationReport(app(), 0, optionsOf({}));
  waitForReplies(1);
  EXPECT_EQ(server->postsTo("/udid/sa-m"), 1u);
}

TEST_F(SituationTest, SchedulesWhileWaitingShareOneThreadAndOneReport) {
  for (int i = 0; i < 20; ++i) scheduleSituationReport(app(), 300, optionsOf({}));
  scheduleSituationReport(app(), 300, nullptr);  // null options count as none
  waitForReplies(1);
  // The thread ends after its report: wait for that, not for a time.
  ASSERT_TRUE(waitUntil([&] {
    MutexLock lock(app().reportMutex);
    return !app().reportThreadRunning;
  })) << "the report thread never ended";
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  EXPECT_EQ(server->postsTo("/udid/sa-m"), 1u) << "no second report came in 300 ms";
  MutexLock lock(app().reportMutex);
  EXPECT_EQ(app().reportDeadlineMs, UINT64_MAX);
  EXPECT_EQ(app().pendingReportOptions, nullptr);
}

// Reports failure without ever running the body, as when the system cannot create a thread.
bool refuseToStart(ThreadBody, void*) { return false; }

TEST_F(SituationTest, AFailedThreadStartIsRetriedByTheNextSchedule) {
  setThreadStarterForTesting(&refuseToStart);
  testing::internal::CaptureStderr();
  scheduleSituationReport(app(), 0, optionsOf({}));
  const std::string log = testing::internal::GetCapturedStderr();
  EXPECT_EQ(countLines(log, "fail to start report thread"), 1u);
  {
    MutexLock lock(app().reportMutex);
    // If the flag stayed set, later schedules would rely on a thread that does not exist and
    // nothing would ever be sent.
    EXPECT_FALSE(app().reportThreadRunning);
  }
  // A null starter brings back the default one.
  setThreadStarterForTesting(nullptr);
  reportOnce();
  EXPECT_EQ(server->postsTo("/udid/sa-m"), 1u);
}

}  // namespace
}  // namespace risk
