// TextStream: reads a descriptor in the manner of a C text stream's line
// read (fgets): each piece is a line up to and including its "\n", or as much
// of a longer line as fits the caller's buffer, or the last bytes before the
// end of input. Pieces are NUL-terminated and may hold NUL bytes of the input
// (callers that treat them as C strings see them cut there).
//
// Bounded: the stream stops (behaves as at end of input) after `limit` bytes
// of input, and, when a deadline is given, once the monotonic clock passes
// it (the descriptor is then waited on with poll, so a silent writer cannot
// hold the reader). Reads use one fixed 1024-byte buffer; nothing grows.
//
// A stream belongs to one thread. It never logs; read errors end the input.
#ifndef RISK_PLATFORM_TEXT_STREAM_H_
#define RISK_PLATFORM_TEXT_STREAM_H_

#include <cstddef>
#include <cstdint>

namespace risk {

class TextStream {
 public:
  static constexpr size_t kNoLimit = ~size_t{0};

  // Reads fd (not owned) for at most limit input bytes; deadlineMs, when not
  // negative, is a time of monotonicMillis() after which input ends.
  TextStream(int fd, size_t limit = kNoLimit, int64_t deadlineMs = -1);
  TextStream(const TextStream&) = delete;
  TextStream& operator=(const TextStream&) = delete;

  // fgets: at most size - 1 bytes, stopping after a "\n"; NUL-terminated.
  // Returns the number of bytes stored; 0 (false) at the end of input, when
  // size < 2 or buffer is null.
  size_t readPiece(char* buffer, size_t size);

  // True once the limit or the deadline ended the input early.
  bool cutShort() const { return cutShort_; }

 private:
  // Refills the buffer; false at the end of input.
  bool fill();

  int fd_;
  size_t remaining_;  // input bytes the limit still allows
  int64_t deadlineMs_;
  bool atEnd_ = false;
  bool cutShort_ = false;
  size_t begin_ = 0;
  size_t end_ = 0;
  char buffer_[1024];
};

// Milliseconds of the monotonic clock (for TextStream deadlines).
int64_t monotonicMillis();

// Opens path read-only and close-on-exec through the system-call layer; -1
// when it cannot be opened.
int openForReading(const char* path);

}  // namespace risk

#endif  // RISK_PLATFORM_TEXT_STREAM_H_
