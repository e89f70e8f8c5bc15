#include "core/token.h"

#include <chrono>
#include <cinttypes>
#include <cstdio>
#include <memory>
#include <new>

#include "core/options.h"
#include "core/risk_app.h"
#include "core/risk_sdk.h"
#include "core/worker_thread.h"
#include "crypto/cipher_scheme.h"
#include "crypto/encoding.h"
#include "platform/clock.h"
#include "platform/log.h"
#include "wire/exchange.h"
#include "wire/token_reply.h"
#include "wire/token_request.h"
#include "wire/zip_container.h"

namespace risk {

namespace {

uint64_t wallNow() { return static_cast<uint64_t>(nowMillis()); }

// Saturating: a stored time near the top of the range never wraps into the
// past or, worse, into a small expiry that still looks like a number.
uint64_t expiryAfter(uint64_t fetchMs) {
  return fetchMs > UINT64_MAX - kTokenLifetimeMs ? UINT64_MAX : fetchMs + kTokenLifetimeMs;
}

TokenRecord currentRecord(RiskApp& app) {
  MutexLock lock(app.tokenMutex);
  return app.currentToken;
}

// What a worker thread owns: its app (which lives as long as the process)
// and its copy of the options.
struct FetchJob {
  RiskApp* app;
  OptionMap options;
};

void fetchThreadMain(void* raw) {
  std::unique_ptr<FetchJob> job(static_cast<FetchJob*>(raw));
  try {
    fetchTokenWorker(*job->app, job->options);
  } catch (...) {
    // Only allocation can throw in the worker. The app must not stay busy
    // for good: publish its record unchanged.
    RiskApp& app = *job->app;
    MutexLock lock(app.tokenMutex);
    app.fetchBusy = false;
    ++app.tokenPublishes;
    app.tokenReady.notify_all();
  }
}

// Starts the worker on a copy of the options; false when it could not start.
bool startFetchWorker(RiskApp& app, const OptionMap& options) {
  FetchJob* job = nullptr;
  try {
    job = new FetchJob{&app, options};
  } catch (...) {
    return false;
  }
  if (startDetachedThread(&fetchThreadMain, job)) return true;
  delete job;
  return false;
}

// The new record, made current; every waiter is woken. The notify happens
// under the lock, so once fetchBusy reads false no worker touches the app.
void publish(RiskApp& app, TokenRecord record) {
  MutexLock lock(app.tokenMutex);
  app.fetchBusy = false;
  app.currentToken = std::move(record);
  ++app.tokenPublishes;
  app.tokenReady.notify_all();
}

std::string decimal(uint64_t value) {
  char text[24];
  std::snprintf(text, sizeof text, "%" PRIu64, value);
  return text;
}

}  // namespace

uint64_t leadingDecimal(const std::string& text) {
  uint64_t value = 0;
  for (char c : text) {
    if (c < '0' || c > '9') break;
    const uint64_t digit = static_cast<uint64_t>(c - '0');
    if (value > (UINT64_MAX - digit) / 10) return 0;
    value = value * 10 + digit;
  }
  return value;
}

TokenRecord storedTokenRecord(RiskApp& app) {
  TokenRecord stored;
  stored.state = TOKEN_FROM_STORE;
  stored.token = app.loadEntry(kTokenEntry);
  const uint64_t fetched = leadingDecimal(app.loadEntry(kTokenTimeEntry));
  if (fetched != 0) stored.expiryMs = expiryAfter(fetched);
  return stored;
}

namespace {

// Which cached record getToken hands out: the later-expiring usable one
// (equal expiries give the stored one); null when neither is usable.
const TokenRecord* cachedChoice(const TokenRecord& memory, const TokenRecord& stored,
                                uint64_t now) {
  const bool memoryUsable = memory.isUsable(now);
  const bool storedUsable = stored.isUsable(now);
  if (memoryUsable && (!storedUsable || memory.expiryMs > stored.expiryMs)) return &memory;
  return storedUsable ? &stored : nullptr;
}

// The cached record to hand out, if any. With an SDK object that counts its
// store writes, the stored record is read once and kept until the count
// moves, so that a call served from the cache reads no stored value.
bool cachedToken(RiskApp& app, uint64_t now, TokenRecord* out) {
  const bool counted = app.sdk()->countsStoreWrites();
  // Taken before the store is read: a write after this point moves it.
  const uint64_t writes = counted ? app.sdk()->storeWrites() : 0;
  if (counted) {
    MutexLock lock(app.tokenMutex);
    if (app.storedTokenMemoOf == writes + 1) {
      const TokenRecord* pick = cachedChoice(app.currentToken, app.storedTokenMemo, now);
      if (pick != nullptr) *out = *pick;
      return pick != nullptr;
    }
  }
  const TokenRecord memory = currentRecord(app);
  const TokenRecord stored = storedTokenRecord(app);
  if (counted) {
    MutexLock lock(app.tokenMutex);
    if (app.storedTokenMemoOf <= writes + 1) {
      app.storedTokenMemo = stored;
      app.storedTokenMemoOf = writes + 1;
    }
  }
  const TokenRecord* pick = cachedChoice(memory, stored, now);
  if (pick != nullptr) *out = *pick;
  return pick != nullptr;
}

}  // namespace

TokenRecord getToken(RiskApp& app, const OptionMap& options, bool skipClearCheck) {
  TokenRecord cached;
  if (!cachedToken(app, wallNow(), &cached)) return waitForToken(app, options);
  if (!skipClearCheck && !optionValue(options, "PRIVATE_CLEAR_TOKEN").empty()) {
    RiskLog(kLogWarn, "PRIVATE_CLEAR_TOKEN set to force refresh token from server");
    return waitForToken(app, options);
  }
  return cached;
}

bool tokenFromMemory(RiskApp& app, const OptionMap& callOptions, char16_t* out, size_t capacity,
                     size_t* length) {
  static const std::string kClearFlag("PRIVATE_CLEAR_TOKEN");
  // The effective value of the clear flag: the call's own, else the app's.
  const auto called = callOptions.find(kClearFlag);
  if (called != callOptions.end()) {
    if (!called->second.empty()) return false;
  } else if (app.clearTokenOption.load(std::memory_order_acquire)) {
    return false;
  }
  if (!app.sdk()->countsStoreWrites()) return false;
  const uint64_t writes = app.sdk()->storeWrites();
  // Not earlier than the precise time: a record usable then is usable now,
  // and one that expires in between is left to getToken's precise check.
  const uint64_t now = static_cast<uint64_t>(nowMillisUpperBound());
  MutexLock lock(app.tokenMutex);
  if (app.storedTokenMemoOf != writes + 1) return false;
  const TokenRecord* pick = cachedChoice(app.currentToken, app.storedTokenMemo, now);
  if (pick == nullptr || pick->token.size() > capacity) return false;
  const std::string& token = pick->token;
  for (size_t i = 0; i < token.size(); ++i) {
    const unsigned char byte = static_cast<unsigned char>(token[i]);
    if (byte == 0 || byte >= 0x80) return false;  // the general path converts it
    out[i] = static_cast<char16_t>(byte);
  }
  *length = token.size();
  return true;
}

TokenRecord waitForToken(RiskApp& app, const OptionMap& options) {
  const auto deadline =
      std::chrono::steady_clock::now() + std::chrono::milliseconds(tokenWaitMillis(options));
  app.tokenMutex.lock();
  // A publish after this point answers this caller.
  const uint64_t joinedAt = app.tokenPublishes;
  if (app.fetchBusy) {
    app.tokenMutex.unlock();
    RiskLog(kLogWarn, "some other thread already here, we will wait here for result");
    app.tokenMutex.lock();
  } else {
    app.fetchBusy = true;
    app.tokenMutex.unlock();
    if (!startFetchWorker(app, options)) {
      RiskLog(kLogWarn, "fail to create sub thread, notify other waiting threads");
      MutexLock lock(app.tokenMutex);
      app.fetchBusy = false;
      ++app.tokenPublishes;  // the callers that joined this start are answered
      app.tokenReady.notify_all();
      return app.currentToken;
    }
    app.tokenMutex.lock();
  }
  // Spurious wake-ups and notifications of older publishes do not end the
  // wait; a publish that happened before this line does, at once.
  bool timedOut = false;
  while (app.tokenPublishes == joinedAt) {
    if (app.tokenReady.wait_until(app.tokenMutex, deadline) == std::cv_status::timeout) {
      timedOut = app.tokenPublishes == joinedAt;
      break;
    }
  }
  TokenRecord result = app.currentToken;
  app.tokenMutex.unlock();
  if (timedOut) RiskLog(kLogWarn, "timeout !");
  return result;
}

namespace {
constexpr bool sameCode(int32_t fetch, int32_t reply) { return fetch == reply; }
}  // namespace
static_assert(sameCode(kFetchEmptyReply, kTokenReplyEmpty) &&
                  sameCode(kFetchUndecodable, kTokenReplyUndecodable) &&
                  sameCode(kFetchRefused, kTokenReplyRefused) &&
                  sameCode(kFetchEmptyToken, kTokenReplyEmptyToken) &&
                  sameCode(kFetchServerBusy, kTokenReplyBusy),
              "a fetch passes the reply's code on");

int32_t tokenFetchResult(int32_t exchangeCode, const std::string& reply, std::string* token) {
  if (exchangeCode != kExchangeOk) return exchangeCode;
  return unpackTokenReply(reply, nullptr, nullptr, token);
}

void fetchTokenWorker(RiskApp& app, const OptionMap& options) {
  // One attachment for the many host calls of the run.
  std::unique_ptr<HostScope> scope = app.attachHost();
  CollectedData collected;
  app.sdk()->collect(app, options, collected);
  const ClientInfo client = app.clientInfo();
  const std::string request = buildTokenRequest(client, collected);
  const std::string url = resolveServerUrl(optionValue(options, "KEY_URL"), kTokenPath);
  std::unique_ptr<CipherScheme> scheme = createCipherScheme(options, app.appKey());

  std::string reply;
  const int32_t exchangeCode =
      exchangeWithServer(client, app.poster(), url, request, *scheme, &reply);
  if (exchangeCode != kExchangeOk) {
    RiskLog(kLogWarn, "Risk Server Response: fail %d for %s", exchangeCode, url.c_str());
  } else if (reply.empty()) {
    RiskLog(kLogWarn, "the response from Risk Server is empty");
  }
  std::string token;
  const int32_t code = tokenFetchResult(exchangeCode, reply, &token);
  if (code == kFetchEmptyToken) RiskLog(kLogWarn, "the token from Risk Server is empty");

  TokenRecord record;
  if (code == kFetchOk) {
    const uint64_t now = wallNow();
    record.state = TOKEN_FROM_SERVER;
    record.token = token;
    record.expiryMs = expiryAfter(now);
    // The time first: a token never stands in the store beside an older time.
    app.saveEntry(kTokenTimeEntry, decimal(now));
    app.saveEntry(kTokenEntry, token);
  } else {
    RiskLog(kLogWarn, "fai to get token from server, try degrade");
    record.state = TOKEN_DEGRADED;
    record.token = makeDegradeToken(app, request, *scheme);
    record.errorCode = code;
  }
  publish(app, std::move(record));
}

std::string makeDegradeToken(const RiskApp& app, const std::string& packedRequest,
                             const CipherScheme& scheme) {
  std::string text = base64Encode(scheme.encrypt(zipCompress(packedRequest)));
  text += '!';
  text += app.appKey();
  text += '!';
  text += scheme.sign(packedRequest);
  text += '!';
  text += app.sdk()->clientValues().sdkVersion;
  if (scheme.isLegacy == 0) text += "!gm";
  std::string safe;
  safe.reserve(text.size());
  for (char c : text) {
    if (c == '=') continue;
    safe.push_back(c == '+' ? '-' : c == '/' ? '_' : c);
  }
  return safe;
}

TokenRecord degradeTokenNow(RiskApp& app, const OptionMap& options) {
  CollectedData collected;
  app.sdk()->collect(app, options, collected);
  const std::string request = buildTokenRequest(app.clientInfo(), collected);
  std::unique_ptr<CipherScheme> scheme = createCipherScheme(options, app.appKey());
  TokenRecord record;
  record.state = TOKEN_DEGRADED;
  record.token = makeDegradeToken(app, request, *scheme);
  return record;
}

}  // namespace risk
