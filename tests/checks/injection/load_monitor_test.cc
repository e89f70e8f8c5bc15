// I1, the load and thread-creation monitor: its decisions on real files,
// descriptors and memory, and the installed hooks in this process (both
// architectures): they report only through the gate, call through with the
// caller's own arguments and return address, and give back exactly what the
// functions gave before, errors and errno included.
#include "checks/injection/load_monitor.h"

#include <dlfcn.h>
#include <fcntl.h>
#include <link.h>
#include <pthread.h>
#include <sched.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "checks/injection/injection_rules.h"
#include "injection_test_support.h"
#include "platform/hook/code_relocator.h"
#include "platform/loaded_libraries.h"

// Loader and path calls made on a thread while it is inside a call of a
// hooked function (the test marks those calls): this program's own
// dl_iterate_phdr and realpath, which the library code linked into it binds
// to, count them and forward to the next definition. The hooked path must
// make none: on bionic the loader's lock is held while constructors run, so
// a hook that walks the loader's list inside a constructor's pthread_create
// deadlocks.
#if defined(__SANITIZE_THREAD__)
#define RISK_TEST_UNDER_TSAN 1
#elif defined(__has_feature)
#if __has_feature(thread_sanitizer)
#define RISK_TEST_UNDER_TSAN 1
#endif
#endif

// Not under the sanitizers, whose runtimes call (and intercept) both before
// this program's code is ready.
namespace {
thread_local bool tInsideHookedCall = false;
std::atomic<int> gLoaderCallsInside{0};
std::atomic<int> gPathCallsInside{0};
}  // namespace

#if !defined(RISK_SANITIZER_INTERPOSES)
extern "C" int dl_iterate_phdr(int (*callback)(dl_phdr_info*, size_t, void*), void* data) {
  if (tInsideHookedCall) gLoaderCallsInside.fetch_add(1);
  using Fn = int (*)(int (*)(dl_phdr_info*, size_t, void*), void*);
  static Fn next = reinterpret_cast<Fn>(dlsym(RTLD_NEXT, "dl_iterate_phdr"));
  return next(callback, data);
}

extern "C" char* realpath(const char* path, char* resolved) noexcept {
  if (tInsideHookedCall) gPathCallsInside.fetch_add(1);
  using Fn = char* (*)(const char*, char*);
  static Fn next = reinterpret_cast<Fn>(dlsym(RTLD_NEXT, "realpath"));
  return next(path, resolved);
}
#endif

namespace risk {
namespace injection {
namespace {

using injection_test::AnonymousCode;
using injection_test::EventRecorder;
using injection_test::fixturePath;

std::atomic<bool> gReporting{false};
bool testGate() { return gReporting.load(); }

bool copyFile(const std::string& from, const std::string& to) {
  std::ifstream in(from, std::ios::binary);
  std::ofstream out(to, std::ios::binary);
  out << in.rdbuf();
  return in.good() && out.good();
}

// A fresh directory under /tmp with a copy of the plain fixture in it.
struct TempLibrary {
  TempLibrary() {
    char pattern[] = "/tmp/risk_i1_XXXXXX";
    if (mkdtemp(pattern) == nullptr) return;
    dir = pattern;
    path = dir + "/librisk_fixture_plain.so";
    if (!copyFile(fixturePath("librisk_fixture_plain.so"), path)) path.clear();
  }
  ~TempLibrary() {
    if (!path.empty()) unlink(path.c_str());
    if (!dir.empty()) rmdir(dir.c_str());
  }
  std::string dir;
  std::string path;
};

std::string judged(const char* path) {
  char message[512];
  return judgeLibraryLoad(path, message, sizeof message) ? message : "";
}

TEST(LoadMonitorDecision, LibraryPaths) {
  TempLibrary temp;
  ASSERT_FALSE(temp.path.empty());
  const std::string plain = fixturePath("librisk_fixture_plain.so");
  // A directory of the build tree that every user may write.
  const std::string open = fixturePath("world-writable-" + std::to_string(getpid()));
  ASSERT_EQ(mkdir(open.c_str(), 0777), 0);
  ASSERT_EQ(chmod(open.c_str(), 0777), 0);
  const std::string openLib = open + "/librisk_fixture_plain.so";
  ASSERT_TRUE(copyFile(plain, openLib));
  // A link in the build tree to the copy under /tmp: judged where it leads.
  const std::string link = fixturePath("link-" + std::to_string(getpid()) + ".so");
  ASSERT_EQ(symlink(temp.path.c_str(), link.c_str()), 0);

  struct Case {
    std::string path;
    const char* expect;  // part of the message; null: not reported
  } cases[] = {
      {plain, nullptr},
      {fixturePath("runpath/librisk_fixture_runpath_dep.so"), nullptr},
      {fixturePath("no-such-library.so"), nullptr},
      {"libm.so.6", nullptr},
      {"/usr/lib/x86_64-linux-gnu/../x86_64-linux-gnu/libm.so.6", nullptr},
      {temp.path, "scratch directory"},
      {link, temp.path.c_str()},
      {openLib, "which every user may write"},
      {"frida-agent-64.so", "file name of"},
      {fixturePath("frida-agent-fixture.so"), "file name of"},
      {fixturePath("lib5f3c9a0e7b214d88a1c3e5f7092b4d6e.so"), "random hexadecimal"},
      {"/data/local/tmp/libx.so", "/data/local/tmp"},
      {"/sdcard/Download/libx.so", "shared storage"},
      {"", nullptr},
  };
  for (const Case& c : cases) {
    std::string message = judged(c.path.c_str());
    if (c.expect == nullptr) {
      EXPECT_EQ(message, "") << c.path;
    } else {
      EXPECT_NE(message.find(c.expect), std::string::npos) << c.path << ": " << message;
    }
  }
  EXPECT_EQ(judged(nullptr), "");
  unlink(link.c_str());
  unlink(openLib.c_str());
  rmdir(open.c_str());
}

TEST(LoadMonitorDecision, DescriptorsOfMemoryFilesAndDeletedFiles) {
  char message[512];
  int memfd = memfd_create("risk-i1-fixture", 0);
  ASSERT_GE(memfd, 0);
  EXPECT_TRUE(judgeLibraryDescriptor(memfd, message, sizeof message));
  EXPECT_NE(std::string(message).find("memory file"), std::string::npos) << message;
  const std::string viaProc = "/proc/self/fd/" + std::to_string(memfd);
  EXPECT_NE(judged(viaProc.c_str()).find("memory file"), std::string::npos);

  const std::string gone = fixturePath("deleted-" + std::to_string(getpid()) + ".so");
  int deleted = open(gone.c_str(), O_CREAT | O_RDWR | O_CLOEXEC, 0600);
  ASSERT_GE(deleted, 0);
  unlink(gone.c_str());
  EXPECT_TRUE(judgeLibraryDescriptor(deleted, message, sizeof message));
  EXPECT_NE(std::string(message).find("deleted"), std::string::npos) << message;

  int plain = open(fixturePath("librisk_fixture_plain.so").c_str(), O_RDONLY | O_CLOEXEC);
  ASSERT_GE(plain, 0);
  EXPECT_FALSE(judgeLibraryDescriptor(plain, message, sizeof message)) << message;
  EXPECT_STREQ(message, "");
  EXPECT_FALSE(judgeLibraryDescriptor(-1, message, sizeof message));
  close(plain);
  close(deleted);
  close(memfd);
}

TEST(LoadMonitorDecision, ThreadStartRoutines) {
  char message[512];
  // Code of loaded libraries and of the program.
  ExportedSymbol getpidSymbol;
  ASSERT_TRUE(findExportedSymbol("libc.so.6", "getpid", &getpidSymbol));
  EXPECT_FALSE(judgeThreadStart(getpidSymbol.address, message, sizeof message)) << message;
  EXPECT_FALSE(judgeThreadStart(reinterpret_cast<uintptr_t>(&testGate), message, sizeof message))
      << message;
  EXPECT_FALSE(judgeThreadStart(0, message, sizeof message));

  AnonymousCode code;
  ASSERT_NE(code.start(), nullptr);
  EXPECT_TRUE(judgeThreadStart(code.address(), message, sizeof message));
  EXPECT_NE(std::string(message).find("anonymous executable memory"), std::string::npos) << message;

  // A file mapped writable and executable, a memory file, a deleted file.
  const size_t page = static_cast<size_t>(sysconf(_SC_PAGESIZE));
  const std::string file = fixturePath("wx-" + std::to_string(getpid()));
  int fd = open(file.c_str(), O_CREAT | O_RDWR | O_CLOEXEC, 0600);
  ASSERT_GE(fd, 0);
  ASSERT_EQ(ftruncate(fd, static_cast<off_t>(page)), 0);
  void* wx = mmap(nullptr, page, PROT_READ | PROT_WRITE | PROT_EXEC, MAP_PRIVATE, fd, 0);
  ASSERT_NE(wx, MAP_FAILED);
  EXPECT_TRUE(judgeThreadStart(reinterpret_cast<uintptr_t>(wx), message, sizeof message));
  EXPECT_NE(std::string(message).find("writable and executable"), std::string::npos) << message;
  void* rx = mmap(nullptr, page, PROT_READ | PROT_EXEC, MAP_PRIVATE, fd, 0);
  ASSERT_NE(rx, MAP_FAILED);
  EXPECT_FALSE(judgeThreadStart(reinterpret_cast<uintptr_t>(rx), message, sizeof message))
      << message;
  unlink(file.c_str());
  EXPECT_TRUE(judgeThreadStart(reinterpret_cast<uintptr_t>(rx), message, sizeof message));
  EXPECT_NE(std::string(message).find("deleted file"), std::string::npos) << message;
  close(fd);

  int memfd = memfd_create("risk-i1-code", 0);
  ASSERT_GE(memfd, 0);
  ASSERT_EQ(ftruncate(memfd, static_cast<off_t>(page)), 0);
  void* mx = mmap(nullptr, page, PROT_READ | PROT_EXEC, MAP_PRIVATE, memfd, 0);
  ASSERT_NE(mx, MAP_FAILED);
  EXPECT_TRUE(judgeThreadStart(reinterpret_cast<uintptr_t>(mx) + 16, message, sizeof message));
  EXPECT_NE(std::string(message).find("/memfd:risk-i1-code"), std::string::npos) << message;
  close(memfd);

  // Data, not code: not a start routine this check judges.
  void* data = mmap(nullptr, page, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  ASSERT_NE(data, MAP_FAILED);
  EXPECT_FALSE(judgeThreadStart(reinterpret_cast<uintptr_t>(data), message, sizeof message));
  munmap(data, page);
  munmap(mx, page);
  munmap(rx, page);
  munmap(wx, page);
}

// --- The installed monitor ----------------------------------------------------

struct LoadResult {
  bool loaded;
  int errnoAfter;
  std::string error;
  bool operator==(const LoadResult& o) const {
    return loaded == o.loaded && errnoAfter == o.errnoAfter && error == o.error;
  }
};

LoadResult loadWith(const char* path, int mode) {
  dlerror();
  errno = 4321;
  void* handle = dlopen(path, mode);
  int saved = errno;
  const char* error = dlerror();
  LoadResult r{handle != nullptr, saved, error != nullptr ? error : ""};
  if (handle != nullptr) dlclose(handle);
  return r;
}

struct ThreadResult {
  int result;
  int errnoAfter;
  bool operator==(const ThreadResult& o) const {
    return result == o.result && errnoAfter == o.errnoAfter;
  }
};

void* countCall(void* arg) {
  static_cast<std::atomic<int>*>(arg)->fetch_add(1);
  return nullptr;
}

ThreadResult createWith(size_t stackSize, std::atomic<int>* ran) {
  pthread_attr_t attr;
  pthread_attr_init(&attr);
  if (stackSize != 0) pthread_attr_setstacksize(&attr, stackSize);
  pthread_t thread;
  errno = 5432;
  int result = pthread_create(&thread, &attr, &countCall, ran);
  int saved = errno;
  pthread_attr_destroy(&attr);
  if (result == 0) pthread_join(thread, nullptr);
  return ThreadResult{result, saved};
}

std::vector<LoadResult> loadCases() {
  const std::string plain = fixturePath("librisk_fixture_plain.so");
  const std::string missing = fixturePath("no-such-library.so");
  return {loadWith(plain.c_str(), RTLD_NOW), loadWith(missing.c_str(), RTLD_NOW),
          loadWith(plain.c_str(), 0),        loadWith(nullptr, RTLD_NOW),
          loadWith("libm.so.6", RTLD_LAZY),  loadWith("librisk-no-such.so", RTLD_NOW)};
}

std::vector<ThreadResult> threadCases(std::atomic<int>* ran) {
  // A stack larger than the address space can give fails with EAGAIN.
  const size_t huge = sizeof(void*) == 8 ? (size_t{1} << 46) : (size_t{3} << 30);
  return {createWith(0, ran), createWith(size_t{1} << 20, ran), createWith(huge, ran)};
}

TEST(LoadMonitor, HooksCallThroughUnchangedAndReportOnlyThroughTheGate) {
  EventRecorder events;
  std::atomic<int> ran{0};
  const std::vector<LoadResult> loadsBefore = loadCases();
  const std::vector<ThreadResult> threadsBefore = threadCases(&ran);
  ASSERT_EQ(ran.load(), 2);
  ASSERT_NE(threadsBefore[2].result, 0);  // the failing case fails

  gReporting = false;
  const size_t hooked = installLoadMonitor(&testGate);
  MonitorHookState states[16];
  const size_t count = loadMonitorState(states, 16);
  std::string table;
  for (size_t i = 0; i < count; ++i) {
    table += std::string(states[i].group) + " " + states[i].symbol + " " +
             hookStatusName(states[i].status) + " patch at +" +
             std::to_string(states[i].patchOffset) + "\n";
  }
  // What was hooked, and where each patch went.
  RecordProperty("hooks", table);
  // glibc: dlopen, dlmopen and pthread_create of the C library.
  ASSERT_EQ(hooked, 3u) << table;
  for (const char* symbol : {"dlopen", "dlmopen", "pthread_create"}) {
    ExportedSymbol expected;
    ASSERT_TRUE(findExportedSymbol("libc.so.6", symbol, &expected)) << symbol;
    bool found = false;
    for (size_t i = 0; i < count; ++i) {
      if (std::strcmp(states[i].symbol, symbol) == 0 && states[i].status == HookStatus::kOk) {
        found = states[i].address == expected.address;
        // Running code: the patch replaced exactly one instruction, and every
        // byte outside it is as it was.
        uint8_t before[kMonitorEntryBytes];
        ASSERT_TRUE(monitorOriginalEntry(expected.address, before, sizeof before)) << symbol;
        const size_t site = states[i].patchOffset;
        ASSERT_LE(site + hook::kPatchLength, sizeof before) << symbol;
        hook::DisplacedCode displaced;
        ASSERT_EQ(hook::analyzeCode(before + site, sizeof before - site, expected.address + site, 0,
                                    &displaced),
                  HookStatus::kOk)
            << symbol;
        EXPECT_EQ(displaced.count, 1u) << symbol << "\n" << table;
        const uint8_t* live = reinterpret_cast<const uint8_t*>(expected.address);
        for (size_t b = 0; b < sizeof before; ++b) {
          if (b >= site && b < site + hook::kPatchLength) continue;
          EXPECT_EQ(live[b], before[b]) << symbol << " byte " << b;
        }
        EXPECT_EQ(live[site], 0xe9) << symbol;
      }
    }
    EXPECT_TRUE(found) << symbol << "\n" << table;
  }
  EXPECT_EQ(installLoadMonitor(&testGate), hooked);  // a second call changes nothing

  // Gate closed: the same answers, nothing reported even for a /tmp load.
  EXPECT_EQ(loadCases(), loadsBefore);
  EXPECT_EQ(threadCases(&ran), threadsBefore);
  TempLibrary temp;
  ASSERT_FALSE(temp.path.empty());
  void* quiet = dlopen(temp.path.c_str(), RTLD_NOW);
  ASSERT_NE(quiet, nullptr) << dlerror();
  dlclose(quiet);
  EXPECT_EQ(events.events().size(), 0u) << events.dump();

  // Gate open: still the same answers, and the same cases raise nothing.
  gReporting = true;
  EXPECT_EQ(loadCases(), loadsBefore);
  EXPECT_EQ(threadCases(&ran), threadsBefore);
  EXPECT_EQ(ran.load(), 6);
  EXPECT_EQ(events.events().size(), 0u) << events.dump();

  // A library from a scratch directory: reported, and loaded all the same.
  TempLibrary other;
  ASSERT_FALSE(other.path.empty());
  void* handle = dlopen(other.path.c_str(), RTLD_NOW);
  ASSERT_NE(handle, nullptr) << dlerror();
  auto answer = reinterpret_cast<int (*)()>(dlsym(handle, "risk_fixture_answer"));
  ASSERT_NE(answer, nullptr);
  EXPECT_EQ(answer(), 42);
  EXPECT_EQ(events.count(kCodeInstrumentationAgent, other.path), 1u) << events.dump();
  dlclose(handle);

  // The same through dlmopen, into a namespace of its own.
  TempLibrary third;
  ASSERT_FALSE(third.path.empty());
  void* separate = dlmopen(LM_ID_NEWLM, third.path.c_str(), RTLD_NOW);
  ASSERT_NE(separate, nullptr) << dlerror();
  EXPECT_EQ(events.count(kCodeInstrumentationAgent, third.path), 1u) << events.dump();
  dlclose(separate);

  // A thread started from anonymous code: reported, and it runs.
  AnonymousCode code;
  ASSERT_NE(code.start(), nullptr);
  pthread_t thread;
  ASSERT_EQ(
      pthread_create(&thread, nullptr, reinterpret_cast<void* (*)(void*)>(code.start()), nullptr),
      0);
  void* result = reinterpret_cast<void*>(1);
  ASSERT_EQ(pthread_join(thread, &result), 0);
  EXPECT_EQ(result, nullptr);
#if !defined(RISK_SANITIZER_INTERPOSES)
  EXPECT_EQ(events.count(kCodeInstrumentationAgent, "anonymous executable memory"), 1u)
      << events.dump();
#endif
  gReporting = false;
}

// The loader finds a library by its caller's run path only when it sees the
// real caller: the monitor's hook keeps the caller's return address.
TEST(LoadMonitor, TheLoaderStillSeesTheRealCaller) {
  gReporting = true;
  ASSERT_GE(installLoadMonitor(&testGate), 1u);
  void* caller = dlopen(fixturePath("librisk_fixture_runpath.so").c_str(), RTLD_NOW);
  ASSERT_NE(caller, nullptr) << dlerror();
  auto openByName =
      reinterpret_cast<void* (*)(const char*, int)>(dlsym(caller, "risk_fixture_open_by_name"));
  ASSERT_NE(openByName, nullptr);
  // Not on this program's search path...
  EXPECT_EQ(dlopen("librisk_fixture_runpath_dep.so", RTLD_NOW), nullptr);
#if defined(RISK_SANITIZER_INTERPOSES)
  // The sanitizers' own dlopen interceptor calls the loader from their
  // runtime, which the loader then takes for the caller, hook or no hook.
  GTEST_SKIP() << "the sanitizer runtime is the loader's caller";
#endif
  // ...but on the fixture's own run path, which the loader searches for it.
  void* dep = openByName("librisk_fixture_runpath_dep.so", RTLD_NOW);
  ASSERT_NE(dep, nullptr) << dlerror();
  auto depAnswer = reinterpret_cast<int (*)()>(dlsym(dep, "risk_fixture_dep_answer"));
  ASSERT_NE(depAnswer, nullptr);
  EXPECT_EQ(depAnswer(), 7);
  dlclose(dep);
  dlclose(caller);
  gReporting = false;
}

// Many threads through the hooks at once: every call gets through, nothing
// is reported for code of the program.
TEST(LoadMonitor, ConcurrentCallsThroughTheHooks) {
  EventRecorder events;
  ASSERT_GE(installLoadMonitor(&testGate), 1u);
  gReporting = true;
  std::atomic<int> ran{0};
  std::atomic<int> loaded{0};
  const std::string plain = fixturePath("librisk_fixture_plain.so");
  std::vector<std::thread> workers;
  for (int t = 0; t < 8; ++t) {
    workers.emplace_back([&] {
      for (int i = 0; i < 50; ++i) {
        pthread_t thread;
        if (pthread_create(&thread, nullptr, &countCall, &ran) == 0) pthread_join(thread, nullptr);
        void* handle = dlopen(plain.c_str(), RTLD_NOW);
        if (handle != nullptr) {
          loaded.fetch_add(1);
          dlclose(handle);
        }
      }
    });
  }
  for (std::thread& w : workers) w.join();
  gReporting = false;
  EXPECT_EQ(ran.load(), 400);
  EXPECT_EQ(loaded.load(), 400);
  EXPECT_EQ(events.events().size(), 0u) << events.dump();
}

// The hooks only record: a thread started from anonymous code and a load
// from a scratch directory are reported (judged on the monitor's thread),
// and neither call walked the loader's list or resolved a path on the
// calling thread.
TEST(LoadMonitor, TheHookedPathLeavesTheLoaderAlone) {
#if defined(RISK_SANITIZER_INTERPOSES)
  GTEST_SKIP() << "no counting interposers under the sanitizers";
#endif
  EventRecorder events;
  ASSERT_GE(installLoadMonitor(&testGate), 1u);
  gReporting = true;
  // The counters themselves work: a marked call of each is counted.
  tInsideHookedCall = true;
  dl_iterate_phdr([](dl_phdr_info*, size_t, void*) { return 1; }, nullptr);
  char resolved[PATH_MAX];
  ASSERT_NE(realpath("/", resolved), nullptr);
  tInsideHookedCall = false;
  ASSERT_EQ(gLoaderCallsInside.exchange(0), 1);
  ASSERT_EQ(gPathCallsInside.exchange(0), 1);

  AnonymousCode code;
  ASSERT_NE(code.start(), nullptr);
  TempLibrary temp;
  ASSERT_FALSE(temp.path.empty());
  pthread_t thread;
  tInsideHookedCall = true;
  const int created =
      pthread_create(&thread, nullptr, reinterpret_cast<void* (*)(void*)>(code.start()), nullptr);
  void* handle = dlopen(temp.path.c_str(), RTLD_NOW);
  tInsideHookedCall = false;
  ASSERT_EQ(created, 0);
  ASSERT_EQ(pthread_join(thread, nullptr), 0);
  ASSERT_NE(handle, nullptr) << dlerror();
  dlclose(handle);
  EXPECT_EQ(gLoaderCallsInside.load(), 0) << "dl_iterate_phdr called inside a hooked call";
  EXPECT_EQ(gPathCallsInside.load(), 0) << "realpath called inside a hooked call";
  EXPECT_EQ(events.count(kCodeInstrumentationAgent, temp.path), 1u) << events.dump();
#if !defined(RISK_SANITIZER_INTERPOSES)
  EXPECT_EQ(events.count(kCodeInstrumentationAgent, "anonymous executable memory"), 1u)
      << events.dump();
#endif
  gReporting = false;
}

// A library whose constructor starts a thread and joins it, loaded while
// the monitor reports: the load returns (on bionic a hook calling the loader
// there would wait for the loader's own lock for good), the thread ran.
TEST(LoadMonitor, AConstructorThatStartsAndJoinsAThreadCompletes) {
  ASSERT_GE(installLoadMonitor(&testGate), 1u);
  gReporting = true;
  struct Load {
    std::atomic<bool> done{false};
    std::atomic<int> loaderCalls{-1};
    void* handle = nullptr;
  };
  // Shared with a thread that may outlive the test when the load hangs.
  Load* load = new Load;
  const std::string path = fixturePath("librisk_fixture_ctor_thread.so");
  std::thread([load, path] {
    tInsideHookedCall = true;
    load->handle = dlopen(path.c_str(), RTLD_NOW);
    tInsideHookedCall = false;
    load->loaderCalls = gLoaderCallsInside.load();
    load->done.store(true, std::memory_order_release);
  }).detach();
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  while (!load->done.load(std::memory_order_acquire) && std::chrono::steady_clock::now() < deadline)
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  ASSERT_TRUE(load->done.load()) << "dlopen of " << path << " did not return within 30 s";
  ASSERT_NE(load->handle, nullptr) << dlerror();
  auto ran = reinterpret_cast<int (*)()>(dlsym(load->handle, "risk_fixture_ctor_thread_ran"));
  ASSERT_NE(ran, nullptr);
  EXPECT_EQ(ran(), 1) << "the constructor's thread ran";
#if !defined(RISK_SANITIZER_INTERPOSES)
  EXPECT_EQ(load->loaderCalls.load(), 0) << "dl_iterate_phdr called inside the constructor's hooks";
#endif
  dlclose(load->handle);
  delete load;
  gReporting = false;
}

// --- The rescan: loads and code the hooks cannot see ---------------------------

// The first page of a file, mapped by hand (no loader), executable.
struct HandMapped {
  explicit HandMapped(const std::string& path) {
    int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return;
    void* p = mmap(nullptr, 4096, PROT_READ | PROT_EXEC, MAP_PRIVATE, fd, 0);
    close(fd);
    if (p != MAP_FAILED) page = p;
  }
  ~HandMapped() {
    if (page != nullptr) munmap(page, 4096);
  }
  void* page = nullptr;
};

// A copy of an ELF header page in anonymous memory, followed at once by an
// anonymous executable page: a library image mapped without the loader.
struct AnonymousElfImage {
  AnonymousElfImage() {
    void* p = mmap(nullptr, 2 * 4096, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (p == MAP_FAILED) return;
    std::ifstream in(fixturePath("librisk_fixture_plain.so"), std::ios::binary);
    in.read(static_cast<char*>(p), 4096);
    static_cast<uint8_t*>(p)[4096] = 0xc3;  // ret
    mprotect(p, 4096, PROT_READ);
    mprotect(static_cast<uint8_t*>(p) + 4096, 4096, PROT_READ | PROT_EXEC);
    base = p;
  }
  ~AnonymousElfImage() {
    if (base != nullptr) munmap(base, 2 * 4096);
  }
  void* base = nullptr;
};

// Each way in, done while the monitor runs: reported by its rescan within
// one cadence (without a flush), and once only (after more passes).
TEST(LoadMonitorRescan, LoadsThroughUnhookedPathsAreReportedWithinOneCadenceOnce) {
  EventRecorder events;
  gReporting = true;
  ASSERT_GE(installLoadMonitor(&testGate), 1u);
  ASSERT_TRUE(flushLoadMonitor());  // the first pass has learned the process
  std::vector<void*> handles;
  // glibc exports no internal entry of its loader any more (2.34 took
  // __libc_dlopen_mode in); the older dlopen is i386's.
  TempLibrary viaOldVersion;
  TempLibrary byHand;
  ASSERT_FALSE(viaOldVersion.path.empty() || byHand.path.empty());
  std::unique_ptr<HandMapped> mapped;
  std::unique_ptr<AnonymousElfImage> image;
  struct Case {
    const char* name;
    std::string expected;  // a part of the message
    std::function<bool()> load;
  };
  const std::vector<Case> cases = {
#if defined(__i386__)
    {"the older dlopen (dlopen@GLIBC_2.0)", viaOldVersion.path,
     [&] {
       using Fn = void* (*)(const char*, int);
       Fn old = reinterpret_cast<Fn>(dlvsym(RTLD_DEFAULT, "dlopen", "GLIBC_2.0"));
       if (old == nullptr) return false;
       void* h = old(viaOldVersion.path.c_str(), RTLD_NOW);
       if (h != nullptr) handles.push_back(h);
       return h != nullptr;
     }},
#endif
    {"an ELF file mapped by hand", byHand.path,
     [&] {
       mapped.reset(new HandMapped(byHand.path));
       return mapped->page != nullptr;
     }},
    {"an ELF image copied into anonymous memory", "ELF image in anonymous memory",
     [&] {
       image.reset(new AnonymousElfImage);
       return image->base != nullptr;
     }},
  };
  for (const Case& c : cases) {
    ASSERT_TRUE(c.load()) << c.name << ": " << dlerror();
    EXPECT_TRUE(
        events.awaitUnflushed(kCodeInstrumentationAgent, c.expected, kMonitorCadenceSeconds + 3))
        << c.name << ": not reported within one cadence\n"
        << events.dump();
    EXPECT_EQ(events.count(kCodeInstrumentationAgent, c.expected), 1u) << c.name << "\n"
                                                                       << events.dump();
  }
  ASSERT_TRUE(flushLoadMonitor());
  for (const Case& c : cases) {
    EXPECT_EQ(events.count(kCodeInstrumentationAgent, c.expected), 1u)
        << c.name << ": reported again\n"
        << events.dump();
  }
  for (void* h : handles) dlclose(h);
  gReporting = false;
}

// Code that waits forever in pause(): mov eax, <pause>; syscall (int 0x80); jmp back.
const std::vector<uint8_t> kPauseLoop =
#if defined(__x86_64__)
    {0xb8, 34, 0, 0, 0, 0x0f, 0x05, 0xeb, 0xf7};
#else
    {0xb8, 29, 0, 0, 0, 0xcd, 0x80, 0xeb, 0xf7};
#endif

// A thread started by clone() directly (no pthread_create) to run in
// anonymous executable memory: reported within one cadence, once.
TEST(LoadMonitorRescan, AThreadClonedIntoAnonymousCodeIsReportedOnce) {
#if defined(RISK_TEST_UNDER_TSAN)
  GTEST_SKIP() << "ThreadSanitizer's clone interceptor cannot start a thread outside its runtime";
#endif
  EventRecorder events;
  gReporting = true;
  ASSERT_GE(installLoadMonitor(&testGate), 1u);
  ASSERT_TRUE(flushLoadMonitor());
  // Never unmapped: the thread runs in it until the process ends.
  void* code = mmap(nullptr, 4096, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  ASSERT_NE(code, MAP_FAILED);
  std::memcpy(code, kPauseLoop.data(), kPauseLoop.size());
  ASSERT_EQ(mprotect(code, 4096, PROT_READ | PROT_EXEC), 0);
  const size_t stackSize = 64 * 1024;
  void* stack =
      mmap(nullptr, stackSize, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  ASSERT_NE(stack, MAP_FAILED);
  const int flags =
      CLONE_VM | CLONE_FS | CLONE_FILES | CLONE_SIGHAND | CLONE_THREAD | CLONE_SYSVSEM;
  const int tid = clone(reinterpret_cast<int (*)(void*)>(code),
                        static_cast<uint8_t*>(stack) + stackSize, flags, nullptr);
  ASSERT_GT(tid, 0) << std::strerror(errno);
  const std::string expected =
      "thread " + std::to_string(tid) + " running in anonymous executable memory";
  EXPECT_TRUE(
      events.awaitUnflushed(kCodeInstrumentationAgent, expected, kMonitorCadenceSeconds + 3))
      << "not reported within one cadence\n"
      << events.dump();
  ASSERT_TRUE(flushLoadMonitor());
  EXPECT_EQ(events.count(kCodeInstrumentationAgent, "running in anonymous executable memory"), 1u)
      << events.dump();
  gReporting = false;
}

}  // namespace
}  // namespace injection
}  // namespace risk
