/*
 * Builds a throwaway root filesystem and runs a callback chrooted into it in a forked child. The
 * builder methods only record entries, steps and flags; run() is const and acts on them, so one
 * description can be run repeatedly. The child works in a fixed order: namespaces, tmpfs, host
 * directories, /proc and /dev, fixture entries, chroot, properties, steps, body. It reports
 * through one pipe message and its exit code, which the parent combines into a DeviceRun.
 */
#include "support/device_root.h"

#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <set>

#include "platform/android/system_properties.h"
#include "platform/properties.h"

namespace risk {
namespace test {

namespace {

// Exit code for a refused unshare. It must differ from 0 and from failChild's 3, since the parent
// reads it as "unavailable" and not as a failure.
constexpr int kUnavailableExit = 77;

// write may take only part of the buffer, so data and size advance by what was taken; a call
// interrupted by a signal is repeated.
bool writeAll(int fd, const char* data, size_t size) {
  while (size > 0) {
    ssize_t n = write(fd, data, size);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    data += n;
    size -= static_cast<size_t>(n);
  }
  return true;
}

// mkdir -p inside the device root.
bool makeDirectories(const std::string& path) {
  std::string partial;
  // Starting at 1 skips the leading slash, so "/a/b" creates "/a" and then "/a/b". Prefixes that
  // exist already are accepted through EEXIST.
  size_t start = 1;
  while (start <= path.size()) {
    size_t slash = path.find('/', start);
    if (slash == std::string::npos) slash = path.size();
    partial = path.substr(0, slash);
    if (!partial.empty() && mkdir(partial.c_str(), 0755) != 0 && errno != EEXIST) return false;
    start = slash + 1;
  }
  return true;
}

std::string parentOf(const std::string& path) {
  size_t slash = path.rfind('/');
  return slash == std::string::npos || slash == 0 ? std::string("/") : path.substr(0, slash);
}

// "/dev/socket/x" gives "dev" and "/vendor" gives "vendor". The path must not be empty, as
// substr(1) would then throw.
std::string topLevel(const std::string& path) {
  size_t slash = path.find('/', 1);
  return path.substr(1, slash == std::string::npos ? std::string::npos : slash - 1);
}

bool writeFile(const std::string& path, const std::string& content, mode_t mode) {
  if (!makeDirectories(parentOf(path))) return false;
  int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, mode);
  if (fd < 0) return false;
  bool ok = writeAll(fd, content.data(), content.size());
  // open narrows the mode by the umask and ignores it for an existing file, so the exact bits are
  // set here.
  fchmod(fd, mode);
  close(fd);
  return ok;
}

bool copyFile(const std::string& from, const std::string& to, mode_t mode) {
  int in = open(from.c_str(), O_RDONLY | O_CLOEXEC);
  if (in < 0) return false;
  std::string content;
  char chunk[8192];
  ssize_t n;
  while ((n = read(in, chunk, sizeof chunk)) > 0) content.append(chunk, static_cast<size_t>(n));
  close(in);
  // n is 0 at end of file and negative after a read error, so a partly read file is not written.
  return n == 0 && writeFile(to, content, mode);
}

// Copies the tree under from to to (inside the device root).
bool copyTree(const std::string& from, const std::string& to, std::string* error) {
  DIR* dir = opendir(from.c_str());
  if (dir == nullptr) {
    *error = "cannot open fixture tree " + from;
    return false;
  }
  bool ok = makeDirectories(to);
  while (struct dirent* entry = readdir(dir)) {
    std::string name = entry->d_name;
    if (name == "." || name == "..") continue;
    std::string source = from + "/" + name;
    std::string target = to == "/" ? "/" + name : to + "/" + name;
    struct stat info;
    if (lstat(source.c_str(), &info) != 0) {
      ok = false;
      continue;
    }
    if (S_ISDIR(info.st_mode)) {
      // The call stands left of ok so that one earlier failure does not stop the rest of the tree
      // from being copied.
      ok = copyTree(source, target, error) && ok;
    } else if (S_ISLNK(info.st_mode)) {
      char link[4096];
      ssize_t length = readlink(source.c_str(), link, sizeof link - 1);
      if (length < 0) {
        ok = false;
        continue;
      }
      // readlink does not terminate its result; the byte held back from the buffer size makes room
      // for this.
      link[length] = 0;
      ok = ::symlink(link, target.c_str()) == 0 && ok;
    } else {
      ok = copyFile(source, target, info.st_mode & 07777) && ok;
    }
  }
  closedir(dir);
  // The innermost failing level sets the text first, and outer levels keep it.
  if (!ok && error->empty()) *error = "cannot copy fixture tree " + from;
  return ok;
}

// Top-level names of the fixture's paths (they are not taken from the host).
void fixtureTopLevels(const std::string& hostDir, std::set<std::string>* names) {
  DIR* dir = opendir(hostDir.c_str());
  // A missing directory is passed over here; copyTree reports it later with its name.
  if (dir == nullptr) return;
  while (struct dirent* entry = readdir(dir)) {
    std::string name = entry->d_name;
    if (name != "." && name != "..") names->insert(name);
  }
  closedir(dir);
}

// Reads errno, so it belongs directly after the failing call. _exit skips the exit handlers and
// stdio buffers inherited from the parent.
[[noreturn]] void failChild(int pipeFd, const std::string& what) {
  std::string message = "ERROR " + what + ": " + std::strerror(errno);
  writeAll(pipeFd, message.data(), message.size());
  _exit(3);
}

}  // namespace

DeviceRoot& DeviceRoot::file(const std::string& path, const std::string& content, mode_t mode) {
  entries_.push_back(Entry{Entry::kFile, path, content, mode});
  return *this;
}

DeviceRoot& DeviceRoot::directory(const std::string& path) {
  entries_.push_back(Entry{Entry::kDirectory, path, std::string(), 0755});
  return *this;
}

DeviceRoot& DeviceRoot::symlink(const std::string& path, const std::string& target) {
  entries_.push_back(Entry{Entry::kSymlink, path, target, 0});
  return *this;
}

DeviceRoot& DeviceRoot::tree(const std::string& hostDir) {
  entries_.push_back(Entry{Entry::kTree, "/", hostDir, 0});
  return *this;
}

DeviceRoot& DeviceRoot::prepare(std::function<bool()> step) {
  steps_.push_back(std::move(step));
  return *this;
}

DeviceRoot& DeviceRoot::privateNetwork() {
  privateNetwork_ = true;
  return *this;
}

DeviceRoot& DeviceRoot::hostProc() {
  hostProc_ = true;
  return *this;
}

DeviceRoot& DeviceRoot::properties(const std::string& path) {
  properties_ = path;
  return *this;
}

std::string fixtureDir(const std::string& relative) {
  const char* source = std::getenv("RISK_SOURCE_DIR");
  return std::string(source != nullptr ? source : ".") + "/tests/" + relative;
}

DeviceRun DeviceRoot::run(const std::function<std::string()>& body) const {
  DeviceRun result;
  char rootTemplate[] = "/tmp/risk-device-XXXXXX";
  if (mkdtemp(rootTemplate) == nullptr) {
    result.error = "mkdtemp failed";
    return result;
  }
  const std::string root = rootTemplate;
  int pipeFds[2];
  // With close-on-exec, a program started by the body does not inherit the write end, which would
  // keep the parent waiting for end of file.
  if (pipe2(pipeFds, O_CLOEXEC) != 0) {
    rmdir(root.c_str());
    result.error = "pipe failed";
    return result;
  }
  // Text still buffered at the fork would be copied into the child and printed twice.
  std::fflush(nullptr);
  pid_t child = fork();
  if (child == 0) {
    close(pipeFds[0]);
    const int out = pipeFds[1];
    if (unshare(CLONE_NEWNS | (privateNetwork_ ? CLONE_NEWNET : 0)) != 0) {
      std::string message = std::string("unshare: ") + std::strerror(errno);
      writeAll(out, message.data(), message.size());
      _exit(kUnavailableExit);
    }
    // A new mount namespace keeps the propagation type of its mounts; without this step, mounts
    // made below could show up on a host with a shared root.
    if (mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0)
      failChild(out, "make / private");
    if (mount("tmpfs", root.c_str(), "tmpfs", 0, "mode=0755,size=256m") != 0)
      failChild(out, "tmpfs root");

    // Names not to bind from the host. They are gathered before the binding loop because a fixture
    // write through a bind mount would land in the host's directory.
    std::set<std::string> own = {"proc", "sys", "dev"};
    for (const Entry& entry : entries_) {
      if (entry.kind == Entry::kTree) {
        fixtureTopLevels(entry.content, &own);
      } else {
        own.insert(topLevel(entry.path));
      }
    }
    DIR* hostRoot = opendir("/");
    if (hostRoot == nullptr) failChild(out, "open /");
    while (struct dirent* entry = readdir(hostRoot)) {
      std::string name = entry->d_name;
      if (name == "." || name == ".." || own.count(name) != 0) continue;
      std::string host = "/" + name;
      std::string inside = root + host;
      struct stat info;
      if (lstat(host.c_str(), &info) != 0) continue;
      // A top-level link such as /bin to usr/bin is made again as a link, so it resolves inside
      // the new root.
      if (S_ISLNK(info.st_mode)) {
        char link[4096];
        ssize_t length = readlink(host.c_str(), link, sizeof link - 1);
        if (length < 0) continue;
        link[length] = 0;
        ::symlink(link, inside.c_str());
      } else if (S_ISDIR(info.st_mode)) {
        mkdir(inside.c_str(), 0755);
        if (mount(host.c_str(), inside.c_str(), nullptr, MS_BIND | MS_REC, nullptr) != 0) {
          failChild(out, "bind " + host);
        }
      }
    }
    closedir(hostRoot);

    // /proc: the fixture's files, the process's own files through the host's
    // procfs; or the host's procfs itself.
    if (hostProc_) {
      mkdir((root + "/proc").c_str(), 0555);
      if (mount("/proc", (root + "/proc").c_str(), nullptr, MS_BIND | MS_REC, nullptr) != 0) {
        failChild(out, "bind /proc");
      }
    } else {
      // The real procfs gets its own mount point so that /proc can be a plain directory for
      // fixtures. The links to it are absolute and lead there only after the chroot.
      const std::string hostProc = root + "/.host-proc";
      mkdir(hostProc.c_str(), 0555);
      if (mount("/proc", hostProc.c_str(), nullptr, MS_BIND | MS_REC, nullptr) != 0)
        failChild(out, "bind /proc");
      makeDirectories(root + "/proc/sys/kernel/random");
      ::symlink("/.host-proc/self", (root + "/proc/self").c_str());
      ::symlink("/.host-proc/thread-self", (root + "/proc/thread-self").c_str());
    }
    // /dev: a few device nodes of the host.
    makeDirectories(root + "/dev");
    for (const char* node : {"null", "zero", "full", "random", "urandom"}) {
      std::string inside = root + "/dev/" + node;
      // A bind mount needs an existing target, so an empty file is put there first.
      writeFile(inside, "", 0666);
      if (mount((std::string("/dev/") + node).c_str(), inside.c_str(), nullptr, MS_BIND, nullptr) !=
          0) {
        failChild(out, std::string("bind /dev/") + node);
      }
    }
    makeDirectories(root + "/sys");

    std::string error;
    // Entries apply in the order they were added, so file() after tree() replaces the content of
    // the same path. A symlink onto an existing path fails the run.
    for (const Entry& entry : entries_) {
      const std::string inside = root + entry.path;
      bool ok = true;
      switch (entry.kind) {
        case Entry::kFile:
          ok = writeFile(inside, entry.content, entry.mode);
          break;
        case Entry::kDirectory:
          ok = makeDirectories(inside);
          break;
        case Entry::kSymlink:
          ok = makeDirectories(parentOf(inside)) &&
               ::symlink(entry.content.c_str(), inside.c_str()) == 0;
          break;
        case Entry::kTree:
          ok = copyTree(entry.content, root, &error);
          break;
      }
      if (!ok) failChild(out, error.empty() ? "fixture entry " + entry.path : error);
    }
    // Runs after the entries so that a fixture's own file wins. With the host's procfs there is
    // nothing to fill in.
    for (const char* name : {"boot_id", "uuid"}) {
      if (hostProc_) break;
      std::string inside = root + "/proc/sys/kernel/random/" + name;
      struct stat info;
      if (lstat(inside.c_str(), &info) != 0) {
        ::symlink((std::string("/.host-proc/sys/kernel/random/") + name).c_str(), inside.c_str());
      }
    }
    // Without the chdir, the working directory would stay outside the new root.
    if (chroot(root.c_str()) != 0 || chdir("/") != 0) failChild(out, "chroot");
    if (!properties_.empty()) {
      // The path is one inside the device, hence after the chroot; setenv changes only the child's
      // environment.
      setenv("RISK_SYSTEM_PROPERTIES", properties_.c_str(), 1);
      android_standin::reloadSystemPropertiesForTest();
      resetApiLevelForTest();
    }
    for (const auto& step : steps_) {
      if (!step()) failChild(out, "prepare step");
    }
    std::string output = "OK " + body();
    writeAll(out, output.data(), output.size());
    close(out);
    std::fflush(nullptr);
    // Leaves without running the static destructors and exit handlers of the forked test binary.
    _exit(0);
  }
  // While the parent holds a write end, the read loop below would not see end of file.
  close(pipeFds[1]);
  if (child < 0) {
    close(pipeFds[0]);
    rmdir(root.c_str());
    result.error = "fork failed";
    return result;
  }
  std::string output;
  char chunk[65536];
  ssize_t n;
  // The pipe is drained before waitpid: a child with more output than the pipe holds would block
  // in write while the parent waited for it.
  while ((n = read(pipeFds[0], chunk, sizeof chunk)) != 0) {
    if (n < 0) {
      if (errno == EINTR) continue;
      break;
    }
    output.append(chunk, static_cast<size_t>(n));
  }
  close(pipeFds[0]);
  int status = 0;
  while (waitpid(child, &status, 0) < 0 && errno == EINTR) {
  }
  // The tmpfs was mounted in the child's namespace, so from here the directory is still the empty
  // one mkdtemp made.
  rmdir(root.c_str());
  if (WIFEXITED(status) && WEXITSTATUS(status) == kUnavailableExit) {
    result.error = output;
    return result;
  }
  // From here on a failure counts as a real one, so RISK_REQUIRE_DEVICE_ROOT fails the test
  // instead of skipping it.
  result.available = true;
  if (WIFEXITED(status) && WEXITSTATUS(status) == 0 && output.compare(0, 3, "OK ") == 0) {
    result.ok = true;
    result.output = output.substr(3);
  } else {
    // This is the raw wait status: failChild's exit code 3 shows as 3 * 256 = 768.
    result.error = "device child failed (status " + std::to_string(status) + "): " + output;
  }
  return result;
}

}  // namespace test
}  // namespace risk
