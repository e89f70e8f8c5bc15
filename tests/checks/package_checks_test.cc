// The package checks on real files: APK fixtures for J1, a writable
// directory for V1, whose package must come out of every check unchanged.
#include "checks/package_checks.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <sstream>
#include <string>

#include "apk_writer.h"
#include "checks/check_setup.h"
#include "checks/env_check_support.h"

namespace risk {
namespace {

using envcheck_test::ApkLayout;
using envcheck_test::EventRecorder;
using envcheck_test::ScratchDir;
using envcheck_test::show;

std::string readAll(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream out;
  out << in.rdbuf();
  return out.str();
}

void writeAll(const std::string& path, const std::string& bytes) {
  std::ofstream(path, std::ios::binary | std::ios::trunc) << bytes;
}

// An archive comment of n bytes (the end record then is not the last 22).
std::string withComment(std::string apk, size_t n) {
  apk[apk.size() - 2] = static_cast<char>(n & 0xFF);
  apk[apk.size() - 1] = static_cast<char>(n >> 8);
  return apk + std::string(n, '#');
}

struct FlawCase {
  const char* what;
  std::string bytes;
  bool flawed;
};

void PrintTo(const FlawCase& c, std::ostream* out) { *out << c.what; }

class PackageFlaw : public ::testing::TestWithParam<FlawCase> {};

TEST_P(PackageFlaw, OtherContentBeforeTheArchive) {
  const FlawCase& c = GetParam();
  ScratchDir dir;
  const std::string apk = dir.path() + "/base.apk";
  writeAll(apk, c.bytes);
  EventRecorder events;
  EXPECT_EQ(check::checkPackageFlaw(apk), c.flawed);
  EXPECT_EQ(events.count(check::kFlawJanus, check::kJanusFlaw), c.flawed ? 1u : 0u)
      << show(events.events());
  EXPECT_EQ(readAll(apk), c.bytes) << "the package is only read";
}

INSTANTIATE_TEST_SUITE_P(
    Packages, PackageFlaw,
    ::testing::Values(
        FlawCase{"clean", envcheck_test::makeTypicalApk(ApkLayout::kClean), false},
        FlawCase{"dex_first_offsets_from_file",
                 envcheck_test::makeTypicalApk(ApkLayout::kDexBeforeOffsetsFromFile), true},
        FlawCase{"dex_first_offsets_from_archive",
                 envcheck_test::makeTypicalApk(ApkLayout::kDexBeforeOffsetsFromArchive), true},
        FlawCase{"clean_with_comment",
                 withComment(envcheck_test::makeTypicalApk(ApkLayout::kClean), 300), false},
        FlawCase{"dex_first_with_comment",
                 withComment(envcheck_test::makeTypicalApk(ApkLayout::kDexBeforeOffsetsFromFile),
                             70000 - 65536),
                 true},
        FlawCase{"a_dex_file_alone", std::string("dex\n035\0", 8) + std::string(500, 'x'), false},
        FlawCase{"empty", std::string(), false},
        FlawCase{"three_bytes", std::string("PK\3", 3), false},
        FlawCase{"end_record_only", std::string("PK\5\6", 4) + std::string(18, '\0'), false}),
    [](const ::testing::TestParamInfo<FlawCase>& info) { return std::string(info.param.what); });

TEST(PackageFlaw, MissingOrUnreadablePackageSaysNothing) {
  EventRecorder events;
  EXPECT_FALSE(check::checkPackageFlaw(""));
  EXPECT_FALSE(check::checkPackageFlaw("/nonexistent/base.apk"));
  ScratchDir dir;
  EXPECT_FALSE(check::checkPackageFlaw(dir.path()));  // a directory
  EXPECT_TRUE(events.events().empty()) << show(events.events());
}

// V1 runs as the application does; the test runs as root, who may write
// anywhere, so every package here is removable: what matters is that the
// check says so and that the package is still there, byte for byte. (The
// device fixtures show the stock layout, where it is not removable.)
TEST(PackageRemovable, WritableDirectoryReportedAndThePackageLeftAlone) {
  ScratchDir dir;
  const std::string apk = dir.path() + "/base.apk";
  const std::string bytes = envcheck_test::makeTypicalApk(ApkLayout::kClean);
  writeAll(apk, bytes);
  struct stat before;
  ASSERT_EQ(stat(apk.c_str(), &before), 0);
  EventRecorder events;
  for (int run = 0; run < 3; ++run) EXPECT_TRUE(check::checkPackageRemovable(apk));
  EXPECT_EQ(events.count(check::kVirtualApp, check::kVirtualAppNotAllowed), 3u)
      << show(events.events());
  struct stat after;
  ASSERT_EQ(stat(apk.c_str(), &after), 0) << "the package is still there";
  EXPECT_EQ(after.st_ino, before.st_ino);
  EXPECT_EQ(after.st_mtime, before.st_mtime);
  EXPECT_EQ(readAll(apk), bytes);
}

TEST(PackageRemovable, NoPackageNoFinding) {
  ScratchDir dir;
  EventRecorder events;
  EXPECT_FALSE(check::checkPackageRemovable(""));
  EXPECT_FALSE(check::checkPackageRemovable("base.apk"));
  EXPECT_FALSE(check::checkPackageRemovable(dir.path() + "/missing.apk"));
  EXPECT_TRUE(events.events().empty()) << show(events.events());
}

}  // namespace
}  // namespace risk
