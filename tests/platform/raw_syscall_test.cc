/*
 * Checks the layer that enters the kernel without the system library's wrappers. Its call numbers
 * are compared with the kernel headers at compile time, for the architecture being built. At run
 * time most tests make real calls and compare results and errno with known values or with the
 * library's own answer. One fixture instead replaces the entry routine, through which the wrappers
 * go, with an echo, so that any raw result can be fed to the code that turns results into -1 and
 * errno. That pointer is shared state and is put back after each such test.
 */
#include "platform/raw_syscall.h"

#include <asm/unistd.h>
#include <fcntl.h>
#include <sys/mman.h>
#include <sys/ptrace.h>
#include <sys/stat.h>
#include <sys/utsname.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "platform/arch/syscall_numbers.h"
#include "platform/maps.h"
#include "test_files.h"

// A trap routine for the tests: returns its first argument register as the
// kernel's result, so that the wrappers' result convention can be driven
// with any value.
extern "C" __attribute__((visibility("hidden"))) void risk_test_echo_trap();
#if defined(__i386__)
// On i386 the first system-call argument is in ebx and the result in eax. The section is pushed
// and popped so that the code around it continues in the section it was in.
asm(R"(
    .pushsection .text.risk_test_echo_trap,"ax",@progbits
    .globl risk_test_echo_trap
    .hidden risk_test_echo_trap
    .type risk_test_echo_trap,@function
risk_test_echo_trap:
    movl %ebx, %eax
    ret
    .size risk_test_echo_trap, .-risk_test_echo_trap
    .popsection
)");
#else
// On x86_64 the first argument is in rdi and the result in rax.
asm(R"(
    .pushsection .text.risk_test_echo_trap,"ax",@progbits
    .globl risk_test_echo_trap
    .hidden risk_test_echo_trap
    .type risk_test_echo_trap,@function
risk_test_echo_trap:
    movq %rdi, %rax
    ret
    .size risk_test_echo_trap, .-risk_test_echo_trap
    .popsection
)");
#endif

namespace risk {
namespace {

// The numbers the layer uses are the kernel's for the architecture built.
#if defined(__i386__)
static_assert(sys::nr::kRead == __NR_read && sys::nr::kWrite == __NR_write &&
                  sys::nr::kClose == __NR_close && sys::nr::kGetpid == __NR_getpid &&
                  sys::nr::kPtrace == __NR_ptrace && sys::nr::kMunmap == __NR_munmap &&
                  sys::nr::kUname == __NR_uname && sys::nr::kMmap2 == __NR_mmap2 &&
                  sys::nr::kOpenat == __NR_openat && sys::nr::kFstatat64 == __NR_fstatat64,
              "i386 system-call numbers");
// Literal values as well, so that the table is held to fixed numbers and not only to the names in
// the included header.
static_assert(sys::nr::kRead == 3 && sys::nr::kClose == 6 && sys::nr::kPtrace == 26 &&
                  sys::nr::kUname == 122 && sys::nr::kOpenat == 295 && sys::nr::kFstatat64 == 300,
              "i386 table");
static_assert(sys::nr::kMprotect == __NR_mprotect && sys::nr::kMembarrier == __NR_membarrier &&
                  sys::nr::kNanosleep == __NR_nanosleep,
              "i386 protection and barrier numbers");
static_assert(sys::nr::kPread64 == __NR_pread64 && sys::nr::kReadlinkat == __NR_readlinkat &&
                  sys::nr::kPread64 == 180,
              "i386 positioned read and link numbers");
#else
// This architecture has mmap and newfstatat where i386 has mmap2 and fstatat64, so the two
// branches name different constants.
static_assert(sys::nr::kRead == __NR_read && sys::nr::kWrite == __NR_write &&
                  sys::nr::kClose == __NR_close && sys::nr::kGetpid == __NR_getpid &&
                  sys::nr::kPtrace == __NR_ptrace && sys::nr::kMunmap == __NR_munmap &&
                  sys::nr::kUname == __NR_uname && sys::nr::kMmap == __NR_mmap &&
                  sys::nr::kOpenat == __NR_openat && sys::nr::kNewfstatat == __NR_newfstatat,
              "x86_64 system-call numbers");
static_assert(sys::nr::kMprotect == __NR_mprotect && sys::nr::kMembarrier == __NR_membarrier &&
                  sys::nr::kNanosleep == __NR_nanosleep,
              "x86_64 protection and barrier numbers");
// The same call has different numbers on the two architectures: 17 here, 180 on i386.
static_assert(sys::nr::kPread64 == __NR_pread64 && sys::nr::kReadlinkat == __NR_readlinkat &&
                  sys::nr::kPread64 == 17,
              "x86_64 positioned read and link numbers");
#endif

TEST(RawSyscallTest, EntryStartsAtTheLayersOwnTrap) {
  // Holds only while nobody has replaced the entry, which is why the fixture below restores it.
  EXPECT_EQ(sys::syscallEntry, sys::ownTrapRoutine());
}

// Drives the result convention through a trap routine that echoes a value.
class ResultConventionTest : public ::testing::Test {
 protected:
  // Until TearDown runs, wrappers that use this entry do not reach the kernel and get their own
  // first argument back as the result.
  void SetUp() override { sys::syscallEntry = &risk_test_echo_trap; }
  void TearDown() override { sys::syscallEntry = sys::ownTrapRoutine(); }
  // munmap's first argument is register-sized on both architectures.
  static long echo(uintptr_t value) { return sys::munmap(reinterpret_cast<void*>(value), 0); }
};

TEST_F(ResultConventionTest, OnlyMinus4095ToMinus1AreErrors) {
  struct Case {
    uintptr_t kernelResult;
    long expected;
    int expectedErrno;  // 0: errno untouched
  };
  // Subtracting from an unsigned zero wraps round: kMinus - 1 has all bits set, which is -1 when
  // read as signed.
  const uintptr_t kMinus = 0;  // for readable negative results
  // The edge lies between -4096, which passes through unchanged, and -4095, which becomes -1 with
  // errno 4095. 0x80000000 and 0xB0000000 are negative in a 32-bit long and still count as
  // success, since they may be addresses.
  const Case cases[] = {
      {0, 0, 0},
      {1, 1, 0},
      {0x7fffffff, 0x7fffffff, 0},
      {0x80000000u, static_cast<long>(uintptr_t{0x80000000u}), 0},
      {0xB0000000u, static_cast<long>(uintptr_t{0xB0000000u}), 0},
      {kMinus - 4096, static_cast<long>(kMinus - 4096), 0},
      {kMinus - 4095, -1, 4095},
      {kMinus - EBADF, -1, EBADF},
      {kMinus - 1, -1, 1},
  };
  for (const Case& c : cases) {
    // Cleared each time because a success must leave errno alone, and a value from the previous
    // case would hide a wrong write.
    errno = 0;
    long result = echo(c.kernelResult);
    EXPECT_EQ(result, c.expected) << std::hex << c.kernelResult;
    EXPECT_EQ(errno, c.expectedErrno) << std::hex << c.kernelResult;
  }
  // A large address comes back intact once cast back.
  EXPECT_EQ(static_cast<uintptr_t>(echo(0xB0000000u)), uintptr_t{0xB0000000u});
}

TEST(RawSyscallTest, ReadFromClosedDescriptorIsEbadf) {
  long fd = sys::openat(AT_FDCWD, "/dev/null", O_RDONLY, 0);
  ASSERT_GE(fd, 0);
  // Closing a descriptor just opened gives a number known to be unused; nothing may open another
  // file before the read, or the number could be taken again.
  ASSERT_EQ(sys::close(static_cast<int>(fd)), 0);
  char byte = 0;
  errno = 0;
  EXPECT_EQ(sys::read(static_cast<int>(fd), &byte, 1), -1);
  EXPECT_EQ(errno, EBADF);
  errno = 0;
  EXPECT_EQ(sys::close(static_cast<int>(fd)), -1);
  EXPECT_EQ(errno, EBADF);
}

TEST(RawSyscallTest, OpenatReadAndFstatat) {
  platform_test::TempDir dir;
  ASSERT_TRUE(dir.ok());
  std::string path = dir.write("data.txt", "hello, kernel");

  long fd = sys::openat(AT_FDCWD, path.c_str(), O_RDONLY, 0);
  ASSERT_GE(fd, 0);
  // Zero-filled, so the 13 bytes read are followed by a NUL and can be compared as a string.
  char buffer[64] = {};
  EXPECT_EQ(sys::read(static_cast<int>(fd), buffer, sizeof buffer), 13);
  EXPECT_STREQ(buffer, "hello, kernel");
  EXPECT_EQ(sys::close(static_cast<int>(fd)), 0);

  sys::KernelStat record;
  std::memset(&record, 0, sizeof record);
  ASSERT_EQ(sys::fstatat64(AT_FDCWD, path.c_str(), &record, 0), 0);
  // The library's stat gives the reference values. Since KernelStat is a layout of its own, a
  // misplaced field would show up as a difference here.
  struct stat expected;
  ASSERT_EQ(::stat(path.c_str(), &expected), 0);
  EXPECT_EQ(record.size, 13);
  EXPECT_EQ(record.ino, static_cast<uint64_t>(expected.st_ino));
  EXPECT_EQ(record.mode, static_cast<uint32_t>(expected.st_mode));
  EXPECT_EQ(record.uid, static_cast<uint32_t>(expected.st_uid));
  EXPECT_TRUE(S_ISREG(record.mode));

  errno = 0;
  EXPECT_EQ(sys::openat(AT_FDCWD, dir.path("missing").c_str(), O_RDONLY, 0), -1);
  EXPECT_EQ(errno, ENOENT);
  errno = 0;
  EXPECT_EQ(sys::fstatat64(AT_FDCWD, dir.path("missing").c_str(), &record, 0), -1);
  EXPECT_EQ(errno, ENOENT);
}

TEST(RawSyscallTest, OpenatHonoursModeAndDirectoryDescriptor) {
  platform_test::TempDir dir;
  ASSERT_TRUE(dir.ok());
  long dirFd = sys::openat(AT_FDCWD, dir.root().c_str(), O_RDONLY | O_DIRECTORY, 0);
  ASSERT_GE(dirFd, 0);
  // The kernel removes the umask's bits from the mode. With 022 the requested 0640 stays whole; a
  // stricter mask in the environment, such as 077, would turn it into 0600. The old mask is put
  // back right after the call.
  mode_t oldMask = ::umask(022);
  // The relative name is resolved against dirFd, and O_EXCL makes the call fail if the file is
  // already there.
  long fd = sys::openat(static_cast<int>(dirFd), "created", O_WRONLY | O_CREAT | O_EXCL, 0640);
  ::umask(oldMask);
  ASSERT_GE(fd, 0);
  EXPECT_EQ(sys::write(static_cast<int>(fd), "abc", 3), 3);
  sys::close(static_cast<int>(fd));
  sys::KernelStat record;
  ASSERT_EQ(sys::fstatat64(static_cast<int>(dirFd), "created", &record, 0), 0);
  // The mode also holds the file type, so only the nine permission bits are compared.
  EXPECT_EQ(record.mode & 0777, 0640u);
  EXPECT_EQ(record.size, 3);
  sys::close(static_cast<int>(dirFd));
}

TEST(RawSyscallTest, UnameAndGetpidAgreeWithTheSystemLibrary) {
  struct utsname mine;
  struct utsname theirs;
  ASSERT_EQ(sys::uname(&mine), 0);
  ASSERT_EQ(::uname(&theirs), 0);
  EXPECT_STREQ(mine.sysname, "Linux");
  EXPECT_STREQ(mine.release, theirs.release);
  EXPECT_STREQ(mine.machine, theirs.machine);
  EXPECT_EQ(sys::getpid(), static_cast<long>(::getpid()));
}

TEST(RawSyscallTest, PtraceOfAProcessNotTracedFails) {
  // This process does not trace itself: the kernel refuses the request.
  errno = 0;
  EXPECT_EQ(sys::ptrace(PTRACE_CONT, sys::getpid(), nullptr, nullptr), -1);
  // Either refusal is accepted; what matters is that the failure arrives as -1 with errno set.
  EXPECT_TRUE(errno == ESRCH || errno == EPERM) << errno;
}

// A free, page-aligned range of length bytes at or above 0x80000000 (below
// the end of the i386 address space), or 0 when there is none (a sanitizer
// may have reserved the whole region).
uintptr_t freeHighRange(size_t length) {
  // The ranges are collected first and searched afterwards. They are kept in 64 bits, so candidate
  // + length cannot wrap on i386.
  std::vector<std::pair<uint64_t, uint64_t>> used;
  forEachMapsEntry("/proc/self/maps", [&](const MapsEntry& e) {
    used.emplace_back(e.start, e.end);
    return 1;
  });
  // Goes down from 0xE0000000 in steps of 16 MiB and takes the first candidate that overlaps
  // nothing.
  for (uint64_t candidate = 0xE0000000u; candidate >= 0x80000000u; candidate -= 0x01000000u) {
    bool clash = false;
    for (const auto& range : used) {
      // Overlap test for half-open ranges: with 0x4000 bytes at 0xE0000000, a mapping that starts
      // at 0xE0004000 does not clash.
      if (candidate < range.second && range.first < candidate + length) clash = true;
    }
    if (!clash) return static_cast<uintptr_t>(candidate);
  }
  return 0;
}

// Writes to the first and last byte to show that the whole length is mapped, then unmaps it, so
// the caller must not use the address again. Access is volatile so that the writes and the read
// really take place.
void expectUsableMapping(long result, size_t length) {
  volatile unsigned char* memory = reinterpret_cast<unsigned char*>(static_cast<uintptr_t>(result));
  memory[0] = 0x5a;
  memory[length - 1] = 0xa5;
  EXPECT_EQ(memory[0], 0x5a);
  EXPECT_EQ(sys::munmap(reinterpret_cast<void*>(static_cast<uintptr_t>(result)), length), 0);
}

TEST(RawSyscallTest, Mmap2AboveTwoGigabytesIsNotAnError) {
  const size_t length = 4 * 4096;
  // Where the kernel chooses (usually top-down below the stack, so above
  // 2 GiB; not with the legacy bottom-up layout).
  errno = 0;
  long anywhere =
      sys::mmap2(nullptr, length, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  // Compared with -1 and not tested for being negative: on i386 a good address above 2 GiB is a
  // negative long.
  ASSERT_NE(anywhere, -1) << "errno " << errno;
  EXPECT_EQ(errno, 0);
  expectUsableMapping(anywhere, length);

  // At a chosen free address above 2 GiB.
  uintptr_t address = freeHighRange(length);
  // The skip affects only the second half; the mapping placed by the kernel has been checked by
  // now.
  if (address == 0) GTEST_SKIP() << "no free address range above 2 GiB in this process";
  errno = 0;
  // MAP_FIXED_NOREPLACE asks for exactly this address but fails if something has been mapped there
  // since the search, where MAP_FIXED would replace it.
  long result = sys::mmap2(reinterpret_cast<void*>(address), length, PROT_READ | PROT_WRITE,
                           MAP_PRIVATE | MAP_ANONYMOUS | MAP_FIXED_NOREPLACE, -1, 0);
  ASSERT_NE(result, -1) << "errno " << errno;
  EXPECT_EQ(errno, 0);
  EXPECT_EQ(static_cast<uintptr_t>(result), address);
  expectUsableMapping(result, length);
}

TEST(RawSyscallTest, Mmap2OffsetCountsPages) {
  platform_test::TempDir dir;
  ASSERT_TRUE(dir.ok());
  std::string content(8192, 'a');
  // The marker starts the second page; the first holds only 'a', so an offset taken as bytes or
  // ignored cannot yield "PAGE".
  content.replace(4096, 4, "PAGE");
  std::string path = dir.write("pages.bin", content);
  long fd = sys::openat(AT_FDCWD, path.c_str(), O_RDONLY, 0);
  ASSERT_GE(fd, 0);
  // The last argument is 1 page, that is byte 4096 of the file.
  long result = sys::mmap2(nullptr, 4096, PROT_READ, MAP_PRIVATE, static_cast<int>(fd), 1);
  // The mapping keeps the file's content reachable by itself, so the descriptor can go before the
  // page is read.
  sys::close(static_cast<int>(fd));
  ASSERT_NE(result, -1) << "errno " << errno;
  const char* page = reinterpret_cast<const char*>(static_cast<uintptr_t>(result));
  EXPECT_EQ(std::string(page, 4), "PAGE");
  sys::munmap(reinterpret_cast<void*>(static_cast<uintptr_t>(result)), 4096);
}

// The permission word of the mapping holding `address`, from /proc/self/maps.
std::string permsAt(uintptr_t address) {
  // Stays empty when no mapping holds the address.
  std::string perms;
  forEachMapsEntry("/proc/self/maps", [&](const MapsEntry& e) {
    if (address < e.start || address >= e.end) return 1;
    perms = e.perms;
    return 0;
  });
  return perms;
}

TEST(RawSyscallTest, MprotectChangesTheMappingsPermissions) {
  long result =
      sys::mmap2(nullptr, 4096, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  ASSERT_NE(result, -1);
  void* page = reinterpret_cast<void*>(static_cast<uintptr_t>(result));
  // Read from the kernel's own list, so the check does not rest on the return value of the call
  // alone.
  EXPECT_EQ(permsAt(static_cast<uintptr_t>(result)), "rw-p");
  EXPECT_EQ(sys::mprotect(page, 4096, PROT_READ | PROT_EXEC), 0);
  EXPECT_EQ(permsAt(static_cast<uintptr_t>(result)), "r-xp");
  errno = 0;
  // One byte past the page start is not page-aligned, which the kernel refuses with EINVAL.
  EXPECT_EQ(sys::mprotect(static_cast<char*>(page) + 1, 4096, PROT_READ), -1);
  EXPECT_EQ(errno, EINVAL);
  sys::munmap(page, 4096);
}

TEST(RawSyscallTest, MembarrierQueryMatchesTheLibrarysAnswer) {
  errno = 0;
  // Command 0 is the query for supported commands. Its answer depends on the kernel and may be an
  // error, so the test asks for agreement with the library and not for a fixed value.
  long viaLibc = ::syscall(__NR_membarrier, 0, 0);
  int libcErrno = viaLibc == -1 ? errno : 0;
  errno = 0;
  long raw = sys::membarrier(0, 0);
  EXPECT_EQ(raw, viaLibc);
  // errno means something only after -1; on success both sides count as 0.
  EXPECT_EQ(raw == -1 ? errno : 0, libcErrno);
}

TEST(RawSyscallTest, NanosleepSleepsAndRefusesABadDuration) {
  EXPECT_EQ(sys::nanosleep(0, 1000), 0);
  errno = 0;
  EXPECT_EQ(sys::nanosleep(0, 1000000000L), -1);  // nanoseconds must be below one second
  EXPECT_EQ(errno, EINVAL);
}

// Offsets past 4 GiB reach the kernel whole (the i386 call splits them in
// two registers): a sparse file with a marker just beyond 4 GiB.
TEST(RawSyscallTest, Pread64ReadsAtLargeOffsetsWithoutMovingThePosition) {
  char path[] = "/tmp/risk_pread_XXXXXX";
  int fd = ::mkstemp64(path);  // with O_LARGEFILE, as the layer's own opens are
  ASSERT_GE(fd, 0);
  ::unlink(path);
  // 4294967296 + 12345 = 4294979641. If the upper half were lost, the read would land at 12345, in
  // the hole of the file, and return zeros in place of "far".
  const uint64_t far = (uint64_t{1} << 32) + 12345;
  ASSERT_EQ(::pwrite64(fd, "far", 3, static_cast<off64_t>(far)), 3);
  ASSERT_EQ(::pwrite64(fd, "near", 4, 100), 4);
  char buffer[8] = {};
  EXPECT_EQ(sys::pread64(fd, buffer, 3, far), 3);
  EXPECT_EQ(std::string(buffer, 3), "far");
  EXPECT_EQ(sys::pread64(fd, buffer, 4, 100), 4);
  EXPECT_EQ(std::string(buffer, 4), "near");
  EXPECT_EQ(::lseek64(fd, 0, SEEK_CUR), 0);                        // the position stayed
  // far + 3 is the size of the file, and a read at the end gives 0 bytes without an error.
  EXPECT_EQ(sys::pread64(fd, buffer, sizeof buffer, far + 3), 0);  // at the end
  errno = 0;
  EXPECT_EQ(sys::pread64(-1, buffer, 1, 0), -1);
  EXPECT_EQ(errno, EBADF);
  ::close(fd);
}

TEST(RawSyscallTest, ReadlinkatGivesTheTargetUnterminated) {
  char dir[] = "/tmp/risk_link_XXXXXX";
  ASSERT_NE(::mkdtemp(dir), nullptr);
  const std::string link = std::string(dir) + "/l";
  ASSERT_EQ(::symlink("/some/target/of/the/link", link.c_str()), 0);
  char buffer[64];
  // The filler makes it visible that nothing is written behind the target.
  std::memset(buffer, 'x', sizeof buffer);
  long n = sys::readlinkat(AT_FDCWD, link.c_str(), buffer, sizeof buffer);
  ASSERT_EQ(n, 24);
  EXPECT_EQ(std::string(buffer, 24), "/some/target/of/the/link");
  // The target takes bytes 0 to 23. The kernel adds no NUL, so a caller must use the returned
  // length or terminate the text itself.
  EXPECT_EQ(buffer[24], 'x');
  EXPECT_EQ(sys::readlinkat(AT_FDCWD, link.c_str(), buffer, 5), 5);  // cut to the room given
  errno = 0;
  EXPECT_EQ(sys::readlinkat(AT_FDCWD, dir, buffer, sizeof buffer), -1);  // not a link
  EXPECT_EQ(errno, EINVAL);
  ::unlink(link.c_str());
  ::rmdir(dir);
}

TEST(RawSyscallTest, WriteAndReadThroughAPipe) {
  int fds[2];
  ASSERT_EQ(::pipe(fds), 0);
  EXPECT_EQ(sys::write(fds[1], "ping", 4), 4);
  char buffer[8] = {};
  // Eight bytes are asked for and four are there: the read returns what the pipe holds and does
  // not wait for the rest.
  EXPECT_EQ(sys::read(fds[0], buffer, sizeof buffer), 4);
  EXPECT_STREQ(buffer, "ping");
  sys::close(fds[0]);
  sys::close(fds[1]);
}

}  // namespace
}  // namespace risk
