#include "checks/injection/load_monitor_rescan.h"

#include <dirent.h>
#include <fcntl.h>
#include <link.h>
#include <unistd.h>

#include <algorithm>
#include <cstddef>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <utility>

#include "checks/injection/injection_rules.h"
#include "checks/injection/load_monitor.h"
#include "checks/injection/process_memory.h"
#include "platform/raw_syscall.h"
#include "platform/string_util.h"

namespace risk {
namespace injection {
namespace {

constexpr uint8_t kElfMagic[4] = {0x7f, 'E', 'L', 'F'};
constexpr int kThreadTries = 3;

uint64_t libraryKey(const char* name, uintptr_t bias) {
  uint64_t h = 1469598103934665603ull;
  for (const char* p = name; p != nullptr && *p != '\0'; ++p) {
    h ^= static_cast<unsigned char>(*p);
    h *= 1099511628211ull;
  }
  return h ^ (static_cast<uint64_t>(bias) * 0x9e3779b97f4a7c15ull);
}

// Reads `length` bytes of this process at `address` through a pipe: write
// fails with EFAULT where nothing readable is mapped (the mapping may have
// gone since the maps were read), so nothing faults. Not /proc/self/mem:
// the memory-dump watch reports every open of that file.
bool readOwnMemory(const int (&pipe)[2], uintptr_t address, void* out, size_t length) {
  if (pipe[0] < 0) return false;
  if (sys::write(pipe[1], reinterpret_cast<const void*>(address), length) !=
      static_cast<long>(length))
    return false;
  return sys::read(pipe[0], out, length) == static_cast<long>(length);
}

bool runtimeCode(const char* path) { return firstMatch(runtimeCodeAreaRules(), path) != nullptr; }

}  // namespace

using LoadedSpan = MonitorRescan::LoadedSpan;

namespace {

// The loaded libraries' load segments, for "is this file mapping the
// loader's".
std::vector<LoadedSpan> loadedSpans() {
  std::vector<LoadedSpan> spans;
  dl_iterate_phdr(
      [](dl_phdr_info* info, size_t, void* data) {
        auto* out = static_cast<std::vector<LoadedSpan>*>(data);
        for (ElfW(Half) i = 0; i < info->dlpi_phnum; ++i) {
          const ElfW(Phdr)& ph = info->dlpi_phdr[i];
          if (ph.p_type != PT_LOAD || out->size() >= kMaxRescanRegions) continue;
          out->push_back(
              LoadedSpan{info->dlpi_addr + ph.p_vaddr, info->dlpi_addr + ph.p_vaddr + ph.p_memsz});
        }
        return 0;
      },
      &spans);
  return spans;
}

bool inSpans(const std::vector<LoadedSpan>& spans, uintptr_t address) {
  for (const LoadedSpan& s : spans) {
    if (address >= s.start && address < s.end) return true;
  }
  return false;
}

// The program counter in /proc/self/task/<tid>/syscall: the last field of
// "NR a1 .. a6 SP PC" or "-1 SP PC" (waiting, not in a call); 0 for
// "running" or when it cannot be read.
uintptr_t threadProgramCounter(long tid, bool* running) {
  *running = false;
  char path[64];
  std::snprintf(path, sizeof path, "/proc/self/task/%ld/syscall", tid);
  long fd = sys::openat(AT_FDCWD, path, O_RDONLY | O_CLOEXEC, 0);
  if (fd < 0) return 0;
  char text[256];
  long n = sys::read(static_cast<int>(fd), text, sizeof text - 1);
  sys::close(static_cast<int>(fd));
  if (n <= 0) return 0;
  text[n] = '\0';
  if (std::strncmp(text, "running", 7) == 0) {
    *running = true;
    return 0;
  }
  char* end = text + n;
  while (end > text && (end[-1] == '\n' || end[-1] == ' ')) --end;
  *end = '\0';
  char* last = std::strrchr(text, ' ');
  if (last == nullptr) return 0;
  return static_cast<uintptr_t>(std::strtoull(last + 1, nullptr, 16));
}

}  // namespace

MonitorRescan::~MonitorRescan() {
  if (probe_[0] >= 0) sys::close(probe_[0]);
  if (probe_[1] >= 0) sys::close(probe_[1]);
}

void MonitorRescan::pass() {
  const bool judge = learned_;
  scanLibraries(judge);
  std::vector<Region> anonymousCode;
  scanRegions(judge, &anonymousCode);
  scanThreads(judge, anonymousCode);
  learned_ = true;
}

void MonitorRescan::scanLibraries(bool judge) {
  struct Walk {
    std::vector<uint64_t> keys;
    std::vector<std::pair<uint64_t, std::string>> names;
    unsigned long long adds = 0;
    unsigned long long subs = 0;
    bool counters = false;
  } walk;
  // The counters alone first: a walk that stops at the first library.
  dl_iterate_phdr(
      [](dl_phdr_info* info, size_t size, void* data) {
        Walk* w = static_cast<Walk*>(data);
        if (size >= offsetof(dl_phdr_info, dlpi_subs) + sizeof info->dlpi_subs) {
          w->counters = true;
          w->adds = info->dlpi_adds;
          w->subs = info->dlpi_subs;
        }
        return 1;
      },
      &walk);
  if (walk.counters && haveCounters_ && walk.adds == adds_ && walk.subs == subs_) return;
  dl_iterate_phdr(
      [](dl_phdr_info* info, size_t, void* data) {
        Walk* w = static_cast<Walk*>(data);
        if (w->keys.size() >= kMaxRescanLibraries) return 1;
        const char* name = info->dlpi_name != nullptr ? info->dlpi_name : "";
        const uint64_t key = libraryKey(name, info->dlpi_addr);
        w->keys.push_back(key);
        w->names.emplace_back(key, name);
        return 0;
      },
      &walk);
  if (judge) {
    char message[512];
    for (const auto& entry : walk.names) {
      if (entry.second.empty()) continue;
      if (std::binary_search(libraries_.begin(), libraries_.end(), entry.first)) continue;
      if (judgeLibraryLoad(entry.second.c_str(), message, sizeof message)) report_(message);
    }
  }
  std::sort(walk.keys.begin(), walk.keys.end());
  libraries_.swap(walk.keys);
  adds_ = walk.adds;
  subs_ = walk.subs;
  haveCounters_ = walk.counters;
}

namespace {

// Cap of the maps text read in one pass.
constexpr size_t kMaxMapsBytes = 8u << 20;

// Reads the hexadecimal number at *p and moves *p past it. Every line of
// every pass goes through here twice, so the cursor stays in a register and
// a digit costs one or two compares.
uintptr_t hexAt(const char** p) {
  const char* s = *p;
  uintptr_t v = 0;
  for (;; ++s) {
    const unsigned c = static_cast<unsigned char>(*s);
    unsigned digit = c - '0';
    if (digit > 9) {
      digit = (c | 0x20) - 'a';
      if (digit > 5) break;
      digit += 10;
    }
    v = v * 16 + digit;
  }
  *p = s;
  return v;
}

// The path field of a maps line (after address, perms, offset, device,
// inode); "" for anonymous memory.
const char* pathField(const char* line) {
  const char* p = line;
  for (int field = 0; field < 5; ++field) {
    while (*p != '\0' && *p != ' ') ++p;
    while (*p == ' ') ++p;
  }
  return p;
}

bool anonymousPath(const char* path) {
  if (path[0] == '\0') return true;
  if (path[0] != '[') return false;
  return std::strncmp(path, "[vdso]", 6) != 0 && std::strncmp(path, "[vvar]", 6) != 0 &&
         std::strncmp(path, "[vsyscall]", 10) != 0 && std::strncmp(path, "[vvar_vclock]", 13) != 0;
}

}  // namespace

bool MonitorRescan::readMaps() {
  long fd = sys::openat(AT_FDCWD, "/proc/self/maps", O_RDONLY | O_CLOEXEC, 0);
  if (fd < 0) return false;
  size_t length = 0;
  for (;;) {
    if (maps_.size() < length + 65536 + 1) {
      if (maps_.size() >= kMaxMapsBytes) break;
      maps_.resize(maps_.size() < 65536 ? 131072 : maps_.size() * 2);
    }
    long n = sys::read(static_cast<int>(fd), maps_.data() + length, maps_.size() - length - 1);
    if (n <= 0) break;
    length += static_cast<size_t>(n);
  }
  sys::close(static_cast<int>(fd));
  maps_[length] = '\0';
  return true;
}

void MonitorRescan::scanRegions(bool judge, std::vector<Region>* anonymousCode) {
  if (!readMaps()) return;
  std::vector<Region> seen;
  seen.reserve(regions_.size() + 16);
  std::vector<LoadedSpan> spans;
  bool haveSpans = false;
  if (probe_[0] < 0 && pipe2(probe_, O_CLOEXEC | O_NONBLOCK) != 0) probe_[0] = probe_[1] = -1;
  if (region_ == nullptr) region_.reset(new MemoryRegion);
  auto byStart = [](const Region& a, const Region& b) {
    return a.start != b.start ? a.start < b.start : a.end < b.end;
  };
  char message[512];
  // The line before: its range and text, and whether it was readable and
  // not executable (with an anonymous path, it may hold the ELF header of
  // anonymous code just after it). Its path is looked at only then: most
  // lines are not code, and finding the path field is most of a line's cost.
  Region previous{0, 0};
  const char* previousLine = "";
  bool previousReadOnly = false;
  for (char* line = maps_.data(); *line != '\0';) {
    char* newline = std::strchr(line, '\n');
    char* next = newline != nullptr ? newline + 1 : line + std::strlen(line);
    if (newline != nullptr) *newline = '\0';
    const char* p = line;
    const uintptr_t start = hexAt(&p);
    if (*p == '-') ++p;
    const uintptr_t end = hexAt(&p);
    while (*p == ' ') ++p;
    const bool read = p[0] == 'r';
    const bool exec = p[0] != '\0' && p[1] != '\0' && p[2] == 'x';
    const char* path = exec ? pathField(line) : "";
    if (exec && seen.size() < kMaxRescanRegions) {
      const bool anonymous = anonymousPath(path);
      const Region here{start, end};
      seen.push_back(here);
      // Rule matching only where it can matter: named anonymous memory, and
      // mappings new since the last pass.
      if (anonymous && (path[0] == '\0' || !runtimeCode(path))) anonymousCode->push_back(here);
      if (judge && !std::binary_search(regions_.begin(), regions_.end(), here, byStart) &&
          (path[0] == '\0' || !runtimeCode(path)) && parseMapsRecord(line, region_.get())) {
        const bool previousAnonymousHeader =
            previousReadOnly && anonymousPath(pathField(previousLine));
        judgeNewRegion(*region_, previous, previousAnonymousHeader, &spans, &haveSpans, message,
                       sizeof message);
      }
    }
    previous = Region{start, end};
    previousLine = line;
    previousReadOnly = read && !exec;
    line = next;
  }
  std::sort(seen.begin(), seen.end(), byStart);
  regions_.swap(seen);
}

void MonitorRescan::judgeNewRegion(const MemoryRegion& r, const Region& previous,
                                   bool previousAnonymousHeader, std::vector<LoadedSpan>* spans,
                                   bool* haveSpans, char* message, size_t capacity) {
  if (isAnonymousRegion(r)) {
    uint8_t magic[sizeof kElfMagic];
    uintptr_t header = 0;
    if (r.read && readOwnMemory(probe_, r.start, magic, sizeof magic) &&
        std::memcmp(magic, kElfMagic, sizeof magic) == 0) {
      header = r.start;
    } else if (previousAnonymousHeader && previous.end == r.start &&
               readOwnMemory(probe_, previous.start, magic, sizeof magic) &&
               std::memcmp(magic, kElfMagic, sizeof magic) == 0) {
      header = previous.start;
    }
    if (header != 0) {
      std::snprintf(message, capacity,
                    "ELF image in anonymous memory at %#lx, mapped without the loader",
                    static_cast<unsigned long>(header));
      report_(message);
    }
  } else if (isMemoryFileRegion(r)) {
    std::snprintf(message, capacity, "code in memory file %.400s", r.path);
    report_(message);
  } else if (isFileRegion(r)) {
    if (!*haveSpans) {
      *spans = loadedSpans();
      *haveSpans = true;
    }
    if (r.deleted) {
      std::snprintf(message, capacity, "code of deleted file %.400s", r.path);
      report_(message);
    } else if (!inSpans(*spans, r.start) && judgeLibraryLoad(r.path, message, capacity)) {
      char mapped[600];
      std::snprintf(mapped, sizeof mapped, "%.500s (mapped without the loader)", message);
      report_(mapped);
    }
  }
}

void MonitorRescan::scanThreads(bool judge, const std::vector<Region>& anonymousCode) {
  std::vector<long> seen;
  DIR* dir = opendir("/proc/self/task");
  if (dir == nullptr) return;
  while (dirent* entry = readdir(dir)) {
    if (entry->d_name[0] < '0' || entry->d_name[0] > '9') continue;
    if (seen.size() >= kMaxRescanThreads) break;
    seen.push_back(std::strtol(entry->d_name, nullptr, 10));
  }
  closedir(dir);
  std::sort(seen.begin(), seen.end());
  if (judge) {
    for (long tid : seen) {
      if (!std::binary_search(threads_.begin(), threads_.end(), tid) && pending_.size() < 64)
        pending_.push_back(PendingThread{tid, 0});
    }
  }
  std::vector<PendingThread> still;
  char message[160];
  for (PendingThread& p : pending_) {
    if (!std::binary_search(seen.begin(), seen.end(), p.tid)) continue;  // ended
    bool running = false;
    const uintptr_t pc = threadProgramCounter(p.tid, &running);
    if (running || pc == 0) {
      if (++p.tries < kThreadTries) still.push_back(p);
      continue;
    }
    for (const Region& r : anonymousCode) {
      if (pc >= r.start && pc < r.end) {
        std::snprintf(message, sizeof message,
                      "thread %ld running in anonymous executable memory at %#lx", p.tid,
                      static_cast<unsigned long>(pc));
        report_(message);
        break;
      }
    }
  }
  pending_.swap(still);
  threads_.swap(seen);
}

}  // namespace injection
}  // namespace risk
