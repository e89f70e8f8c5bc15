/*
 * Walks a tree laid out like /proc and reports each process's pid, parent and name to a callback.
 * Directory entries are narrowed to positive decimal names that are directories. For each one the
 * stat file gives the parent and a fallback name, and a non-empty cmdline then replaces that name.
 * Both texts share one stack buffer, so the reported name is valid only during the callback.
 */
#include "platform/process_table.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "platform/file_io.h"
#include "platform/raw_syscall.h"
#include "platform/string_util.h"

namespace risk {

namespace {

constexpr size_t kStatReadLimit = 1024;
constexpr char kProcRoot[] = "/proc";

int readProcFile(const char* root, int pid, const char* leaf, void* buffer, size_t length) {
  char path[256];
  int n = std::snprintf(path, sizeof path, "%s/%d/%s", root, pid, leaf);
  // A truncated path could name a different file, so it counts as nothing read.
  if (n < 0 || static_cast<size_t>(n) >= sizeof path) return 0;
  return readFileOnce(path, buffer, length);
}

// The pid of a /proc entry: a non-zero decimal number, or 0.
int entryPid(const char* name) {
  if (name[0] == '.' || name[0] < '0' || name[0] > '9') return 0;
  int64_t value = 0;
  if (!parseInt64(name, &value) || value <= 0 || value > 0x7fffffff) return 0;
  return static_cast<int>(value);
}

bool isDirectory(DIR* dir, const struct dirent* entry) {
  if (entry->d_type == DT_DIR) return true;
  // Some filesystems leave the type unknown; only then is the extra stat call made.
  if (entry->d_type != DT_UNKNOWN) return false;
  sys::KernelStat record;
  return sys::fstatat64(dirfd(dir), entry->d_name, &record, 0) == 0 && S_ISDIR(record.mode);
}

// Reports one process; false when the callback stops the walk.
bool visitProcess(const char* root, int pid, void* context, ProcessCallback callback) {
  char buffer[kStatReadLimit + 1];
  int got = readProcFile(root, pid, "stat", buffer, kStatReadLimit);
  // A process can exit between the directory read and this one, so it is skipped and the walk goes
  // on.
  if (got <= 0) return true;
  buffer[got] = 0;
  // "pid (name) state ppid ...": the name may itself hold ")" and spaces, so
  // it ends at the last ")".
  char* open = std::strchr(buffer, '(');
  char* close = open != nullptr ? std::strrchr(open, ')') : nullptr;
  if (close == nullptr) return true;
  *close = 0;
  const char* name = open + 1;
  char* p = close + 1;
  while (*p == ' ') ++p;
  while (*p != 0 && *p != ' ') ++p;
  while (*p == ' ') ++p;
  // For "42 (a) b) S 7" the name is "a) b", the skips pass the state "S", and 7 is read here. This
  // must precede the cmdline read, which overwrites the text at p.
  int parentPid = static_cast<int>(std::strtol(p, nullptr, 10));
  // The command line goes into the rest of the buffer, after the ")".
  char* cmdline = close + 1;
  // The stat name lies before this area and so survives an empty cmdline. If the ")" is byte 1023
  // of a full read, room is 1, enough only for a terminator, and cmdline is not read.
  size_t room = static_cast<size_t>(buffer + sizeof buffer - cmdline);
  if (room > 1) {
    int cmdlineLength = readProcFile(root, pid, "cmdline", cmdline, room - 1);
    if (cmdlineLength > 0) {
      cmdline[cmdlineLength] = 0;
      name = cmdline;
    }
  }
  return callback(context, pid, parentPid, name) != 0;
}

}  // namespace

int readSelfCmdline(void* buffer, size_t length) {
  return readFileOnce("/proc/self/cmdline", buffer, length);
}

int readCmdline(int pid, void* buffer, size_t length) {
  return readProcFile(kProcRoot, pid, "cmdline", buffer, length);
}

int readStat(int pid, void* buffer, size_t length) {
  return readProcFile(kProcRoot, pid, "stat", buffer, length);
}

void forEachProcess(void* context, ProcessCallback callback) {
  forEachProcess(kProcRoot, context, callback);
}

void forEachProcess(const char* procRoot, void* context, ProcessCallback callback) {
  DIR* dir = opendir(procRoot);
  if (dir == nullptr) return;
  while (const struct dirent* entry = readdir(dir)) {
    int pid = entryPid(entry->d_name);
    if (pid == 0 || !isDirectory(dir, entry)) continue;
    if (!visitProcess(procRoot, pid, context, callback)) break;
  }
  closedir(dir);
}

}  // namespace risk
