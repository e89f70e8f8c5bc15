// FakeTarget: a CollectTarget for collector tests. Host texts, stored device
// values, the version text and the event values are set by the test; every
// host call is counted per method. Single-threaded.
#ifndef RISK_TESTS_COLLECT_FAKE_TARGET_H_
#define RISK_TESTS_COLLECT_FAKE_TARGET_H_

#include <map>
#include <string>

#include "base/types.h"
#include "collect/collector_registry.h"
#include "platform/json.h"

namespace risk {
namespace test {

class FakeTarget : public CollectTarget {
 public:
  const std::string& targetKey() const override { return key; }
  // A name that was never saved reads as an empty text, and the lookup leaves an empty entry
  // behind in entries.
  std::string loadEntry(const std::string& name) override { return entries[name]; }
  void saveEntry(const std::string& name, const std::string& value) override {
    entries[name] = value;
  }
  std::string loadDeviceValue(const std::string& name) override {
    // Counted whether or not a value is stored, so a test can tell a repeated load from a
    // remembered value.
    ++deviceLoads;
    return deviceValues[name];
  }
  void saveDeviceValue(const std::string& name, const std::string& value) override {
    ++deviceSaves;
    deviceValues[name] = value;
  }
  std::string hostText(const char* method) override {
    // The call is counted before the lookup, so methods without an answer count too. For these the
    // result is an empty text.
    ++hostCalls[method];
    auto found = host.find(method);
    return found == host.end() ? std::string() : found->second;
  }
  std::string sdkVersionText() override { return version; }
  std::string eventsJson() override { return events; }
  void mergeEventValues(CollectedData& data) override {
    // Assignment replaces a value the collector has already written under the same key.
    for (const auto& entry : derived) data[entry.first] = entry.second;
  }
  std::string detectedNamesJoined() override { return detectedNames; }
  std::string k3211Text() override { return k3211; }
  bool k142Flag() override { return k142; }

  // Uses find, so asking about a method that was never called gives 0 and does not add it to
  // hostCalls.
  int calls(const std::string& method) const {
    auto found = hostCalls.find(method);
    return found == hostCalls.end() ? 0 : found->second;
  }
  int totalHostCalls() const {
    int total = 0;
    for (const auto& entry : hostCalls) total += entry.second;
    return total;
  }

  std::string key = "app";
  std::map<std::string, std::string> entries;
  std::map<std::string, std::string> deviceValues;
  // Answers by method name, to be filled before the collector runs.
  std::map<std::string, std::string> host;
  std::map<std::string, int> hostCalls;
  int deviceLoads = 0;
  int deviceSaves = 0;
  std::string version;
  std::string events;
  std::map<std::string, std::string> derived;
  std::string detectedNames;
  std::string k3211;
  bool k142 = false;
};

// CollectedData as a JSON object text and back (for results that cross a
// process boundary).
inline std::string dataToJson(const CollectedData& data) {
  JsonValue object(JsonKind::kObject);
  // Values travel as JSON strings, so newlines and quotes inside them survive the trip between
  // processes.
  for (const auto& entry : data) object.set(entry.first, jsonString(entry.second));
  return jsonDump(object);
}

inline bool dataFromJson(const std::string& text, CollectedData* data) {
  JsonValue object;
  // On failure data is left as it was; its old contents are dropped only after the text has proved
  // to be an object.
  if (!jsonParse(text, &object) || !object.isObject()) return false;
  data->clear();
  for (const auto& member : *object.object()) (*data)[member.first] = member.second.getString();
  return true;
}

}  // namespace test
}  // namespace risk

#endif  // RISK_TESTS_COLLECT_FAKE_TARGET_H_
