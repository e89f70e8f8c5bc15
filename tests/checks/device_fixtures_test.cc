// Every device fixture (tests/checks_tools/device_fixtures.cc) built for
// real in a private mount namespace by the check runner, with the checks
// that read the device run inside it as the application's user: what they
// raise must be exactly what the fixture's table says.
#include "device_fixtures.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <set>
#include <sstream>
#include <string>

#include "checks/env_check_support.h"

namespace risk {
namespace {

using envcheck_test::Child;
using envcheck_test::DeviceFixture;
using envcheck_test::EventKey;
using envcheck_test::toolPath;

std::string key(const EventKey& k) {
  return std::to_string(k.first) + "/" + std::to_string(k.second);
}

std::string keys(const std::set<EventKey>& set) {
  std::string out;
  for (const EventKey& k : set) out += (out.empty() ? "" : " ") + key(k);
  return out.empty() ? "(none)" : out;
}

class DeviceFixtures : public ::testing::TestWithParam<std::string> {};

TEST_P(DeviceFixtures, RaisesExactlyWhatTheTableSays) {
  if (geteuid() != 0)
    GTEST_SKIP() << "building a device fixture needs root (mount namespaces, chroot, mknod)";
  const DeviceFixture* fixture = envcheck_test::findDeviceFixture(GetParam());
  ASSERT_NE(fixture, nullptr);
  Child runner({toolPath("risk_check_runner"), "fixture", fixture->name});
  ASSERT_TRUE(runner.started());
  const std::string output = runner.readAll();
  const int status = runner.finish();
  ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "runner failed:\n" << output;
  ASSERT_NE(("\n" + output).find("\ndone\n"), std::string::npos) << "the runner did not finish:\n"
                                                                 << output;

  std::set<EventKey> raised;
  std::istringstream lines(output);
  std::string word;
  while (lines >> word) {
    if (word != "event") continue;
    EventKey k;
    lines >> k.first >> k.second;
    raised.insert(k);
  }
  const std::set<EventKey> expected(fixture->mustRaise.begin(), fixture->mustRaise.end());
  EXPECT_EQ(keys(raised), keys(expected)) << fixture->shapedLike << "\n" << output;
  for (const EventKey& forbidden : fixture->mustNotRaise) {
    EXPECT_EQ(raised.count(forbidden), 0u) << key(forbidden) << " on " << fixture->shapedLike;
    EXPECT_EQ(expected.count(forbidden), 0u)
        << "the table contradicts itself on " << key(forbidden);
  }
}

std::vector<std::string> fixtureNames() {
  std::vector<std::string> names;
  for (const DeviceFixture& fixture : envcheck_test::deviceFixtures())
    names.push_back(fixture.name);
  return names;
}

INSTANTIATE_TEST_SUITE_P(Table, DeviceFixtures, ::testing::ValuesIn(fixtureNames()),
                         [](const ::testing::TestParamInfo<std::string>& info) {
                           return info.param;
                         });

// The table covers what the tests promise: two emulator families at least,
// a rooted phone whose root is hidden, and a stock phone that raises nothing.
TEST(DeviceFixtureTable, CoversTheKindsOfDevice) {
  int emulators = 0;
  bool hiddenRoot = false;
  bool cleanStock = false;
  for (const DeviceFixture& f : envcheck_test::deviceFixtures()) {
    emulators += std::any_of(f.mustRaise.begin(), f.mustRaise.end(),
                             [](const EventKey& k) { return k.first == 3; });
    hiddenRoot |= std::count(f.mustRaise.begin(), f.mustRaise.end(), EventKey{8, 9}) == 1 &&
                  std::count(f.mustNotRaise.begin(), f.mustNotRaise.end(), EventKey{8, 3}) == 1;
    cleanStock |= f.mustRaise.empty() && f.uid % 100000 >= 10000 && f.uid < 100000;
  }
  EXPECT_GE(emulators, 2);
  EXPECT_TRUE(hiddenRoot);
  EXPECT_TRUE(cleanStock);
}

}  // namespace
}  // namespace risk
