// The host's own installed code, and I2 and I3 leaving it alone: the hook
// kits that apps bundle for their own performance monitoring, by name and by
// export, loaded from the app's package directory (silent) and the same
// files from a scratch directory (raised).
#include "checks/host_code.h"

#include <dlfcn.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <fstream>
#include <string>
#include <vector>

#include "checks/injection_checks.h"
#include "checks/injection_rules.h"
#include "injection_test_support.h"
#include "support/fake_host_bridge.h"

namespace risk {
namespace injection {
namespace {

using injection_test::describe;
using injection_test::EventRecorder;
using injection_test::fixturePath;
using injection_test::hasCode;

TEST(HostCode, PackageFilesAndTheLibraryDirectory) {
  HostCode code;
  code.addPackageFile("/data/app/com.example-1/base.apk");
  code.addPackageFile("/data/app/com.example-1/split_config.x86.apk");
  code.addLibraryDirectory("/data/app/com.example-1/lib/x86");
  // Never where no package is installed, never everything.
  code.addPackageFile("/data/local/tmp/base.apk");
  code.addLibraryDirectory("/sdcard/Download/lib");
  code.addLibraryDirectory("/");
  code.addLibraryDirectory("relative/lib");
  code.addLibraryDirectory("/data/app/com.example-1/lib/../../../local/tmp");
  const struct {
    const char* path;
    bool own;
  } cases[] = {
      {"/data/app/com.example-1/base.apk", true},
      {"/data/app/com.example-1/base.apk!/lib/x86/libbytehook.so", true},
      {"/data/app/com.example-1/split_config.x86.apk!/lib/x86/libxhook.so", true},
      {"/data/app/com.example-1/lib/x86/libshadowhook.so", true},
      {"/data/app/com.example-1/lib/x86/sub/libdobby.so", true},
      {"/data/app/com.example-1/lib/x86", false},                 // the directory itself
      {"/data/app/com.example-1/lib/x86_64/libdobby.so", false},  // a sibling directory
      {"/data/app/com.example-1/base.apk.bak", false},
      {"/data/app/com.example-1/base.apkx!/lib/x86/libdobby.so", false},
      {"/data/local/tmp/base.apk", false},
      {"/data/local/tmp/libbytehook.so", false},
      {"/sdcard/Download/lib/libxhook.so", false},
      {"/system/lib/libc.so", false},
      {"/data/local/tmp/libdobby.so", false},
      {"", false},
  };
  for (const auto& c : cases) EXPECT_EQ(code.contains(c.path), c.own) << c.path;
  EXPECT_FALSE(code.contains(nullptr));
  EXPECT_TRUE(HostCode().empty());
}

TEST(HostCode, GatheredFromTheCapturedPackageAndTheApplicationInfo) {
  test::FakeHostBridge host;
  host.setApkPath("/data/app/com.example-1/base.apk");
  HostCode captured = gatherHostCode(host);
  EXPECT_TRUE(captured.contains("/data/app/com.example-1/base.apk!/lib/x86/libfoo.so"));
  EXPECT_FALSE(captured.contains("/data/app/com.example-1/lib/x86/libfoo.so"))
      << "the captured context names the package file only";

  HostBridge::ApplicationCode info;
  info.packageFiles = {"/data/app/com.example-1/base.apk", "/data/app/com.example-1/split_a.apk"};
  info.nativeLibraryDir = "/data/app/com.example-1/lib/x86";
  host.setApplicationCode(info);
  HostCode reported = gatherHostCode(host);
  EXPECT_TRUE(reported.contains("/data/app/com.example-1/lib/x86/libfoo.so"));
  EXPECT_TRUE(reported.contains("/data/app/com.example-1/split_a.apk"));
}

// A copy of a fixture library under another name in a directory.
std::string copyLibrary(const std::string& fixture, const std::string& dir,
                        const std::string& name) {
  const std::string to = dir + "/" + name;
  std::ifstream in(fixturePath(fixture), std::ios::binary);
  std::ofstream out(to, std::ios::binary);
  out << in.rdbuf();
  return to;
}

// The same libraries in the app's native-library directory and in a
// scratch directory.
class HookKitLibraries : public ::testing::Test {
 protected:
  static constexpr const char* kNames[] = {"libbytehook.so",   "libxhook.so",
                                           "libshadowhook.so", "libshadowhook_nothing.so",
                                           "libdobby.so",      "libbytehook_plugin.so"};
  static constexpr const char* kExports[] = {"bytehook_init", "xhook_register", "shadowhook_init",
                                             "DobbyHook"};
  static constexpr const char* kExportingLibrary = "libperfmonitor.so";

  void SetUp() override {
    package_ = fixturePath("hostapp-" + std::to_string(getpid()));
    libraries_ = package_ + "/lib";
    ASSERT_EQ(mkdir(package_.c_str(), 0755), 0);
    ASSERT_EQ(mkdir(libraries_.c_str(), 0755), 0);
    char scratch[] = "/tmp/risk_hookkits_XXXXXX";
    ASSERT_NE(mkdtemp(scratch), nullptr);
    scratch_ = scratch;
    for (const std::string& dir : {libraries_, scratch_}) {
      for (const char* name : kNames) load(copyLibrary("librisk_fixture_plain.so", dir, name));
      load(copyLibrary("librisk_fixture_perfkits.so", dir, kExportingLibrary));
    }
    host_.addPackageFile(package_ + "/base.apk");
    host_.addLibraryDirectory(libraries_);
  }
  void TearDown() override {
    for (void* handle : handles_) dlclose(handle);
    for (const std::string& file : files_) unlink(file.c_str());
    rmdir(libraries_.c_str());
    rmdir(package_.c_str());
    rmdir(scratch_.c_str());
  }
  void load(const std::string& path) {
    files_.push_back(path);
    void* handle = dlopen(path.c_str(), RTLD_NOW);
    ASSERT_NE(handle, nullptr) << dlerror();
    handles_.push_back(handle);
  }
  static size_t naming(const Findings& found, const std::string& part) {
    size_t n = 0;
    for (const Finding& f : found) n += f.message.find(part) != std::string::npos;
    return n;
  }

  std::string package_;
  std::string libraries_;
  std::string scratch_;
  HostCode host_;
  std::vector<std::string> files_;
  std::vector<void*> handles_;
};

TEST_F(HookKitLibraries, I2JudgesThemOnlyOutsideTheAppsPackage) {
  Findings found = scanLoadedLibraries(host_);
  const std::string all = describe(found);
  EXPECT_EQ(naming(found, libraries_), 0u) << all;
  for (const char* name : kNames) {
    EXPECT_TRUE(hasCode(found, kCodePltHook, scratch_ + "/" + name) ||
                hasCode(found, kCodeInlineHookLibrary, scratch_ + "/" + name))
        << name << "\n"
        << all;
  }
  for (const char* symbol : kExports) {
    EXPECT_TRUE(
        hasCode(found, kCodePltHook, scratch_ + "/" + kExportingLibrary + " exports " + symbol) ||
        hasCode(found, kCodeInlineHookLibrary,
                scratch_ + "/" + kExportingLibrary + " exports " + symbol))
        << symbol << "\n"
        << all;
  }
  // Without the host's code every copy is judged alike.
  Findings unexempt = scanLoadedLibraries();
  EXPECT_EQ(naming(unexempt, libraries_), 6u + 4u) << describe(unexempt);
}

TEST_F(HookKitLibraries, I3JudgesTheirFilesOnlyOutsideTheAppsPackage) {
  Findings found = scanMemoryMaps(host_);
  const std::string all = describe(found);
  EXPECT_EQ(naming(found, libraries_), 0u) << all;
  for (const char* name : kNames) {
    const std::string path = scratch_ + "/" + name;
    EXPECT_TRUE(hasCode(found, kCodeInjectedModule, "code mapped from " + path)) << all;
  }
  EXPECT_TRUE(hasCode(found, kCodePltHook, scratch_ + "/libbytehook.so")) << all;
  EXPECT_TRUE(hasCode(found, kCodeInlineHookLibrary, scratch_ + "/libdobby.so")) << all;
  Findings unexempt = scanMemoryMaps();
  EXPECT_GT(naming(unexempt, libraries_), 0u) << describe(unexempt);
}

// The whole start-up pass takes the host's code from the bridge.
TEST_F(HookKitLibraries, TheStartUpScansAskTheHostForItsCode) {
  test::FakeHostBridge bridge;
  bridge.setApkPath(package_ + "/base.apk");
  HostBridge::ApplicationCode info;
  info.packageFiles = {package_ + "/base.apk"};
  info.nativeLibraryDir = libraries_;
  bridge.setApplicationCode(info);
  EventRecorder events;
  runInjectionScans(&bridge, 0);
  const std::string all = events.dump();
  EXPECT_EQ(all.find(libraries_), std::string::npos) << all;
  EXPECT_NE(all.find(scratch_ + "/libbytehook.so"), std::string::npos) << all;
  EXPECT_NE(all.find(scratch_ + "/" + kExportingLibrary + " exports DobbyHook"), std::string::npos)
      << all;
}

}  // namespace
}  // namespace injection
}  // namespace risk
