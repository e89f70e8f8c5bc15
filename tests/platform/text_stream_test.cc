// TextStream: line pieces as a C text stream's fgets gives them, the input
// limit and the deadline.
#include "platform/text_stream.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "platform/file_io.h"
#include "test_files.h"

namespace risk {
namespace {

// Reads content back through a TextStream and returns its pieces. As with fgets, size includes the
// terminator, so size 4 cuts "abcdefgh\n" into "abc", "def" and "gh\n".
std::vector<std::string> pieces(const std::string& content, size_t size,
                                size_t limit = TextStream::kNoLimit) {
  platform_test::TempDir dir;
  const std::string path = dir.write("f", content);
  int fd = openForReading(path.c_str());
  EXPECT_GE(fd, 0);
  TextStream stream(fd, limit);
  std::vector<std::string> out;
  // Filled with 'Z' so that the terminator check below cannot pass on a byte that was zero from
  // the start.
  std::vector<char> buffer(size + 1, 'Z');
  size_t got;
  // Pieces are rebuilt from the returned length, since content such as "a\0b\n" holds a zero byte
  // of its own.
  while ((got = stream.readPiece(buffer.data(), size)) != 0) {
    EXPECT_EQ(buffer[got], 0);
    out.emplace_back(buffer.data(), got);
  }
  closeFile(fd);
  return out;
}

TEST(TextStream, PiecesLikeFgets) {
  struct Case {
    std::string content;
    size_t size;
    std::vector<std::string> expected;
  } cases[] = {
      {"", 16, {}},
      {"a\nb\n", 16, {"a\n", "b\n"}},
      {"a\nlast", 16, {"a\n", "last"}},
      {"\n\n", 16, {"\n", "\n"}},
      {"abcdefgh\n", 4, {"abc", "def", "gh\n"}},
      {"abc\n", 4, {"abc", "\n"}},
      {"x\r\ny\r", 16, {"x\r\n", "y\r"}},
      {std::string("a\0b\n", 4), 16, {std::string("a\0b\n", 4)}},
      {std::string(3000, 'q') + "\n",
       1024,
       {std::string(1023, 'q'), std::string(1023, 'q'), std::string(954, 'q') + "\n"}},
  };
  for (const Case& c : cases)
    EXPECT_EQ(pieces(c.content, c.size), c.expected) << c.content.substr(0, 20);
}

TEST(TextStream, LimitEndsTheInput) {
  // "line one\n" uses 9 of the 12 bytes, which leaves 3 for "lin".
  EXPECT_EQ(pieces("line one\nline two\n", 64, 12),
            (std::vector<std::string>{"line one\n", "lin"}));
  EXPECT_EQ(pieces("abc", 64, 0), (std::vector<std::string>{}));
}

TEST(TextStream, TinyBuffersAndBadArguments) {
  TextStream stream(-1);
  char buffer[4];
  EXPECT_EQ(stream.readPiece(buffer, sizeof buffer), 0u);
  EXPECT_EQ(stream.readPiece(nullptr, 4), 0u);
  // One byte has room for the terminator alone, so no progress is possible and the result is 0.
  EXPECT_EQ(stream.readPiece(buffer, 1), 0u);
}

TEST(TextStream, DeadlineEndsASilentPipe) {
  int fds[2];
  ASSERT_EQ(pipe(fds), 0);
  ASSERT_EQ(write(fds[1], "ready\npartial", 13), 13);
  // The 13 bytes are a full line of 6 and an open one of 7. With the write end still open, the
  // pipe reports no end of file.
  TextStream stream(fds[0], TextStream::kNoLimit, monotonicMillis() + 100);
  char buffer[64];
  EXPECT_EQ(stream.readPiece(buffer, sizeof buffer), 6u);
  EXPECT_STREQ(buffer, "ready\n");
  // The writer never ends the line and never closes: the deadline does.
  EXPECT_EQ(stream.readPiece(buffer, sizeof buffer), 7u);
  EXPECT_STREQ(buffer, "partial");
  EXPECT_EQ(stream.readPiece(buffer, sizeof buffer), 0u);
  // Tells an end forced by the deadline from a real end of input.
  EXPECT_TRUE(stream.cutShort());
  close(fds[0]);
  close(fds[1]);
}

}  // namespace
}  // namespace risk
