/*
 * Answers two questions from data tables: which mirroring or remote-control tool has a socket
 * open, and which custom systems have left marks. The first reads the kernel's unix socket table
 * line by line, cuts out each path with unixSocketPath and compares it with the socket rules,
 * ending at the first hit. The second walks all its rules, tests each mark through markPresent and
 * collects the family names without repeats. The tables are constant and results are returned by
 * value, so calls share no changing state.
 */
#include "checks/on_request_checks.h"

#include <cstdlib>
#include <cstring>

#include "platform/file_io.h"
#include "platform/line_reader.h"
#include "platform/properties.h"

namespace risk {

namespace {

// Rows may share a name, as the two for "stf" do: either socket then gives the same answer. The
// socket text needs its leading "@", since it is compared with the path as the kernel prints it.
constexpr RemoteToolSocketRule kRemoteToolSockets[] = {
    {"@scrcpy", "scrcpy",
     "the scrcpy server listens on the abstract socket \"scrcpy\" (\"scrcpy_<session id>\" since "
     "version 1.22) while the screen is mirrored to a computer"},
    {"@qtscrcpy", "qtscrcpy",
     "QtScrcpy's server uses the abstract socket \"qtscrcpy\" while mirroring"},
    {"@minicap", "minicap",
     "minicap streams the screen through the abstract socket \"minicap\" (device farms number it "
     "\"minicap_<n>\")"},
    {"@minitouch", "minitouch",
     "minitouch injects remote touches through the abstract socket \"minitouch\""},
    {"@stfservice", "stf",
     "the device-farm service app of STF listens on \"stfservice\" while a remote user drives the "
     "device"},
    {"@stfagent", "stf", "the STF agent listens on \"stfagent\" for remote input"},
};

// Row order sets the order of the result. Several rows may carry one name, and the first that
// holds is enough. The third column is read for kPropertyEquals alone and must not be null there.
constexpr CustomSystemRule kCustomSystems[] = {
    {CustomSystemMark::kPropertySet, "ro.lineage.version", nullptr, "lineage",
     "every LineageOS build sets its version property"},
    {CustomSystemMark::kPropertySet, "ro.lineage.build.version", nullptr, "lineage",
     "LineageOS and the ROMs built on it set the build version property"},
    {CustomSystemMark::kPropertySet, "ro.cm.version", nullptr, "cyanogenmod",
     "CyanogenMod builds set their version property"},
    {CustomSystemMark::kPropertySet, "ro.crdroid.version", nullptr, "crdroid",
     "crDroid builds set their version property"},
    {CustomSystemMark::kPropertySet, "org.pixelexperience.version", nullptr, "pixelexperience",
     "PixelExperience builds set their version property"},
    {CustomSystemMark::kPropertySet, "org.evolution.version", nullptr, "evolutionx",
     "Evolution X builds set their version property"},
    {CustomSystemMark::kPropertySet, "ro.calyxos.version", nullptr, "calyxos",
     "CalyxOS builds set their version property"},
    {CustomSystemMark::kPropertyEquals, "ro.hardware", "redroid", "redroid",
     "redroid images (Android in a container, the base of many cloud phones) name their hardware "
     "\"redroid\""},
    {CustomSystemMark::kFileExists, "/vendor/etc/init/init.redroid.rc", nullptr, "redroid",
     "redroid images start their services from this vendor init file"},
    {CustomSystemMark::kPropertyEquals, "ro.hardware", "cutf_cvm", "cuttlefish",
     "the Cuttlefish virtual device run in data centres names its hardware \"cutf_cvm\""},
    {CustomSystemMark::kFileExists, "/dev/anbox_bridge", nullptr, "anbox",
     "Anbox containers get the host bridge socket bound at this path"},
    {CustomSystemMark::kFileExists, "/dev/anbox_audio", nullptr, "anbox",
     "Anbox containers get the host audio socket bound at this path"},
};

// True when path is socket, or socket followed by "_" and more.
bool socketMatches(const std::string& path, const char* socket) {
  // "@scrcpy" and "@scrcpy_1a2b" match "@scrcpy", while "@scrcpyx" does not, so an unrelated
  // socket with a longer name is not mistaken for the tool. A path shorter than the rule already
  // fails the compare, which keeps path[length] in range below.
  size_t length = std::strlen(socket);
  if (path.compare(0, length, socket) != 0) return false;
  return path.size() == length || path[length] == '_';
}

// The text from getProperty belongs to the caller, so it is copied into value and then freed. On
// false value is left as it was.
bool propertyValue(const char* name, std::string* value) {
  char* text = getProperty(name);
  if (text == nullptr) return false;
  *value = text;
  std::free(text);
  return true;
}

bool markPresent(const CustomSystemRule& rule) {
  std::string value;
  switch (rule.mark) {
    case CustomSystemMark::kPropertySet:
      // A property that exists but is empty does not count as a mark.
      return propertyValue(rule.subject, &value) && !value.empty();
    case CustomSystemMark::kPropertyEquals:
      return propertyValue(rule.subject, &value) && value == rule.value;
    case CustomSystemMark::kFileExists:
      return fileExists(rule.subject);
  }
  return false;
}

}  // namespace

// The returned pointer refers to a constant table with static lifetime, so the caller must not
// free it.
const RemoteToolSocketRule* remoteToolSocketRules(size_t* count) {
  *count = sizeof kRemoteToolSockets / sizeof kRemoteToolSockets[0];
  return kRemoteToolSockets;
}

const CustomSystemRule* customSystemRules(size_t* count) {
  *count = sizeof kCustomSystems / sizeof kCustomSystems[0];
  return kCustomSystems;
}

std::string unixSocketPath(const char* line) {
  // "Num: RefCount Protocol Flags Type St Inode Path": the path is what
  // follows the seventh field.
  if (line == nullptr) return std::string();
  // In "0: 00000002 00000000 00010000 0001 01 12345 @scrcpy" the loop passes seven fields, ending
  // with 12345, and the rest is "@scrcpy". Runs of spaces count as one separator, so column
  // padding does no harm.
  const char* p = line;
  for (int field = 0; field < 7; ++field) {
    while (*p == ' ') ++p;
    // The line ended before seven fields were seen.
    if (*p == 0) return std::string();
    while (*p != ' ' && *p != 0) ++p;
  }
  while (*p == ' ') ++p;
  // An unnamed socket has nothing after its inode. The header needs its own test, because its
  // eighth word would otherwise be returned as the path "Path".
  if (*p == 0 || std::strncmp(line, "Num", 3) == 0) return std::string();
  // The rest of the line is taken whole, so a path containing spaces is kept.
  return std::string(p);
}

std::string remoteControlToolName() {
  std::string found;
  // The callback returns 1 to go on and 0 to stop. Lines form the outer loop, so when two tools
  // are present the earlier socket line decides, not the earlier rule.
  forEachLine("/proc/net/unix", [&found](const char* line) {
    const std::string path = unixSocketPath(line);
    if (path.empty()) return 1;
    for (const RemoteToolSocketRule& rule : kRemoteToolSockets) {
      if (socketMatches(path, rule.socket)) {
        found = rule.name;
        return 0;
      }
    }
    return 1;
  });
  return found;
}

std::vector<std::string> customSystemNames() {
  std::vector<std::string> names;
  for (const CustomSystemRule& rule : kCustomSystems) {
    bool known = false;
    // A linear search is enough for so short a list, and it keeps the order in which names were
    // added.
    for (const std::string& name : names) known = known || name == rule.name;
    // Testing known first spares the property or file lookup: once "ro.lineage.version" has added
    // "lineage", "ro.lineage.build.version" is not read.
    if (!known && markPresent(rule)) names.push_back(rule.name);
  }
  return names;
}

}  // namespace risk
