// The maps records and own-memory reads of the injection checks.
#include "checks/injection/process_memory.h"

#include <sys/mman.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstring>
#include <string>

namespace risk {
namespace injection {
namespace {

TEST(MapsRecord, FieldsOfALine) {
  struct Case {
    const char* line;
    bool parses;
    uintptr_t start;
    const char* perms;  // r w x s as "1"/"0"
    uint64_t offset;
    uint64_t inode;
    const char* path;
    bool deleted;
  } cases[] = {
      {"7f000000-7f001000 r-xp 00002000 08:01 1234  /usr/lib/libx.so", true, 0x7f000000, "1010",
       0x2000, 1234, "/usr/lib/libx.so", false},
      {"00400000-00401000 rw-s 00000000 00:05 77 /memfd:risk agent (deleted)", true, 0x400000,
       "1101", 0, 77, "/memfd:risk agent", true},
      {"00400000-00401000 r--p 00000000 00:00 0 ", true, 0x400000, "1000", 0, 0, "", false},
      {"00400000-00401000 ---p 00000000 00:00 0", true, 0x400000, "0000", 0, 0, "", false},
      {"00400000-00401000 rwxp 00000000 00:00 0   [anon:dalvik-jit-code-cache]", true, 0x400000,
       "1110", 0, 0, "[anon:dalvik-jit-code-cache]", false},
      {"00400000-00401000 r-xp 00000000 fd:00 9 /data/app/a b/lib.so (deleted)", true, 0x400000,
       "1010", 0, 9, "/data/app/a b/lib.so", true},
      {"00400000-00401000 r-xp 00000000 fd:00 9 (deleted)", true, 0x400000, "1010", 0, 9,
       "(deleted)", false},
      {"00401000-00400000 r-xp 00000000 00:00 0", false, 0, "", 0, 0, "",
       false},  // end before start
      {"00400000 r-xp 00000000 00:00 0", false, 0, "", 0, 0, "", false},
      {"00400000-00401000 r-xp", false, 0, "", 0, 0, "", false},
      {"00400000-00401000 r-xp 00000000 0000 0", false, 0, "", 0, 0, "", false},
      {"garbage", false, 0, "", 0, 0, "", false},
      {"", false, 0, "", 0, 0, "", false},
  };
  for (const Case& c : cases) {
    MemoryRegion r;
    ASSERT_EQ(parseMapsRecord(c.line, &r), c.parses) << c.line;
    if (!c.parses) continue;
    EXPECT_EQ(r.start, c.start) << c.line;
    std::string perms = std::string(r.read ? "1" : "0") + (r.write ? "1" : "0") +
                        (r.exec ? "1" : "0") + (r.shared ? "1" : "0");
    EXPECT_EQ(perms, c.perms) << c.line;
    EXPECT_EQ(r.offset, c.offset) << c.line;
    EXPECT_EQ(r.inode, c.inode) << c.line;
    EXPECT_STREQ(r.path, c.path) << c.line;
    EXPECT_EQ(r.deleted, c.deleted) << c.line;
  }
}

TEST(MapsRecord, KindsOfMemory) {
  auto region = [](const char* path) {
    MemoryRegion r;
    std::snprintf(r.path, sizeof r.path, "%s", path);
    return r;
  };
  EXPECT_TRUE(isAnonymousRegion(region("")));
  EXPECT_TRUE(isAnonymousRegion(region("[heap]")));
  EXPECT_TRUE(isAnonymousRegion(region("[anon:libc_malloc]")));
  EXPECT_FALSE(isAnonymousRegion(region("[vdso]")));
  EXPECT_FALSE(isAnonymousRegion(region("/usr/lib/libc.so.6")));
  EXPECT_TRUE(isMemoryFileRegion(region("/memfd:jit-cache")));
  EXPECT_FALSE(isFileRegion(region("/memfd:jit-cache")));
  EXPECT_TRUE(isFileRegion(region("/usr/lib/libc.so.6")));
  EXPECT_FALSE(isFileRegion(region("[stack]")));
}

TEST(OwnMemory, FindsAMappingAndReadsEvenUnreadablePagesButNotUnmappedOnes) {
  const size_t page = static_cast<size_t>(sysconf(_SC_PAGESIZE));
  uint8_t* p = static_cast<uint8_t*>(
      mmap(nullptr, 3 * page, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0));
  ASSERT_NE(p, MAP_FAILED);
  std::memcpy(p + page, "marker", 6);
  ASSERT_EQ(mprotect(p + page, page, PROT_NONE), 0);
  ASSERT_EQ(munmap(p + 2 * page, page), 0);

  MemoryRegion r;
  ASSERT_TRUE(findMemoryRegion(reinterpret_cast<uintptr_t>(p + page) + 10, &r));
  EXPECT_EQ(r.start, reinterpret_cast<uintptr_t>(p + page));
  EXPECT_EQ(r.end, reinterpret_cast<uintptr_t>(p + 2 * page));
  EXPECT_FALSE(r.read || r.write || r.exec);

  OwnMemoryReader memory;
  ASSERT_TRUE(memory.ok());
  char text[7] = {};
  EXPECT_TRUE(memory.read(reinterpret_cast<uintptr_t>(p + page), text, 6));
  EXPECT_STREQ(text, "marker");
  EXPECT_FALSE(memory.read(reinterpret_cast<uintptr_t>(p + 2 * page), text, 1));
  EXPECT_FALSE(
      memory.read(reinterpret_cast<uintptr_t>(p + 2 * page) - 2, text, 4));  // runs into the hole
  uintptr_t value = 0;
  std::memcpy(p, "\x11\x22\x33\x44\x55\x66\x77\x88", sizeof value);
  EXPECT_TRUE(memory.readPointer(reinterpret_cast<uintptr_t>(p), &value));
  uintptr_t expected = 0;
  std::memcpy(&expected, p, sizeof expected);
  EXPECT_EQ(value, expected);
  munmap(p, 2 * page);
}

TEST(OwnMemory, WalkIsInAddressOrderAndSeesDeletedFiles) {
  char path[] = "/tmp/risk_maps_XXXXXX";
  int fd = mkstemp(path);
  ASSERT_GE(fd, 0);
  ASSERT_EQ(ftruncate(fd, 4096), 0);
  void* m = mmap(nullptr, 4096, PROT_READ, MAP_PRIVATE, fd, 0);
  ASSERT_NE(m, MAP_FAILED);
  close(fd);
  unlink(path);
  uintptr_t last = 0;
  bool ordered = true;
  bool seen = false;
  forEachMemoryRegion([&](const MemoryRegion& r) {
    if (r.start < last) ordered = false;
    last = r.start;
    if (r.start == reinterpret_cast<uintptr_t>(m))
      seen = r.deleted && std::strcmp(r.path, path) == 0;
    return true;
  });
  EXPECT_TRUE(ordered);
  EXPECT_TRUE(seen);
  munmap(m, 4096);
}

}  // namespace
}  // namespace injection
}  // namespace risk
