// RiskApp: the context of one application key: its options, token state and
// report schedule. Created by RiskSdk::appFor and never removed.
//
// Locking: optionsMutex guards options; tokenMutex (with tokenReady) guards
// the token members; reportMutex guards the report members. At most one of
// them is held at a time.
#ifndef RISK_CORE_RISK_APP_H_
#define RISK_CORE_RISK_APP_H_

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>

#include "base/host_bridge.h"
#include "base/thread_annotations.h"
#include "base/types.h"
#include "collect/collector_registry.h"
#include "wire/client_info.h"

namespace risk {

class JsonValue;
class RiskSdk;

class RiskApp : public CollectTarget {
 public:
  RiskApp(const std::string& appKey, RiskSdk* sdk);
  RiskApp(const RiskApp&) = delete;
  RiskApp& operator=(const RiskApp&) = delete;

  // Virtual operations, in slot order.
  virtual void sendSituationReport(std::unique_ptr<OptionMap> options);
  virtual void handleSituationReply(const std::string& reply);
  // One event of the SDK's event list for this context (the Android context
  // hands it to the Java host). Called by RiskSdk::broadcastEvent on the
  // thread that delivers the event (see risk_sdk.h), with no lock of the
  // event list or the SDK held.
  virtual void onEvent(int32_t type, int32_t code, const char* message);
  virtual std::string deviceSummary(const TokenRecord& record);
  virtual void buildSceneData(const std::string& extra, const OptionMap& options, JsonValue& scene);
  ~RiskApp() override;
  std::string loadEntry(const std::string& name) override;
  void saveEntry(const std::string& name, const std::string& value) override;

  const std::string& targetKey() const override { return appKey_; }
  // Set at construction.
  const std::string& appKey() const { return appKey_; }
  RiskSdk* sdk() const { return sdk_; }
  std::string loadDeviceValue(const std::string& name) override;
  void saveDeviceValue(const std::string& name, const std::string& value) override;
  // No host here: "" (AndroidRiskApp asks the Java host).
  std::string hostText(const char* method) override;
  std::string sdkVersionText() override;
  std::string eventsJson() override;
  void mergeEventValues(CollectedData& data) override;
  std::string detectedNamesJoined() override;
  std::string k3211Text() override;
  bool k142Flag() override;

  // The client values of the SDK object with this app's key, for the
  // request header and the query of an exchange.
  ClientInfo clientInfo() const;
  // The SDK object's post, for exchangeWithServer.
  PostFn poster() const;

  // Options (replace whole map / copy under the lock).
  void setOptions(const OptionMap& options);
  OptionMap optionsSnapshot();

  Mutex optionsMutex;
  OptionMap options RISK_GUARDED_BY(optionsMutex);
  // Whether options set "PRIVATE_CLEAR_TOKEN" non-empty: written with them
  // (under optionsMutex), read without the lock by the token path.
  std::atomic<bool> clearTokenOption{false};

  // Attaches the calling thread to the host for the life of the result (a
  // worker holds it across its many host calls); null in the base class.
  virtual std::unique_ptr<HostScope> attachHost();

  Mutex tokenMutex;
  std::condition_variable_any tokenReady;
  TokenRecord currentToken RISK_GUARDED_BY(tokenMutex);
  bool fetchBusy RISK_GUARDED_BY(tokenMutex) = false;
  // Publishes of a token worker (or of a failed worker start) so far; a
  // waiting caller waits for it to move past the value it saw on arrival.
  uint64_t tokenPublishes RISK_GUARDED_BY(tokenMutex) = 0;
  // The stored token record as last read, and 1 + the SDK object's store
  // write count from before that read (0: none kept). Kept only when the
  // SDK object counts its store writes.
  TokenRecord storedTokenMemo RISK_GUARDED_BY(tokenMutex);
  uint64_t storedTokenMemoOf RISK_GUARDED_BY(tokenMutex) = 0;

  Mutex reportMutex;
  bool reportThreadRunning RISK_GUARDED_BY(reportMutex) = false;
  uint64_t reportDeadlineMs RISK_GUARDED_BY(reportMutex) = ~uint64_t{0};
  std::unique_ptr<OptionMap> pendingReportOptions RISK_GUARDED_BY(reportMutex);

 private:
  const std::string appKey_;
  RiskSdk* const sdk_;
};

}  // namespace risk

#endif  // RISK_CORE_RISK_APP_H_
