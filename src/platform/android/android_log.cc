// Stand-in for liblog off Android: one line per message on standard error.
#include "platform/android/android_log.h"

#if !defined(__ANDROID__)

#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

namespace {

constexpr size_t kLineMax = 4096;  // PIPE_BUF: one write to a pipe stays whole

char priorityLetter(int prio) {
  static const char kLetters[] = "??VDIWEF";
  return prio >= 0 && prio < 8 ? kLetters[prio] : '?';
}

// Writes "P/tag: " + the message formatted into the rest of the line + "\n".
int writeLine(int prio, const char* tag, const char* fmt, va_list ap) {
  char line[kLineMax];
  int prefix =
      std::snprintf(line, sizeof line, "%c/%s: ", priorityLetter(prio), tag != nullptr ? tag : "");
  if (prefix < 0) return -EINVAL;
  // At least one byte stays free for the newline.
  size_t used =
      static_cast<size_t>(prefix) < sizeof line - 1 ? static_cast<size_t>(prefix) : sizeof line - 1;
  const size_t messageStart = used;
  if (fmt != nullptr) {
    // vsnprintf's NUL lands where the newline goes.
    size_t room = sizeof line - used;
    int n = std::vsnprintf(line + used, room, fmt, ap);
    if (n > 0) used += static_cast<size_t>(n) < room ? static_cast<size_t>(n) : room - 1;
  }
  // A message that ends in a newline does not make an empty line.
  if (used > messageStart && line[used - 1] == '\n') --used;
  line[used++] = '\n';
  for (;;) {
    ssize_t written = ::write(STDERR_FILENO, line, used);
    if (written >= 0) return static_cast<int>(written);
    if (errno != EINTR) return -errno;
  }
}

int writeLineV(int prio, const char* tag, const char* fmt, ...) {
  va_list ap;
  va_start(ap, fmt);
  int result = writeLine(prio, tag, fmt, ap);
  va_end(ap);
  return result;
}

}  // namespace

extern "C" {

int __android_log_write(int prio, const char* tag, const char* text) {
  return writeLineV(prio, tag, "%s", text != nullptr ? text : "");
}

int __android_log_print(int prio, const char* tag, const char* fmt, ...) {
  va_list ap;
  va_start(ap, fmt);
  int result = writeLine(prio, tag, fmt, ap);
  va_end(ap);
  return result;
}

int __android_log_vprint(int prio, const char* tag, const char* fmt, va_list ap) {
  return writeLine(prio, tag, fmt, ap);
}

}  // extern "C"

#endif  // !__ANDROID__
