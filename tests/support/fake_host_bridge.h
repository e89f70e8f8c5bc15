// FakeHostBridge: an in-memory stand-in for the Java host, for tests.
//
// - packageName/apkPath/dataDir, hostNumber and hostString values are set
//   by the test.
// - The three mirrors are key -> value maps; every mirror call is counted per
//   mirror, and the maps can be read, written and saved to / loaded from a
//   file (a mirror that outlives the process).
// - Faults: setNoEnvironment(true) makes attach() return null and every call
//   fail as when no Java environment can be had; failMirror(i, true) makes
//   the calls of one mirror fail as when the Java method threw (the call is
//   counted, nothing changes, the result is failure).
// - post() replies are queued by the test (no queued reply: null); post(),
//   notifyEvent() and situationReply() calls are recorded.
// - An event hook, when set, runs after notifyEvent recorded its call, on
//   the delivering thread and outside the fake's mutex, so it may call back
//   into the code under test as a Java host callback can.
// - The environment checks' queries answer from CheckAnswers (by default
//   they fail, as when nothing can be asked); each query is counted.
// - The injection checks' questions answer from InjectionAnswers (by
//   default they fail, as when nothing can be asked); each is recorded.
//
// Thread-safe: one mutex guards all state. Tests may call the accessors from
// any thread while the code under test runs.
#ifndef RISK_TESTS_SUPPORT_FAKE_HOST_BRIDGE_H_
#define RISK_TESTS_SUPPORT_FAKE_HOST_BRIDGE_H_

#include <array>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include "base/host_bridge.h"

namespace risk {
namespace test {

class FakeHostBridge : public HostBridge {
 public:
  static constexpr int kMirrorCount = 3;
  using MirrorMap = std::map<std::string, std::string>;

  struct PostCall {
    std::string url;
    std::string body;
  };
  struct InjectionAnswers {
    bool canAsk = false;  // false: every injection question fails
    std::set<std::string> installedPackages;
    // JNI class name -> entries of the table field asked for (-1: none).
    std::map<std::string, int64_t> classes;
    std::set<std::string> nativeMethods;  // "a/b/C.name(sig)"
    std::vector<std::string> stackClasses;
  };
  struct EventCall {
    std::string appKey;
    int32_t type;
    int32_t code;
    std::string message;
  };
  struct SituationCall {
    std::string appKey;
    std::string reply;
  };
  struct CheckAnswers {
    bool canAsk = false;  // false: every check query fails
    bool debuggable = false;
    bool debuggerConnected = false;
    std::vector<std::string> dexFileMethods;
    std::set<std::string> presentClasses;  // JNI names
  };
  struct MirrorCounts {
    int puts = 0;
    int gets = 0;
    int removes = 0;
    int total() const { return puts + gets + removes; }
  };

  FakeHostBridge();
  explicit FakeHostBridge(const std::string& packageName, const std::string& dataDir = "");

  // --- configuration
  void setPackageName(const std::string& value);
  void setApkPath(const std::string& value);
  void setDataDir(const std::string& value);
  void setNoEnvironment(bool on);
  void failMirror(int mirror, bool on);
  void setInjectionAnswers(const InjectionAnswers& answers);
  void setHostNumber(bool ok, int32_t value);
  // A getter that returns value; unset methods fail (as a null result).
  void setHostString(const std::string& method, const std::string& value);
  void queuePostReply(int32_t status, const std::string& body);
  void queuePostNoReply();
  void setCheckAnswers(const CheckAnswers& answers);
  // What applicationCodePaths answers; until set it fails (nothing to ask).
  void setApplicationCode(const ApplicationCode& code);
  using EventHook = std::function<void(const EventCall&)>;
  void setEventHook(EventHook hook);

  // --- mirrors
  MirrorMap mirror(int mirror) const;
  void setMirrorEntry(int mirror, const std::string& key, const std::string& value);
  void clearMirror(int mirror);
  MirrorCounts mirrorCounts(int mirror) const;
  int mirrorCallsTotal() const;
  // Raw mirror call log "put|get|remove <index> <key>", in call order.
  std::vector<std::string> mirrorLog() const;
  void resetCounts();
  // Persists / restores all three maps; false on an I/O or format error.
  bool saveMirrors(const std::string& path) const;
  bool loadMirrors(const std::string& path);

  // --- recorded calls
  int attachCalls() const;
  // Injection questions so far: "package <name>", "class <name>[ <field>]",
  // "method <class>.<name><sig>", "stack".
  std::vector<std::string> injectionQueries() const;
  // hostString calls per method name (failed ones included).
  int hostStringCalls(const std::string& method) const;
  std::vector<PostCall> posts() const;
  std::vector<EventCall> events() const;
  std::vector<SituationCall> situationReplies() const;
  // Check queries so far, by method name ("classPresent a/b/C" for that one).
  std::vector<std::string> checkQueries() const;

  // --- HostBridge
  std::unique_ptr<HostScope> attach() override;
  std::unique_ptr<HttpReply> post(const std::string& url, const std::string& body) override;
  void notifyEvent(const std::string& appKey, int32_t type, int32_t code,
                   const std::string& message) override;
  void situationReply(const std::string& appKey, const std::string& reply) override;
  bool hostNumber(int32_t* out) override;
  bool hostString(const char* method, std::string* out) override;
  bool mirrorPut(int mirror, const std::string& key, const std::string& value) override;
  bool mirrorGet(int mirror, const std::string& key, std::string* value) override;
  bool mirrorRemove(int mirror, const std::string& key) override;
  bool injectionPackageInstalled(const char* packageName, bool* installed) override;
  bool injectionProbeClass(const char* jniClass, const char* tableField,
                           InjectionClassProbe* out) override;
  bool injectionMethodNative(const char* jniClass, const char* method, const char* signature,
                             bool isStatic, bool* isNative) override;
  bool injectionStackClassNames(std::vector<std::string>* names) override;
  std::string packageName() override;
  std::string apkPath() override;
  std::string dataDir() override;
  bool applicationDebuggable(bool* debuggable) override;
  bool javaDebuggerConnected(bool* connected) override;
  bool dexFileMethodNames(std::vector<std::string>* names) override;
  bool classPresent(const char* jniName) override;
  bool applicationCodePaths(ApplicationCode* out) override;

 private:
  // Counts the call; true when it may proceed (environment and mirror fine).
  bool enterMirror(int mirror, const char* what, const std::string& key,
                   int MirrorCounts::*counter);

  mutable std::mutex mutex_;
  std::string packageName_;                          // guarded by mutex_
  std::string apkPath_;                              // guarded by mutex_
  std::string dataDir_;                              // guarded by mutex_
  bool noEnvironment_ = false;                       // guarded by mutex_
  std::array<bool, kMirrorCount> mirrorFails_{};     // guarded by mutex_
  InjectionAnswers injection_;                       // guarded by mutex_
  std::vector<std::string> injectionQueries_;        // guarded by mutex_
  std::array<MirrorMap, kMirrorCount> mirrors_;      // guarded by mutex_
  std::array<MirrorCounts, kMirrorCount> counts_{};  // guarded by mutex_
  std::vector<std::string> mirrorLog_;               // guarded by mutex_
  int attachCalls_ = 0;                              // guarded by mutex_
  bool hostNumberOk_ = false;                        // guarded by mutex_
  int32_t hostNumber_ = 0;                           // guarded by mutex_
  std::map<std::string, std::string> hostStrings_;   // guarded by mutex_
  std::map<std::string, int> hostStringCalls_;       // guarded by mutex_
  std::deque<std::unique_ptr<HttpReply>> replies_;   // guarded by mutex_
  std::vector<PostCall> posts_;                      // guarded by mutex_
  std::vector<EventCall> events_;                    // guarded by mutex_
  EventHook eventHook_;                              // guarded by mutex_
  std::vector<SituationCall> situations_;            // guarded by mutex_
  CheckAnswers checkAnswers_;                        // guarded by mutex_
  std::vector<std::string> checkQueries_;            // guarded by mutex_
  bool haveApplicationCode_ = false;                 // guarded by mutex_
  ApplicationCode applicationCode_;                  // guarded by mutex_
};

}  // namespace test
}  // namespace risk

#endif  // RISK_TESTS_SUPPORT_FAKE_HOST_BRIDGE_H_
