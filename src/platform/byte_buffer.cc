/*
 * Manages a header and its data bytes as one malloc block. byteBufferFill appends at the fill
 * level, the owner consumes by advancing position, and byteBufferCompact regains the consumed
 * space.
 */
#include "platform/byte_buffer.h"

#include <cstdlib>
#include <cstring>

#include "platform/raw_syscall.h"

namespace risk {

namespace {
constexpr uint32_t kMaxCapacity = 16u << 20;
}

ByteBuffer* byteBufferCreate(uint32_t capacity) {
  if (capacity > kMaxCapacity) return nullptr;
  void* block = std::malloc(sizeof(ByteBuffer) + capacity);
  if (block == nullptr) return nullptr;
  ByteBuffer* buffer = static_cast<ByteBuffer*>(block);
  buffer->position = 0;
  buffer->fill = 0;
  buffer->capacity = capacity;
  return buffer;
}

void byteBufferDestroy(ByteBuffer* buffer) { std::free(buffer); }

void byteBufferCompact(ByteBuffer* buffer) {
  // position must not exceed fill, or this unsigned difference wraps.
  uint32_t unread = buffer->unread();
  if (unread != 0 && buffer->position != 0) {
    std::memmove(buffer->data(), buffer->data() + buffer->position, unread);
  }
  buffer->position = 0;
  buffer->fill = static_cast<int32_t>(unread);
}

int byteBufferFill(ByteBuffer* buffer, int fd) {
  uint32_t used = static_cast<uint32_t>(buffer->fill);
  // A full buffer gives 0 without reading, just like end of input, so check full() first.
  if (used >= buffer->capacity) return 0;
  long got = sys::read(fd, buffer->data() + used, buffer->capacity - used);
  if (got > 0) buffer->fill += static_cast<int32_t>(got);
  return got < 0 ? -1 : static_cast<int>(got);
}

}  // namespace risk
