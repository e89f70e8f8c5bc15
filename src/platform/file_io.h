// Whole-file and descriptor access of the readers, over the raw system-call
// layer (no buffered streams, no libc file functions). Failures are reported
// by the result only; errno holds the kernel's error number.
#ifndef RISK_PLATFORM_FILE_IO_H_
#define RISK_PLATFORM_FILE_IO_H_

#include <cstddef>

namespace risk {

// openat relative to the current directory with flags | O_LARGEFILE. The
// mode is passed only when flags contain O_CREAT or the whole of O_TMPFILE.
// Descriptor or -1.
int openFile(const char* path, int flags, unsigned mode = 0);
// 0 or -1; an interrupted close (EINTR) counts as success.
int closeFile(int fd);
// Opens read-only, reads once at most length bytes, closes. Bytes read; 0
// when the file cannot be opened; -1 when the read fails.
int readFileOnce(const char* path, void* buffer, size_t length);
// Reads until length bytes are in or the input ends. Bytes read; on a read
// error the negated count read so far; 0 for a null buffer or zero length.
int readFull(int fd, void* buffer, size_t length);
// True when a stat of path (following links) succeeds; false for null.
bool fileExists(const char* path);

}  // namespace risk

#endif  // RISK_PLATFORM_FILE_IO_H_
