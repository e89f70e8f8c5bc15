/*
 * Turns one constant table into the registry's list of named collectors and holds the collectors
 * that need only a few lines. Registration walks the table once and wraps each row in a callable
 * of one common signature; a collection run later calls these with the application context and the
 * data map they fill. No host method is called while registering: that happens whenever a callable
 * runs. Texts from the host pass through the put functions, so an empty one leaves no key, while
 * the two flag pairs in the device-id collector are assigned directly.
 */
#include "collect/builtin_collectors.h"

#include <string>
#include <utility>

#include "checks/on_request_checks.h"
#include "collect/collected_values.h"
#include "collect/hardware_collectors.h"
#include "collect/property_collectors.h"
#include "events/privacy_mask.h"

namespace risk {

namespace {

// "proxy_info": three host values under three keys.
struct HostValueRow {
  const char* method;
  const char* key;
};
constexpr HostValueRow kProxyValues[] = {
    {"fd7fd33", "K70"}, {"f2cd759", "K71"}, {"f4bb4fd", "K72"}};

// Three separate host calls; an empty answer to one drops its own key and leaves the other two
// untouched.
void proxyInfoCollector(CollectTarget& app, CollectedData& data) {
  for (const HostValueRow& row : kProxyValues) putValue(data, row.key, app.hostText(row.method));
}

// The position of a row is its position in the registry. With a null function, the last column
// decides: "read_usb_state" stores the host text under K252, while "gps_location" has no key and
// gets its host text merged as JSON members.
constexpr BuiltinCollector kBuiltinCollectors[] = {
    {"detect_android_selenium", nullptr, "f13a96a", nullptr},
    {"event_history", eventHistoryCollector, nullptr, nullptr},
    {"read_usb_state", nullptr, "f43b146", "K252"},
    {"gps_location", nullptr, "fb1b846", nullptr},
    {"inject_frame", injectFrameCollector, nullptr, nullptr},
    {"device_ids", deviceIdsCollector, nullptr, nullptr},
    {"device_ids_ext", deviceIdsExtCollector, nullptr, nullptr},
    {"telephone_info", nullptr, "fa507ea", nullptr},
    {"wifi_info", wifiInfoCollector, nullptr, nullptr},
    {"bs_info", nullptr, "fc801c1", nullptr},
    {"setting_info", nullptr, "fd1ba48", nullptr},
    {"audio_info", nullptr, "f9eb9cf", nullptr},
    {"battery_info", nullptr, "f83f456", nullptr},
    {"rom_info", romInfoCollector, nullptr, nullptr},
    {"native_properties", nativePropertiesCollector, nullptr, nullptr},
    {"hard_id_list", hardIdListCollector, nullptr, nullptr},
    {"app_info", nullptr, "f905e9d", nullptr},
    {"build_strs", nullptr, "f6e60da", nullptr},
    {"cpu_info", cpuInfoCollector, nullptr, nullptr},
    {"fonts_hash", fontsHashCollector, nullptr, nullptr},
    {"gpu_info", nullptr, "f525577", nullptr},
    {"mem_info", memInfoCollector, nullptr, nullptr},
    {"proxy_info", proxyInfoCollector, nullptr, nullptr},
    {"mac_from_native", macFromNativeCollector, nullptr, nullptr},
    {"mac_list", macListCollector, nullptr, nullptr},
    {"bt_info", btInfoCollector, nullptr, nullptr},
    {"user_agent", nullptr, "f7404f8", "K100"},
    {"sensor_info", nullptr, "f562b64", "K120-md5"},
    {"screen_info", nullptr, "f8ee83d", nullptr},
    {"process_name", nullptr, "f0ea7a1", "K6"},
    {"local_ip_address", nullptr, "ff0ff68", nullptr},
    {"app_sign_md5", nullptr, "f47add0", "K7"},
    {"qz_risk_sdk_version", sdkVersionCollector, nullptr, nullptr},
    {"uuid", uuidCollector, nullptr, nullptr},
    {"times_info", timesInfoCollector, nullptr, nullptr},
    {"app_list", nullptr, "fe53547", "K1"},
    {"risk_app", nullptr, "fc98f3d", nullptr},
    {"accessibility_list", nullptr, "f822f4e", nullptr},
    {"collect_kernel_modules", kernelModulesCollector, nullptr, nullptr},
    {"privacy_allow_list", privacyAllowListCollector, nullptr, nullptr},
    {"input_devices", nullptr, "f664d69", "K333"},
};

// Adding or removing a row stops the build here until the number is changed too.
static_assert(sizeof kBuiltinCollectors / sizeof kBuiltinCollectors[0] == 41,
              "41 built-in collectors");

}  // namespace

const BuiltinCollector* builtinCollectors(size_t* count) {
  *count = sizeof kBuiltinCollectors / sizeof kBuiltinCollectors[0];
  return kBuiltinCollectors;
}

// Meant to be called once per registry: add() does not look for existing names, so a second call
// would append every collector again.
void registerBuiltinCollectors(CollectorRegistry& registry) {
  for (const BuiltinCollector& row : kBuiltinCollectors) {
    CollectorFn fn;
    // A row's own function is tested first, so its host method and key are not looked at when it
    // has one.
    if (row.collect != nullptr) {
      auto collect = row.collect;
      fn = [collect](CollectTarget& app, CollectedData& data, void*) { collect(app, data); };
    } else if (row.key != nullptr) {
      const char* method = row.hostMethod;
      const char* key = row.key;
      // The captured pointers refer to string literals, which live as long as the program, so the
      // callable may outlive this loop. The host is asked again on each run.
      fn = [method, key](CollectTarget& app, CollectedData& data, void*) {
        putValue(data, key, app.hostText(method));
      };
    } else {
      const char* method = row.hostMethod;
      fn = [method](CollectTarget& app, CollectedData& data, void*) {
        mergeJsonObject(data, app.hostText(method));
      };
    }
    registry.add(row.name, std::move(fn));
  }
}

// K350 is written before the merge, so a derived value under the same key would replace it.
void eventHistoryCollector(CollectTarget& app, CollectedData& data) {
  putValue(data, "K350", app.eventsJson());
  app.mergeEventValues(data);
}

void injectFrameCollector(CollectTarget& app, CollectedData& data) {
  putValue(data, "K139", app.detectedNamesJoined());
}

// The host's JSON goes in first, so the values set below win over members of the same name. That
// host call is repeated on each run, while K56 comes from the process-wide cache.
void deviceIdsCollector(CollectTarget& app, CollectedData& data) {
  mergeJsonObject(data, app.hostText("f1578e2"));
  putValue(data, "K56", deviceIdsOnceValue(app));
  const std::string tool = remoteControlToolName();
  // Flag and name are written as a pair or not at all: without a tool this step adds no "false".
  if (!tool.empty()) {
    data["K321"] = "true";
    data["K321-s"] = tool;
  }
  const std::string text = app.k3211Text();
  if (!text.empty()) {
    data["K3211"] = "true";
    data["K3211-s"] = text;
  }
}

void macListCollector(CollectTarget& app, CollectedData& data) {
  putValue(data, "K77", macListOnceValue(app));
}

void sdkVersionCollector(CollectTarget& app, CollectedData& data) {
  putValue(data, "K8", app.sdkVersionText());
}

// The mask is printed as a signed decimal, so a 64-bit mask with every bit set reads "-1". A mask
// of 0 is still written, as "0".
void privacyAllowListCollector(CollectTarget&, CollectedData& data) {
  putValue(data, "K0000", std::to_string(static_cast<int64_t>(privacyMask())));
}

}  // namespace risk
