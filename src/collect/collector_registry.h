// The collector registry: the named collectors of the device fingerprint in
// their fixed order, and what a collector may ask of the application context
// it collects for. The registry is filled while the SDK object is set up and
// only read afterwards (no lock); the SDK object owns it.
#ifndef RISK_COLLECT_COLLECTOR_REGISTRY_H_
#define RISK_COLLECT_COLLECTOR_REGISTRY_H_

#include <functional>
#include <string>
#include <vector>

#include "base/types.h"

namespace risk {

// The application context of a collection run, as the collectors see it.
// Implemented by the core's application context; calls come from the thread
// that runs the collection.
class CollectTarget {
 public:
  virtual ~CollectTarget() = default;
  // The application key of the context.
  virtual const std::string& targetKey() const = 0;
  // Stored entries of this application ("" when there is none).
  virtual std::string loadEntry(const std::string& name) = 0;
  virtual void saveEntry(const std::string& name, const std::string& value) = 0;

  // Stored values of the SDK object under their own names, without an
  // application prefix ("" when there is none); the device UUID lives here.
  virtual std::string loadDeviceValue(const std::string& name) = 0;
  virtual void saveDeviceValue(const std::string& name, const std::string& value) = 0;

  // The text a string getter of the Java host returns ("()Ljava/lang/String;",
  // by method name); "" when there is no host or Java environment, the method
  // returned null or threw.
  virtual std::string hostText(const char* method) = 0;

  // The SDK's version text ("" before initialisation).
  virtual std::string sdkVersionText() = 0;

  // Values of the SDK's event list: its JSON ("" when empty), the derived
  // values inserted or overwritten in data, the detected tool names joined
  // by "|", the text behind "K3211" and the "K142" flag. An SDK without the
  // derived values gives "", nothing and false.
  virtual std::string eventsJson() = 0;
  virtual void mergeEventValues(CollectedData& data) = 0;
  virtual std::string detectedNamesJoined() = 0;
  virtual std::string k3211Text() = 0;
  virtual bool k142Flag() = 0;
};

// A collector: fills the collected data for one application context.
using CollectorFn = std::function<void(CollectTarget& app, CollectedData& data, void* context)>;

struct CollectorEntry {
  std::string name;
  CollectorFn fn;
  void* context = nullptr;
};

class CollectorRegistry {
 public:
  void add(const std::string& name, CollectorFn fn, void* context = nullptr);
  const std::vector<CollectorEntry>& entries() const { return entries_; }

 private:
  std::vector<CollectorEntry> entries_;
};

}  // namespace risk

#endif  // RISK_COLLECT_COLLECTOR_REGISTRY_H_
