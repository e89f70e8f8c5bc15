#include "support/fake_host_bridge.h"

#include <cstdio>
#include <utility>

namespace risk {
namespace test {
namespace {

// Carries nothing: attach() only has to tell success from failure by a non-null scope.
class FakeScope : public HostScope {};

// Guards the per-mirror array accesses that take a caller's index. With a bad index the setters do
// nothing and the readers return an empty value.
bool validMirror(int mirror) { return mirror >= 0 && mirror < FakeHostBridge::kMirrorCount; }

// Length-prefixed record: "<decimal length>:<bytes>".
void putField(std::string* out, const std::string& field) {
  *out += std::to_string(field.size());
  *out += ':';
  *out += field;
}

// Reads one field at *pos and moves *pos behind it: in "3:abc" the colon is at 1, the field is
// "abc" and *pos becomes 5. On false, both outputs are unchanged. The limit of 12 digits keeps the
// length well within a 64-bit size_t.
bool getField(const std::string& in, size_t* pos, std::string* field) {
  size_t colon = in.find(':', *pos);
  if (colon == std::string::npos || colon == *pos || colon - *pos > 12) return false;
  size_t length = 0;
  for (size_t i = *pos; i < colon; ++i) {
    if (in[i] < '0' || in[i] > '9') return false;
    length = length * 10 + static_cast<size_t>(in[i] - '0');
  }
  // Written as a subtraction because colon + 1 + length could wrap for a huge length; colon lies
  // inside the string, so the right side cannot go below zero.
  if (length > in.size() - colon - 1) return false;
  *field = in.substr(colon + 1, length);
  *pos = colon + 1 + length;
  return true;
}

}  // namespace

FakeHostBridge::FakeHostBridge() = default;

FakeHostBridge::FakeHostBridge(const std::string& packageName, const std::string& dataDir)
    : packageName_(packageName), dataDir_(dataDir) {}

void FakeHostBridge::setPackageName(const std::string& value) {
  std::lock_guard<std::mutex> lock(mutex_);
  packageName_ = value;
}

void FakeHostBridge::setApkPath(const std::string& value) {
  std::lock_guard<std::mutex> lock(mutex_);
  apkPath_ = value;
}

void FakeHostBridge::setDataDir(const std::string& value) {
  std::lock_guard<std::mutex> lock(mutex_);
  dataDir_ = value;
}

void FakeHostBridge::setNoEnvironment(bool on) {
  std::lock_guard<std::mutex> lock(mutex_);
  noEnvironment_ = on;
}

void FakeHostBridge::failMirror(int mirror, bool on) {
  std::lock_guard<std::mutex> lock(mutex_);
  if (validMirror(mirror)) mirrorFails_[static_cast<size_t>(mirror)] = on;
}

void FakeHostBridge::setHostNumber(bool ok, int32_t value) {
  std::lock_guard<std::mutex> lock(mutex_);
  hostNumberOk_ = ok;
  hostNumber_ = value;
}

// An empty value is still an answer; hostString() fails only for a method that was not set here,
// or without an environment.
void FakeHostBridge::setHostString(const std::string& method, const std::string& value) {
  std::lock_guard<std::mutex> lock(mutex_);
  hostStrings_[method] = value;
}

// Replies are used up in the order queued, one for each post() made with an environment.
void FakeHostBridge::queuePostReply(int32_t status, const std::string& body) {
  std::lock_guard<std::mutex> lock(mutex_);
  std::unique_ptr<HttpReply> reply(new HttpReply());
  reply->status = status;
  reply->body = body;
  replies_.push_back(std::move(reply));
}

void FakeHostBridge::queuePostNoReply() {
  std::lock_guard<std::mutex> lock(mutex_);
  // The null takes a place in the queue: followed by a queued 200, the first post gets no reply
  // and the second gets the 200.
  replies_.push_back(nullptr);
}

FakeHostBridge::MirrorMap FakeHostBridge::mirror(int mirror) const {
  std::lock_guard<std::mutex> lock(mutex_);
  return validMirror(mirror) ? mirrors_[static_cast<size_t>(mirror)] : MirrorMap();
}

void FakeHostBridge::setMirrorEntry(int mirror, const std::string& key, const std::string& value) {
  std::lock_guard<std::mutex> lock(mutex_);
  if (validMirror(mirror)) mirrors_[static_cast<size_t>(mirror)][key] = value;
}

void FakeHostBridge::clearMirror(int mirror) {
  std::lock_guard<std::mutex> lock(mutex_);
  if (validMirror(mirror)) mirrors_[static_cast<size_t>(mirror)].clear();
}

FakeHostBridge::MirrorCounts FakeHostBridge::mirrorCounts(int mirror) const {
  std::lock_guard<std::mutex> lock(mutex_);
  return validMirror(mirror) ? counts_[static_cast<size_t>(mirror)] : MirrorCounts();
}

int FakeHostBridge::mirrorCallsTotal() const {
  std::lock_guard<std::mutex> lock(mutex_);
  int total = 0;
  for (const MirrorCounts& counts : counts_) total += counts.total();
  return total;
}

std::vector<std::string> FakeHostBridge::mirrorLog() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return mirrorLog_;
}

// Clears the mirror counts, the mirror log and the attach count. Posts, events, situation replies,
// host string counts and the two query logs are kept.
void FakeHostBridge::resetCounts() {
  std::lock_guard<std::mutex> lock(mutex_);
  counts_ = {};
  mirrorLog_.clear();
  attachCalls_ = 0;
}

bool FakeHostBridge::saveMirrors(const std::string& path) const {
  std::string text;
  {
    // The lock covers only the building of the text, so slow file work does not hold up other
    // callers.
    std::lock_guard<std::mutex> lock(mutex_);
    for (const MirrorMap& map : mirrors_) {
      // Each mirror is its entry count followed by key and value fields. An empty mirror is "1:0";
      // one holding a = xy is "1:1", "1:a", "2:xy" run together. No mirror index is written, so
      // the order of the array is part of the format.
      putField(&text, std::to_string(map.size()));
      for (const auto& entry : map) {
        putField(&text, entry.first);
        putField(&text, entry.second);
      }
    }
  }
  FILE* file = std::fopen(path.c_str(), "wb");
  if (file == nullptr) return false;
  bool ok = std::fwrite(text.data(), 1, text.size(), file) == text.size();
  if (std::fclose(file) != 0) ok = false;
  return ok;
}

bool FakeHostBridge::loadMirrors(const std::string& path) {
  FILE* file = std::fopen(path.c_str(), "rb");
  if (file == nullptr) return false;
  std::string text;
  char buffer[4096];
  size_t n;
  while ((n = std::fread(buffer, 1, sizeof buffer, file)) > 0) text.append(buffer, n);
  std::fclose(file);

  // Parsed into a local array first, so a malformed file returns false and leaves the current
  // mirrors as they were. A key that occurs twice keeps its last value.
  std::array<MirrorMap, kMirrorCount> loaded;
  size_t pos = 0;
  for (MirrorMap& map : loaded) {
    std::string countText;
    if (!getField(text, &pos, &countText)) return false;
    size_t count = 0;
    // Nine digits keep the count below 1,000,000,000, which fits a 32-bit size_t. A count larger
    // than the data ends at the first missing field.
    if (countText.empty() || countText.size() > 9) return false;
    for (char c : countText) {
      if (c < '0' || c > '9') return false;
      count = count * 10 + static_cast<size_t>(c - '0');
    }
    for (size_t i = 0; i < count; ++i) {
      std::string key, value;
      if (!getField(text, &pos, &key) || !getField(text, &pos, &value)) return false;
      map[key] = value;
    }
  }
  // Bytes left over mean the file does not have this layout, for example when it was written with
  // more mirrors.
  if (pos != text.size()) return false;
  std::lock_guard<std::mutex> lock(mutex_);
  mirrors_ = std::move(loaded);
  return true;
}

int FakeHostBridge::attachCalls() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return attachCalls_;
}

std::vector<FakeHostBridge::PostCall> FakeHostBridge::posts() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return posts_;
}

std::vector<FakeHostBridge::EventCall> FakeHostBridge::events() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return events_;
}

std::vector<FakeHostBridge::SituationCall> FakeHostBridge::situationReplies() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return situations_;
}

std::unique_ptr<HostScope> FakeHostBridge::attach() {
  std::lock_guard<std::mutex> lock(mutex_);
  // Counted before the environment check, so refused attempts show in attachCalls().
  ++attachCalls_;
  if (noEnvironment_) return nullptr;
  return std::unique_ptr<HostScope>(new FakeScope());
}

std::unique_ptr<HttpReply> FakeHostBridge::post(const std::string& url, const std::string& body) {
  std::lock_guard<std::mutex> lock(mutex_);
  // The call is recorded even when no reply follows. Without an environment the queue is left
  // alone, so the replies are still there for later posts.
  posts_.push_back({url, body});
  if (noEnvironment_ || replies_.empty()) return nullptr;
  std::unique_ptr<HttpReply> reply = std::move(replies_.front());
  replies_.pop_front();
  return reply;
}

void FakeHostBridge::setEventHook(EventHook hook) {
  std::lock_guard<std::mutex> lock(mutex_);
  eventHook_ = std::move(hook);
}

// Records the event and then calls the hook on the caller's thread. The event is stored first, so
// a hook that reads events() finds it there.
void FakeHostBridge::notifyEvent(const std::string& appKey, int32_t type, int32_t code,
                                 const std::string& message) {
  EventHook hook;
  EventCall call{appKey, type, code, message};
  {
    std::lock_guard<std::mutex> lock(mutex_);
    if (noEnvironment_) return;
    events_.push_back(call);
    // The hook is copied out and called after the lock is released. std::mutex is not recursive,
    // so a hook that called back into this bridge under the lock would block itself.
    hook = eventHook_;
  }
  if (hook) hook(call);
}

void FakeHostBridge::situationReply(const std::string& appKey, const std::string& reply) {
  std::lock_guard<std::mutex> lock(mutex_);
  // Unlike a post, a reply made without an environment leaves no record.
  if (noEnvironment_) return;
  situations_.push_back({appKey, reply});
}

bool FakeHostBridge::hostNumber(int32_t* out) {
  std::lock_guard<std::mutex> lock(mutex_);
  // On failure *out keeps the caller's value.
  if (noEnvironment_ || !hostNumberOk_) return false;
  *out = hostNumber_;
  return true;
}

int FakeHostBridge::hostStringCalls(const std::string& method) const {
  std::lock_guard<std::mutex> lock(mutex_);
  auto found = hostStringCalls_.find(method);
  return found == hostStringCalls_.end() ? 0 : found->second;
}

bool FakeHostBridge::hostString(const char* method, std::string* out) {
  std::lock_guard<std::mutex> lock(mutex_);
  // Counts a query even if it then fails for lack of an environment or an answer. A null name
  // cannot serve as a map key and is not counted.
  if (method != nullptr) ++hostStringCalls_[method];
  if (noEnvironment_ || method == nullptr) return false;
  auto found = hostStrings_.find(method);
  if (found == hostStrings_.end()) return false;
  *out = found->second;
  return true;
}

// Common start of the mirror calls; the caller must already hold mutex_. The member pointer picks
// which counter goes up, and a put of key k on mirror 1 is logged as "put 1 k". Both happen before
// the failure switches are read, so failed calls are counted too, while a bad index is neither
// counted nor logged.
bool FakeHostBridge::enterMirror(int mirror, const char* what, const std::string& key,
                                 int MirrorCounts::*counter) {
  if (!validMirror(mirror)) return false;
  counts_[static_cast<size_t>(mirror)].*counter += 1;
  mirrorLog_.push_back(std::string(what) + " " + std::to_string(mirror) + " " + key);
  return !noEnvironment_ && !mirrorFails_[static_cast<size_t>(mirror)];
}

bool FakeHostBridge::mirrorPut(int mirror, const std::string& key, const std::string& value) {
  std::lock_guard<std::mutex> lock(mutex_);
  if (!enterMirror(mirror, "put", key, &MirrorCounts::puts)) return false;
  mirrors_[static_cast<size_t>(mirror)][key] = value;
  return true;
}

// False stands for a failing mirror as well as for a missing key, and *value is then unchanged;
// the log looks the same in both cases.
bool FakeHostBridge::mirrorGet(int mirror, const std::string& key, std::string* value) {
  std::lock_guard<std::mutex> lock(mutex_);
  if (!enterMirror(mirror, "get", key, &MirrorCounts::gets)) return false;
  const MirrorMap& map = mirrors_[static_cast<size_t>(mirror)];
  auto found = map.find(key);
  if (found == map.end()) return false;
  *value = found->second;
  return true;
}

bool FakeHostBridge::mirrorRemove(int mirror, const std::string& key) {
  std::lock_guard<std::mutex> lock(mutex_);
  if (!enterMirror(mirror, "remove", key, &MirrorCounts::removes)) return false;
  // Removing a key that is not there still succeeds, as erase ignores it.
  mirrors_[static_cast<size_t>(mirror)].erase(key);
  return true;
}

void FakeHostBridge::setInjectionAnswers(const InjectionAnswers& answers) {
  std::lock_guard<std::mutex> lock(mutex_);
  injection_ = answers;
}

std::vector<std::string> FakeHostBridge::injectionQueries() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return injectionQueries_;
}

// The return value says whether the question could be asked, and *installed holds the answer. On
// false, *installed is not written.
bool FakeHostBridge::injectionPackageInstalled(const char* packageName, bool* installed) {
  std::lock_guard<std::mutex> lock(mutex_);
  injectionQueries_.push_back(std::string("package ") +
                              (packageName != nullptr ? packageName : ""));
  if (noEnvironment_ || !injection_.canAsk || packageName == nullptr) return false;
  *installed = injection_.installedPackages.count(packageName) != 0;
  return true;
}

bool FakeHostBridge::injectionProbeClass(const char* jniClass, const char* tableField,
                                         InjectionClassProbe* out) {
  std::lock_guard<std::mutex> lock(mutex_);
  std::string query = std::string("class ") + (jniClass != nullptr ? jniClass : "");
  if (tableField != nullptr) query += std::string(" ") + tableField;
  injectionQueries_.push_back(query);
  if (noEnvironment_ || !injection_.canAsk || jniClass == nullptr) return false;
  auto it = injection_.classes.find(jniClass);
  out->present = it != injection_.classes.end();
  // The count is -1 when the class is absent or no table field was named; otherwise it is the
  // number configured for the class, whatever the field is called.
  out->tableEntries = out->present && tableField != nullptr ? it->second : -1;
  return true;
}

bool FakeHostBridge::injectionMethodNative(const char* jniClass, const char* method,
                                           const char* signature, bool /*isStatic*/,
                                           bool* isNative) {
  std::lock_guard<std::mutex> lock(mutex_);
  // Class a/B, method run and signature ()V give "a/B.run()V", the spelling nativeMethods must
  // use. Null parts become empty text instead of a refusal, and the static flag plays no part in
  // the lookup.
  const std::string key = std::string(jniClass != nullptr ? jniClass : "") + "." +
                          (method != nullptr ? method : "") +
                          (signature != nullptr ? signature : "");
  injectionQueries_.push_back("method " + key);
  if (noEnvironment_ || !injection_.canAsk) return false;
  *isNative = injection_.nativeMethods.count(key) != 0;
  return true;
}

bool FakeHostBridge::injectionStackClassNames(std::vector<std::string>* names) {
  std::lock_guard<std::mutex> lock(mutex_);
  injectionQueries_.push_back("stack");
  if (noEnvironment_ || !injection_.canAsk) return false;
  *names = injection_.stackClasses;
  return true;
}

// Answers even without an environment, as apkPath() and dataDir() do, and leaves no entry in a
// query log.
std::string FakeHostBridge::packageName() {
  std::lock_guard<std::mutex> lock(mutex_);
  return packageName_;
}

// Replaces the whole set of answers. Its canAsk is separate from the one in the injection answers,
// so a test can refuse one group of questions and allow the other.
void FakeHostBridge::setCheckAnswers(const CheckAnswers& answers) {
  std::lock_guard<std::mutex> lock(mutex_);
  checkAnswers_ = answers;
}

std::vector<std::string> FakeHostBridge::checkQueries() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return checkQueries_;
}

bool FakeHostBridge::applicationDebuggable(bool* debuggable) {
  std::lock_guard<std::mutex> lock(mutex_);
  checkQueries_.push_back("applicationDebuggable");
  if (noEnvironment_ || !checkAnswers_.canAsk) return false;
  // A null pointer is accepted: the call still reports success and only the answer is dropped. The
  // next two queries work alike.
  if (debuggable != nullptr) *debuggable = checkAnswers_.debuggable;
  return true;
}

bool FakeHostBridge::javaDebuggerConnected(bool* connected) {
  std::lock_guard<std::mutex> lock(mutex_);
  checkQueries_.push_back("javaDebuggerConnected");
  if (noEnvironment_ || !checkAnswers_.canAsk) return false;
  if (connected != nullptr) *connected = checkAnswers_.debuggerConnected;
  return true;
}

bool FakeHostBridge::dexFileMethodNames(std::vector<std::string>* names) {
  std::lock_guard<std::mutex> lock(mutex_);
  checkQueries_.push_back("dexFileMethodNames");
  if (noEnvironment_ || !checkAnswers_.canAsk) return false;
  if (names != nullptr) *names = checkAnswers_.dexFileMethods;
  return true;
}

bool FakeHostBridge::classPresent(const char* jniName) {
  std::lock_guard<std::mutex> lock(mutex_);
  checkQueries_.push_back(std::string("classPresent ") + (jniName != nullptr ? jniName : ""));
  // Here false can mean a class that is not listed as well as a question that could not be asked,
  // since the return value is the answer itself.
  if (noEnvironment_ || !checkAnswers_.canAsk || jniName == nullptr) return false;
  return checkAnswers_.presentClasses.count(jniName) != 0;
}

void FakeHostBridge::setApplicationCode(const ApplicationCode& code) {
  std::lock_guard<std::mutex> lock(mutex_);
  haveApplicationCode_ = true;
  applicationCode_ = code;
}

bool FakeHostBridge::applicationCodePaths(ApplicationCode* out) {
  std::lock_guard<std::mutex> lock(mutex_);
  checkQueries_.push_back("applicationCodePaths");
  if (noEnvironment_ || !haveApplicationCode_) return false;
  if (out != nullptr) *out = applicationCode_;
  return true;
}

std::string FakeHostBridge::apkPath() {
  std::lock_guard<std::mutex> lock(mutex_);
  return apkPath_;
}

std::string FakeHostBridge::dataDir() {
  std::lock_guard<std::mutex> lock(mutex_);
  return dataDir_;
}

}  // namespace test
}  // namespace risk
