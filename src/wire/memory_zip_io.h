// In-memory file functions for minizip: a growable, bounded buffer for
// writing an archive and a read-only view for reading one. Each object is
// one "file" for the length of one archive operation; minizip reaches it
// through the opaque pointer of the zlib_filefunc_def it fills. Not shared
// between threads. The callbacks never throw (no exception may cross
// minizip's C frames, which carry no unwind tables): a buffer that cannot
// grow fails the write as the limit does.
#ifndef RISK_WIRE_MEMORY_ZIP_IO_H_
#define RISK_WIRE_MEMORY_ZIP_IO_H_

#include <minizip/ioapi.h>

#include <cstddef>
#include <string>

namespace risk {

// Write side. The buffer grows as minizip writes and never beyond `limit`
// bytes; a write past it fails (and minizip with it). Seeking back (minizip
// rewrites the local header when the entry closes) overwrites in place.
class MemoryZipWriter {
 public:
  // `expected` sizes the first allocation so that a typical archive needs
  // no reallocation.
  MemoryZipWriter(size_t expected, size_t limit);

  // Fills *funcs with callbacks bound to this object.
  void fill(zlib_filefunc_def* funcs);

  // The bytes up to the furthest position written; leaves the object empty.
  std::string take();

  bool failed() const { return failed_; }

 private:
  static voidpf open(voidpf opaque, const char* name, int mode) noexcept;
  static uLong read(voidpf opaque, voidpf stream, void* buf, uLong size) noexcept;
  static uLong write(voidpf opaque, voidpf stream, const void* buf, uLong size) noexcept;
  static long tell(voidpf opaque, voidpf stream) noexcept;
  static long seek(voidpf opaque, voidpf stream, uLong offset, int origin) noexcept;
  static int close(voidpf opaque, voidpf stream) noexcept;
  static int error(voidpf opaque, voidpf stream) noexcept;

  std::string data_;  // data_.size() is the furthest position written
  size_t pos_ = 0;
  size_t limit_;
  bool failed_ = false;
};

// Read side over bytes owned by the caller, which must outlive the object.
class MemoryZipReader {
 public:
  MemoryZipReader(const char* data, size_t size) : data_(data), size_(size) {}

  void fill(zlib_filefunc_def* funcs);

 private:
  static voidpf open(voidpf opaque, const char* name, int mode) noexcept;
  static uLong read(voidpf opaque, voidpf stream, void* buf, uLong size) noexcept;
  static uLong write(voidpf opaque, voidpf stream, const void* buf, uLong size) noexcept;
  static long tell(voidpf opaque, voidpf stream) noexcept;
  static long seek(voidpf opaque, voidpf stream, uLong offset, int origin) noexcept;
  static int close(voidpf opaque, voidpf stream) noexcept;
  static int error(voidpf opaque, voidpf stream) noexcept;

  const char* data_;
  size_t size_;
  size_t pos_ = 0;
};

}  // namespace risk

#endif  // RISK_WIRE_MEMORY_ZIP_IO_H_
