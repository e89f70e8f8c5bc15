// Test rig of the token and situation tests: an SDK object whose store is an
// in-memory map that several SDK objects can share (a second "process" over
// the same storage), whose post is a scripted server, and whose collection
// run holds one collector of its own.
//
// - SharedStore: name -> value, guarded by its own mutex; dropWrites(true)
//   makes every write vanish (a store that cannot keep anything).
// - ScriptedServer: answers each post with the reply of its current Behaviour
//   (a valid token reply, one of the faulty replies, a situation text, no
//   reply) enciphered under the scheme the request's query names. It records
//   every post (address and deciphered, unzipped body) and can hold posts at
//   a gate until the test opens it.
// - waitUntil: polls a condition for at most a minute, the guard against a
//   hang rather than a timing check.
//
// Everything here is thread-safe: posts come from worker threads.
#ifndef RISK_TESTS_CORE_CORE_TEST_SUPPORT_H_
#define RISK_TESTS_CORE_CORE_TEST_SUPPORT_H_

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "base/types.h"
#include "core/risk_app.h"
#include "core/risk_sdk.h"
#include "core/worker_thread.h"
#include "crypto/cipher_scheme.h"
#include "platform/clock.h"
#include "wire/risk_messages.pb-c.h"
#include "wire/zip_container.h"

namespace risk {
namespace test {

inline bool waitUntil(const std::function<bool()>& condition) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  while (!condition()) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  return true;
}

class SharedStore {
 public:
  std::string get(const std::string& name) {
    std::lock_guard<std::mutex> lock(mutex_);
    auto it = values_.find(name);
    return it == values_.end() ? std::string() : it->second;
  }
  void put(const std::string& name, const std::string& value) {
    std::lock_guard<std::mutex> lock(mutex_);
    if (dropWrites_) return;
    writes_.push_back(name);
    if (value.empty()) {
      values_.erase(name);
    } else {
      values_[name] = value;
    }
  }
  void dropWrites(bool on) {
    std::lock_guard<std::mutex> lock(mutex_);
    dropWrites_ = on;
  }
  // Names written, in order.
  std::vector<std::string> writes() {
    std::lock_guard<std::mutex> lock(mutex_);
    return writes_;
  }

 private:
  std::mutex mutex_;
  std::map<std::string, std::string> values_;  // guarded by mutex_
  std::vector<std::string> writes_;            // guarded by mutex_
  bool dropWrites_ = false;                    // guarded by mutex_
};

inline std::string packTokenBody(const std::string& token) {
  Risk__TokenBody body;
  risk__token_body__init(&body);
  body.token = const_cast<char*>(token.c_str());
  std::string out(risk__token_body__get_packed_size(&body), '\0');
  risk__token_body__pack(&body, reinterpret_cast<uint8_t*>(&out[0]));
  return out;
}

inline std::string packResponse(int kind, int status, const std::string& body) {
  Risk__ResponseEnvelope env;
  risk__response_envelope__init(&env);
  env.kind = static_cast<Risk__MessageKind>(kind);
  env.status = static_cast<Risk__ResponseStatus>(status);
  env.body.len = body.size();
  env.body.data = reinterpret_cast<uint8_t*>(const_cast<char*>(body.data()));
  std::string out(risk__response_envelope__get_packed_size(&env), '\0');
  risk__response_envelope__pack(&env, reinterpret_cast<uint8_t*>(&out[0]));
  return out;
}

// The query value of name in an address ("" when absent).
inline std::string queryValue(const std::string& url, const std::string& name) {
  const size_t q = url.find('?');
  if (q == std::string::npos) return std::string();
  size_t pos = q + 1;
  while (pos <= url.size()) {
    size_t end = url.find('&', pos);
    if (end == std::string::npos) end = url.size();
    const std::string pair = url.substr(pos, end - pos);
    if (pair.compare(0, name.size() + 1, name + "=") == 0) return pair.substr(name.size() + 1);
    pos = end + 1;
  }
  return std::string();
}

// The scheme of a request, from its query ("alg=gm" or not), keyed by the
// application key of the query (plain keys only: no decoding needed).
inline std::unique_ptr<CipherScheme> schemeOfRequest(const std::string& url) {
  OptionMap options;
  if (queryValue(url, "alg") == "gm") options["KEY_MANAGER_ALGORITHM"] = "gm";
  return createCipherScheme(options, queryValue(url, "appKey"));
}

class ScriptedServer {
 public:
  enum Behaviour {
    kToken,           // a valid token reply with token()
    kStatus,          // envelope with status()
    kKind,            // envelope with kind()
    kEmptyBody,       // envelope without a token body
    kNotProtobuf,     // zipped, enciphered text that is no envelope
    kEmptyEntry,      // zipped, enciphered empty entry
    kNoReply,         // the host gives no reply
    kUndecipherable,  // bytes that do not decipher
    kNotZip,          // enciphered text that is no archive
    kSituation,       // zipped, enciphered situation text
  };

  struct Post {
    std::string url;
    std::string body;  // deciphered and unzipped
    int64_t atMs = 0;  // wall clock when it arrived
  };

  void set(Behaviour behaviour, int value = 0) {
    std::lock_guard<std::mutex> lock(mutex_);
    behaviour_ = behaviour;
    value_ = value;
  }
  void setToken(const std::string& token) {
    std::lock_guard<std::mutex> lock(mutex_);
    token_ = token;
  }
  void setSituationReply(const std::string& text) {
    std::lock_guard<std::mutex> lock(mutex_);
    situationReply_ = text;
  }
  // Situation posts get the situation reply, whatever the behaviour, unless
  // situationsToo(true): then they get the behaviour's reply as well.
  void situationsToo(bool on) {
    std::lock_guard<std::mutex> lock(mutex_);
    situationsToo_ = on;
  }
  // While closed, every post waits at the gate (after being recorded).
  void closeGate() {
    std::lock_guard<std::mutex> lock(mutex_);
    gateOpen_ = false;
  }
  void openGate() {
    {
      std::lock_guard<std::mutex> lock(mutex_);
      gateOpen_ = true;
    }
    gate_.notify_all();
  }
  size_t postCount() {
    std::lock_guard<std::mutex> lock(mutex_);
    return posts_.size();
  }
  std::vector<Post> posts() {
    std::lock_guard<std::mutex> lock(mutex_);
    return posts_;
  }
  size_t postsTo(const std::string& pathPart) { return postsOf(pathPart).size(); }
  std::vector<Post> postsOf(const std::string& pathPart) {
    std::lock_guard<std::mutex> lock(mutex_);
    std::vector<Post> out;
    for (const Post& p : posts_) {
      if (p.url.find(pathPart) != std::string::npos) out.push_back(p);
    }
    return out;
  }

  std::unique_ptr<HttpReply> post(const std::string& url, const std::string& body) {
    std::unique_ptr<CipherScheme> scheme = schemeOfRequest(url);
    std::unique_lock<std::mutex> lock(mutex_);
    posts_.push_back(Post{url, zipDecompress(scheme->decrypt(body)), nowMillis()});
    gate_.wait(lock, [this] { return gateOpen_; });
    const bool situation = url.find("/sa-m?") != std::string::npos;
    Behaviour behaviour = situation && !situationsToo_ ? kSituation : behaviour_;
    if (situation && behaviour == kToken) behaviour = kSituation;
    std::string plain;
    switch (behaviour) {
      case kToken:
        plain = packResponse(1002, 0, packTokenBody(token_));
        break;
      case kStatus:
        plain = packResponse(1002, value_, packTokenBody(token_));
        break;
      case kKind:
        plain = packResponse(value_, 0, packTokenBody(token_));
        break;
      case kEmptyBody:
        plain = packResponse(1002, 0, "");
        break;
      case kNotProtobuf:
        plain = "this is no protocol buffer \xff\xff";
        break;
      case kEmptyEntry:
        plain = "";
        break;
      case kNoReply:
        return nullptr;
      case kUndecipherable:
        return reply(std::string(33, 'Z'));
      case kNotZip:
        return reply(scheme->encrypt("no zip archive here"));
      case kSituation:
        plain = situationReply_;
        break;
    }
    return reply(scheme->encrypt(zipCompress(plain)));
  }

 private:
  static std::unique_ptr<HttpReply> reply(const std::string& body) {
    std::unique_ptr<HttpReply> r(new HttpReply());
    r->status = 200;
    r->body = body;
    return r;
  }

  std::mutex mutex_;
  std::condition_variable gate_;
  Behaviour behaviour_ = kToken;                  // guarded by mutex_
  int value_ = 0;                                 // guarded by mutex_
  std::string token_ = "server-token-1";          // guarded by mutex_
  std::string situationReply_ = "{\"code\": 0}";  // guarded by mutex_
  bool situationsToo_ = false;                    // guarded by mutex_
  bool gateOpen_ = true;                          // guarded by mutex_
  std::vector<Post> posts_;                       // guarded by mutex_
};

// An SDK over a shared store and a scripted server. Its collection run has
// one collector, "test_device", writing K1 = "device-1".
class TestSdk : public RiskSdk {
 public:
  // The context that createApp makes; tests may set it before the first
  // appFor of a key.
  std::function<RiskApp*(const std::string& key, RiskSdk* sdk)> appFactory;
  RiskApp* createApp(const std::string& key) override {
    return appFactory ? appFactory(key, this) : RiskSdk::createApp(key);
  }

  TestSdk(std::shared_ptr<SharedStore> store, std::shared_ptr<ScriptedServer> server)
      : store_(std::move(store)), server_(std::move(server)) {
    setUp();
    ClientInfo client = clientValues();
    client.sdkVersion = "v7_3_14r_df6398ec";
    client.packageName = "com.example.app";
    client.apiLevelText = "30";
    setClientValues(client);
    registerCollector("test_device",
                      [](CollectTarget&, CollectedData& data, void*) { data["K1"] = "device-1"; });
  }
  ~TestSdk() override {
    // No worker may outlive the object it works on.
    EXPECT_TRUE(waitUntil([] { return runningWorkerThreads() == 0; }));
  }
  std::string loadValue(const std::string& key) override { return store_->get(key); }
  void storeValue(const std::string& key, const std::string& value) override {
    store_->put(key, value);
  }
  std::unique_ptr<HttpReply> post(const std::string& url, const std::string& body) override {
    return server_->post(url, body);
  }

 private:
  std::shared_ptr<SharedStore> store_;
  std::shared_ptr<ScriptedServer> server_;
};

// Counts the lines of text that contain part.
inline size_t countLines(const std::string& text, const std::string& part) {
  size_t n = 0;
  size_t start = 0;
  while (start < text.size()) {
    size_t end = text.find('\n', start);
    if (end == std::string::npos) end = text.size();
    if (text.substr(start, end - start).find(part) != std::string::npos) ++n;
    start = end + 1;
  }
  return n;
}

}  // namespace test
}  // namespace risk

#endif  // RISK_TESTS_CORE_CORE_TEST_SUPPORT_H_
