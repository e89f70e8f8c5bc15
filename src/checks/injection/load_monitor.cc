#include "checks/injection/load_monitor.h"

#include <fcntl.h>
#include <link.h>
#include <pthread.h>
#include <sys/stat.h>

#include <time.h>

#include <atomic>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "base/thread_annotations.h"
#include "base/types.h"
#include "checks/check_support.h"
#include "checks/injection/injection_rules.h"
#include "checks/injection/load_monitor_rescan.h"
#include "checks/injection/load_record_ring.h"
#include "checks/injection/process_memory.h"
#include "events/event_dispatcher.h"
#include "platform/hook/inline_hook.h"
#include "platform/loaded_libraries.h"
#include "platform/log.h"
#include "platform/raw_syscall.h"

namespace risk {
namespace injection {
namespace {

enum Group : int { kGroupLoad, kGroupLoadExt, kGroupNamespace, kGroupThread, kGroupCount };

const char* const kGroupNames[kGroupCount] = {"load", "load_ext", "namespace", "thread"};

struct TargetRow {
  Group group;
  const char* libraries;  // "|" between names
  const char* symbol;
};

// In install order; within a group, the first row the process exports and
// the engine accepts is the one hooked. The loader's own entries come
// before the libdl wrappers that call them, so a load is seen once, and
// they take the caller's address as an argument.
constexpr TargetRow kTargets[] = {
    {kGroupLoad, "linker|linker64", "__loader_dlopen"},
    {kGroupLoad, "libdl.so", "dlopen"},
    {kGroupLoad, "libc.so.6", "dlopen"},
    {kGroupLoad, "libdl.so.2", "dlopen"},
    {kGroupLoadExt, "linker|linker64", "__loader_android_dlopen_ext"},
    {kGroupLoadExt, "libdl.so", "android_dlopen_ext"},
    {kGroupNamespace, "libc.so.6", "dlmopen"},
    {kGroupNamespace, "libdl.so.2", "dlmopen"},
    {kGroupThread, "libc.so", "pthread_create"},
    {kGroupThread, "libc.so.6", "pthread_create"},
    {kGroupThread, "libpthread.so.0", "pthread_create"},
};
constexpr size_t kTargetCount = sizeof kTargets / sizeof kTargets[0];

// The hooks read these without a lock: the entries (written by the engine
// with release order before its patch goes live), the gate and the report
// count.
void* gEntries[kGroupCount] = {};
std::atomic<ReportingGate> gGate{nullptr};
std::atomic<size_t> gReports{0};

// What the install found, for loadMonitorState and monitorOriginalEntry.
struct HookedEntry {
  uintptr_t address = 0;
  uint8_t before[kMonitorEntryBytes] = {};
  uint8_t after[kMonitorEntryBytes] = {};
  size_t length = 0;  // bytes kept in before/after
};

Mutex gInstallMutex;
bool gInstalled RISK_GUARDED_BY(gInstallMutex) = false;
MonitorHookState gStates[kTargetCount] RISK_GUARDED_BY(gInstallMutex);
size_t gStateCount RISK_GUARDED_BY(gInstallMutex) = 0;
HookedEntry gHooked[kGroupCount] RISK_GUARDED_BY(gInstallMutex);

// android_dlextinfo as the loader reads it.
struct DlextInfo {
  uint64_t flags;
  void* reservedAddress;
  size_t reservedSize;
  int relroFd;
  int libraryFd;
  int64_t libraryFdOffset;
  void* libraryNamespace;
};
constexpr uint64_t kDlextUseLibraryFd = 0x10;

class ErrnoKeeper {
 public:
  ErrnoKeeper() : saved_(errno) {}
  ~ErrnoKeeper() { errno = saved_; }

 private:
  int saved_;
};

bool reporting() {
  ReportingGate gate = gGate.load(std::memory_order_acquire);
  return gate != nullptr && gate();
}

// --- The monitor thread's side --------------------------------------------------
//
// Everything below up to the hooks runs on the monitor thread only (or, for
// the judge functions, on a test's thread): it may allocate, lock, call the
// loader and send events.

// FNV-1a of a message: what was reported, so that each finding is reported
// once whichever way (hook or rescan) it is seen.
uint64_t messageKey(const char* text) {
  uint64_t h = 1469598103934665603ull;
  for (const char* p = text; *p != '\0'; ++p) {
    h ^= static_cast<unsigned char>(*p);
    h *= 1099511628211ull;
  }
  return h;
}

// Monitor thread only.
uint64_t gReportedKeys[kMaxMonitorReports];

void report(const char* message) {
  if (!reporting()) return;
  const uint64_t key = messageKey(message);
  const size_t count = gReports.load(std::memory_order_relaxed);
  for (size_t i = 0; i < count && i < kMaxMonitorReports; ++i) {
    if (gReportedKeys[i] == key) return;
  }
  if (count >= kMaxMonitorReports) return;
  gReportedKeys[count] = key;
  gReports.store(count + 1, std::memory_order_relaxed);
  sendEventf(EVENT_INJECT, kCodeInstrumentationAgent, "%s", message);
}

// A heap buffer for a path (hook stacks may be small).
class PathBuffer {
 public:
  PathBuffer() : data_(static_cast<char*>(std::malloc(kSize))) {
    if (data_ != nullptr) data_[0] = '\0';
  }
  ~PathBuffer() { std::free(data_); }
  PathBuffer(const PathBuffer&) = delete;
  PathBuffer& operator=(const PathBuffer&) = delete;
  static constexpr size_t kSize = PATH_MAX + 1;
  char* get() const { return data_; }

 private:
  char* data_;
};

bool endsWith(const char* text, const char* suffix) {
  size_t t = std::strlen(text);
  size_t s = std::strlen(suffix);
  return t >= s && std::strcmp(text + t - s, suffix) == 0;
}

// The first directory above the file at `path` (absolute) that every user
// may write; copies it to `dir`.
bool worldWritableAncestor(const char* path, char* dir, size_t capacity) {
  if (path[0] != '/') return false;
  size_t length = std::strlen(path);
  if (length >= capacity) return false;
  for (size_t i = 1; i < length; ++i) {
    if (path[i] != '/') continue;
    std::memcpy(dir, path, i);
    dir[i] = '\0';
    sys::KernelStat st{};
    if (sys::fstatat64(AT_FDCWD, dir, &st, 0) != 0) continue;
    if (S_ISDIR(st.mode) && (st.mode & S_IWOTH) != 0) return true;
  }
  return false;
}

// Judges the path of a library file (already resolved where it could be).
bool judgeFilePath(const char* what, const char* path, char* message, size_t capacity) {
  if (path == nullptr || path[0] == '\0') return false;
  if (const NameRule* rule = firstMatch(agentLocationRules(), path)) {
    std::snprintf(message, capacity, "%s %.1000s: %s", what, path, rule->reason);
    return true;
  }
  if (path[0] == '/') {
    PathBuffer dir;
    if (dir.get() != nullptr && worldWritableAncestor(path, dir.get(), PathBuffer::kSize)) {
      std::snprintf(message, capacity, "%s %.1000s: under %.1000s, which every user may write",
                    what, path, dir.get());
      return true;
    }
  }
  for (const NameRule& rule : libraryNameRules()) {
    if (rule.code == kCodeCameraModule || rule.code == kCodeCameraHook) continue;
    if (nameRuleMatches(rule, path)) {
      std::snprintf(message, capacity, "%s %.1000s: file name of %s", what, path, rule.reason);
      return true;
    }
  }
  const char* shape = nullptr;
  if (!inSystemLocation(path) && hasGeneratedName(path, &shape)) {
    std::snprintf(message, capacity, "%s %.1000s: %s", what, path, shape);
    return true;
  }
  return false;
}

// The text of a descriptor link ("/proc/self/fd/N" and the like).
bool readLinkText(const char* link, char* out, size_t capacity) {
  long n = sys::readlinkat(AT_FDCWD, link, out, capacity - 1);
  if (n <= 0) return false;
  out[n] = '\0';
  return true;
}

// A library reached through a descriptor: what its link says.
bool judgeLinkTarget(const char* what, const char* target, char* message, size_t capacity) {
  if (std::strncmp(target, "/memfd:", 7) == 0) {
    std::snprintf(message, capacity, "%s %.1000s: a memory file, never a file on disk", what,
                  target);
    return true;
  }
  if (endsWith(target, " (deleted)")) {
    std::snprintf(message, capacity, "%s %.1000s: a file deleted after it was opened", what,
                  target);
    return true;
  }
  return judgeFilePath(what, target, message, capacity);
}

void terminate(char* message, size_t capacity) {
  if (message != nullptr && capacity > 0) message[0] = '\0';
}

// dl_iterate_phdr search for the image holding an address (no copies, no
// allocation).
struct ImageHit {
  uintptr_t address;
  bool found;
  bool first;
  char path[kRegionPathSize];
};

int imageHolding(dl_phdr_info* info, size_t, void* data) {
  ImageHit* hit = static_cast<ImageHit*>(data);
  bool first = !hit->first;
  hit->first = true;
  for (ElfW(Half) i = 0; i < info->dlpi_phnum; ++i) {
    const ElfW(Phdr)& ph = info->dlpi_phdr[i];
    if (ph.p_type != PT_LOAD) continue;
    uintptr_t start = info->dlpi_addr + ph.p_vaddr;
    if (hit->address < start || hit->address - start >= ph.p_memsz) continue;
    hit->found = true;
    const char* name = info->dlpi_name != nullptr ? info->dlpi_name : "";
    // The main program has an empty name on glibc: nothing to judge.
    if (first) name = "";
    std::snprintf(hit->path, sizeof hit->path, "%s", name);
    return 1;
  }
  return 0;
}

// --- The hooks' decisions ----------------------------------------------------

void* entryOf(Group group) { return __atomic_load_n(&gEntries[group], __ATOMIC_ACQUIRE); }

// --- Hand-over from the hooks ------------------------------------------------------

LoadRecordRing gRing;                 // zero-initialised, never destroyed
std::atomic<int> gWake{0};            // futex word: 1 once a record (or a flush) waits
std::atomic<uint64_t> gJudged{0};     // records judged and reported, all told
std::atomic<uint64_t> gPasses{0};     // rescan passes done, all told
std::atomic<bool> gForcePass{false};  // a flush wants a pass at once
std::atomic<bool> gMonitorRunning{false};

int* wakeWord() { return reinterpret_cast<int*>(&gWake); }

// Any thread, async-signal-safe.
void wakeMonitor() {
  if (gWake.exchange(1, std::memory_order_seq_cst) == 0) sys::futexWake(wakeWord(), 1);
}

// "/proc/self/fd/N" without a formatting call. Async-signal-safe.
void descriptorLink(int fd, char (&out)[32]) {
  static const char kPrefix[] = "/proc/self/fd/";
  size_t n = 0;
  for (; kPrefix[n] != '\0'; ++n) out[n] = kPrefix[n];
  char digits[12];
  size_t d = 0;
  unsigned value = static_cast<unsigned>(fd);
  do {
    digits[d++] = static_cast<char>('0' + value % 10);
    value /= 10;
  } while (value != 0 && d < sizeof digits);
  while (d > 0) out[n++] = digits[--d];
  out[n] = '\0';
}

// The hooks' one action: a record into the ring, and the monitor woken.
// Async-signal-safe: no allocation, no lock, no loader call, no libc call
// (raw system calls only). `fd` < 0: no descriptor.
void recordLoad(const char* path, int fd, uintptr_t caller) {
  if (!reporting()) return;
  uint64_t position = 0;
  LoadRecord* r = gRing.reserve(&position);
  if (r != nullptr) {
    r->kind = LoadRecordKind::kLoad;
    r->start = 0;
    r->caller = caller;
    r->pathCut = copyRecordText(r->path, sizeof r->path, path);
    r->descriptor[0] = '\0';
    if (fd >= 0) {
      char link[32];
      descriptorLink(fd, link);
      long n = sys::readlinkat(AT_FDCWD, link, r->descriptor, sizeof r->descriptor - 1);
      r->descriptor[n > 0 ? n : 0] = '\0';
    }
    gRing.commit(position);
  }
  wakeMonitor();
}

void recordThread(uintptr_t start, uintptr_t caller) {
  if (!reporting()) return;
  uint64_t position = 0;
  LoadRecord* r = gRing.reserve(&position);
  if (r != nullptr) {
    r->kind = LoadRecordKind::kThread;
    r->start = start;
    r->caller = caller;
    r->pathCut = false;
    r->path[0] = '\0';
    r->descriptor[0] = '\0';
    gRing.commit(position);
  }
  wakeMonitor();
}

}  // namespace

bool judgeLibraryLoad(const char* path, char* message, size_t capacity) {
  terminate(message, capacity);
  if (path == nullptr || path[0] == '\0' || message == nullptr || capacity == 0) return false;
  const char* what = "library load";
  if (std::strchr(path, '/') == nullptr) return judgeFilePath(what, path, message, capacity);
  PathBuffer resolved;
  if (resolved.get() == nullptr) return judgeFilePath(what, path, message, capacity);
  if (std::strncmp(path, "/proc/", 6) == 0 &&
      readLinkText(path, resolved.get(), PathBuffer::kSize)) {
    return judgeLinkTarget(what, resolved.get(), message, capacity);
  }
  if (::realpath(path, resolved.get()) != nullptr)
    return judgeFilePath(what, resolved.get(), message, capacity);
  return judgeFilePath(what, path, message, capacity);
}

bool judgeLibraryDescriptor(int fd, char* message, size_t capacity) {
  terminate(message, capacity);
  if (fd < 0 || message == nullptr || capacity == 0) return false;
  char link[32];
  std::snprintf(link, sizeof link, "/proc/self/fd/%d", fd);
  PathBuffer target;
  if (target.get() == nullptr || !readLinkText(link, target.get(), PathBuffer::kSize)) return false;
  return judgeLinkTarget("library load from descriptor", target.get(), message, capacity);
}

bool judgeThreadStart(uintptr_t startRoutine, char* message, size_t capacity) {
  terminate(message, capacity);
  if (startRoutine == 0 || message == nullptr || capacity == 0) return false;
  const char* what = "thread started in";
  {
    ImageHit* hit = static_cast<ImageHit*>(std::calloc(1, sizeof(ImageHit)));
    if (hit == nullptr) return false;
    hit->address = startRoutine;
    dl_iterate_phdr(imageHolding, hit);
    bool found = hit->found;
    bool reported = false;
    if (found && hit->path[0] != '\0') {
      PathBuffer resolved;
      const char* path = hit->path;
      if (resolved.get() != nullptr && hit->path[0] == '/' &&
          ::realpath(hit->path, resolved.get()) != nullptr) {
        path = resolved.get();
      }
      reported = judgeFilePath(what, path, message, capacity);
    }
    std::free(hit);
    if (found) return reported;
  }
  MemoryRegion* region = static_cast<MemoryRegion*>(std::calloc(1, sizeof(MemoryRegion)));
  if (region == nullptr) return false;
  bool reported = false;
  if (findMemoryRegion(startRoutine, region) && region->exec) {
    const MemoryRegion& r = *region;
    const bool runtimeCode = firstMatch(runtimeCodeAreaRules(), r.path) != nullptr;
    if (runtimeCode) {
      reported = false;
    } else if (isAnonymousRegion(r)) {
      std::snprintf(message, capacity, "thread started from anonymous executable memory%s%.1000s",
                    r.path[0] != '\0' ? " " : "", r.path);
      reported = true;
    } else if (isMemoryFileRegion(r)) {
      std::snprintf(message, capacity, "thread started from memory file %.1000s", r.path);
      reported = true;
    } else if (r.deleted) {
      std::snprintf(message, capacity, "thread started from deleted file %.1000s", r.path);
      reported = true;
    } else if (r.write) {
      std::snprintf(message, capacity, "thread started from writable and executable %.1000s",
                    r.path);
      reported = true;
    } else {
      reported = judgeFilePath(what, r.path, message, capacity);
    }
  }
  std::free(region);
  return reported;
}

}  // namespace injection
}  // namespace risk

// --- Entry thunks and their records ----------------------------------------------
//
// Each takes the first four argument words of the hooked call and its return
// address, records what the monitor thread will judge (or nothing while the
// gate is closed) and returns the engine's entry for the original. They run
// on the calling thread, possibly in a signal handler or inside the loader
// (a library's constructor): nothing but recordLoad/recordThread.

extern "C" {

__attribute__((visibility("hidden"), used)) void* risk_i1_decide_load(const char* path, uintptr_t,
                                                                      uintptr_t, uintptr_t,
                                                                      uintptr_t caller) {
  using namespace risk::injection;
  risk::injection::ErrnoKeeper keep;
  recordLoad(path, -1, caller);
  return entryOf(kGroupLoad);
}

__attribute__((visibility("hidden"), used)) void* risk_i1_decide_load_ext(
    const char* path, uintptr_t, const void* extinfo, uintptr_t, uintptr_t caller) {
  using namespace risk::injection;
  ErrnoKeeper keep;
  const DlextInfo* info = static_cast<const DlextInfo*>(extinfo);
  const bool byFd = info != nullptr && (info->flags & kDlextUseLibraryFd) != 0;
  recordLoad(path, byFd ? info->libraryFd : -1, caller);
  return entryOf(kGroupLoadExt);
}

__attribute__((visibility("hidden"), used)) void* risk_i1_decide_namespace(uintptr_t,
                                                                           const char* path,
                                                                           uintptr_t, uintptr_t,
                                                                           uintptr_t caller) {
  using namespace risk::injection;
  ErrnoKeeper keep;
  recordLoad(path, -1, caller);
  return entryOf(kGroupNamespace);
}

__attribute__((visibility("hidden"), used)) void* risk_i1_decide_thread(uintptr_t, uintptr_t,
                                                                        uintptr_t start, uintptr_t,
                                                                        uintptr_t caller) {
  using namespace risk::injection;
  ErrnoKeeper keep;
  recordThread(start, caller);
  return entryOf(kGroupThread);
}

__attribute__((visibility("hidden"))) void risk_i1_thunk_load();
__attribute__((visibility("hidden"))) void risk_i1_thunk_load_ext();
__attribute__((visibility("hidden"))) void risk_i1_thunk_namespace();
__attribute__((visibility("hidden"))) void risk_i1_thunk_thread();

}  // extern "C"

// The thunk: keeps every argument register and the stack as the caller left
// them, calls the decision with the first four argument words (an aligned
// stack for it), and jumps to the entry the decision returns. Frame and
// unwind information cover the call.
#if defined(__x86_64__)
#define RISK_I1_THUNK(thunk, decide)          \
  __asm__(".pushsection .text." thunk         \
          ",\"ax\",@progbits\n"               \
          ".p2align 4\n"                      \
          ".globl " thunk                     \
          "\n"                                \
          ".hidden " thunk                    \
          "\n"                                \
          ".type " thunk ",@function\n" thunk \
          ":\n"                               \
          ".cfi_startproc\n"                  \
          "pushq %rbp\n"                      \
          ".cfi_adjust_cfa_offset 8\n"        \
          ".cfi_offset %rbp, -16\n"           \
          "movq %rsp, %rbp\n"                 \
          ".cfi_def_cfa_register %rbp\n"      \
          "pushq %rdi\n"                      \
          "pushq %rsi\n"                      \
          "pushq %rdx\n"                      \
          "pushq %rcx\n"                      \
          "pushq %r8\n"                       \
          "pushq %r9\n"                       \
          "pushq %rax\n"                      \
          "andq $-16, %rsp\n"                 \
          "movq 8(%rbp), %r8\n"               \
          "call " decide                      \
          "\n"                                \
          "movq %rax, %r11\n"                 \
          "leaq -56(%rbp), %rsp\n"            \
          "popq %rax\n"                       \
          "popq %r9\n"                        \
          "popq %r8\n"                        \
          "popq %rcx\n"                       \
          "popq %rdx\n"                       \
          "popq %rsi\n"                       \
          "popq %rdi\n"                       \
          "popq %rbp\n"                       \
          ".cfi_def_cfa %rsp, 8\n"            \
          ".cfi_restore %rbp\n"               \
          "jmpq *%r11\n"                      \
          ".cfi_endproc\n"                    \
          ".size " thunk ", .-" thunk         \
          "\n"                                \
          ".popsection\n")
#elif defined(__i386__)
#define RISK_I1_THUNK(thunk, decide)          \
  __asm__(".pushsection .text." thunk         \
          ",\"ax\",@progbits\n"               \
          ".p2align 4\n"                      \
          ".globl " thunk                     \
          "\n"                                \
          ".hidden " thunk                    \
          "\n"                                \
          ".type " thunk ",@function\n" thunk \
          ":\n"                               \
          ".cfi_startproc\n"                  \
          "pushl %ebp\n"                      \
          ".cfi_adjust_cfa_offset 4\n"        \
          ".cfi_offset %ebp, -8\n"            \
          "movl %esp, %ebp\n"                 \
          ".cfi_def_cfa_register %ebp\n"      \
          "andl $-16, %esp\n"                 \
          "subl $12, %esp\n"                  \
          "pushl 4(%ebp)\n"                   \
          "pushl 20(%ebp)\n"                  \
          "pushl 16(%ebp)\n"                  \
          "pushl 12(%ebp)\n"                  \
          "pushl 8(%ebp)\n"                   \
          "call " decide                      \
          "\n"                                \
          "movl %ebp, %esp\n"                 \
          "popl %ebp\n"                       \
          ".cfi_def_cfa %esp, 4\n"            \
          ".cfi_restore %ebp\n"               \
          "jmp *%eax\n"                       \
          ".cfi_endproc\n"                    \
          ".size " thunk ", .-" thunk         \
          "\n"                                \
          ".popsection\n")
#else
#error "the load monitor supports i386 and x86_64 only"
#endif

RISK_I1_THUNK("risk_i1_thunk_load", "risk_i1_decide_load");
RISK_I1_THUNK("risk_i1_thunk_load_ext", "risk_i1_decide_load_ext");
RISK_I1_THUNK("risk_i1_thunk_namespace", "risk_i1_decide_namespace");
RISK_I1_THUNK("risk_i1_thunk_thread", "risk_i1_decide_thread");

namespace risk {
namespace injection {
namespace {

using ThunkFn = void (*)();
const ThunkFn kThunks[kGroupCount] = {&risk_i1_thunk_load, &risk_i1_thunk_load_ext,
                                      &risk_i1_thunk_namespace, &risk_i1_thunk_thread};

// The export `symbol` of the first library that one of `names` ("|"
// between them) names; that name goes to `name`, the library to `library`.
bool resolveTarget(const char* names, const char* symbol, char (&name)[64], LoadedLibrary* library,
                   ExportedSymbol* out) {
  static_assert(sizeof name > check::kMaxAlternativeLength, "room for every name");
  return check::forEachAlternative(names, [&](const char* candidate) {
    if (!findLoadedLibrary(candidate, library) || !findExportedSymbol(*library, symbol, out) ||
        out->indirect || out->address == 0) {
      return false;
    }
    std::snprintf(name, sizeof name, "%s", candidate);
    return true;
  });
}

// Up to `length` bytes at `address` that lie in the library's loaded
// segment holding it (read without a walk of the memory maps).
size_t copyEntry(const OwnMemoryReader& memory, const LoadedLibrary& library, uintptr_t address,
                 uint8_t* out, size_t length) {
  for (const ElfW(Phdr) & ph : library.programHeaders) {
    if (ph.p_type != PT_LOAD) continue;
    const uintptr_t start = library.loadBias + ph.p_vaddr;
    if (address < start || address - start >= ph.p_memsz) continue;
    const size_t left = static_cast<size_t>(start + ph.p_memsz - address);
    const size_t available = left < length ? left : length;
    return memory.read(address, out, available) ? available : 0;
  }
  return 0;
}

// --- The monitor thread -------------------------------------------------------------

// The record being judged (the monitor thread's only; too large for a
// small stack).
LoadRecord gJudging;

void judgeRecord(const LoadRecord& r) {
  char message[512];
  bool found = false;
  if (r.kind == LoadRecordKind::kThread) {
    found = judgeThreadStart(r.start, message, sizeof message);
  } else {
    if (r.descriptor[0] != '\0')
      found =
          judgeLinkTarget("library load from descriptor", r.descriptor, message, sizeof message);
    if (!found && r.path[0] != '\0') found = judgeLibraryLoad(r.path, message, sizeof message);
  }
  if (found) report(message);
}

int64_t nowMilliseconds() {
  struct timespec t;
  clock_gettime(CLOCK_MONOTONIC, &t);
  return static_cast<int64_t>(t.tv_sec) * 1000 + t.tv_nsec / 1000000;
}

void reportFromRescan(const char* message) { report(message); }

void* monitorMain(void*) {
  bool dropsLogged = false;
  MonitorRescan rescan(&reportFromRescan);
  int64_t lastPass = 0;
  bool passDue = true;  // the first pass learns what is there
  for (;;) {
    gWake.store(0, std::memory_order_seq_cst);
    bool queued = false;
    while (gRing.take(&gJudging)) {
      judgeRecord(gJudging);
      gJudged.fetch_add(1, std::memory_order_release);
      queued = true;
    }
    const uint64_t dropped = gRing.dropped();
    if (dropped > 0 && !dropsLogged) {
      dropsLogged = true;
      RiskLog(kLogWarn, "load monitor: its queue was full, %llu record(s) dropped",
              static_cast<unsigned long long>(dropped));
    }
    // A pass on the cadence, and soon after the hooks saw something (at
    // most one per kMonitorMinPassMilliseconds, so that a burst of thread
    // creations costs one pass), or at once for a flush.
    const int64_t now = nowMilliseconds();
    if (queued || dropped > 0) passDue = true;
    const bool forced = gForcePass.exchange(false, std::memory_order_acq_rel);
    const int64_t sinceLast = now - lastPass;
    long waitMs = kMonitorCadenceSeconds * 1000;
    if (forced || sinceLast >= kMonitorCadenceSeconds * 1000 ||
        (passDue && sinceLast >= kMonitorMinPassMilliseconds)) {
      rescan.pass();
      lastPass = nowMilliseconds();
      passDue = false;
      gPasses.fetch_add(1, std::memory_order_release);
    } else if (passDue) {
      waitMs = static_cast<long>(kMonitorMinPassMilliseconds - sinceLast);
    } else {
      waitMs = static_cast<long>(kMonitorCadenceSeconds * 1000 - sinceLast);
    }
    sys::futexWait(wakeWord(), 0, waitMs / 1000, (waitMs % 1000) * 1000000L);
  }
  return nullptr;
}

bool startMonitorThread() {
  pthread_attr_t attr;
  pthread_t thread;
  if (pthread_attr_init(&attr) != 0) return false;
  pthread_attr_setdetachstate(&attr, PTHREAD_CREATE_DETACHED);
  const bool started = pthread_create(&thread, &attr, &monitorMain, nullptr) == 0;
  pthread_attr_destroy(&attr);
  if (started) {
    pthread_setname_np(thread, kMonitorThreadName);
    gMonitorRunning.store(true, std::memory_order_release);
  }
  return started;
}

}  // namespace

bool flushLoadMonitor() {
  if (!gMonitorRunning.load(std::memory_order_acquire)) return true;
  const uint64_t target = gRing.reserved();
  // A pass under way may have begun before the caller's last action: two
  // more passes end after it.
  const uint64_t passes = gPasses.load(std::memory_order_acquire) + 2;
  // A hang guard: a pass takes a few milliseconds.
  for (int waited = 0; waited < 10000; ++waited) {
    if (gJudged.load(std::memory_order_acquire) >= target &&
        gPasses.load(std::memory_order_acquire) >= passes)
      return true;
    gForcePass.store(true, std::memory_order_release);
    wakeMonitor();
    sys::nanosleep(0, 1000000);
  }
  return false;
}

size_t installLoadMonitor(ReportingGate gate) {
  MutexLock lock(gInstallMutex);
  if (gate != nullptr) gGate.store(gate, std::memory_order_release);
  size_t hooked = 0;
  if (!gInstalled) {
    gInstalled = true;
    // The thread first: no hook is installed that nothing would drain.
    if (!startMonitorThread()) {
      RiskLog(kLogError, "load monitor: its thread could not be started; nothing is hooked");
      return 0;
    }
    OwnMemoryReader memory;
    for (int group = 0; group < kGroupCount; ++group) {
      for (const TargetRow& row : kTargets) {
        if (row.group != group) continue;
        char matched[64];
        LoadedLibrary library;
        ExportedSymbol symbol;
        if (!resolveTarget(row.libraries, row.symbol, matched, &library, &symbol)) continue;
        MonitorHookState& state = gStates[gStateCount++];
        state.group = kGroupNames[group];
        state.library = row.libraries;
        state.symbol = row.symbol;
        state.address = symbol.address;
        HookedEntry entry;
        entry.address = symbol.address;
        entry.length =
            copyEntry(memory, library, symbol.address, entry.before, sizeof entry.before);
        state.status = installInlineHook(reinterpret_cast<void*>(symbol.address),
                                         reinterpret_cast<void*>(kThunks[group]), &gEntries[group],
                                         symbol.size);
        if (state.status != HookStatus::kOk) {
          RiskLog(kLogError, "load monitor: %s of %s not hooked: %s", row.symbol, matched,
                  hookStatusName(state.status));
          continue;
        }
        state.patchOffset = static_cast<uint8_t>(
            inlineHookSite(reinterpret_cast<void*>(symbol.address)) - symbol.address);
        size_t after = copyEntry(memory, library, symbol.address, entry.after, sizeof entry.after);
        if (after < entry.length) entry.length = after;
        gHooked[group] = entry;
        break;
      }
    }
  }
  for (const HookedEntry& entry : gHooked) {
    if (entry.address != 0) ++hooked;
  }
  return hooked;
}

size_t loadMonitorState(MonitorHookState* out, size_t capacity) {
  MutexLock lock(gInstallMutex);
  size_t n = gStateCount < capacity ? gStateCount : capacity;
  for (size_t i = 0; i < n; ++i) out[i] = gStates[i];
  return n;
}

bool monitorOriginalEntry(uintptr_t address, uint8_t* out, size_t length) {
  if (address == 0 || out == nullptr || length > kMonitorEntryBytes) return false;
  HookedEntry entry;
  {
    MutexLock lock(gInstallMutex);
    bool found = false;
    for (const HookedEntry& e : gHooked) {
      if (e.address == address) {
        entry = e;
        found = true;
      }
    }
    if (!found) return false;
  }
  if (length > entry.length) return false;
  OwnMemoryReader memory;
  uint8_t live[kMonitorEntryBytes];
  if (!memory.read(address, live, entry.length)) return false;
  // Still the monitor's patch: the engine rewrote the first five bytes only.
  if (std::memcmp(live, entry.after, entry.length) != 0) return false;
  std::memcpy(out, entry.before, length);
  return true;
}

}  // namespace injection
}  // namespace risk
