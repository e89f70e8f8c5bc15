/*
 * Looks for signs that the application runs inside another application's container, on a thread
 * that owns a private copy of the setup. One pass judges the data directory's path, then the
 * mapped files, then whether directories above the data directory open. The checks share no state
 * and send their own events, so their order does not affect the findings. Package names are
 * compared as path components, and a rule naming the application's own package is skipped.
 */
#include "checks/virtual_app_checks.h"

#include <fcntl.h>
#include <sys/stat.h>

#include <cerrno>
#include <memory>
#include <new>

#include "checks/check_support.h"
#include "checks/virtual_app_rules.h"
#include "events/event_dispatcher.h"
#include "platform/file_io.h"
#include "platform/maps.h"
#include "platform/raw_syscall.h"

namespace risk {
namespace check {

namespace {

// True when path has the package as a whole component ("/pkg/", a final
// "/pkg") or as the start of one that goes on with "-" (a package directory
// of /data/app, "/pkg-1/" or "/pkg-<random>==/").
bool hasPackageComponent(const std::string& path, const std::string& package) {
  // An empty package would shrink the needle to "/", and a path with a trailing or doubled slash
  // would then match.
  if (package.empty()) return false;
  const std::string needle = "/" + package;
  // A hit inside a longer name does not end the search: "com.lbe.parallel" is found in
  // /data/data/com.lbe.parallel.intl/x but is followed by '.', so the loop moves on.
  for (size_t at = path.find(needle); at != std::string::npos; at = path.find(needle, at + 1)) {
    const size_t after = at + needle.size();
    if (after == path.size() || path[after] == '/' || path[after] == '-') return true;
  }
  return false;
}

// Splits the path after the prefix into its first components.
bool componentAfter(const std::string& path, size_t from, size_t skip, std::string* component,
                    std::string* rest) {
  // With /data/user/0/a.b/files, from 11 and skip 1, the loop steps over "0/", component becomes
  // "a.b" and rest "files". A missing or empty component returns false with both outputs
  // untouched.
  size_t at = from;
  for (size_t i = 0; i < skip; ++i) {
    const size_t slash = path.find('/', at);
    if (slash == std::string::npos || slash == at) return false;
    at = slash + 1;
  }
  size_t end = path.find('/', at);
  if (end == std::string::npos) end = path.size();
  if (end == at) return false;
  *component = path.substr(at, end - at);
  // Dropping the slashes leaves rest empty for a path ending in "a.b/", so a trailing slash does
  // not look like a deeper directory.
  size_t tail = end;
  while (tail < path.size() && path[tail] == '/') ++tail;
  *rest = path.substr(tail);
  return true;
}

void virtualAppThreadMain(void* arg) {
  // Takes ownership of the copy made by startVirtualAppChecks and frees it when the pass ends.
  std::unique_ptr<CheckSetup> setup(static_cast<CheckSetup*>(arg));
  runVirtualAppPass(*setup);
}

}  // namespace

// Gives at most one finding. Known containers are tried first, so that their own code is sent in
// preference to the unknown one.
int checkContainerDataDir(const std::string& dataDir, const std::string& packageName) {
  if (dataDir.empty()) return 0;
  for (const ContainerRule& rule : containerRules()) {
    if (packageName == rule.packageName || !hasPackageComponent(dataDir, rule.packageName))
      continue;
    sendEventf(kVirtualApp, rule.code, "data directory inside %s: %s", rule.name, dataDir.c_str());
    return 1;
  }
  for (const AppDataRoot& root : appDataRoots()) {
    if (packageName.empty()) break;  // nothing to compare the directory's owner with
    if (!textMatches(dataDir.c_str(), Match::kPrefix, root.prefix)) continue;
    std::string owner;
    std::string rest;
    const size_t from = std::char_traits<char>::length(root.prefix);
    // For package "a.b", /data/user/0/host/a.b fails on the owner "host", and /data/data/a.b/sub
    // fails on the remaining "sub". A path too short to hold an owner is not reported here.
    if (componentAfter(dataDir, from, static_cast<size_t>(root.componentsBeforePackage), &owner,
                       &rest) &&
        (owner != packageName || !rest.empty())) {
      sendEventf(kVirtualApp, kVirtualAppUnknownContainer, "data directory inside %s's: %s",
                 owner.c_str(), dataDir.c_str());
      return 1;
    }
    // The prefixes exclude one another, so no later root could match.
    break;
  }
  struct stat seenByLibc;
  sys::KernelStat seenByKernel;
  // Only ENOENT counts as the kernel not seeing the directory; other errors, such as a refused
  // permission, do not show that it is absent. errno is read straight after the raw call, before
  // anything can change it.
  if (stat(dataDir.c_str(), &seenByLibc) == 0 &&
      sys::fstatat64(AT_FDCWD, dataDir.c_str(), &seenByKernel, 0) != 0 && errno == ENOENT) {
    sendEventf(kVirtualApp, kVirtualAppUnknownContainer,
               "data directory only the C library sees: %s", dataDir.c_str());
    return 1;
  }
  return 0;
}

int checkContainerMaps(const std::string& packageName) {
  uint64_t seen = 0;  // bit code: that code reported
  int reported = 0;
  auto report = [&](int32_t code, const char* path) {
    // Bits stand for codes, not rows, so two packages of one family give a single event. A code
    // outside 0 to 63 has no bit and is dropped.
    if (code < 0 || code >= 64 || (seen & (uint64_t{1} << code)) != 0) return;
    seen |= uint64_t{1} << code;
    sendEventf(kVirtualApp, code, "mapped %s", path);
    ++reported;
  };
  forEachMapsEntry("/proc/self/maps", [&](const MapsEntry& entry) {
    // Skips anonymous memory and bracketed names such as "[heap]".
    if (entry.path[0] != '/') return 1;
    const std::string path(entry.path);
    for (const ContainerRule& rule : containerRules()) {
      if (packageName != rule.packageName && hasPackageComponent(path, rule.packageName)) {
        report(rule.code, entry.path);
      }
    }
    for (const TextRule& rule : containerEngineRules()) {
      if (textMatches(entry.path, rule.match, rule.pattern)) report(rule.code, entry.path);
    }
    return 1;
  });
  return reported;
}

int checkReadableParents(const std::string& dataDir) {
  if (dataDir.empty()) return 0;
  std::string dir = parentPath(dataDir);
  // For /data/user/0/a.b this tries /data/user/0 and then /data/user. The first directory that
  // opens ends the check, so there is at most one finding.
  for (int level = 0; level < 2 && !dir.empty() && dir != "/"; ++level, dir = parentPath(dir)) {
    const int fd = openFile(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) continue;
    closeFile(fd);
    sendEventf(kVirtualApp, kVirtualAppNotAllowed,
               "directory above the data directory is readable: %s", dir.c_str());
    return 1;
  }
  return 0;
}

void runVirtualAppPass(const CheckSetup& setup) {
  checkContainerDataDir(setup.dataDir, setup.packageName);
  checkContainerMaps(setup.packageName);
  checkReadableParents(setup.dataDir);
}

bool startVirtualAppChecks(const CheckSetup& setup) {
  // The thread can outlive the caller's setup, so it gets a copy of its own.
  CheckSetup* copy = new (std::nothrow) CheckSetup(setup);
  if (copy == nullptr) return false;
  if (startDetachedThread("risk-vapp", virtualAppThreadMain, copy)) return true;
  // No thread started, so the copy still belongs to this function.
  delete copy;
  return false;
}

}  // namespace check
}  // namespace risk
