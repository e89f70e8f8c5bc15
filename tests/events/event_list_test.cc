// The event list: ring, folding, JSON form, delivery and derived values.
#include "events/event_list.h"

#include <gtest/gtest.h>

#include <set>
#include <string>
#include <thread>
#include <vector>

#include "base/types.h"
#include "event_test_support.h"
#include "events/android_event_list.h"
#include "platform/json.h"
#include "support/fake_host_bridge.h"

namespace risk {
namespace {

using events_test::Broadcast;
using events_test::BroadcastRecorder;
using events_test::eventually;
using events_test::TestClock;

struct Entry {
  int32_t type;
  int32_t code;
  std::string msg;  // "<none>" when the member is missing
  int64_t ts;
};

std::vector<Entry> entriesOf(EventList& list) {
  std::vector<Entry> out;
  const std::string text = list.eventsJson();
  if (text.empty()) return out;
  JsonValue v;
  EXPECT_TRUE(jsonParse(text, &v)) << text;
  for (size_t i = 0; i < v.size(); ++i) {
    const JsonValue& e = v[i];
    out.push_back(Entry{
        static_cast<int32_t>(e["event"].getInt64()), static_cast<int32_t>(e["code"].getInt64()),
        e.find("msg") != nullptr ? jsonStringBytes(e["msg"]) : "<none>", e["ts"].getInt64()});
  }
  return out;
}

class AndroidEventListTest : public ::testing::Test {
 protected:
  void SetUp() override {
    TestClock::set(1000);
    list.setClock(&TestClock::now);
  }

  void TearDown() override {
    // A started delivery thread must be done with the list before it goes.
    if (list.deliveryThreadsStarted() > 0) {
      ASSERT_TRUE(eventually([&] { return list.deliveryPassesFinished() > 0; }));
    }
  }

  test::FakeHostBridge host;
  BroadcastRecorder recorder;
  AndroidEventList list{recorder.broadcaster(), host};
};

TEST_F(AndroidEventListTest, EmptyListGivesEmptyText) {
  EXPECT_EQ(list.eventsJson(), "");
  EXPECT_EQ(list.size(), 0);
  EventList plain(recorder.broadcaster());
  EXPECT_EQ(plain.eventsJson(), "");
}

TEST_F(AndroidEventListTest, JsonTextIsJson11Form) {
  TestClock::set(1734567890123);
  list.add(EVENT_ROOT, 5, "a\"b");
  TestClock::set(4102444800000);
  list.add(EVENT_JAVA_STATE, -7, "x\ny");
  EXPECT_EQ(list.eventsJson(),
            "[{\"code\": 5, \"event\": 8, \"msg\": \"a\\\"b\", \"ts\": 1734567890123}, "
            "{\"code\": -7, \"event\": 1000, \"msg\": \"x\\ny\", \"ts\": 4102444800000}]");
}

TEST_F(AndroidEventListTest, NullMessageIsStoredEmpty) {
  list.add(EVENT_ENV, 7, nullptr);
  EXPECT_EQ(list.eventsJson(), "[{\"code\": 7, \"event\": 2, \"msg\": \"\", \"ts\": 1000}]");
  // And it folds with a later empty message.
  list.add(EVENT_ENV, 7, "");
  EXPECT_EQ(list.size(), 1);
}

TEST_F(AndroidEventListTest, RingKeepsTheLastHundredOldestFirst) {
  // 101 distinct events: the first is gone, the list starts with the second.
  for (int i = 0; i < 101; ++i) list.add(EVENT_ENV, i, "m");
  EXPECT_EQ(list.size(), 100);
  std::vector<Entry> entries = entriesOf(list);
  ASSERT_EQ(entries.size(), 100u);
  EXPECT_EQ(entries.front().code, 1);
  EXPECT_EQ(entries.back().code, 100);

  // Several more turns of the ring keep the order.
  for (int i = 101; i < 350; ++i) list.add(EVENT_ENV, i, "m");
  entries = entriesOf(list);
  ASSERT_EQ(entries.size(), 100u);
  for (int i = 0; i < 100; ++i) EXPECT_EQ(entries[i].code, 250 + i);
}

TEST_F(AndroidEventListTest, RepeatFoldsIntoItsSlotWithTheNewTime) {
  list.add(EVENT_INJECT, 38, "x");
  TestClock::set(2000);
  list.add(EVENT_DEBUG, 1, "a");
  TestClock::set(3000);
  list.add(EVENT_INJECT, 38, "x");
  // A different message or code is a different event.
  list.add(EVENT_INJECT, 38, "y");
  list.add(EVENT_INJECT, 39, "x");

  const std::vector<Entry> entries = entriesOf(list);
  ASSERT_EQ(entries.size(), 4u);
  EXPECT_EQ(entries[0].code, 38);
  EXPECT_EQ(entries[0].msg, "x");
  EXPECT_EQ(entries[0].ts, 3000);  // kept its place, took the second time
  EXPECT_EQ(entries[1].code, 1);
  EXPECT_EQ(entries[2].msg, "y");
  EXPECT_EQ(entries[3].code, 39);
}

TEST_F(AndroidEventListTest, RepeatIsDeliveredOnce) {
  list.enableDelivery();
  ASSERT_TRUE(eventually([&] { return list.deliveryPassesFinished() == 1; }));
  list.add(EVENT_ROOT, 3, "su");
  list.add(EVENT_ROOT, 3, "su");
  list.add(EVENT_ROOT, 3, "su");
  const std::vector<Broadcast> calls = recorder.calls();
  ASSERT_EQ(calls.size(), 1u);
  EXPECT_EQ(calls[0].type, EVENT_ROOT);
  EXPECT_EQ(calls[0].message, "su");
  EXPECT_EQ(list.size(), 1);
}

TEST_F(AndroidEventListTest, JavaStateEventsFoldByCodeAndAreDeliveredEveryTime) {
  list.enableDelivery();
  ASSERT_TRUE(eventually([&] { return list.deliveryPassesFinished() == 1; }));
  list.add(EVENT_JAVA_STATE, 3, "first");
  TestClock::set(5000);
  list.add(EVENT_JAVA_STATE, 3, "second");
  list.add(EVENT_JAVA_STATE, 4, "third");

  const std::vector<Entry> entries = entriesOf(list);
  ASSERT_EQ(entries.size(), 2u);
  EXPECT_EQ(entries[0].code, 3);
  EXPECT_EQ(entries[0].msg, "second");
  EXPECT_EQ(entries[0].ts, 5000);
  EXPECT_EQ(entries[1].code, 4);

  const std::vector<Broadcast> calls = recorder.calls();
  ASSERT_EQ(calls.size(), 3u);
  EXPECT_EQ(calls[0].message, "first");
  EXPECT_EQ(calls[1].message, "second");
  EXPECT_EQ(calls[2].message, "third");
  EXPECT_EQ(list.k3211Text(), "third");
}

TEST_F(AndroidEventListTest, StoredEventsAreDeliveredOldestFirstByOneThread) {
  list.add(EVENT_DEBUG, 1, "a");
  list.add(EVENT_ROOT, 2, "b");
  list.add(EVENT_EMULATOR, 3, "c");
  list.add(EVENT_DEBUG, 1, "a");          // a repeat keeps its (oldest) place
  EXPECT_TRUE(recorder.calls().empty());  // delivery is off

  list.enableDelivery();
  list.enableDelivery();
  ASSERT_TRUE(eventually([&] { return list.deliveryPassesFinished() == 1; }));
  EXPECT_EQ(list.deliveryThreadsStarted(), 1u);

  std::vector<Broadcast> calls = recorder.calls();
  ASSERT_EQ(calls.size(), 3u);
  EXPECT_EQ(calls[0].message, "a");
  EXPECT_EQ(calls[1].message, "b");
  EXPECT_EQ(calls[2].message, "c");
  EXPECT_NE(calls[0].thread, std::this_thread::get_id());
  EXPECT_EQ(calls[0].thread, calls[2].thread);

  // From now on each add delivers at once, on the adding thread.
  list.add(EVENT_ROOT, 9, "d");
  calls = recorder.calls();
  ASSERT_EQ(calls.size(), 4u);
  EXPECT_EQ(calls[3].message, "d");
  EXPECT_EQ(calls[3].thread, std::this_thread::get_id());
  EXPECT_EQ(list.deliveryThreadsStarted(), 1u);
}

// A host callback may switch delivery on again while an entry is being
// handed on, on the thread that holds the list's lock: that must not wait
// for the lock (it would wait forever).
TEST(EventTypeNames, NamesTypesOneToNine) {
  const std::pair<int32_t, const char*> cases[] = {
      {1, "DEBUG"},   {2, "ENV"},      {3, "EMULATOR"}, {4, "FLAW_JANUS"},  {5, "INJECT"},
      {6, "MEMDUMP"}, {7, "MULTIRUN"}, {8, "ROOT"},     {9, "VIRTUAL_APP"}, {0, "?"},
      {10, "?"},      {1000, "?"},     {-1, "?"},
  };
  for (const auto& c : cases) EXPECT_STREQ(eventTypeName(c.first), c.second) << c.first;
}

TEST(EventListReentry, EnablingDeliveryFromADeliveryCallbackReturns) {
  class ReenteringRecorder : public BroadcastRecorder {
   public:
    bool broadcastEvent(int32_t type, int32_t code, const char* message) override {
      if (list != nullptr) list->enableDelivery();
      return BroadcastRecorder::broadcastEvent(type, code, message);
    }
    EventList* list = nullptr;
  };
  ReenteringRecorder recorder;
  EventList list(recorder.broadcaster());
  recorder.list = &list;
  list.add(EVENT_DEBUG, 1, "stored");  // handed on by the delivery pass (read lock)
  list.enableDelivery();
  ASSERT_TRUE(eventually([&] { return list.deliveryPassesFinished() == 1; }));
  list.add(EVENT_ROOT, 2, "live");  // handed on inside add (write lock)
  ASSERT_EQ(recorder.calls().size(), 2u);
  EXPECT_EQ(recorder.calls()[1].message, "live");
}

// The host is handed an entry without the list's lock, so the ring may turn
// under it: when the hand-over ends, its result goes to its own entry only,
// never to the newer entry that took the slot meanwhile.
TEST(EventListReentry, ResultOfAHandOverSkipsTheEntryThatReplacedIt) {
  test::FakeHostBridge host;
  class RingTurningRecorder : public BroadcastRecorder {
   public:
    bool broadcastEvent(int32_t type, int32_t code, const char* message) override {
      if (list != nullptr && code == 1) {
        // 100 new events, none handed on (no Java environment for them).
        host->setNoEnvironment(true);
        for (int i = 0; i < EventList::kCapacity; ++i) list->add(EVENT_ENV, 100 + i, "turn");
        host->setNoEnvironment(false);
      }
      return BroadcastRecorder::broadcastEvent(type, code, message);
    }
    EventList* list = nullptr;
    test::FakeHostBridge* host = nullptr;
  };
  RingTurningRecorder recorder;
  AndroidEventList list(recorder.broadcaster(), host);
  recorder.list = &list;
  recorder.host = &host;
  list.enableDelivery();
  ASSERT_TRUE(eventually([&] { return list.deliveryPassesFinished() == 1; }));
  list.add(EVENT_ROOT, 1, "trigger");  // its slot goes to (ENV, 199) during the hand-over
  ASSERT_EQ(recorder.calls().size(), 1u);
  // (ENV, 199) was never handed on: its repeat is the retry and reaches the host.
  list.add(EVENT_ENV, 199, "turn");
  const std::vector<Broadcast> calls = recorder.calls();
  ASSERT_EQ(calls.size(), 2u);
  EXPECT_EQ(calls[1].code, 199);
}

TEST_F(AndroidEventListTest, WithoutJavaEnvironmentEntryStaysUndeliveredUntilRepeated) {
  host.setNoEnvironment(true);
  list.enableDelivery();
  ASSERT_TRUE(eventually([&] { return list.deliveryPassesFinished() == 1; }));
  list.add(EVENT_ROOT, 3, "su");
  EXPECT_TRUE(recorder.calls().empty());

  host.setNoEnvironment(false);
  list.add(EVENT_ROOT, 3, "su");  // the repeat is the retry
  list.add(EVENT_ROOT, 3, "su");  // now delivered: not again
  const std::vector<Broadcast> calls = recorder.calls();
  ASSERT_EQ(calls.size(), 1u);
  EXPECT_EQ(calls[0].code, 3);
}

TEST_F(AndroidEventListTest, BaseListNeitherFoldsNorNeedsJava) {
  EventList plain(recorder.broadcaster());
  host.setNoEnvironment(true);
  plain.add(EVENT_ROOT, 3, "su");
  plain.add(EVENT_ROOT, 3, "su");
  EXPECT_EQ(plain.size(), 2);
  plain.enableDelivery();
  ASSERT_TRUE(eventually([&] { return plain.deliveryPassesFinished() == 1; }));
  EXPECT_EQ(recorder.calls().size(), 2u);
}

TEST_F(AndroidEventListTest, PhoneCallWindow) {
  EXPECT_EQ(list.phoneCallMs(), 0);
  EXPECT_FALSE(list.phoneCallRecentAt(0));
  EXPECT_FALSE(list.phoneCallRecent());

  const int64_t mark = 1700000000000;
  TestClock::set(mark);
  list.add(EVENT_JAVA_STATE, 1, "");
  ASSERT_EQ(list.phoneCallMs(), mark);

  struct Case {
    int64_t now;
    bool recent;
  } cases[] = {
      {mark, true},
      {mark + 299999, true},   // one millisecond less than five minutes ago
      {mark + 300000, false},  // exactly five minutes ago
      {mark + 86400000, false},
      {mark - 1, false},  // a mark in the future
      {0, false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(list.phoneCallRecentAt(c.now), c.recent) << c.now - mark;
    TestClock::set(c.now);
    EXPECT_EQ(list.phoneCallRecent(), c.recent) << c.now - mark;
  }
}

// "K130" keeps the smallest kMaxEmulatorCodes codes in unsigned order,
// whatever the order and number of codes that arrive.
TEST_F(AndroidEventListTest, EmulatorCodesAreBoundedToTheSmallest) {
  constexpr size_t kMax = AndroidEventList::kMaxEmulatorCodes;
  // 20,000 distinct codes, largest first, then a few that no longer fit.
  for (int32_t code = 20000; code > 0; --code) list.add(EVENT_EMULATOR, code, "e");
  list.add(EVENT_EMULATOR, -1, "e");     // 4294967295: above every kept code
  list.add(EVENT_EMULATOR, 500, "e");    // above every kept code
  list.add(EVENT_EMULATOR, 0, "e");      // the smallest: takes the place of the largest
  list.add(EVENT_EMULATOR, 0, "again");  // kept already: nothing changes
  std::set<uint32_t> expected;
  for (uint32_t code = 0; code < kMax; ++code) expected.insert(code);
  EXPECT_EQ(list.emulatorCodes(), expected);
  std::string joined;
  for (uint32_t code : expected) joined += (joined.empty() ? "" : "|") + std::to_string(code);
  EXPECT_EQ(list.derived()["K130"], joined);
  CollectedData data;
  list.mergeDerivedInto(data);
  EXPECT_EQ(data["K130"], joined);
}

TEST_F(AndroidEventListTest, EmulatorCodesJoinAscendingUnsigned) {
  list.add(EVENT_EMULATOR, 12, "a");
  list.add(EVENT_EMULATOR, 3, "b");
  list.add(EVENT_EMULATOR, 12, "c");
  EXPECT_EQ(list.derived()["K130"], "3|12");
  list.add(EVENT_EMULATOR, -1, "d");
  EXPECT_EQ(list.derived()["K130"], "3|12|4294967295");
  EXPECT_EQ(list.emulatorCodes(), (std::set<uint32_t>{3, 12, 4294967295u}));
}

// Each row: one event on a fresh list and what it leaves behind.
struct DerivedCase {
  int32_t type;
  int32_t code;
  std::map<std::string, std::string> derived;
  bool k142;
  std::string names;
};

class DerivedValuesTest : public ::testing::TestWithParam<DerivedCase> {};

TEST_P(DerivedValuesTest, OneEvent) {
  const DerivedCase& c = GetParam();
  test::FakeHostBridge host;
  BroadcastRecorder recorder;
  AndroidEventList list(recorder.broadcaster(), host);
  list.add(c.type, c.code, "m");
  list.add(c.type, c.code, "other message");  // a repeat changes nothing
  EXPECT_EQ(list.derived(), c.derived);
  EXPECT_EQ(list.k142Flag(), c.k142);
  EXPECT_EQ(list.detectedNamesJoined(), c.names);
  EXPECT_EQ(list.k3211Text(), "");
}

INSTANTIATE_TEST_SUITE_P(
    Table, DerivedValuesTest,
    ::testing::Values(DerivedCase{EVENT_DEBUG, 1, {{"K133", "8"}}, false, ""},
                      DerivedCase{EVENT_DEBUG, 17, {{"K133", "8"}}, true, ""},
                      DerivedCase{EVENT_ENV, 1, {}, false, ""},
                      DerivedCase{EVENT_EMULATOR, 7, {{"K130", "7"}}, false, ""},
                      DerivedCase{EVENT_FLAW_JANUS, 0, {{"K135", "10"}}, false, ""},
                      DerivedCase{EVENT_INJECT, 36, {{"K131", "6"}}, false, ""},
                      DerivedCase{EVENT_INJECT, 38, {{"K131", "6"}}, false, "dbi_agent"},
                      DerivedCase{
                          EVENT_INJECT, 50, {{"K131", "6"}}, true, "instrumentation_toolkit"},
                      DerivedCase{EVENT_INJECT, 66, {{"K131", "6"}}, false, ""},
                      DerivedCase{EVENT_MEMDUMP, 1, {{"K132", "7"}}, false, ""},
                      DerivedCase{EVENT_MEMDUMP, 4, {{"K132", "7"}}, false, "unpacker"},
                      DerivedCase{EVENT_MULTIRUN, 2, {{"K134", "9"}}, false, ""},
                      DerivedCase{EVENT_ROOT, 33, {{"K136", "11"}}, false, ""},
                      DerivedCase{EVENT_VIRTUAL_APP, 9, {{"K134", "9"}, {"K240", "12"}}, false, ""},
                      DerivedCase{EVENT_JAVA_STATE, 2, {}, false, ""},
                      DerivedCase{EVENT_DEBUG + 99, 17, {}, false, ""},
                      DerivedCase{-1, 50, {}, false, ""}));

TEST_F(AndroidEventListTest, DetectedNamesJoinInByteOrder) {
  list.add(EVENT_INJECT, 45, "x");
  list.add(EVENT_MEMDUMP, 2, "x");
  list.add(EVENT_INJECT, 38, "x");
  list.add(EVENT_INJECT, 38, "y");
  EXPECT_EQ(list.detectedNamesJoined(), "dbi_agent|dex_dumper|inline_hook");
}

TEST_F(AndroidEventListTest, DerivedValuesMergeOverExistingOnes) {
  list.add(EVENT_ROOT, 3, "");
  list.add(EVENT_VIRTUAL_APP, 9, "");

  CollectedData data{{"K134", "old"}, {"K1", "kept"}};
  list.mergeDerivedInto(data);
  EXPECT_EQ(data, (CollectedData{{"K1", "kept"}, {"K134", "9"}, {"K136", "11"}, {"K240", "12"}}));

  JsonValue object(JsonKind::kObject);
  object.set("K134", 1);
  object.set("a", true);
  list.mergeDerivedIntoJson(object);
  EXPECT_EQ(jsonDump(object), "{\"K134\": \"9\", \"K136\": \"11\", \"K240\": \"12\", \"a\": true}");

  JsonValue notAnObject(JsonKind::kArray);
  list.mergeDerivedIntoJson(notAnObject);  // left alone, no exception
  EXPECT_EQ(jsonDump(notAnObject), "[]");
}

}  // namespace
}  // namespace risk
