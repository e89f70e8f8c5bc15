/*
 * Rebuilds the calling process's root as a simulated device, then drops its root rights; the order
 * matters, since mounts, device nodes and chroot need those rights. The tree is assembled from
 * outside, under kRoot: host directories and basic device nodes first, then the fixture's entries
 * and mounts, then the replaced /proc files and the properties. Only after that does the process
 * chroot into it and map the fixture's libraries. A failing step puts its name and the errno text
 * in *error and returns false at once without undoing earlier steps, so the process is then left
 * partly changed.
 */
#include "fixture_root.h"

#include <fcntl.h>
#include <grp.h>
#include <sched.h>
#include <sys/mman.h>
#include <sys/mount.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <fstream>

namespace risk {
namespace envcheck_test {

namespace {

// Has no trailing slash because fixture paths start with one and are appended directly: "/data/x"
// becomes "/tmp/fixture-root/data/x".
constexpr char kRoot[] = "/tmp/fixture-root";

// Reads errno, so call it right after the failing call. The constant false lets callers write
// "return fail(...)".
bool fail(std::string* error, const std::string& what) {
  *error = what + ": " + std::strerror(errno);
  return false;
}

// mkdir -p of the parents of path (inside the root), owned by root, 0755.
bool makeParents(const std::string& path, std::string* error) {
  // Starts past kRoot's own slash, so the root itself must already exist. The last component is
  // made only if a slash follows it: ".../data/app/x" makes data and data/app, ".../data/" makes
  // data.
  for (size_t slash = path.find('/', std::strlen(kRoot) + 1); slash != std::string::npos;
       slash = path.find('/', slash + 1)) {
    const std::string dir = path.substr(0, slash);
    if (mkdir(dir.c_str(), 0755) != 0 && errno != EEXIST) return fail(error, "mkdir " + dir);
  }
  return true;
}

bool writeFile(const std::string& path, const std::string& content, unsigned mode,
               std::string* error) {
  if (!makeParents(path, error)) return false;
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << content;
  // Closing flushes the buffer, so a write that fails late still shows in the stream state tested
  // next.
  out.close();
  if (!out) return fail(error, "write " + path);
  if (chmod(path.c_str(), mode) != 0) return fail(error, "chmod " + path);
  return true;
}

bool makeEntry(const FixtureEntry& entry, unsigned uid, std::string* error) {
  const std::string path = kRoot + entry.path;
  if (!makeParents(path, error)) return false;
  switch (entry.kind) {
    case FixtureEntry::kDir:
      if (mkdir(path.c_str(), entry.mode) != 0 && errno != EEXIST)
        return fail(error, "mkdir " + path);
      // mkdir's mode is cut by the umask and ignored for a directory that exists already, for
      // instance one made as the parent of an earlier entry; chmod sets the exact mode in both
      // cases.
      if (chmod(path.c_str(), entry.mode) != 0) return fail(error, "chmod " + path);
      break;
    case FixtureEntry::kFile:
      if (!writeFile(path, entry.content, entry.mode, error)) return false;
      break;
    case FixtureEntry::kCharDevice:
      if (mknod(path.c_str(), S_IFCHR | entry.mode, makedev(entry.major, entry.minor)) != 0) {
        return fail(error, "mknod " + path);
      }
      break;
    case FixtureEntry::kSymlink:
      if (symlink(entry.content.c_str(), path.c_str()) != 0) return fail(error, "symlink " + path);
      // Leaves before the chown, which follows links: until the chroot, an absolute target still
      // names a path of the host.
      return true;
  }
  if (entry.appOwned && chown(path.c_str(), uid, uid) != 0) return fail(error, "chown " + path);
  return true;
}

// Entries inside a mounted tmpfs are made after the mount, in it; those
// under an overlay belong to its lower layers and are made before.
bool insideMountedTmpfs(const std::string& path, const DeviceFixture& fixture) {
  for (const FixtureMount& mount : fixture.mounts) {
    // The added slash keeps "/data" from matching "/database". It also leaves out the mount point
    // itself, whose entry is made before the mount and then covered by it.
    if (mount.fsType == "tmpfs" &&
        path.compare(0, mount.target.size() + 1, mount.target + "/") == 0)
      return true;
  }
  return false;
}

bool topLevelInFixture(const std::string& name, const DeviceFixture& fixture) {
  const std::string prefix = "/" + name;
  for (const FixtureEntry& entry : fixture.entries) {
    if (entry.path == prefix || entry.path.compare(0, prefix.size() + 1, prefix + "/") == 0)
      return true;
  }
  return false;
}

// The host's system directories, so that the process keeps its libraries
// (and the sanitizers their helpers): bound in, or the host's links copied.
bool bindHost(const DeviceFixture& fixture, std::string* error) {
  for (const char* name : {"usr", "etc", "bin", "lib", "lib32", "lib64", "libx32", "sbin"}) {
    // A name the fixture uses must not be bound: its entries would be written through the bind
    // into the host's real directory.
    if (topLevelInFixture(name, fixture)) continue;
    const std::string host = std::string("/") + name;
    const std::string inside = std::string(kRoot) + host;
    struct stat st;
    if (lstat(host.c_str(), &st) != 0) continue;
    // lstat shows the link itself. Where /bin is a link to usr/bin, the copy resolves inside the
    // new root to the bound /usr.
    if (S_ISLNK(st.st_mode)) {
      char target[4096];
      const ssize_t n = readlink(host.c_str(), target, sizeof target - 1);
      if (n <= 0) continue;
      // readlink adds no terminator; the size passed to it keeps one byte free for this.
      target[n] = 0;
      if (symlink(target, inside.c_str()) != 0) return fail(error, "symlink " + inside);
    } else if (S_ISDIR(st.st_mode)) {
      if (mkdir(inside.c_str(), 0755) != 0) return fail(error, "mkdir " + inside);
      if (mount(host.c_str(), inside.c_str(), nullptr, MS_BIND | MS_REC, nullptr) != 0) {
        return fail(error, "bind " + host);
      }
    }
  }
  return true;
}

bool makeDev(std::string* error) {
  const std::string dev = std::string(kRoot) + "/dev";
  if (mkdir(dev.c_str(), 0755) != 0) return fail(error, "mkdir /dev");
  if (mount("tmpfs", dev.c_str(), "tmpfs", MS_NOSUID, "mode=0755") != 0)
    return fail(error, "mount /dev");
  for (const char* node : {"null", "zero", "full", "random", "urandom"}) {
    const std::string host = std::string("/dev/") + node;
    const std::string inside = dev + "/" + node;
    // A bind mount needs an existing target of the same sort, so an empty file is put under each
    // host node.
    if (!writeFile(inside, "", 0666, error)) return false;
    if (mount(host.c_str(), inside.c_str(), nullptr, MS_BIND, nullptr) != 0)
      return fail(error, "bind " + host);
  }
  return true;
}

// The kernel resolves these directories at mount time, before the chroot, so each needs the kRoot
// prefix. "lowerdir=/a:/b,ro" becomes "lowerdir=/tmp/fixture-root/a:/tmp/fixture-root/b,ro"; the
// other options pass through unchanged.
std::string prefixedOverlayOptions(const std::string& options) {
  // Every directory of "lowerdir=a:b" is a path of the fixture.
  const std::string key = "lowerdir=";
  const size_t at = options.find(key);
  if (at == std::string::npos) return options;
  std::string out = options.substr(0, at + key.size());
  size_t from = at + key.size();
  const size_t end =
      options.find(',', from) == std::string::npos ? options.size() : options.find(',', from);
  while (from < end) {
    size_t colon = options.find(':', from);
    // A colon beyond end belongs to a later option, so the last directory stops at end.
    if (colon == std::string::npos || colon > end) colon = end;
    // Right after the key, out still ends in '=', so the first directory gets no separator.
    if (out.back() != '=') out += ':';
    out += kRoot + options.substr(from, colon - from);
    from = colon + 1;
  }
  return out + options.substr(end);
}

}  // namespace

bool enterDeviceFixture(const DeviceFixture& fixture, std::string* error) {
  if (unshare(CLONE_NEWNS) != 0) return fail(error, "unshare");
  // The new namespace starts with the host's propagation settings; on shared mounts, the ones made
  // below would otherwise spread back to the host.
  if (mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0)
    return fail(error, "make / private");
  // A tmpfs over /tmp (private to this namespace) holds the new root.
  if (mount("tmpfs", "/tmp", "tmpfs", 0, "mode=1777") != 0) return fail(error, "mount /tmp");
  if (mkdir(kRoot, 0755) != 0) return fail(error, "mkdir root");
  if (mount("tmpfs", kRoot, "tmpfs", 0, "mode=0755") != 0) return fail(error, "mount root");
  if (!bindHost(fixture, error) || !makeDev(error)) return false;
  const std::string proc = std::string(kRoot) + "/proc";
  if (mkdir(proc.c_str(), 0555) != 0 || mount("proc", proc.c_str(), "proc", 0, nullptr) != 0) {
    return fail(error, "mount /proc");
  }
  const std::string sys = std::string(kRoot) + "/sys";
  // A tmpfs instead of the real sysfs, so that /sys shows what the fixture lists and nothing of
  // the host's hardware.
  if (mkdir(sys.c_str(), 0755) != 0 ||
      mount("sysfs-fixture", sys.c_str(), "tmpfs", 0, "mode=0755") != 0) {
    return fail(error, "mount /sys");
  }
  const std::string tmp = std::string(kRoot) + "/tmp";
  if (mkdir(tmp.c_str(), 01777) != 0 || chmod(tmp.c_str(), 01777) != 0)
    return fail(error, "mkdir /tmp");

  for (const FixtureEntry& entry : fixture.entries) {
    if (!insideMountedTmpfs(entry.path, fixture) && !makeEntry(entry, fixture.uid, error))
      return false;
  }
  // Written before the fixture's mounts, so a tmpfs mounted over the package's directory would
  // hide it.
  if (!fixture.apkPath.empty()) {
    if (!writeFile(kRoot + fixture.apkPath, makeTypicalApk(fixture.apkLayout), 0644, error))
      return false;
  }
  for (const FixtureMount& m : fixture.mounts) {
    const std::string target = kRoot + m.target;
    // The trailing slash makes makeParents create the mount point too, not just its parents.
    if (!makeParents(target + "/", error)) return false;
    const std::string options =
        m.fsType == "overlay" ? prefixedOverlayOptions(m.options) : m.options;
    if (mount(m.source.c_str(), target.c_str(), m.fsType.c_str(), 0, options.c_str()) != 0) {
      return fail(error, "mount " + m.target);
    }
  }
  // Second pass, with the mounts in place: made earlier, these entries would lie hidden beneath
  // the tmpfs.
  for (const FixtureEntry& entry : fixture.entries) {
    if (insideMountedTmpfs(entry.path, fixture) && !makeEntry(entry, fixture.uid, error))
      return false;
  }
  int index = 0;
  for (const ProcFile& procFile : fixture.procFiles) {
    // Numbered, because procFile.path may contain slashes and could not serve as a plain file
    // name.
    const std::string copy = std::string(kRoot) + "/.fixture/proc-" + std::to_string(index++);
    if (!writeFile(copy, procFile.content, 0444, error)) return false;
    const std::string target = proc + "/" + procFile.path;
    // Nothing can be created under /proc, so the running kernel must already have a file of this
    // name or the bind fails.
    if (mount(copy.c_str(), target.c_str(), nullptr, MS_BIND, nullptr) != 0) {
      return fail(error, "bind /proc/" + procFile.path);
    }
  }
  if (!writeFile(std::string(kRoot) + kFixturePropertiesPath, fixture.properties, 0644, error))
    return false;
  if (chroot(kRoot) != 0) return fail(error, "chroot");
  // chroot leaves the working directory alone; without this, relative paths would still resolve in
  // the host's tree.
  if (chdir("/") != 0) return fail(error, "chdir");
  // Mapped after the chroot, so the paths open without the kRoot prefix and /proc/self/maps shows
  // them as on the device.
  for (const std::string& path : fixture.mapped) {
    const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
    struct stat st;
    if (fd < 0 || fstat(fd, &st) != 0) return fail(error, "open " + path);
    // Kept for the life of the process, as a loaded library is.
    if (mmap(nullptr, static_cast<size_t>(st.st_size), PROT_READ, MAP_PRIVATE, fd, 0) ==
        MAP_FAILED) {
      return fail(error, "map " + path);
    }
    close(fd);
  }
  return true;
}

// Groups go first, because once the user id is dropped the process may no longer change them.
// Setting the real, effective and saved ids together leaves no root id to switch back to.
bool becomeApplication(unsigned uid, std::string* error) {
  if (setgroups(0, nullptr) != 0) return fail(error, "setgroups");
  if (setresgid(uid, uid, uid) != 0) return fail(error, "setresgid");
  if (setresuid(uid, uid, uid) != 0) return fail(error, "setresuid");
  // Changing ids clears the dumpable flag, which would leave the process's own /proc files owned
  // by root and partly unreadable to it.
  if (prctl(PR_SET_DUMPABLE, 1, 0, 0, 0) != 0) return fail(error, "dumpable");
  return true;
}

}  // namespace envcheck_test
}  // namespace risk
