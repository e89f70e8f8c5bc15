/*
 * Builds the table of mirror keys and turns entry names and values into printable texts for the
 * Java host, and value texts back. mirrorValueOf undoes mirrorValueText step by step, so both need
 * the same mirror.
 */
#include "store/host_mirror.h"

#include "crypto/encoding.h"
#include "crypto/stream_ciphers.h"
#include "risk_config.h"

namespace risk {

std::vector<HostMirror> hostMirrorTable() {
  return {
      {0, RISK_MIRROR1_NAME_KEY, RISK_MIRROR1_VALUE_KEY},
      {1, RISK_MIRROR2_NAME_KEY, RISK_MIRROR2_VALUE_KEY},
      {2, RISK_MIRROR3_NAME_KEY, RISK_MIRROR3_VALUE_KEY},
  };
}

std::string mirrorKeyText(const HostMirror& mirror, const std::string& packageName,
                          const std::string& name) {
  // Base64 comes last because the cipher's output is arbitrary bytes.
  return base64Encode(xxteaEncrypt(packageName + "-" + name, mirror.nameKey));
}

std::string mirrorValueText(const HostMirror& mirror, const std::string& value) {
  return base64Encode(xxteaEncrypt(value, mirror.valueKey));
}

std::string mirrorValueOf(const HostMirror& mirror, const std::string& text) {
  return xxteaDecrypt(base64Decode(text), mirror.valueKey);
}

}  // namespace risk
