// This process's memory as the injection checks see it: the mappings of
// /proc/self/maps with their whole path (spaces and the " (deleted)" mark
// included, which the platform's maps reader leaves out), and reads of our
// own memory through /proc/self/mem, which fail instead of faulting on a
// page that is unmapped or not readable.
//
// Everything reads through the raw system-call layer, so that a hooked libc
// open, read or fgets does not filter what the checks see. Nothing here
// allocates but the line reader's two 1 KiB buffers; nothing keeps state
// between calls. Any thread, the load monitor's hooks included.
#ifndef RISK_CHECKS_PROCESS_MEMORY_H_
#define RISK_CHECKS_PROCESS_MEMORY_H_

#include <cstddef>
#include <cstdint>
#include <type_traits>

namespace risk {
namespace injection {

// Room for a path in a record: longer paths are cut (and lines longer than
// the line reader's 1023 characters were cut before).
constexpr size_t kRegionPathSize = 1024;

struct MemoryRegion {
  uintptr_t start = 0;
  uintptr_t end = 0;
  bool read = false;
  bool write = false;
  bool exec = false;
  bool shared = false;
  uint64_t offset = 0;
  uint64_t inode = 0;
  bool deleted = false;  // the path ended in " (deleted)" (taken off path)
  char path[kRegionPathSize] =
      {};  // empty for anonymous memory; "[heap]", "[anon:name]", "/memfd:name" as given
};

// Parses one maps line; false when it does not hold the address range,
// permissions, offset, device and inode fields.
bool parseMapsRecord(const char* line, MemoryRegion* out);

// Anonymous memory: no path, or a bracketed name other than the kernel's
// own pages ([vdso], [vvar], [vsyscall]).
bool isAnonymousRegion(const MemoryRegion& region);
// Memory files (memfd_create), with or without the deleted mark.
bool isMemoryFileRegion(const MemoryRegion& region);
// A mapping of a file on disk (a path starting with '/', not a memory file).
bool isFileRegion(const MemoryRegion& region);

// Calls visit(region) for each mapping of /proc/self/maps in address order
// until it returns false. False when the file could not be read.
using RegionVisitor = bool (*)(void* context, const MemoryRegion& region);
bool forEachMemoryRegion(void* context, RegionVisitor visit);

template <typename F>
bool forEachMemoryRegion(F&& visit) {
  using Fn = std::remove_reference_t<F>;
  return forEachMemoryRegion(
      const_cast<void*>(static_cast<const void*>(&visit)),
      [](void* c, const MemoryRegion& r) { return static_cast<bool>((*static_cast<Fn*>(c))(r)); });
}

// The mapping holding `address`; false when none does.
bool findMemoryRegion(uintptr_t address, MemoryRegion* out);

// Reads of this process's memory through /proc/self/mem. One reader keeps
// its descriptor open; it belongs to one thread at a time.
class OwnMemoryReader {
 public:
  OwnMemoryReader();
  ~OwnMemoryReader();
  OwnMemoryReader(const OwnMemoryReader&) = delete;
  OwnMemoryReader& operator=(const OwnMemoryReader&) = delete;

  bool ok() const { return fd_ >= 0; }
  // True when all `length` bytes at `address` were read.
  bool read(uintptr_t address, void* out, size_t length) const;
  // A pointer-sized value at `address`.
  bool readPointer(uintptr_t address, uintptr_t* out) const;

 private:
  int fd_;
};

}  // namespace injection
}  // namespace risk

#endif  // RISK_CHECKS_PROCESS_MEMORY_H_
