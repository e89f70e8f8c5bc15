#include "core/situation.h"

#include <unistd.h>

#include <cinttypes>
#include <cstdio>
#include <memory>
#include <new>

#include "core/options.h"
#include "core/risk_app.h"
#include "core/risk_sdk.h"
#include "core/token.h"
#include "core/worker_thread.h"
#include "crypto/block_cipher.h"
#include "crypto/cipher_scheme.h"
#include "crypto/digest.h"
#include "crypto/encoding.h"
#include "platform/clock.h"
#include "platform/json.h"
#include "platform/log.h"
#include "wire/exchange.h"

namespace risk {

namespace {

uint64_t wallNow() { return static_cast<uint64_t>(nowMillis()); }

std::string decimal(uint64_t value) {
  // The largest 64-bit value has 20 digits, so 24 characters hold it with its closing NUL.
  char text[24];
  std::snprintf(text, sizeof text, "%" PRIu64, value);
  return text;
}

void reportThreadEntry(void* raw) { reportingThreadMain(*static_cast<RiskApp*>(raw)); }

}  // namespace

void scheduleSituationReport(RiskApp& app, uint64_t delayMs, std::unique_ptr<OptionMap> options) {
  const uint64_t now = wallNow();
  // The delay is a Java long: one below zero (the top bit set) asks for no
  // delay at all, so the report is due now. A delay that would carry the sum
  // past the largest time saturates instead of wrapping into the past.
  const bool negative = (delayMs >> 63) != 0;
  uint64_t due = now;
  if (!negative) due = delayMs > UINT64_MAX - now ? UINT64_MAX : now + delayMs;
  if (!options) options.reset(new OptionMap());
  MutexLock lock(app.reportMutex);
  app.pendingReportOptions = std::move(options);
  if (!app.reportThreadRunning) {
    if (startDetachedThread(&reportThreadEntry, &app)) {
      app.reportThreadRunning = true;
    } else {
      RiskLog(kLogWarn, "fail to start report thread");
    }
  }
  if (due < app.reportDeadlineMs) app.reportDeadlineMs = due;
}

void reportingThreadMain(RiskApp& app) {
  std::unique_ptr<OptionMap> options;
  while (true) {
    // Sleeping before taking the lock leaves the mutex free between looks; the continue below
    // releases it too.
    usleep(kReportPollMicros);
    MutexLock lock(app.reportMutex);
    if (wallNow() < app.reportDeadlineMs) continue;
    app.reportDeadlineMs = UINT64_MAX;
    // Cleared in the same hold that takes the options, so a later call starts a new thread instead
    // of relying on this one. That thread's report may overlap the one about to run here.
    app.reportThreadRunning = false;
    options = std::move(app.pendingReportOptions);
    break;
  }
  if (!options) options.reset(new OptionMap());
  app.sendSituationReport(std::move(options));
}

void runSituationReport(RiskApp& app, const OptionMap& options) {
  const TokenRecord record = getToken(app, options, true);
  const std::string body = app.deviceSummary(record);
  const uint64_t start = wallNow();
  if (body.empty()) RiskLog(kLogWarn, "QZSituation request_str empty");
  const std::string url =
      resolveServerUrl(optionValue(options, "KEY_SITUATION_URL"), kSituationPath);
  std::unique_ptr<CipherScheme> scheme = createCipherScheme(options, app.appKey());
  std::string reply;
  // The code only tells why the reply is empty; an empty reply is the failure.
  exchangeWithServer(app.clientInfo(), app.poster(), url, body, *scheme, &reply);
  app.saveEntry(kSituationUpTimeEntry, decimal(start));
  const uint64_t failures = leadingDecimal(app.loadEntry(kSituationErrorCountEntry));
  // A reply resets the count and an empty one raises it, so 3 becomes 4. At the maximum it stays
  // put, because wrapping to 0 would look like success.
  app.saveEntry(kSituationErrorCountEntry,
                decimal(reply.empty() ? (failures == UINT64_MAX ? failures : failures + 1) : 0));
  app.handleSituationReply(reply);
}

std::string sceneKeyText(const std::string& appKey, const std::string& extra) {
  std::string key = md5Hex(appKey + extra + appKey);
  for (char& c : key) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return key;
}

std::string exportSceneData(RiskApp& app, const std::string& extra, const OptionMap& options) {
  JsonValue scene(JsonKind::kObject);
  app.buildSceneData(extra, options, scene);
  const std::string text = jsonDump(scene);
  // The 32 characters themselves serve as the key bytes, not the 16 bytes they spell, which gives
  // the AES-256 key length. For key "a1" and extra "x" the hashed text is "a1xa1".
  const std::string key = sceneKeyText(app.appKey(), extra);
  return base64Encode(
      AES_ECB_Encrypt_pkcs7padding(reinterpret_cast<const uint8_t*>(key.data()), key.size(), text));
}

}  // namespace risk
