/*
 * Delivers bounded line pieces from a descriptor. readPiece drains the buffer between begin_ and
 * end_ and calls fill when the two meet; fill enforces the byte limit and the deadline, waits if
 * needed and stores the result of one successful read. Once atEnd_ is set it stays set, so later
 * calls return 0 without touching the descriptor.
 */
#include "platform/text_stream.h"

#include <fcntl.h>
#include <poll.h>
#include <time.h>

#include <cerrno>
#include <cstring>

#include "platform/file_io.h"
#include "platform/raw_syscall.h"

namespace risk {

int64_t monotonicMillis() {
  struct timespec now;
  clock_gettime(CLOCK_MONOTONIC, &now);
  // Widened before the multiplication, so a 32-bit tv_sec cannot overflow.
  return static_cast<int64_t>(now.tv_sec) * 1000 + now.tv_nsec / 1000000;
}

int openForReading(const char* path) {
  if (path == nullptr) return -1;
  return openFile(path, O_RDONLY | O_CLOEXEC);
}

TextStream::TextStream(int fd, size_t limit, int64_t deadlineMs)
    : fd_(fd), remaining_(limit), deadlineMs_(deadlineMs) {
  if (fd_ < 0) atEnd_ = true;
}

bool TextStream::fill() {
  if (atEnd_) return false;
  if (remaining_ == 0) {
    atEnd_ = true;
    cutShort_ = true;
    return false;
  }
  size_t want = sizeof buffer_;
  if (want > remaining_) want = remaining_;
  while (true) {
    if (deadlineMs_ >= 0) {
      int64_t left = deadlineMs_ - monotonicMillis();
      if (left <= 0) {
        atEnd_ = true;
        cutShort_ = true;
        return false;
      }
      struct pollfd waitFor = {fd_, POLLIN, 0};
      // poll takes an int, so long waits are split into turns of at most a minute.
      int ready = poll(&waitFor, 1, left > 60000 ? 60000 : static_cast<int>(left));
      if (ready < 0 && errno != EINTR) {
        atEnd_ = true;
        return false;
      }
      if (ready <= 0) continue;  // interrupted or timed out: check the deadline again
    }
    long got = sys::read(fd_, buffer_, want);
    if (got < 0 && errno == EINTR) continue;
    // With a deadline, a descriptor that has nothing after all is polled again; without one,
    // EAGAIN ends the input.
    if (got < 0 && errno == EAGAIN && deadlineMs_ >= 0) continue;
    if (got <= 0) {
      atEnd_ = true;
      return false;
    }
    begin_ = 0;
    end_ = static_cast<size_t>(got);
    remaining_ -= end_;
    return true;
  }
}

size_t TextStream::readPiece(char* out, size_t size) {
  if (out == nullptr || size < 2) return 0;
  size_t stored = 0;
  // With size 4, "abcdef\n" comes out as "abc", "def" and "\n".
  while (stored < size - 1) {
    if (begin_ == end_ && !fill()) break;
    size_t take = end_ - begin_;
    if (take > size - 1 - stored) take = size - 1 - stored;
    const char* start = buffer_ + begin_;
    const void* newline = std::memchr(start, '\n', take);
    if (newline != nullptr)
      take = static_cast<size_t>(static_cast<const char*>(newline) - start) + 1;
    std::memcpy(out + stored, start, take);
    stored += take;
    begin_ += take;
    if (newline != nullptr) break;
  }
  out[stored] = 0;
  return stored;
}

}  // namespace risk
