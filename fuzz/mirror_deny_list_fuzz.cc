// Texts that come back from the host: the values of the three store mirrors
// (base64 of XXTEA under each mirror's value key, store/host_mirror.h) and
// the deny list of the "PRIVATE_BLACK" option (base64 of AES-256-ECB of
// collector names joined by "|"). The deny list is decoded inside the
// collection run (RiskSdk::collect) and has no entry of its own below the
// core, so it is fuzzed through collect with a registry of named collectors:
// which collectors ran shows what the list decoded to.
//
// Input: one control byte, then the text.
//   control % 4 == 0  the text as a mirror value text, for every mirror
//   control % 4 == 1  the text as a value, through every mirror and back
//   control % 4 == 2  the text as the option value as it is
//   control % 4 == 3  the text as the plain list of names, enciphered and
//                     encoded by the target, so that mutations reach the
//                     splitting and the registry lookup
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <set>
#include <string>
#include <vector>

#include "core/risk_app.h"
#include "core/risk_sdk.h"
#include "crypto/block_cipher.h"
#include "crypto/encoding.h"
#include "risk_config.h"
#include "store/host_mirror.h"

namespace {

// Collector names of the registry the target collects with: real names, the
// empty name, a name that holds the separator and can never be denied, and
// names that are prefixes of one another.
const char* const kCollectorNames[] = {
    "device_ids", "device_ids_ext", "wifi_info", "app_info", "", "a|b", "a", "b", "K1"};

struct Ran {
  std::multiset<std::string> names;
};

risk::RiskSdk& sdk() {
  static risk::RiskSdk* const instance = [] {
    auto* s = new risk::RiskSdk();
    for (const char* name : kCollectorNames) {
      const std::string own = name;
      s->registerCollector(own, [own](risk::CollectTarget&, risk::CollectedData& data, void*) {
        data["ran:" + own] = "1";
      });
    }
    return s;
  }();
  return *instance;
}

// The names the collection run let through, from the data it filled.
std::multiset<std::string> collectWith(const std::string& encodedList) {
  static risk::RiskApp* const app = new risk::RiskApp("fuzz-app", &sdk());
  risk::OptionMap options;
  options["PRIVATE_BLACK"] = encodedList;
  risk::CollectedData data;
  sdk().collect(*app, options, data);
  std::multiset<std::string> ran;
  for (const auto& entry : data) {
    if (entry.first.compare(0, 4, "ran:") == 0) ran.insert(entry.first.substr(4));
  }
  if (data.count("K300") != 1) std::abort();
  return ran;
}

std::set<std::string> splitNames(const std::string& plain) {
  std::set<std::string> names;
  size_t start = 0;
  for (;;) {
    const size_t bar = plain.find('|', start);
    names.insert(plain.substr(start, bar == std::string::npos ? std::string::npos : bar - start));
    if (bar == std::string::npos) return names;
    start = bar + 1;
  }
}

std::multiset<std::string> allowedBy(const std::set<std::string>& denied) {
  std::multiset<std::string> allowed;
  for (const char* name : kCollectorNames) {
    if (denied.count(name) == 0) allowed.insert(name);
  }
  return allowed;
}

const uint8_t* denyKey() { return reinterpret_cast<const uint8_t*>(RISK_DENY_LIST_KEY); }
constexpr size_t kDenyKeyLength = sizeof(RISK_DENY_LIST_KEY) - 1;
static_assert(kDenyKeyLength == 32, "the deny list key is an AES-256 key");

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  const std::string text(reinterpret_cast<const char*>(data + 1), size - 1);
  static const std::vector<risk::HostMirror> mirrors = risk::hostMirrorTable();

  switch (data[0] % 4) {
    case 0:
      for (const risk::HostMirror& mirror : mirrors) {
        const std::string value = risk::mirrorValueOf(mirror, text);
        // base64 gives at most 3 bytes per 4 characters; XXTEA drops at
        // least its length word.
        if (value.size() > 3 * (text.size() / 4)) std::abort();
        if (!value.empty() &&
            risk::mirrorValueOf(mirror, risk::mirrorValueText(mirror, value)) != value) {
          std::abort();
        }
      }
      break;
    case 1:
      for (const risk::HostMirror& mirror : mirrors) {
        const std::string stored = risk::mirrorValueText(mirror, text);
        if (risk::mirrorValueOf(mirror, stored) != text) std::abort();
        if (risk::mirrorKeyText(mirror, "com.example.fuzz", text).empty()) std::abort();
      }
      break;
    case 2: {
      // Whatever the text, the collectors that ran are those its decoding
      // leaves allowed.
      std::set<std::string> denied;
      const std::string cipher = risk::base64Decode(text);
      const std::string plain =
          risk::AES_ECB_Decrypt_pkcs7unpadding(denyKey(), kDenyKeyLength, cipher);
      if (!plain.empty()) denied = splitNames(plain);
      if (collectWith(text) != allowedBy(denied)) std::abort();
      break;
    }
    default: {
      const std::string encoded =
          risk::base64Encode(risk::AES_ECB_Encrypt_pkcs7padding(denyKey(), kDenyKeyLength, text));
      // An empty list denies nothing (not even the empty name).
      const std::set<std::string> denied =
          text.empty() ? std::set<std::string>() : splitNames(text);
      if (collectWith(encoded) != allowedBy(denied)) std::abort();
      break;
    }
  }
  return 0;
}
