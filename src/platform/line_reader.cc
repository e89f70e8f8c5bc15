/*
 * Splits the bytes of a descriptor into lines held in one reusable buffer, and builds whole-file
 * walks on top. Bytes pass through refill into the input buffer, and readLine copies them one at a
 * time into the line buffer until a terminator, a full buffer or the end of input. The flags atEnd
 * and pendingCR carry state from one readLine call to the next. Each walk opens its own reader,
 * loops on readLine and destroys the reader before it returns.
 */
#include "platform/line_reader.h"

#include <fcntl.h>

#include <cstdlib>
#include <cstring>

#include "platform/file_io.h"
#include "platform/string_util.h"

namespace risk {

namespace {

// Compacts the input and reads more; a read that brings nothing is tried
// once more before the input counts as exhausted.
void refill(LineReader* reader) {
  byteBufferCompact(reader->input);
  if (byteBufferFill(reader->input, reader->fd) > 0) return;
  if (byteBufferFill(reader->input, reader->fd) > 0) return;
  reader->atEnd = true;
}

// Needs a free byte at index fill; readLine provides it by stopping at capacity - 1 characters.
char* finishLine(ByteBuffer* line) {
  line->data()[line->fill] = 0;
  return reinterpret_cast<char*>(line->data());
}

}  // namespace

LineReader* lineReaderOpen(const char* path) {
  if (path == nullptr) return nullptr;
  int fd = openFile(path, O_RDONLY);
  if (fd < 0) return nullptr;
  LineReader* reader = lineReaderCreate(fd, true);
  // lineReaderCreate refuses descriptor 0 before it takes ownership, so it is closed here. A
  // positive descriptor has already been closed there, and a second close could hit a descriptor
  // reused elsewhere.
  if (reader == nullptr && fd == 0) closeFile(fd);
  return reader;
}

LineReader* lineReaderCreate(int fd, bool ownsFd) {
  if (fd <= 0) return nullptr;
  LineReader* reader = static_cast<LineReader*>(std::malloc(sizeof(LineReader)));
  ByteBuffer* input = byteBufferCreate(kLineBufferSize);
  ByteBuffer* line = byteBufferCreate(kLineBufferSize);
  if (reader == nullptr || input == nullptr || line == nullptr) {
    std::free(reader);
    byteBufferDestroy(input);
    byteBufferDestroy(line);
    if (ownsFd) closeFile(fd);
    return nullptr;
  }
  reader->input = input;
  reader->line = line;
  reader->fd = fd;
  reader->atEnd = false;
  reader->pendingCR = false;
  reader->ownsFd = ownsFd;
  return reader;
}

void lineReaderDestroy(LineReader* reader) {
  if (reader == nullptr) return;
  if (reader->ownsFd) closeFile(reader->fd);
  byteBufferDestroy(reader->input);
  byteBufferDestroy(reader->line);
  std::free(reader);
}

char* readLine(LineReader* reader) {
  if (reader == nullptr || reader->atEnd) return nullptr;
  ByteBuffer* input = reader->input;
  ByteBuffer* line = reader->line;
  line->position = 0;
  line->fill = 0;
  unsigned char* out = line->data();
  const int32_t maxChars = static_cast<int32_t>(line->capacity) - 1;
  for (;;) {
    if (input->unread() == 0) {
      if (reader->atEnd) break;
      refill(reader);
      continue;
    }
    // Tested only once a byte is available, so a pair split across two reads still counts as one
    // ending: "a\r\nb" gives "a", then "b".
    if (reader->pendingCR) {
      if (input->data()[input->position] == '\n') input->position++;
      reader->pendingCR = false;
      continue;
    }
    while (input->unread() > 0) {
      unsigned char c = input->data()[input->position];
      // The terminator is looked at before the room: a line of exactly 1023
      // characters comes back whole, not followed by an empty piece.
      if (c == '\n' || c == '\r') {
        input->position++;
        reader->pendingCR = c == '\r';
        return finishLine(line);
      }
      // The byte c stays unread, so it opens the next piece.
      if (line->fill >= maxChars) return finishLine(line);
      out[line->fill++] = c;
      input->position++;
    }
  }
  // A last line without a terminator is still returned; the next call sees atEnd and gives null.
  if (line->fill > 0) return finishLine(line);
  return nullptr;
}

int forEachLine(const char* path, void* context, LineCallback callback) {
  LineReader* reader = lineReaderOpen(path);
  if (reader == nullptr) return 0;
  while (const char* line = readLine(reader)) {
    if (callback(context, line) != 1) break;
  }
  lineReaderDestroy(reader);
  return 0;
}

char* readFirstLine(const char* path) {
  LineReader* reader = lineReaderOpen(path);
  if (reader == nullptr) return nullptr;
  const char* line = readLine(reader);
  // Copied before the reader is destroyed, because line points into the reader.
  char* copy = line != nullptr ? copyString(line) : nullptr;
  lineReaderDestroy(reader);
  return copy;
}

void forEachKeyValue(const char* path, void* context, KeyValueCallback callback) {
  LineReader* reader = lineReaderOpen(path);
  if (reader == nullptr) return;
  while (char* line = readLine(reader)) {
    char* colon = std::strchr(line, ':');
    if (colon == nullptr) continue;
    *colon = 0;
    callback(context, trimInPlace(line), trimInPlace(colon + 1));
  }
  lineReaderDestroy(reader);
}

}  // namespace risk
