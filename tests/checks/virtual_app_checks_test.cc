// The virtual-app checks in process: data-directory layouts (V2), files of
// a container mapped into the process (V3), readable parents (V4).
#include "checks/virtual_app_checks.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <string>

#include "checks/check_setup.h"
#include "checks/env_check_support.h"

namespace risk {
namespace {

using envcheck_test::EventRecorder;
using envcheck_test::ScratchDir;
using envcheck_test::show;

// The paths in the table below spell this name out, so changing it means changing them as well.
constexpr char kPackage[] = "com.example.riskhost";

struct DataDirCase {
  const char* what;
  const char* dataDir;
  const char* packageName;
  // It also picks the branch in the test: 0 asks for a return value of 0 and an empty record, any
  // other value for one finding with that code.
  int32_t code;  // 0: no finding
};

// GoogleTest finds this by argument-dependent lookup, so it has to stay in the namespace of
// DataDirCase. Without it a failure would print the struct's raw bytes.
void PrintTo(const DataDirCase& c, std::ostream* out) { *out << c.what; }

class ContainerDataDir : public ::testing::TestWithParam<DataDirCase> {};

TEST_P(ContainerDataDir, Layouts) {
  const DataDirCase& c = GetParam();
  EventRecorder events;
  EXPECT_EQ(check::checkContainerDataDir(c.dataDir, c.packageName), c.code != 0 ? 1 : 0);
  if (c.code != 0) {
    // The return value alone would accept a finding under the wrong code, so the recorded event is
    // matched as well.
    EXPECT_EQ(events.count(check::kVirtualApp, c.code), 1u) << show(events.events());
  } else {
    EXPECT_TRUE(events.events().empty()) << show(events.events());
  }
}

// The last argument turns each row's name into the test's suffix, so names must be unique and hold
// just letters, digits and underscores. The rows work in contrasts: io.va.exposed's own directory
// is a finding's path for a guest but none when that package asks, and io.va.exposedlauncher must
// not match merely because it begins with io.va.exposed.
INSTANTIATE_TEST_SUITE_P(
    Paths, ContainerDataDir,
    ::testing::Values(
        DataDirCase{"user0", "/data/user/0/com.example.riskhost", kPackage, 0},
        DataDirCase{"data_data", "/data/data/com.example.riskhost", kPackage, 0},
        DataDirCase{"device_protected", "/data/user_de/0/com.example.riskhost", kPackage, 0},
        DataDirCase{"work_profile", "/data/user/10/com.example.riskhost", kPackage, 0},
        DataDirCase{"adopted_storage",
                    "/mnt/expand/57f8f4bc-abf4-655f-bf67-946fc0f9f25b/user/0/com.example.riskhost",
                    kPackage, 0},
        DataDirCase{"not_an_android_path", "/home/build/work/data", kPackage, 0},
        DataDirCase{"empty", "", kPackage, 0},
        DataDirCase{"virtualxposed",
                    "/data/user/0/io.va.exposed/virtual/data/user/0/com.example.riskhost", kPackage,
                    check::kVirtualAppVirtualXposed},
        DataDirCase{"parallel_space",
                    "/data/data/com.lbe.parallel.intl/parallel_intl/0/com.example.riskhost",
                    kPackage, check::kVirtualAppParallelSpace},
        DataDirCase{"taichi", "/data/user/0/me.weishu.exp/virtual/data/user/0/com.example.riskhost",
                    kPackage, check::kVirtualAppTaiChi},
        DataDirCase{"unknown_container",
                    "/data/user/0/com.cloner.pro/files/guests/com.example.riskhost", kPackage,
                    check::kVirtualAppUnknownContainer},
        DataDirCase{"deeper_than_own", "/data/user/0/com.example.riskhost/app_clone", kPackage,
                    check::kVirtualAppUnknownContainer},
        DataDirCase{"container_app_itself", "/data/user/0/io.va.exposed", "io.va.exposed", 0},
        DataDirCase{"package_name_unknown", "/data/user/0/com.example.riskhost", "", 0},
        DataDirCase{"similar_package_name", "/data/user/0/io.va.exposedlauncher",
                    "io.va.exposedlauncher", 0}),
    [](const ::testing::TestParamInfo<DataDirCase>& info) { return std::string(info.param.what); });

// A container's package mapped into the process, from a real file.
TEST(ContainerMaps, MappedContainerPackageAndEngine) {
  ScratchDir dir;
  // The tree hangs below the scratch directory, so the check has to recognise the package inside a
  // longer path and with the install suffix "-1" after it.
  const std::string appDir = dir.path() + "/data/app/io.va.exposed-1";
  ASSERT_EQ(system(("mkdir -p '" + appDir + "/lib/x86'").c_str()), 0);
  // Each temporary stream is destroyed at the end of its statement, which flushes the file before
  // it is opened and mapped below.
  std::ofstream(appDir + "/base.apk") << std::string(4096, 'a');
  std::ofstream(appDir + "/lib/x86/libva++.so") << std::string(4096, 'v');
  EventRecorder events;
  // A baseline: files that merely exist on disk must not count, so the findings further down come
  // from the mappings.
  EXPECT_EQ(check::checkContainerMaps(kPackage), 0)
      << "nothing mapped yet: " << show(events.events());
  void* maps[2] = {nullptr, nullptr};
  int i = 0;
  for (const std::string& path : {appDir + "/base.apk", appDir + "/lib/x86/libva++.so"}) {
    const int fd = open(path.c_str(), O_RDONLY);
    ASSERT_GE(fd, 0);
    // The mapping keeps its own reference to the file, so the descriptor can be closed right away.
    maps[i] = mmap(nullptr, 4096, PROT_READ, MAP_PRIVATE, fd, 0);
    close(fd);
    ASSERT_NE(maps[i++], MAP_FAILED);
  }
  // Both paths contain io.va.exposed, yet that code must appear once: findings are counted per
  // kind and not per mapped file.
  EXPECT_EQ(check::checkContainerMaps(kPackage), 2);
  EXPECT_EQ(events.count(check::kVirtualApp, check::kVirtualAppVirtualXposed), 1u)
      << show(events.events());
  EXPECT_EQ(events.count(check::kVirtualApp, check::kVirtualAppUnknownContainer), 1u)
      << show(events.events());
  events.clear();
  EXPECT_EQ(check::checkContainerMaps("io.va.exposed"), 1)
      << "the container's own files are no finding in itself";
  // Mappings belong to the whole process, so leaving them would disturb a later test that reads
  // them.
  for (void* map : maps) munmap(map, 4096);
}

TEST(ReadableParents, MissingDirectoriesSayNothing) {
  EventRecorder events;
  // The root directory lies above this path and is normally readable, so a result of 0 also means
  // that it is not reported.
  EXPECT_EQ(check::checkReadableParents("/nonexistent/a/b/c"), 0);
  EXPECT_EQ(check::checkReadableParents(""), 0);
  EXPECT_EQ(check::checkReadableParents("relative"), 0);
  EXPECT_TRUE(events.events().empty()) << show(events.events());
}

// The test's own directories are readable (and to root every one is): the
// check names the nearest.
TEST(ReadableParents, ReadableParentReported) {
  ScratchDir dir;
  const std::string data = dir.path() + "/user/0/" + kPackage;
  ASSERT_EQ(system(("mkdir -p '" + data + "'").c_str()), 0);
  EventRecorder events;
  // The levels above user/0 are readable too, so a result of 1 shows that the search ends at its
  // first hit.
  EXPECT_EQ(check::checkReadableParents(data), 1);
  // This must be fatal, since the next statement reads element 0.
  ASSERT_EQ(events.events().size(), 1u);
  EXPECT_EQ(events.events()[0].message,
            "directory above the data directory is readable: " + dir.path() + "/user/0");
}

}  // namespace
}  // namespace risk
