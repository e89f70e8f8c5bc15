// The host application's own installed code: its package file, its split
// package files and its native-library directory, as the host reports them.
// A library loaded or mapped from there is the app's own (large apps bundle
// hook kits for their own performance monitoring), so the name and export
// rules of I2 and the file rules of I3 do not judge it; the same library
// anywhere else is judged as before.
//
// A plain value: built once on the initialising thread (gatherHostCode),
// then only read, from any thread.
#ifndef RISK_CHECKS_HOST_CODE_H_
#define RISK_CHECKS_HOST_CODE_H_

#include <string>
#include <vector>

#include "base/host_bridge.h"

namespace risk {
namespace injection {

class HostCode {
 public:
  // At most this many files and directories are kept.
  static constexpr size_t kMaxEntries = 64;

  // A package file (base or split APK). Ignored when it is not an absolute
  // path or lies where no package is installed (an agent location such as
  // /data/local/tmp or shared storage).
  void addPackageFile(const std::string& path);
  // A directory holding the app's extracted native libraries; the same
  // conditions, and never "/".
  void addLibraryDirectory(const std::string& path);

  // True for the package files themselves, for a library loaded straight
  // out of one ("<apk>!/lib/x86/libfoo.so") and for a file directly or
  // deeper inside a library directory.
  bool contains(const char* path) const;
  bool empty() const { return files_.empty() && directories_.empty(); }

 private:
  bool acceptable(const std::string& path) const;

  std::vector<std::string> files_;
  std::vector<std::string> directories_;  // each ending in '/'
};

// The host's code as it reports it: the package file captured from the
// application context (apkPath), and the package files, split package files
// and native-library directory that the bridge reads from the application
// info (applicationCodePaths). Call inside an attachment of the thread.
HostCode gatherHostCode(HostBridge& host);

}  // namespace injection
}  // namespace risk

#endif  // RISK_CHECKS_HOST_CODE_H_
