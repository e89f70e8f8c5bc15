/*
 * Checks that input read through a descriptor splits into the same lines whatever ends them and
 * wherever a read or the line buffer divides them. The low-level tests follow a reader's life:
 * create or open it, call readLine until it returns null, then destroy it, which closes the
 * descriptor only if the reader owns it. The later tests run the helpers that take a path and pass
 * lines or key and value pairs to a callback, on temporary files and on one /proc file.
 */
#include "platform/line_reader.h"

#include <fcntl.h>
#include <unistd.h>

#include <cstdlib>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "test_files.h"

namespace risk {
namespace {

using Lines = std::vector<std::string>;

// Each line is copied at once, so the result does not depend on how long the returned pointer
// stays valid. An empty line is a non-null empty string and does not end the loop.
Lines readAll(LineReader* reader) {
  Lines lines;
  while (const char* line = readLine(reader)) lines.emplace_back(line);
  return lines;
}

// A failed open gives a marker line instead of an empty list, which would look the same as a
// correctly read empty file.
Lines readFileLines(const std::string& path) {
  LineReader* reader = lineReaderOpen(path.c_str());
  if (reader == nullptr) return {"<no reader>"};
  Lines lines = readAll(reader);
  EXPECT_EQ(readLine(reader), nullptr) << "end of input stays the end";
  lineReaderDestroy(reader);
  return lines;
}

struct LineCase {
  const char* name;
  std::string content;
  Lines expected;
};

std::vector<LineCase> lineCases() {
  const std::string x1023(1023, 'x');
  // 400 empty lines, then 623 characters: the CR is byte 1024 again.
  Lines afterOthers(400, "");
  afterOthers.push_back(std::string(623, 'y'));
  afterOthers.push_back("next");
  // In the row of empty lines, "\n", "\r\n", "\r" and "\r" follow the line a and give four empty
  // lines before b. An overlong line is delivered in pieces: 3000 = 1023 + 1023 + 954. A line of
  // exactly 1023 characters must not leave an empty piece behind when its terminator follows.
  std::vector<LineCase> cases = {
      {"lf", "one\ntwo\n", {"one", "two"}},
      {"crlf", "one\r\ntwo\r\n", {"one", "two"}},
      {"lone cr", "one\rtwo\r", {"one", "two"}},
      {"mixed", "a\r\nb\nc\rd", {"a", "b", "c", "d"}},
      {"empty lines", "a\n\n\r\n\r\rb\n", {"a", "", "", "", "", "b"}},
      {"last line without terminator", "first\nlast", {"first", "last"}},
      {"empty file", "", {}},
      {"only lf", "\n", {""}},
      {"only cr", "\r", {""}},
      {"only crlf", "\r\n", {""}},
      // CR is byte 1024 (the last of the first fill), LF byte 1025.
      {"crlf split across fills", x1023 + "\r\nnext\n", {x1023, "next"}},
      {"crlf split after other lines", std::string(400, '\n') + std::string(623, 'y') + "\r\nnext",
       afterOthers},
      // A line of exactly 1023 characters fits the line buffer whole.
      {"1023 characters", x1023 + "\nz", {x1023, "z"}},
      {"1024 characters", x1023 + "y\n", {x1023, "y"}},
      {"3000 characters",
       std::string(3000, 'l') + "\ntail",
       {std::string(1023, 'l'), std::string(1023, 'l'), std::string(954, 'l'), "tail"}},
      {"3000 characters at the end",
       std::string(3000, 'e'),
       {std::string(1023, 'e'), std::string(1023, 'e'), std::string(954, 'e')}},
  };
  return cases;
}

TEST(LineReaderTest, SplitsLinesAsTheTableSays) {
  platform_test::TempDir dir;
  ASSERT_TRUE(dir.ok());
  for (const LineCase& c : lineCases()) {
    // Every case reuses one file name, so write has to replace the previous content. The reader of
    // the case before is already destroyed.
    std::string path = dir.write("case.txt", c.content);
    EXPECT_EQ(readFileLines(path), c.expected) << c.name;
  }
}

// The reader sees "\r" in one read and "\n" in the next: still one line.
TEST(LineReaderTest, CrAndLfInSeparateReadsOfAPipe) {
  int fds[2];
  ASSERT_EQ(pipe(fds), 0);
  // Passing true hands the read end to the reader, so the test itself closes just the write end.
  LineReader* reader = lineReaderCreate(fds[0], true);
  ASSERT_NE(reader, nullptr);
  ASSERT_EQ(write(fds[1], "abc\r", 4), 4);
  // The pipe is empty after the CR and still open for writing. A reader that waited to see whether
  // an LF follows would block here forever.
  ASSERT_STREQ(readLine(reader), "abc");
  // The leading LF completes the earlier CR and must be dropped, or an empty line would come
  // before "def".
  ASSERT_EQ(write(fds[1], "\ndef\n", 5), 5);
  // Without this close the pipe never reports end of input, and readAll would hang.
  close(fds[1]);
  EXPECT_EQ(readAll(reader), Lines({"def"}));
  lineReaderDestroy(reader);
}

// Zero is refused although it is a valid descriptor number, normally standard input.
TEST(LineReaderTest, CreateRefusesDescriptorsThatAreNotPositive) {
  EXPECT_EQ(lineReaderCreate(-1, false), nullptr);
  EXPECT_EQ(lineReaderCreate(0, false), nullptr);
  EXPECT_EQ(lineReaderOpen(nullptr), nullptr);
  EXPECT_EQ(lineReaderOpen("/nonexistent/risk/file"), nullptr);
}

TEST(LineReaderTest, DestroyClosesOnlyAnOwnedDescriptor) {
  int borrowed = open("/dev/null", O_RDONLY);
  // Descriptor 0 would be refused by lineReaderCreate, and the checks below would then prove
  // nothing.
  ASSERT_GT(borrowed, 0);
  lineReaderDestroy(lineReaderCreate(borrowed, false));
  // F_GETFD fails with -1 on a closed descriptor, so it tells whether the descriptor is open
  // without reading from it.
  EXPECT_NE(fcntl(borrowed, F_GETFD), -1);
  lineReaderDestroy(lineReaderCreate(borrowed, true));
  EXPECT_EQ(fcntl(borrowed, F_GETFD), -1);
}

class LineWalkTest : public ::testing::Test {
 protected:
  // A fatal failure in SetUp makes the test framework skip the test body, so no test runs without
  // its directory.
  void SetUp() override { ASSERT_TRUE(dir_.ok()); }
  platform_test::TempDir dir_;
};

TEST_F(LineWalkTest, ForEachLineStopsOnAnyValueButOne) {
  std::string path = dir_.write("walk.txt", "a\nb\nc\nd\n");
  // The values 2 and -1 show that the callback's result is compared with 1 and not just tested for
  // nonzero.
  for (int stopValue : {0, 2, -1}) {
    Lines seen;
    EXPECT_EQ(forEachLine(path.c_str(),
                          [&](const char* line) {
                            seen.emplace_back(line);
                            // The second line returns the stop value, so c and d are never
                            // delivered. The walk still returns 0 after such an early stop.
                            return seen.size() == 2 ? stopValue : 1;
                          }),
              0);
    EXPECT_EQ(seen, Lines({"a", "b"})) << stopValue;
  }
  Lines all;
  forEachLine(path.c_str(), [&](const char* line) {
    all.emplace_back(line);
    return 1;
  });
  EXPECT_EQ(all, Lines({"a", "b", "c", "d"}));
  int calls = 0;
  forEachLine(dir_.path("missing").c_str(), [&](const char*) { return ++calls; });
  EXPECT_EQ(calls, 0);
}

TEST_F(LineWalkTest, ReadFirstLine) {
  // Only the line terminator is removed and the spaces stay. The caller owns the returned string
  // and releases it with free.
  char* first = readFirstLine(dir_.write("first.txt", "  head  \r\nbody\n").c_str());
  ASSERT_NE(first, nullptr);
  EXPECT_STREQ(first, "  head  ");
  std::free(first);
  EXPECT_EQ(readFirstLine(dir_.write("empty.txt", "").c_str()), nullptr);
  EXPECT_EQ(readFirstLine(dir_.path("missing").c_str()), nullptr);
}

TEST_F(LineWalkTest, ForEachKeyValueTrimsAndSkipsLinesWithoutColon) {
  // The split is at the first colon, so "a:b c" keeps its own. Blanks around key and value go, as
  // does the CR. An empty key or value is still reported, while a line without a colon, including
  // the empty one, is skipped.
  std::string path = dir_.write("status.txt",
                                "Name:\tcat\n"
                                "no colon here\n"
                                "  spaced key  :  a:b c  \r\n"
                                ":empty key\n"
                                "empty value:\n"
                                "\n"
                                "VmRSS:\t  1234 kB\n");
  std::vector<std::pair<std::string, std::string>> pairs;
  forEachKeyValue(path.c_str(),
                  [&](const char* key, const char* value) { pairs.emplace_back(key, value); });
  std::vector<std::pair<std::string, std::string>> expected = {{"Name", "cat"},
                                                               {"spaced key", "a:b c"},
                                                               {"", "empty key"},
                                                               {"empty value", ""},
                                                               {"VmRSS", "1234 kB"}};
  EXPECT_EQ(pairs, expected);
}

TEST(LineWalkProcTest, ReadsAProcFile) {
  // /proc files report size 0; the reader must not rely on it.
  bool sawPid = false;
  std::string wanted = std::to_string(getpid());
  forEachKeyValue("/proc/self/status", [&](const char* key, const char* value) {
    // The key is compared whole because the file also has keys that end in the same letters, such
    // as PPid.
    if (std::string(key) == "Pid") sawPid = wanted == value;
  });
  EXPECT_TRUE(sawPid);
}

}  // namespace
}  // namespace risk
