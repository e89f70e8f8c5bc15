// PropertyFile: serves build.prop-style text as the system properties of the
// test process (through the property stand-in) for the life of the object,
// with the API level computed afresh; the previous file comes back after.
#ifndef RISK_TESTS_SUPPORT_PROPERTY_FILE_H_
#define RISK_TESTS_SUPPORT_PROPERTY_FILE_H_

#include <unistd.h>

#include <cstdlib>
#include <string>

#include "platform/android/system_properties.h"
#include "platform/properties.h"

namespace risk {
namespace test {

class PropertyFile {
 public:
  explicit PropertyFile(const std::string& content) {
    char pattern[] = "/tmp/risk_props_XXXXXX";
    int fd = mkstemp(pattern);
    if (fd >= 0) {
      path_ = pattern;
      if (write(fd, content.data(), content.size()) != static_cast<ssize_t>(content.size()))
        ok_ = false;
      close(fd);
    } else {
      ok_ = false;
    }
    const char* old = std::getenv("RISK_SYSTEM_PROPERTIES");
    hadOld_ = old != nullptr;
    saved_ = old != nullptr ? old : "";
    setenv("RISK_SYSTEM_PROPERTIES", path_.c_str(), 1);
    android_standin::reloadSystemPropertiesForTest();
    android_standin::resetPropertyLookupsForTest();
    resetApiLevelForTest();
  }
  ~PropertyFile() {
    if (hadOld_) {
      setenv("RISK_SYSTEM_PROPERTIES", saved_.c_str(), 1);
    } else {
      unsetenv("RISK_SYSTEM_PROPERTIES");
    }
    android_standin::reloadSystemPropertiesForTest();
    resetApiLevelForTest();
    if (!path_.empty()) unlink(path_.c_str());
  }
  PropertyFile(const PropertyFile&) = delete;
  PropertyFile& operator=(const PropertyFile&) = delete;

  bool ok() const { return ok_; }

 private:
  std::string path_;
  std::string saved_;
  bool hadOld_ = false;
  bool ok_ = true;
};

}  // namespace test
}  // namespace risk

#endif  // RISK_TESTS_SUPPORT_PROPERTY_FILE_H_
