/*
 * Checks the parser for lines of /proc maps files and the walkers built on it. Single lines go
 * through tables of accepted and refused input; whole files are first written to a temporary
 * directory, so that entries, order and early stops can be compared exactly. The last test runs
 * the same walkers on the live process. In all walks the callback's result steers the control
 * flow: nonzero asks for the next entry, zero ends the walk.
 */
#include "platform/maps.h"

#include <cstdint>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "test_files.h"

namespace risk {
namespace {

// One input line with the fields expected from it. When parses is false only path is still
// compared, so the numeric fields and perms of such rows are placeholders.
struct MapsLineCase {
  const char* line;
  bool parses;
  uint64_t start;
  uint64_t end;
  const char* perms;
  int devMajor;
  int devMinor;
  std::string path;
};

TEST(MapsLineTest, ParsesAsTheTableSays) {
  const std::string longPath = "/data/" + std::string(1100, 'p');
  const MapsLineCase cases[] = {
      {"7f0a1000-7f0a3000 r-xp 00001000 fd:01 123456     /system/lib/libc.so", true, 0x7f0a1000,
       0x7f0a3000, "r-xp", 0xfd, 0x01, "/system/lib/libc.so"},
      {"b7000000-b7021000 rw-p 00000000 00:00 0 ", true, 0xb7000000, 0xb7021000, "rw-p", 0, 0, ""},
      {"12c00000-12e00000 rw-p 00000000 00:00 0", true, 0x12c00000, 0x12e00000, "rw-p", 0, 0, ""},
      // A pseudo-name with a space is cut at the space.
      {"70000000-70100000 rw-p 00000000 00:05 4096   [anon:dalvik-main space]", true, 0x70000000,
       0x70100000, "rw-p", 0, 5, "[anon:dalvik-main"},
      {"ffffffffff600000-ffffffffff601000 --xp 00000000 00:00 0   [vsyscall]", true,
       0xffffffffff600000ull, 0xffffffffff601000ull, "--xp", 0, 0, "[vsyscall]"},
      {"00400000-00401000 r--p 00000000 103:1f 77 /a/b with space", true, 0x400000, 0x401000,
       "r--p", 0x103, 0x1f, "/a/b"},
      // An over-long permission word stays within its 9 characters and spoils the line.
      {"1000-2000 rwxpEXTRAWORD 0 08:01 1 /x", false, 0, 0, "", 0, 0, ""},
      {"Size:                  4 kB", false, 0, 0, "", 0, 0, ""},
      {"", false, 0, 0, "", 0, 0, ""},
      {"1000-2000 r-xp", false, 0, 0, "", 0, 0, ""},
  };
  // The entry is filled with "stale" text first, which shows whether the parser resets it or
  // leaves old content behind.
  for (const MapsLineCase& c : cases) {
    MapsEntry entry;
    std::snprintf(entry.path, sizeof entry.path, "stale");
    std::snprintf(entry.perms, sizeof entry.perms, "stale");
    bool parsed = parseMapsLine(c.line, &entry);
    EXPECT_EQ(parsed, c.parses) << c.line;
    // Checked before the test for failure on purpose: a refused line must leave an empty path too,
    // not the one from an earlier line.
    EXPECT_STREQ(entry.path, c.path.c_str()) << c.line;
    if (!parsed) continue;
    EXPECT_EQ(entry.start, c.start) << c.line;
    EXPECT_EQ(entry.end, c.end) << c.line;
    EXPECT_STREQ(entry.perms, c.perms) << c.line;
    EXPECT_EQ(entry.devMajor, c.devMajor) << c.line;
    EXPECT_EQ(entry.devMinor, c.devMinor) << c.line;
  }
  // The path is limited to 1025 characters.
  MapsEntry entry;
  // longPath has 6 + 1100 = 1106 characters, so the last 81 must be dropped while the line still
  // parses.
  ASSERT_TRUE(parseMapsLine(("1000-2000 r--p 0 00:00 0 " + longPath).c_str(), &entry));
  EXPECT_EQ(std::string(entry.path), longPath.substr(0, 1025));
}

// A header needs hex digits on both sides of a hyphen at the very start of the line. "ab-cd" is
// enough, while "Name: a-b c" fails although it holds such a pair further on.
TEST(MapsLineTest, SmapsHeaderDetection) {
  const std::pair<const char*, bool> cases[] = {
      {"00400000-0040b000 r-xp 00000000 fd:01 12 /bin/cat", true},
      {"ab-cd", true},
      {"Private_Dirty:         4 kB", false},
      {"VmFlags: rd ex mr mw me dw", false},
      {"Name: a-b c", false},
      {"-0040b000 r-xp", false},
      {"00400000- r-xp", false},
      {"0040_000-0040b000 r-xp", false},
      {"", false},
  };
  for (const auto& c : cases) EXPECT_EQ(isSmapsHeaderLine(c.first), c.second) << c.first;
}

class MapsWalkTest : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_TRUE(dir_.ok()); }
  platform_test::TempDir dir_;
};

// The second mapping has no path and follows one that has: its path must come out empty, not as
// "/lib/one.so". The line that does not parse is passed over without ending the walk.
TEST_F(MapsWalkTest, ReusedEntryStartsEachLineEmpty) {
  std::string path = dir_.write("maps",
                                "1000-2000 r-xp 00000000 08:01 5 /lib/one.so\n"
                                "2000-3000 rw-p 00000000 00:00 0\n"
                                "not a maps line\n"
                                "3000-4000 r--p 00000000 08:01 6 /lib/two.so\n");
  std::vector<std::string> seen;
  forEachMapsEntry(path.c_str(), [&](const MapsEntry& e) {
    // The start is printed in decimal, so 0x1000 appears as 4096.
    seen.push_back(std::to_string(e.start) + " " + e.perms + " " + e.path);
    return 1;
  });
  EXPECT_EQ(seen, (std::vector<std::string>{"4096 r-xp /lib/one.so", "8192 rw-p ",
                                            "12288 r--p /lib/two.so"}));

  int calls = 0;
  // The first call returns 1 and the second 0, so the third mapping of the file is never reported.
  forEachMapsEntry(path.c_str(), [&](const MapsEntry&) { return ++calls < 2; });
  EXPECT_EQ(calls, 2);
}

TEST_F(MapsWalkTest, SmapsEntriesCarryPrivateDirty) {
  std::string path = dir_.write("smaps",
                                "1000-2000 r-xp 00000000 08:01 5 /lib/one.so\n"
                                "Size:                  4 kB\n"
                                "Private_Clean:         4 kB\n"
                                "Private_Dirty:         0 kB\n"
                                "VmFlags: rd ex mr mw me\n"
                                "2000-3000 rw-p 00000000 00:00 0 [heap]\n"
                                "Size:                  4 kB\n"
                                "Private_Dirty:        12 kB\n"
                                "VmFlags: rd wr mr mw me ac\n"
                                "3000-4000 rw-p 00000000 00:00 0\n"
                                "Private_Dirty:         0 kB\n"
                                "4000-5000 rw-s 00000000 00:01 9 /dev/ashmem\n"
                                "Private_Dirty:         8 kB\n");
  // The Private_Dirty line comes after the header it belongs to, so an entry is complete only once
  // its detail lines have been read. The last mapping has no header after it and must still be
  // delivered, with its 8 kB counted.
  std::vector<std::pair<std::string, bool>> seen;
  forEachSmapsEntry(path.c_str(), [&](const MapsEntry& e) {
    seen.emplace_back(std::to_string(e.start) + " " + e.path, e.privateDirty);
    return 1;
  });
  // Only a nonzero Private_Dirty sets the flag: the first mapping has 4 kB of Private_Clean and
  // stays false. The third is false right after a true one, so the flag must not carry over.
  std::vector<std::pair<std::string, bool>> expected = {{"4096 /lib/one.so", false},
                                                        {"8192 [heap]", true},
                                                        {"12288 ", false},
                                                        {"16384 /dev/ashmem", true}};
  EXPECT_EQ(seen, expected);

  int calls = 0;
  // Two of the four mappings are reported: the zero returned for the second one ends the walk.
  forEachSmapsEntry(path.c_str(), [&](const MapsEntry&) { return ++calls == 1 ? 1 : 0; });
  EXPECT_EQ(calls, 2);
}

TEST(MapsProcTest, OwnCodeLiesInAnExecutableMapping) {
  // The address of a function linked into this program serves as a known point inside executable
  // code.
  const uint64_t here = reinterpret_cast<uintptr_t>(&parseMapsLine);
  bool found = false;
  forEachMapsEntry("/proc/self/maps", [&](const MapsEntry& e) {
    // Ranges are half-open: end is the first address after the mapping and belongs to the next
    // one, if there is one.
    if (e.start <= here && here < e.end) {
      // The third permission letter is 'x' for executable memory, and a leading slash means that
      // the mapping comes from a file.
      found = e.perms[2] == 'x' && e.path[0] == '/';
      return 0;
    }
    return 1;
  });
  EXPECT_TRUE(found);

  int mappings = 0;
  int dirty = 0;
  forEachSmapsEntry("/proc/self/smaps", [&](const MapsEntry& e) {
    ++mappings;
    if (e.privateDirty) ++dirty;
    return 1;
  });
  EXPECT_GT(mappings, 0);
  EXPECT_GT(dirty, 0);  // the stack at least
}

}  // namespace
}  // namespace risk
