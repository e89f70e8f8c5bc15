/*
 * Exercises the file wrappers against real files, a pipe and symbolic links, checking return
 * values and, for several failures, errno. The fixture gives each test its own temporary
 * directory, so names such as "new" or "missing" cannot clash between tests. Descriptors are
 * opened and closed within the test that uses them.
 */
#include "platform/file_io.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string>

#include <gtest/gtest.h>

#include "test_files.h"

namespace risk {
namespace {

class FileIoTest : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_TRUE(dir_.ok()); }
  platform_test::TempDir dir_;
};

TEST_F(FileIoTest, OpenFilePassesTheModeOnlyWhenCreating) {
  // A mask of 022 clears only group and other write, which 0604 lacks, so the file keeps exactly
  // 0604. The old mask is restored before the first assertion, which could leave the test early.
  mode_t oldMask = umask(022);
  int fd = openFile(dir_.path("new").c_str(), O_WRONLY | O_CREAT | O_EXCL, 0604);
  umask(oldMask);
  ASSERT_GE(fd, 0);
  EXPECT_EQ(closeFile(fd), 0);
  struct stat st;
  ASSERT_EQ(stat(dir_.path("new").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0604u);
  // The files are opened for large sizes (the kernel's O_LARGEFILE bit on
  // x86, also where the system library defines the flag as 0).
  fd = openFile(dir_.path("new").c_str(), O_RDONLY, 0777);
  ASSERT_GE(fd, 0);
  EXPECT_NE(fcntl(fd, F_GETFL) & 0100000, 0);
  closeFile(fd);
  errno = 0;
  EXPECT_EQ(openFile(dir_.path("missing").c_str(), O_RDONLY), -1);
  EXPECT_EQ(errno, ENOENT);
}

TEST_F(FileIoTest, CloseFileOfAClosedDescriptorFails) {
  int fd = openFile("/dev/null", O_RDONLY);
  ASSERT_GE(fd, 0);
  EXPECT_EQ(closeFile(fd), 0);
  // Nothing may open a file between the two closes, or the freed number could be reused and this
  // call would succeed.
  EXPECT_EQ(closeFile(fd), -1);
  EXPECT_EQ(errno, EBADF);
}

TEST_F(FileIoTest, ReadFileOnce) {
  std::string path = dir_.write("once.txt", "0123456789");
  char buffer[32] = {};
  EXPECT_EQ(readFileOnce(path.c_str(), buffer, 4), 4);
  EXPECT_EQ(std::string(buffer, 4), "0123");
  // Gives all 10 bytes, not the remaining 6: each call starts at the beginning of the file.
  EXPECT_EQ(readFileOnce(path.c_str(), buffer, sizeof buffer), 10);
  // A failed open reports 0, unlike the failed read below, which reports -1.
  EXPECT_EQ(readFileOnce(dir_.path("missing").c_str(), buffer, sizeof buffer), 0);
  // A directory opens but does not read.
  EXPECT_EQ(readFileOnce(dir_.root().c_str(), buffer, sizeof buffer), -1);
  EXPECT_EQ(errno, EISDIR);
}

TEST_F(FileIoTest, ReadFullGathersShortReads) {
  int fds[2];
  ASSERT_EQ(pipe(fds), 0);
  ASSERT_EQ(write(fds[1], "abc", 3), 3);
  ASSERT_EQ(write(fds[1], "defg", 4), 4);
  // With the write end closed, the 16-byte read below meets end of input after "fg" instead of
  // blocking.
  close(fds[1]);
  char buffer[16] = {};
  EXPECT_EQ(readFull(fds[0], buffer, 5), 5);
  EXPECT_EQ(std::string(buffer, 5), "abcde");
  // The input ends before the length is in: what was read.
  EXPECT_EQ(readFull(fds[0], buffer, sizeof buffer), 2);
  EXPECT_EQ(std::string(buffer, 2), "fg");
  close(fds[0]);
  EXPECT_EQ(readFull(fds[0], buffer, sizeof buffer), 0);  // error before any byte: -0
  EXPECT_EQ(readFull(fds[0], nullptr, 4), 0);
  EXPECT_EQ(readFull(fds[0], buffer, 0), 0);
}

TEST_F(FileIoTest, FileExistsFollowsLinks) {
  std::string target = dir_.write("target", "x");
  ASSERT_EQ(symlink(target.c_str(), dir_.path("good-link").c_str()), 0);
  ASSERT_EQ(symlink(dir_.path("nothing").c_str(), dir_.path("dangling").c_str()), 0);
  EXPECT_TRUE(fileExists(target.c_str()));
  EXPECT_TRUE(fileExists(dir_.root().c_str()));
  EXPECT_TRUE(fileExists(dir_.path("good-link").c_str()));
  // The link itself exists, so a check that did not follow it would return true here.
  EXPECT_FALSE(fileExists(dir_.path("dangling").c_str()));
  EXPECT_FALSE(fileExists(dir_.path("nothing").c_str()));
  EXPECT_FALSE(fileExists(nullptr));
}

}  // namespace
}  // namespace risk
