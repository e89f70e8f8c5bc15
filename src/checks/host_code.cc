#include "checks/host_code.h"

#include <cstring>

#include "checks/injection_rules.h"

namespace risk {
namespace injection {

bool HostCode::acceptable(const std::string& path) const {
  if (path.size() < 2 || path[0] != '/') return false;
  if (files_.size() + directories_.size() >= kMaxEntries) return false;
  if (path.find("/../") != std::string::npos) return false;
  return firstMatch(agentLocationRules(), path.c_str()) == nullptr;
}

void HostCode::addPackageFile(const std::string& path) {
  if (!acceptable(path) || path.back() == '/') return;
  for (const std::string& known : files_) {
    if (known == path) return;
  }
  files_.push_back(path);
}

void HostCode::addLibraryDirectory(const std::string& path) {
  if (!acceptable(path)) return;
  std::string dir = path;
  if (dir.back() != '/') dir += '/';
  if (dir == "/") return;
  for (const std::string& known : directories_) {
    if (known == dir) return;
  }
  directories_.push_back(dir);
}

bool HostCode::contains(const char* path) const {
  if (path == nullptr || path[0] != '/') return false;
  const size_t length = std::strlen(path);
  for (const std::string& file : files_) {
    if (length < file.size() || std::memcmp(path, file.data(), file.size()) != 0) continue;
    if (length == file.size()) return true;
    if (path[file.size()] == '!' && path[file.size() + 1] == '/') return true;
  }
  for (const std::string& dir : directories_) {
    if (length > dir.size() && std::memcmp(path, dir.data(), dir.size()) == 0) return true;
  }
  return false;
}

HostCode gatherHostCode(HostBridge& host) {
  HostCode code;
  code.addPackageFile(host.apkPath());
  HostBridge::ApplicationCode reported;
  if (host.applicationCodePaths(&reported)) {
    for (const std::string& file : reported.packageFiles) code.addPackageFile(file);
    code.addLibraryDirectory(reported.nativeLibraryDir);
  }
  return code;
}

}  // namespace injection
}  // namespace risk
