// The checks' shared helpers at the edges that decide findings: matching,
// parent paths, status fields and mount-table lines.
#include "checks/check_support.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

namespace risk {
namespace {

using check::Match;

TEST(CheckSupport, TextMatching) {
  EXPECT_TRUE(check::textMatches("frida-server-16", Match::kPrefix, "frida-server"));
  EXPECT_FALSE(check::textMatches("frida", Match::kPrefix, "frida-server"));
  EXPECT_TRUE(check::textMatches("a/libva++.so", Match::kSuffix, "libva++.so"));
  EXPECT_FALSE(check::textMatches("libva++.so.1", Match::kSuffix, "libva++.so"));
  EXPECT_TRUE(check::textMatches("x test-keys y", Match::kContains, "test-keys"));
  EXPECT_FALSE(check::textMatches("test-key", Match::kContains, "test-keys"));
  EXPECT_TRUE(check::textMatches("ranchu", Match::kEquals, "ranchu"));
  EXPECT_FALSE(check::textMatches("ranchu2", Match::kEquals, "ranchu"));
  // Presence needs no pattern: an empty text counts as present and only a null text does not. The
  // other kinds refuse a null pattern, as the kEquals line shows.
  EXPECT_TRUE(check::textMatches("", Match::kPresent, nullptr));
  EXPECT_FALSE(check::textMatches(nullptr, Match::kPresent, nullptr));
  EXPECT_FALSE(check::textMatches("x", Match::kEquals, nullptr));
  EXPECT_TRUE(check::textMatchesIgnoringCase("5.10-KernelSU", Match::kContains, "kernelsu"));
  EXPECT_FALSE(check::textMatches("5.10-KernelSU", Match::kContains, "kernelsu"));
}

TEST(CheckSupport, ParentPaths) {
  // Pairs of path and expected parent. A trailing slash does not count as a level and doubled
  // slashes act as one, so "/a//b" gives "/a". The root, an empty path and a bare name have no
  // parent and give "".
  const char* cases[][2] = {
      {"/data/user/0/pkg", "/data/user/0"},
      {"/data/user/0/pkg/", "/data/user/0"},
      {"/data", "/"},
      {"/", ""},
      {"", ""},
      {"pkg", ""},
      {"/a//b", "/a"},
      {"//a", "/"},
  };
  for (const auto& c : cases) EXPECT_EQ(check::parentPath(c[0]), c[1]) << c[0];
}

TEST(CheckSupport, StatusFields) {
  // TracerPidX comes first on purpose: a lookup that stopped comparing before the colon would
  // return 9 instead of 4321.
  const char* status = "Name:\tjava\nTracerPidX:\t9\nTracerPid:\t4321\nUid:\t0\t0\n";
  EXPECT_EQ(check::statusField(status, "TracerPid:"), 4321);
  // -1 stands both for a missing field and for one without digits, which keeps it apart from a
  // real 0, the value of an untraced process.
  EXPECT_EQ(check::statusField(status, "Missing:"), -1);
  EXPECT_EQ(check::statusField("TracerPid:\t0\n", "TracerPid:"), 0);
  EXPECT_EQ(check::statusField("TracerPid:\t\n", "TracerPid:"), -1);
}

TEST(CheckSupport, MountInfoLines) {
  // Two optional fields, shared:17 and master:1, stand before the "-" here, which makes the file
  // system type the tenth word. The bound line below has none and its type is the eighth, so the
  // type and source must be found from the separator and not by a fixed column.
  char line[] =
      "36 35 0:41 / /debug_ramdisk rw,relatime shared:17 master:1 - tmpfs magisk rw,mode=755";
  check::MountInfoLine m;
  ASSERT_TRUE(check::splitMountInfoLine(line, &m));
  EXPECT_STREQ(m.root, "/");
  EXPECT_STREQ(m.mountPoint, "/debug_ramdisk");
  EXPECT_STREQ(m.fsType, "tmpfs");
  EXPECT_STREQ(m.source, "magisk");
  EXPECT_STREQ(m.superOptions, "rw,mode=755");

  // A bind mount: the root field names the file inside the source file system and is not "/".
  char bound[] =
      "210 30 254:5 /adb/modules/m/system/bin/sh /system/bin/sh ro - ext4 /dev/block/dm-5 rw";
  ASSERT_TRUE(check::splitMountInfoLine(bound, &m));
  EXPECT_STREQ(m.root, "/adb/modules/m/system/bin/sh");
  EXPECT_STREQ(m.source, "/dev/block/dm-5");

  char piece[] = "lowerdir=/data/adb/modules/a/system:/data/adb/modules/b/system";
  EXPECT_FALSE(check::splitMountInfoLine(piece, &m)) << "a piece of a long line is no line";
  // Has enough words for a mount line but no "-", so the part after the separator cannot be
  // located.
  char noSeparator[] = "1 2 3:4 / /x rw a b c";
  EXPECT_FALSE(check::splitMountInfoLine(noSeparator, &m));
}

}  // namespace
}  // namespace risk
