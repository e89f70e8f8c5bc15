// HostMirror: one of the three copies of the store that the Java host keeps,
// and the texts the store hands to it.
//
// Entry key text:  base64(XXTEA(package + "-" + name, name key)).
// Entry value text: base64(XXTEA(value, value key)).
// The host method names and mirror 1's extra file argument belong to the
// HostBridge implementation; the store addresses a mirror by its index.
// Pure functions, no state.
#ifndef RISK_STORE_HOST_MIRROR_H_
#define RISK_STORE_HOST_MIRROR_H_

#include <string>
#include <vector>

namespace risk {

struct HostMirror {
  int index;             // HostBridge mirror index: 0..2 for mirrors 1..3
  std::string nameKey;   // key text for entry names
  std::string valueKey;  // key text for values
};

// Mirrors 1, 2 and 3, in that order, with the build's key texts.
std::vector<HostMirror> hostMirrorTable();

std::string mirrorKeyText(const HostMirror& mirror, const std::string& packageName,
                          const std::string& name);
std::string mirrorValueText(const HostMirror& mirror, const std::string& value);
// The value held in a mirror text; "" when it does not decode or decipher.
std::string mirrorValueOf(const HostMirror& mirror, const std::string& text);

}  // namespace risk

#endif  // RISK_STORE_HOST_MIRROR_H_
