// The root checks that read properties and the kernel's name, in process:
// properties through the property stand-in (RISK_SYSTEM_PROPERTIES), the
// kernel's name through R6's reader double. The file, mount and maps checks
// run in device fixtures (device_fixtures_test.cc).
#include "checks/root_checks.h"

#include <dirent.h>
#include <gtest/gtest.h>
#include <stdlib.h>

#include <chrono>
#include <fstream>
#include <string>
#include <thread>

#include "checks/check_setup.h"
#include "checks/env_check_support.h"
#include "platform/android/system_properties.h"

namespace risk {
namespace {

using envcheck_test::EventRecorder;
using envcheck_test::ScratchDir;
using envcheck_test::show;

// Serves the properties of one file for the life of the object.
class Properties {
 public:
  // The file must exist and the variable must point to it before the reload, which is what makes
  // the new text take effect.
  explicit Properties(const std::string& text) : path_(dir_.path() + "/build.prop") {
    write(text);
    setenv("RISK_SYSTEM_PROPERTIES", path_.c_str(), 1);
    android_standin::reloadSystemPropertiesForTest();
  }
  // The file is emptied and reloaded while the variable still names it, so the next test does not
  // start with this test's properties. Only then is the variable removed.
  ~Properties() {
    write("");
    android_standin::reloadSystemPropertiesForTest();
    unsetenv("RISK_SYSTEM_PROPERTIES");
  }
  // Replaces the device's properties (as a property service would change
  // them) and wakes the property waiters.
  void change(const std::string& text) {
    write(text);
    // The path is unchanged, so a reload is enough and the variable need not be set again. The
    // text replaces the whole set: a property left out of it is gone.
    android_standin::reloadSystemPropertiesForTest();
  }

 private:
  // The temporary stream truncates the file and closes at the end of the statement, so the text is
  // on disk before a reload reads it.
  void write(const std::string& text) { std::ofstream(path_) << text; }
  // Declared before path_, whose initialiser uses it; members are built in order of declaration.
  ScratchDir dir_;
  std::string path_;
};

// Looks for a thread by the name in its comm file. The kernel cuts such names to 15 characters,
// and "risk-adbroot" has 12, so the comparison is exact.
bool threadRunning(const std::string& name) {
  DIR* dir = opendir("/proc/self/task");
  bool found = false;
  // If the directory cannot be opened the loop ends at once and the answer is false. A thread that
  // exits between the listing and the read has no comm file to open and is skipped.
  while (struct dirent* entry = dir != nullptr ? readdir(dir) : nullptr) {
    std::ifstream comm(std::string("/proc/self/task/") + entry->d_name + "/comm");
    std::string text;
    if (std::getline(comm, text) && text == name) found = true;
  }
  if (dir != nullptr) closedir(dir);
  return found;
}

// Both counts are used twice, as the return value of the check and as the number of recorded
// events.
struct PropertyCase {
  const char* what;
  const char* properties;
  int testKeys;  // R1 findings
  int adbRoot;   // R4 findings
};

void PrintTo(const PropertyCase& c, std::ostream* out) { *out << c.what; }

class RootProperties : public ::testing::TestWithParam<PropertyCase> {};

// Each check must return as many findings as it records.
TEST_P(RootProperties, FindingsOfEachCase) {
  const PropertyCase& c = GetParam();
  Properties properties(c.properties);
  EventRecorder events;
  EXPECT_EQ(check::checkTestKeys(), c.testKeys);
  EXPECT_EQ(check::checkAdbRoot(), c.adbRoot);
  EXPECT_EQ(events.count(check::kRoot, check::kRootTestKeys), static_cast<size_t>(c.testKeys));
  EXPECT_EQ(events.count(check::kRoot, check::kRootAdbRoot), static_cast<size_t>(c.adbRoot));
  // The total catches an event of some other kind that the two counts before it would not show.
  EXPECT_EQ(events.events().size(), static_cast<size_t>(c.testKeys + c.adbRoot))
      << show(events.events());
}

INSTANTIATE_TEST_SUITE_P(
    Cases, RootProperties,
    ::testing::Values(
        PropertyCase{
            "stock user build",
            "ro.build.tags=release-keys\nro.build.type=user\nro.secure=1\nro.debuggable=0\n"
            "ro.build.display.id=TQ3A.230901.001\nservice.adb.root=0\n",
            0, 0},
        PropertyCase{"no properties at all", "", 0, 0},
        PropertyCase{"test keys", "ro.build.tags=test-keys\nro.secure=1\n", 1, 0},
        PropertyCase{"tags spoofed, display id tells",
                     "ro.build.tags=release-keys\nro.build.display.id=lineage_x86-userdebug 13 "
                     "TQ3A test-keys\n",
                     1, 0},
        PropertyCase{"dev keys are not test keys", "ro.build.tags=dev-keys\n", 0, 0},
        // One fact seen in three properties is one event.
        PropertyCase{"test keys in every build property",
                     "ro.build.tags=test-keys\nro.build.type=userdebug\n"
                     "ro.build.display.id=vbox86p-userdebug 8.0.0 OPR6.170623.017 235 test-keys\n"
                     "ro.build.description=vbox86p-userdebug 8.0.0 OPR6.170623.017 235 "
                     "test-keys\n",
                     1, 0},
        PropertyCase{"adb root on an insecure build",
                     "service.adb.root=1\nro.secure=0\npersist.sys.root_access=3\n", 0, 1},
        PropertyCase{"adb root", "service.adb.root=1\nro.secure=1\n", 0, 1},
        PropertyCase{"insecure build", "ro.secure=0\n", 0, 1},
        PropertyCase{"root access for apps and adb", "persist.sys.root_access=3\n", 0, 1},
        PropertyCase{"root access switched off", "persist.sys.root_access=0\n", 0, 0}),
    [](const ::testing::TestParamInfo<PropertyCase>& info) {
      std::string name = info.param.what;
      for (char& ch : name) ch = isalnum(static_cast<unsigned char>(ch)) ? ch : '_';
      return name;
    });

// R4's watcher: started when adb does not run as root, it sees the property
// change through the property-wait service, reports once and ends.
TEST(RootAdbWatcher, ReportsOnceWhenAdbRootIsSwitchedOnThenEnds) {
  Properties properties("ro.secure=1\nro.build.tags=release-keys\n");
  EventRecorder events;
  check::runRootPass(true);
  ASSERT_TRUE(events.events().empty()) << show(events.events());
  // One deadline serves both waiting loops, so the start and the end of the watcher share 10
  // seconds. Polling is needed because a new thread may not have its name yet when runRootPass
  // returns.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (!threadRunning("risk-adbroot") && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  ASSERT_TRUE(threadRunning("risk-adbroot")) << "the watcher waits while adb is not root";

  properties.change("ro.secure=1\nro.build.tags=release-keys\nservice.adb.root=0\n");
  // The absence of an event cannot be waited for, so the watcher gets a fixed time in which a
  // wrong report would appear.
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  EXPECT_TRUE(events.events().empty())
      << "service.adb.root=0 is no finding: " << show(events.events());

  // Only the value of service.adb.root differs from the change before, so the report can be put
  // down to it.
  properties.change("ro.secure=1\nro.build.tags=release-keys\nservice.adb.root=1\n");
  ASSERT_TRUE(events.waitFor(check::kRoot, check::kRootAdbRoot, std::chrono::seconds(5)))
      << "the change is seen within one step: " << show(events.events());
  // The report comes before the thread's end, so the test waits again. Counting after that also
  // catches a second report made on the way out.
  while (threadRunning("risk-adbroot") && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  EXPECT_FALSE(threadRunning("risk-adbroot")) << "the watcher ends after its report";
  EXPECT_EQ(events.count(check::kRoot, check::kRootAdbRoot), 1u) << show(events.events());
}

TEST(RootAdbWatcher, NotStartedWhenAdbAlreadyRunsAsRoot) {
  Properties properties("service.adb.root=1\n");
  EventRecorder events;
  check::runRootPass(true);
  // The watcher would have been started (and named) within the pass.
  EXPECT_FALSE(threadRunning("risk-adbroot"));
  ASSERT_TRUE(events.waitFor(check::kRoot, check::kRootAdbRoot, std::chrono::seconds(10)))
      << "adb running as root is reported by the pass: " << show(events.events());
  EXPECT_EQ(events.count(check::kRoot, check::kRootAdbRoot), 1u) << show(events.events());
}

struct KernelCase {
  const char* release;
  const char* version;
  bool rooted;
};

void PrintTo(const KernelCase& c, std::ostream* out) { *out << c.release << " / " << c.version; }

// The reader double is a plain function without state of its own, so the current case reaches it
// through this global. It must be set before the check runs.
KernelCase gKernel;

bool kernelDouble(std::string* release, std::string* version) {
  *release = gKernel.release;
  *version = gKernel.version;
  return true;
}

// Leaves both strings untouched and signals failure by its return value alone.
bool kernelUnreadable(std::string*, std::string*) { return false; }

class RootKernel : public ::testing::TestWithParam<KernelCase> {
 protected:
  // Runs even when an ASSERT ends the test early, so the double cannot stay installed for later
  // tests.
  void TearDown() override { check::setKernelNameReaderForTest(nullptr); }
};

TEST_P(RootKernel, MarkOfAKernelRootSolution) {
  gKernel = GetParam();
  check::setKernelNameReaderForTest(kernelDouble);
  EventRecorder events;
  EXPECT_EQ(check::checkKernelRoot(), gKernel.rooted ? 1 : 0);
  if (gKernel.rooted) {
    // An ASSERT, because the next line reads the first event and must not do so in an empty list.
    ASSERT_EQ(events.count(check::kRoot, check::kRootKernel), 1u);
    // The message carries the release even when the mark was in the version: "built with kernelsu"
    // is reported as "kernel 4.14.180-perf+".
    EXPECT_EQ(events.events()[0].message, std::string("kernel ") + gKernel.release);
  } else {
    EXPECT_TRUE(events.events().empty()) << show(events.events());
  }
}

// Marks count in either string and in any letter case, as "KernelSU" and "-ksu+" show. The
// ordinary vendor and distribution kernels must give nothing.
INSTANTIATE_TEST_SUITE_P(
    Releases, RootKernel,
    ::testing::Values(KernelCase{"5.10.198-android13-4-00001-gb23fd9b2a0b8-ab11136126",
                                 "#1 SMP PREEMPT Mon Nov 27", false},
                      KernelCase{"5.10.198-android13-4-KernelSU", "#1 SMP PREEMPT", true},
                      KernelCase{"5.15.123-android14-11-SukiSU-Ultra", "#1 SMP PREEMPT", true},
                      KernelCase{"4.19.157-perf-ksu+", "#1 SMP PREEMPT", true},
                      KernelCase{"4.14.180-perf+", "#1 SMP PREEMPT built with kernelsu", true},
                      KernelCase{"6.1.0-18-amd64", "#1 SMP PREEMPT_DYNAMIC Debian 6.1.76-1", false},
                      KernelCase{"3.10.72-x86_64_moor-gb1a1f1e",
                                 "#1 SMP PREEMPT Fri Jun 23 11:20:50 CST 2017", false}));

TEST(RootKernelReader, UnreadableNameIsNoFinding) {
  check::setKernelNameReaderForTest(kernelUnreadable);
  EventRecorder events;
  EXPECT_EQ(check::checkKernelRoot(), 0);
  // There is no fixture to restore the reader here, so the test does it. The expectation before it
  // does not return early, so this line is reached.
  check::setKernelNameReaderForTest(nullptr);
  EXPECT_TRUE(events.events().empty());
}

// No double is installed, so the result depends on the machine: on a kernel that carries one of
// the marks this test fails.
TEST(RootKernelReader, ThisMachinesKernelIsClean) {
  EventRecorder events;
  EXPECT_EQ(check::checkKernelRoot(), 0) << show(events.events());
}

}  // namespace
}  // namespace risk
