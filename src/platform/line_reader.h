// LineReader: reads a descriptor line by line through fixed 1024-byte
// buffers, without per-line allocation. Lines end at "\n", "\r" or "\r\n"
// (also when the pair is split across two reads); a line longer than 1023
// characters comes back in pieces of at most 1023 characters. A reader
// belongs to one thread at a time; the text readLine returns lives in the
// reader and is overwritten by the next call.
//
// The walks below open the file themselves; a file that cannot be opened
// behaves as an empty file and a read error ends the walk as if the file had
// ended. Nothing here logs.
#ifndef RISK_PLATFORM_LINE_READER_H_
#define RISK_PLATFORM_LINE_READER_H_

#include <memory>
#include <type_traits>

#include "platform/byte_buffer.h"

namespace risk {

struct LineReader {
  ByteBuffer* input;  // owned; bytes read from fd, 1024 bytes
  ByteBuffer* line;   // owned; the line being returned, 1024 bytes
  int fd;
  bool atEnd;      // the input is exhausted
  bool pendingCR;  // the last line ended in "\r": skip a following "\n"
  bool ownsFd;     // destroying the reader closes fd
};

constexpr unsigned kLineBufferSize = 1024;

// Opens path read-only; the reader owns the descriptor. Null for a null path
// or when opening or allocating fails.
LineReader* lineReaderOpen(const char* path);
// Null when fd is not positive or allocation fails (an owned fd is then
// closed).
LineReader* lineReaderCreate(int fd, bool ownsFd);
// Frees the reader and closes fd when it owns it. Accepts null.
void lineReaderDestroy(LineReader* reader);
// The next line without its terminator, NUL-terminated, valid until the next
// call; null at the end of the input.
char* readLine(LineReader* reader);

// Return 1 to go on; any other value stops the walk.
using LineCallback = int (*)(void* context, const char* line);
// Calls callback(context, line) for each line of path. Returns 0.
int forEachLine(const char* path, void* context, LineCallback callback);
// Heap copy (malloc) of the first line of path, or null.
char* readFirstLine(const char* path);

using KeyValueCallback = void (*)(void* context, const char* key, const char* value);
// For each line holding ":", callback(context, key, value) with the text
// before the first ":" and after it, both trimmed of white space. Lines
// without ":" are skipped; the walk always reads to the end.
void forEachKeyValue(const char* path, void* context, KeyValueCallback callback);

// Callable forms: visit(line) -> int/bool and visit(key, value).
template <typename F>
int forEachLine(const char* path, F&& visit) {
  using Fn = std::remove_reference_t<F>;
  return forEachLine(path, const_cast<void*>(static_cast<const void*>(std::addressof(visit))),
                     [](void* c, const char* line) -> int {
                       return static_cast<int>((*static_cast<Fn*>(c))(line));
                     });
}

template <typename F>
void forEachKeyValue(const char* path, F&& visit) {
  using Fn = std::remove_reference_t<F>;
  forEachKeyValue(
      path, const_cast<void*>(static_cast<const void*>(std::addressof(visit))),
      [](void* c, const char* key, const char* value) { (*static_cast<Fn*>(c))(key, value); });
}

}  // namespace risk

#endif  // RISK_PLATFORM_LINE_READER_H_
