// What the environment checks share: the row types of their rule tables,
// text matching, detached check threads, pauses, and small readers over
// fixed buffers. Nothing here raises an event or keeps state.
//
// Rule tables. Every list a check decides by (paths, package names,
// properties and values, process names, socket names, ports, path prefixes)
// is one constant table per family in that family's *_rules.cc, with a
// one-line reason per row. Tables are plain arrays read through RuleTable;
// they are never written.
#ifndef RISK_CHECKS_CHECK_SUPPORT_H_
#define RISK_CHECKS_CHECK_SUPPORT_H_

#include <pthread.h>

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>

namespace risk {
namespace check {

// How a rule's text is compared with what was read.
enum class Match : uint8_t {
  kEquals,    // the whole text
  kPrefix,    // the text begins with the pattern
  kContains,  // the pattern occurs anywhere
  kSuffix,    // the text ends with the pattern
  kPresent,   // anything (the property or file exists); the pattern is unused
};

// A read-only view of one rule table.
template <typename Row>
struct RuleTable {
  const Row* rows;
  size_t count;
  const Row* begin() const { return rows; }
  const Row* end() const { return rows + count; }
};

template <typename Row, size_t N>
constexpr RuleTable<Row> ruleTable(const Row (&rows)[N]) {
  return RuleTable<Row>{rows, N};
}

// A file or directory whose existence is the finding.
struct PathRule {
  const char* path;
  int32_t code;
  const char* reason;
};

// A system property whose value (or existence, with kPresent) is the finding.
struct PropertyRule {
  const char* name;
  Match match;
  const char* value;
  int32_t code;
  const char* reason;
};

// A text (a line of a /proc file, a path, a name) that is the finding.
struct TextRule {
  const char* pattern;
  Match match;
  int32_t code;
  const char* reason;
};

// False for a null text or pattern (kPresent: true for any non-null text).
bool textMatches(const char* text, Match match, const char* pattern);
// The same with ASCII letters compared without case.
bool textMatchesIgnoringCase(const char* text, Match match, const char* pattern);

// Longest name forEachAlternative hands on (longer ones are skipped).
constexpr size_t kMaxAlternativeLength = 63;

// Calls visit(name) with each name of `names` ("|" between them), in order,
// until it returns true; true when one did.
template <typename Visit>
bool forEachAlternative(const char* names, Visit&& visit) {
  char name[kMaxAlternativeLength + 1];
  const char* p = names;
  while (*p != '\0') {
    const char* bar = std::strchr(p, '|');
    size_t length = bar != nullptr ? static_cast<size_t>(bar - p) : std::strlen(p);
    if (length <= kMaxAlternativeLength) {
      std::memcpy(name, p, length);
      name[length] = '\0';
      if (visit(static_cast<const char*>(name))) return true;
    }
    p += length;
    if (*p == '|') ++p;
  }
  return false;
}

// The part of path after its last "/" (the whole path when there is none).
const char* baseName(const char* path);
// path without its last component ("/a/b" for "/a/b/c", "/" for "/a");
// empty for a path without "/" or for "/" itself. Trailing "/" are ignored.
std::string parentPath(const std::string& path);

// Reads at most size - 1 bytes of a (small, /proc or /sys) file into buffer
// in one read through the raw system-call layer and NUL-terminates it.
// Bytes read, or -1 when the file cannot be opened or read.
int readSmallFile(const char* path, char* buffer, size_t size);

// The decimal number after "key" at the start of a line of text (as in
// /proc/<pid>/status: "TracerPid:\t0"); -1 when there is no such line.
long statusField(const char* text, const char* key);

// One line of /proc/self/mountinfo split into its fields:
// "id parent major:minor root mountpoint options [optional...] - type source
// superoptions". The pointers point into the line, which is cut in place.
struct MountInfoLine {
  const char* root = nullptr;
  const char* mountPoint = nullptr;
  const char* fsType = nullptr;
  const char* source = nullptr;
  const char* superOptions = nullptr;
};
// False for a line without the fields (a piece of a line longer than the
// line reader's buffer, for one).
bool splitMountInfoLine(char* line, MountInfoLine* out);

// Starts fn(arg) on a new thread with default attributes, detaches it and
// names it (at most 15 characters, shown in /proc/self/task/*/comm). False
// when the thread could not be created: fn then never runs and arg is the
// caller's to free.
using CheckThreadFn = void (*)(void* arg);
bool startDetachedThread(const char* name, CheckThreadFn fn, void* arg);
// The same for the one thread that is joined (the memory-dump companion).
bool startJoinableThread(pthread_t* thread, const char* name, CheckThreadFn fn, void* arg);

// Sleeps for the whole pause, resuming after signals.
void pauseMillis(uint32_t millis);

}  // namespace check
}  // namespace risk

#endif  // RISK_CHECKS_CHECK_SUPPORT_H_
