// ByteBuffer: one heap block (malloc) holding the read position, the fill
// level, the capacity and then the data bytes. The line reader keeps its input
// and its current line in two of them. Not synchronised: one owner at a time.
#ifndef RISK_PLATFORM_BYTE_BUFFER_H_
#define RISK_PLATFORM_BYTE_BUFFER_H_

#include <cstdint>

namespace risk {

struct ByteBuffer {
  uint32_t position;  // next unread byte
  int32_t fill;       // bytes held
  uint32_t capacity;  // data bytes that follow this header
  // The data bytes follow the header in the same block.
  unsigned char* data() { return reinterpret_cast<unsigned char*>(this + 1); }
  const unsigned char* data() const { return reinterpret_cast<const unsigned char*>(this + 1); }
  uint32_t unread() const { return static_cast<uint32_t>(fill) - position; }
  bool full() const { return static_cast<uint32_t>(fill) >= capacity; }
};

// Null when the block cannot be allocated or capacity exceeds 16 MiB.
ByteBuffer* byteBufferCreate(uint32_t capacity);
void byteBufferDestroy(ByteBuffer* buffer);
// Moves the unread bytes [position, fill) to the front; position becomes 0.
void byteBufferCompact(ByteBuffer* buffer);
// One read from fd into the free tail; adds what was read to the fill level.
// The read's result: bytes read, 0 at end of input, -1 on error.
int byteBufferFill(ByteBuffer* buffer, int fd);

}  // namespace risk

#endif  // RISK_PLATFORM_BYTE_BUFFER_H_
