#include "wire/memory_zip_io.h"

#include <cstring>
#include <limits>

namespace risk {
namespace {

// Resolves a minizip seek request against the current position and the end;
// false when the target is negative or not representable.
bool seekTarget(size_t pos, size_t end, uLong offset, int origin, size_t* target) {
  size_t base;
  switch (origin) {
    case ZLIB_FILEFUNC_SEEK_SET:
      base = 0;
      break;
    case ZLIB_FILEFUNC_SEEK_CUR:
      base = pos;
      break;
    case ZLIB_FILEFUNC_SEEK_END:
      base = end;
      break;
    default:
      return false;
  }
  // Comparing against the room left above base avoids a wrapping addition. With base 10, an offset
  // of -4 converted to a 64-bit unsigned value exceeds that room and is refused.
  if (offset > std::numeric_limits<size_t>::max() - base) return false;
  *target = base + offset;
  return true;
}

// tell reports a long, which cannot hold every size_t; larger positions are reported as -1.
constexpr size_t kMaxTell = static_cast<size_t>(std::numeric_limits<long>::max());

}  // namespace

// ---- writer ---------------------------------------------------------------

MemoryZipWriter::MemoryZipWriter(size_t expected, size_t limit) : limit_(limit) {
  // The first allocation respects the limit as well: expected 5000 with limit 1000 reserves 1000.
  data_.reserve(expected < limit ? expected : limit);
}

void MemoryZipWriter::fill(zlib_filefunc_def* funcs) {
  funcs->zopen_file = &MemoryZipWriter::open;
  funcs->zread_file = &MemoryZipWriter::read;
  funcs->zwrite_file = &MemoryZipWriter::write;
  funcs->ztell_file = &MemoryZipWriter::tell;
  funcs->zseek_file = &MemoryZipWriter::seek;
  funcs->zclose_file = &MemoryZipWriter::close;
  funcs->zerror_file = &MemoryZipWriter::error;
  // The object must stay at this address while minizip uses funcs, because the raw pointer is kept
  // here.
  funcs->opaque = this;
}

std::string MemoryZipWriter::take() {
  std::string out;
  // The swap hands over the buffer without copying; failed_ is kept, so failed() still answers
  // afterwards.
  out.swap(data_);
  pos_ = 0;
  return out;
}

voidpf MemoryZipWriter::open(voidpf opaque, const char*, int) noexcept { return opaque; }

uLong MemoryZipWriter::read(voidpf, voidpf stream, void* buf, uLong size) noexcept {
  auto* self = static_cast<MemoryZipWriter*>(stream);
  if (self->pos_ >= self->data_.size()) return 0;
  size_t n = self->data_.size() - self->pos_;
  if (n > size) n = size;
  std::memcpy(buf, self->data_.data() + self->pos_, n);
  self->pos_ += n;
  return static_cast<uLong>(n);
}

uLong MemoryZipWriter::write(voidpf, voidpf stream, const void* buf, uLong size) noexcept {
  auto* self = static_cast<MemoryZipWriter*>(stream);
  if (size == 0) return 0;
  if (self->pos_ > self->limit_ || size > self->limit_ - self->pos_) {
    self->failed_ = true;
    return 0;
  }
  const size_t end = self->pos_ + size;
  std::string& d = self->data_;
  try {
    if (self->pos_ > d.size()) d.resize(self->pos_, '\0');  // a seek past the end
    if (end > d.size()) {
      // Geometric growth within the limit; append copies straight in.
      if (end > d.capacity()) {
        size_t want = d.capacity() * 2;
        if (want < end) want = end;
        if (want > self->limit_) want = self->limit_;
        d.reserve(want);
      }
      const size_t overlap = d.size() - self->pos_;
      std::memcpy(&d[self->pos_], buf, overlap);
      d.append(static_cast<const char*>(buf) + overlap, size - overlap);
    } else {
      std::memcpy(&d[self->pos_], buf, size);
    }
  } catch (...) {
    self->failed_ = true;  // out of memory: minizip sees a short write
    return 0;
  }
  self->pos_ = end;
  return size;
}

long MemoryZipWriter::tell(voidpf, voidpf stream) noexcept {
  auto* self = static_cast<MemoryZipWriter*>(stream);
  if (self->pos_ > kMaxTell) return -1;
  return static_cast<long>(self->pos_);
}

long MemoryZipWriter::seek(voidpf, voidpf stream, uLong offset, int origin) noexcept {
  auto* self = static_cast<MemoryZipWriter*>(stream);
  size_t target;
  if (!seekTarget(self->pos_, self->data_.size(), offset, origin, &target) ||
      target > self->limit_) {
    return -1;
  }
  self->pos_ = target;
  return 0;
}

int MemoryZipWriter::close(voidpf, voidpf) noexcept { return 0; }

int MemoryZipWriter::error(voidpf, voidpf stream) noexcept {
  return static_cast<MemoryZipWriter*>(stream)->failed_ ? 1 : 0;
}

// ---- reader ---------------------------------------------------------------

void MemoryZipReader::fill(zlib_filefunc_def* funcs) {
  funcs->zopen_file = &MemoryZipReader::open;
  funcs->zread_file = &MemoryZipReader::read;
  funcs->zwrite_file = &MemoryZipReader::write;
  funcs->ztell_file = &MemoryZipReader::tell;
  funcs->zseek_file = &MemoryZipReader::seek;
  funcs->zclose_file = &MemoryZipReader::close;
  funcs->zerror_file = &MemoryZipReader::error;
  funcs->opaque = this;
}

voidpf MemoryZipReader::open(voidpf opaque, const char*, int) noexcept { return opaque; }

uLong MemoryZipReader::read(voidpf, voidpf stream, void* buf, uLong size) noexcept {
  auto* self = static_cast<MemoryZipReader*>(stream);
  if (self->pos_ >= self->size_) return 0;
  size_t n = self->size_ - self->pos_;
  if (n > size) n = size;
  std::memcpy(buf, self->data_ + self->pos_, n);
  self->pos_ += n;
  return static_cast<uLong>(n);
}

uLong MemoryZipReader::write(voidpf, voidpf, const void*, uLong) noexcept { return 0; }

long MemoryZipReader::tell(voidpf, voidpf stream) noexcept {
  auto* self = static_cast<MemoryZipReader*>(stream);
  if (self->pos_ > kMaxTell) return -1;
  return static_cast<long>(self->pos_);
}

long MemoryZipReader::seek(voidpf, voidpf stream, uLong offset, int origin) noexcept {
  auto* self = static_cast<MemoryZipReader*>(stream);
  size_t target;
  if (!seekTarget(self->pos_, self->size_, offset, origin, &target) || target > self->size_) {
    return -1;
  }
  self->pos_ = target;
  return 0;
}

int MemoryZipReader::close(voidpf, voidpf) noexcept { return 0; }

int MemoryZipReader::error(voidpf, voidpf) noexcept { return 0; }

}  // namespace risk
