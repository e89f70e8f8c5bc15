/*
 * Supplies the checks with text comparison, path splitting, /proc parsing, sleeping and thread
 * start-up. Text that readSmallFile puts in the caller's buffer can go straight to statusField or
 * the matchers, since it is NUL-terminated. Both public matchers lead to matchText and differ only
 * in a case flag. Both thread starters lead to startThread, which hands a heap-allocated
 * ThreadStart to threadMain; the new thread frees it, or startThread does when creation fails.
 */
#include "checks/check_support.h"

#include <fcntl.h>

#include <cerrno>
#include <cstring>
#include <ctime>
#include <new>

#include "platform/file_io.h"
#include "platform/raw_syscall.h"

namespace risk {
namespace check {

namespace {

char lowerAscii(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

// Both texts must hold n bytes, so matchText compares lengths first. With n of 0 the result is
// true, which makes an empty pattern a prefix, suffix and part of every text.
bool equalBytes(const char* a, const char* b, size_t n, bool ignoreCase) {
  for (size_t i = 0; i < n; ++i) {
    if (ignoreCase ? lowerAscii(a[i]) != lowerAscii(b[i]) : a[i] != b[i]) return false;
  }
  return true;
}

bool matchText(const char* text, Match match, const char* pattern, bool ignoreCase) {
  if (text == nullptr) return false;
  // Answered before the pattern is looked at, because a kPresent row may leave its pattern null.
  if (match == Match::kPresent) return true;
  if (pattern == nullptr) return false;
  const size_t textLength = std::strlen(text);
  const size_t patternLength = std::strlen(pattern);
  switch (match) {
    case Match::kEquals:
      return textLength == patternLength && equalBytes(text, pattern, textLength, ignoreCase);
    case Match::kPrefix:
      return textLength >= patternLength && equalBytes(text, pattern, patternLength, ignoreCase);
    case Match::kSuffix:
      // The length test must come first: the offset below is unsigned and would wrap. For
      // "libfoo.so" and ".so" the comparison starts at 9 - 3 = 6.
      return textLength >= patternLength &&
             equalBytes(text + textLength - patternLength, pattern, patternLength, ignoreCase);
    case Match::kContains:
      if (patternLength > textLength) return false;
      for (size_t i = 0; i + patternLength <= textLength; ++i) {
        if (equalBytes(text + i, pattern, patternLength, ignoreCase)) return true;
      }
      return false;
    case Match::kPresent:
      return true;
  }
  return false;
}

struct ThreadStart {
  CheckThreadFn fn;
  void* arg;
  char name[16];
};

void* threadMain(void* raw) {
  // Copied and freed before fn runs, so nothing leaks if fn throws or loops for the life of the
  // process.
  ThreadStart start = *static_cast<ThreadStart*>(raw);
  delete static_cast<ThreadStart*>(raw);
  // Nothing a check throws (only allocation failure can) leaves its thread:
  // the check just ends, as one that cannot get what it needs.
  try {
    start.fn(start.arg);
  } catch (...) {
  }
  return nullptr;
}

bool startThread(pthread_t* out, bool detach, const char* name, CheckThreadFn fn, void* arg) {
  ThreadStart* start = new (std::nothrow) ThreadStart();
  if (start == nullptr) return false;
  start->fn = fn;
  start->arg = arg;
  // The value-initialised ThreadStart is all zeros and at most 15 bytes are copied, so a truncated
  // name still ends in NUL.
  std::strncpy(start->name, name != nullptr ? name : "risk-check", sizeof(start->name) - 1);
  pthread_t thread;
  // The thread is created joinable and named here, before its creator goes
  // on: whoever lists the process's threads once this returns sees the name
  // (or no thread), never the creator's name on a new thread. Only a
  // joinable thread's handle stays valid for the naming if it has already
  // ended.
  char name_copy[sizeof(start->name)];
  // Once pthread_create succeeds the new thread may already have deleted start, so the name is
  // saved beforehand.
  std::memcpy(name_copy, start->name, sizeof(name_copy));
  if (pthread_create(&thread, nullptr, threadMain, start) != 0) {
    delete start;
    return false;
  }
  pthread_setname_np(thread, name_copy);
  if (detach) pthread_detach(thread);
  if (out != nullptr) *out = thread;
  return true;
}

}  // namespace

bool textMatches(const char* text, Match match, const char* pattern) {
  return matchText(text, match, pattern, false);
}

bool textMatchesIgnoringCase(const char* text, Match match, const char* pattern) {
  return matchText(text, match, pattern, true);
}

// The result points into path and lives only as long as it does; "/a/b/" gives an empty name.
const char* baseName(const char* path) {
  if (path == nullptr) return "";
  const char* slash = std::strrchr(path, '/');
  return slash != nullptr ? slash + 1 : path;
}

std::string parentPath(const std::string& path) {
  size_t end = path.size();
  while (end > 1 && path[end - 1] == '/') --end;  // trailing "/" do not count
  if (end <= 1) return std::string();             // "", "/" or one character
  // For "/a//b/", end is 5, the search finds the slash at 3, and stop moves back to 2, giving
  // "/a".
  const size_t slash = path.rfind('/', end - 1);
  if (slash == std::string::npos) return std::string();
  size_t stop = slash;
  while (stop > 0 && path[stop - 1] == '/') --stop;  // "a//b" has the parent "a"
  return stop == 0 ? std::string("/") : path.substr(0, stop);
}

int readSmallFile(const char* path, char* buffer, size_t size) {
  if (buffer == nullptr || size == 0) return -1;
  // A file that cannot be opened thus leaves an empty string in the buffer.
  buffer[0] = 0;
  const int fd = openFile(path, O_RDONLY | O_CLOEXEC);
  if (fd < 0) return -1;
  const long got = sys::read(fd, buffer, size - 1);
  closeFile(fd);
  if (got < 0) return -1;
  buffer[got] = 0;
  return static_cast<int>(got);
}

long statusField(const char* text, const char* key) {
  if (text == nullptr || key == nullptr) return -1;
  const size_t keyLength = std::strlen(key);
  const char* line = text;
  while (*line != 0) {
    if (std::strncmp(line, key, keyLength) == 0) {
      const char* p = line + keyLength;
      while (*p == ' ' || *p == '\t') ++p;
      // The first line starting with key decides, even without a number. The key needs its colon:
      // "Pid" would stop at ':' and give -1.
      if (*p < '0' || *p > '9') return -1;
      long value = 0;
      while (*p >= '0' && *p <= '9' && value < 1000000000L) value = value * 10 + (*p++ - '0');
      return value;
    }
    const char* next = std::strchr(line, '\n');
    if (next == nullptr) break;
    line = next + 1;
  }
  return -1;
}

bool splitMountInfoLine(char* line, MountInfoLine* out) {
  const char* fields[6] = {nullptr};
  const char* tail[3] = {nullptr};
  int count = 0;
  int tailCount = 0;
  bool afterSeparator = false;
  char* p = line;
  while (*p != 0) {
    while (*p == ' ') *p++ = 0;
    if (*p == 0) break;
    char* word = p;
    while (*p != 0 && *p != ' ') ++p;
    if (*p == ' ') *p++ = 0;
    if (!afterSeparator) {
      // Optional fields vary in number, so words after the sixth are dropped until a lone "-". An
      // earlier "-" counts as an ordinary field.
      if (word[0] == '-' && word[1] == 0 && count >= 6) {
        afterSeparator = true;
      } else if (count < 6) {
        fields[count++] = word;
      }
    } else if (tailCount < 3) {
      tail[tailCount++] = word;
    }
  }
  // Super options may be missing, but type and source may not; on false, out is untouched though
  // line has been cut.
  if (count < 6 || tailCount < 2) return false;
  out->root = fields[3];
  out->mountPoint = fields[4];
  out->fsType = tail[0];
  out->source = tail[1];
  out->superOptions = tailCount > 2 ? tail[2] : "";
  return true;
}

bool startDetachedThread(const char* name, CheckThreadFn fn, void* arg) {
  return startThread(nullptr, true, name, fn, arg);
}

bool startJoinableThread(pthread_t* thread, const char* name, CheckThreadFn fn, void* arg) {
  return startThread(thread, false, name, fn, arg);
}

void pauseMillis(uint32_t millis) {
  struct timespec left;
  left.tv_sec = static_cast<time_t>(millis / 1000);
  left.tv_nsec = static_cast<long>(millis % 1000) * 1000000L;
  // nanosleep writes the unslept time back into left, so a retry sleeps only the remainder; errors
  // other than EINTR end the pause.
  while (nanosleep(&left, &left) != 0 && errno == EINTR) {
  }
}

}  // namespace check
}  // namespace risk
