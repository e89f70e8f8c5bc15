// The on-request checks: the remote-control tool check over the unix-domain
// socket table and the custom-system check over properties and marker files.
#include "checks/on_request_checks.h"

#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cctype>
#include <cstring>
#include <set>
#include <string>
#include <vector>

#include "support/device_root.h"
#include "support/property_file.h"

namespace risk {
namespace {

using test::DeviceRoot;
using test::DeviceRun;

// Most tests here build fake device state (a socket table, a property set or marker files), call a
// check and compare the names it returns with those expected. Where the state lives at fixed
// device paths, a DeviceRoot is filled first, the check runs inside it through run, and its string
// comes back as the run's output, read only after RISK_REQUIRE_DEVICE_ROOT. The line parser, the
// rule tables and the property-only cases are exercised directly in the test process. One test
// binds a real socket instead of writing a table.
const char kHeader[] = "Num       RefCount Protocol Flags    Type St Inode Path\n";

// Only the path differs between rows made here. The line ends in a newline, so rows can be joined
// into a table by plain concatenation.
std::string socketLine(const std::string& path) {
  return "0000000000000000: 00000002 00000000 00010000 0001 01 123456 " + path + "\n";
}

// The path is the eighth column and runs to the end of the line, so "@a b" keeps its space. The
// header row, a row that stops after the inode, and a line that is no row at all give an empty
// path.
TEST(UnixSocketPath, FieldsOfTheSocketTable) {
  struct Case {
    std::string line;
    const char* path;
  } cases[] = {
      {"Num       RefCount Protocol Flags    Type St Inode Path", ""},
      {"0000000000000000: 00000002 00000000 00010000 0001 01 38161 @scrcpy_1a2b3c4d",
       "@scrcpy_1a2b3c4d"},
      {"0000000000000000: 00000002 00000000 00010000 0001 01 15573 /dev/socket/zygote",
       "/dev/socket/zygote"},
      {"0000000000000000: 00000003 00000000 00000000 0001 03 40921", ""},
      {"0000000000000000: 00000003 00000000 00000000 0001 03 40921 ", ""},
      {"0000000000000000:   00000002 00000000 00010000 0001 01   7 @a b", "@a b"},
      {"garbage", ""},
      {"", ""},
  };
  for (const Case& c : cases) EXPECT_EQ(unixSocketPath(c.line.c_str()), c.path) << c.line;
  // A null line is accepted and gives the same empty path as a socket without a name.
  EXPECT_EQ(unixSocketPath(nullptr), "");
}

TEST(RemoteControlTool, FirstToolOfTheSocketTable) {
  // The stock table mixes file-system sockets, abstract sockets and a last row without a path.
  // Cases append their rows after it, so the check must get past the nameless row to find a tool.
  const std::string stock = std::string(kHeader) + socketLine("/dev/socket/zygote") +
                            socketLine("@jdwp-control") + socketLine("/dev/socket/logdw") +
                            socketLine("@android:debuggerd") +
                            "0000000000000000: 00000003 00000000 00000000 0001 03 40921\n";
  // The expected name is the rule's, not the socket's: "@stfagent" gives "stf". A socket name may
  // go on after an underscore, so "@minicap_3" is minicap, while "@scrcpyx" matches nothing.
  struct Case {
    const char* what;
    std::string table;
    const char* tool;
  } cases[] = {
      {"a stock device", stock, ""},
      {"scrcpy", stock + socketLine("@scrcpy"), "scrcpy"},
      {"scrcpy with a session id", stock + socketLine("@scrcpy_0badcafe"), "scrcpy"},
      {"a longer name is another socket",
       stock + socketLine("@scrcpyx") + socketLine("@minicapture"), ""},
      {"a file-system socket of the same name", stock + socketLine("/data/local/tmp/scrcpy"), ""},
      {"qtscrcpy", stock + socketLine("@qtscrcpy"), "qtscrcpy"},
      {"minicap", stock + socketLine("@minicap_3"), "minicap"},
      {"device farm agent", stock + socketLine("@stfagent"), "stf"},
      {"the first one found", stock + socketLine("@minitouch") + socketLine("@scrcpy"),
       "minitouch"},
  };
  for (const Case& c : cases) {
    // Each case gets its own device root, so no table is left over from the case before.
    DeviceRoot device;
    device.file("/proc/net/unix", c.table);
    DeviceRun run = device.run([] { return remoteControlToolName(); });
    RISK_REQUIRE_DEVICE_ROOT(run);
    EXPECT_EQ(run.output, c.tool) << c.what;
  }
  // No table is placed in this root. The result is the same empty string as for a device without a
  // tool, so callers cannot tell the two apart by it.
  DeviceRoot unreadable;  // newer Android versions deny applications the table
  DeviceRun run = unreadable.run([] { return remoteControlToolName(); });
  RISK_REQUIRE_DEVICE_ROOT(run);
  EXPECT_EQ(run.output, "");
}

// A real listening socket in the abstract namespace of a private network.
TEST(RemoteControlTool, ARealListeningSocket) {
  DeviceRoot device;
  // No table is written here; the check has to find the socket in the one the kernel keeps.
  device.privateNetwork().hostProc();
  DeviceRun run = device.run([] {
    // Taken before the bind, so the expected "|scrcpy" also proves that nothing was found until
    // the socket existed.
    std::string before = remoteControlToolName();
    int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    struct sockaddr_un address = {};
    address.sun_family = AF_UNIX;
    const char name[] = "scrcpy_7c1e0a52";
    std::memcpy(address.sun_path + 1, name, sizeof name - 1);  // abstract: leading NUL
    // In the abstract namespace each byte within the length is part of the name. It therefore
    // counts the leading NUL and the 15 characters of the name, but not the terminator; passing
    // the size of the whole struct would add trailing NULs to the name.
    socklen_t length =
        static_cast<socklen_t>(offsetof(struct sockaddr_un, sun_path) + 1 + sizeof name - 1);
    // A failed setup returns text that cannot equal the expected output, so it shows up as a
    // failure with its cause.
    if (fd < 0 || bind(fd, reinterpret_cast<struct sockaddr*>(&address), length) != 0 ||
        listen(fd, 1) != 0) {
      return std::string("no socket");
    }
    // The table is read while the descriptor is open, because an abstract name disappears with its
    // socket.
    std::string during = remoteControlToolName();
    close(fd);
    return before + "|" + during;
  });
  RISK_REQUIRE_DEVICE_ROOT(run);
  EXPECT_EQ(run.output, "|scrcpy");
}

// Accepts only lower-case letters and digits, and rejects null and empty names. The casts matter
// because the ctype functions are undefined for negative char values.
bool stableName(const char* name) {
  if (name == nullptr || *name == 0) return false;
  for (const char* p = name; *p != 0; ++p) {
    if (!std::islower(static_cast<unsigned char>(*p)) &&
        !std::isdigit(static_cast<unsigned char>(*p)))
      return false;
  }
  return true;
}

TEST(CheckTables, NamesAreStableAndEveryRuleHasAReason) {
  size_t count = 0;
  const RemoteToolSocketRule* tools = remoteToolSocketRules(&count);
  ASSERT_GT(count, 0u);
  for (size_t i = 0; i < count; ++i) {
    EXPECT_TRUE(stableName(tools[i].name)) << tools[i].name;
    EXPECT_GT(std::strlen(tools[i].reason), 20u) << tools[i].name;
    // Tool rules name abstract sockets only, which agrees with the case above where
    // /data/local/tmp/scrcpy is no finding.
    EXPECT_EQ(tools[i].socket[0], '@') << tools[i].name;
  }
  const CustomSystemRule* systems = customSystemRules(&count);
  ASSERT_GT(count, 0u);
  for (size_t i = 0; i < count; ++i) {
    EXPECT_TRUE(stableName(systems[i].name)) << systems[i].name;
    EXPECT_GT(std::strlen(systems[i].reason), 20u) << systems[i].name;
    // Checked in both directions: a kPropertyEquals rule must have a value to compare with, and a
    // rule with another mark must leave it null.
    EXPECT_EQ(systems[i].value != nullptr, systems[i].mark == CustomSystemMark::kPropertyEquals)
        << systems[i].name;
  }
}

// Results follow the rule table, not the property file: crDroid's property comes first in its
// case, yet "lineage" is named first. Hardware names are compared whole, so "redroid2" is not
// redroid.
TEST(CustomSystem, PropertiesOfCustomFirmwareAndCloudPhones) {
  struct Case {
    const char* what;
    const char* properties;
    std::vector<std::string> names;
  } cases[] = {
      {"a stock phone",
       "ro.build.fingerprint=samsung/heroltexx/herolte:8.0.0/R16NW/G930FXXU2ERD5:user/"
       "release-keys\n"
       "ro.hardware=samsungexynos8890\nro.modversion=\nro.build.version.incremental="
       "G930FXXU2ERD5\n",
       {}},
      {"an emulator",
       "ro.hardware=ranchu\nro.kernel.qemu=1\nro.product.model=sdk_gphone_x86_64\n",
       {}},
      {"LineageOS",
       "ro.lineage.version=18.1-20220101-NIGHTLY-cheeseburger\nro.lineage.build.version=18.1\n",
       {"lineage"}},
      {"an empty version property is no mark", "ro.lineage.version=\nro.cm.version=\n", {}},
      {"crDroid on LineageOS, in table order",
       "ro.crdroid.version=7.10\nro.lineage.build.version=18.1\n",
       {"lineage", "crdroid"}},
      {"CyanogenMod", "ro.cm.version=13.0-20161218-NIGHTLY-bacon\n", {"cyanogenmod"}},
      {"PixelExperience", "org.pixelexperience.version=13.0\n", {"pixelexperience"}},
      {"redroid", "ro.hardware=redroid\n", {"redroid"}},
      {"a hardware name that only starts like it", "ro.hardware=redroid2\n", {}},
      {"Cuttlefish", "ro.hardware=cutf_cvm\n", {"cuttlefish"}},
  };
  for (const Case& c : cases) {
    test::PropertyFile file(c.properties);
    EXPECT_EQ(customSystemNames(), c.names) << c.what;
  }
}

// Property marks and file marks feed one list in which a name appears once, however many of its
// marks are present.
TEST(CustomSystem, MarkerFiles) {
  struct Case {
    const char* what;
    std::vector<std::string> files;
    const char* properties;
    std::string names;
  } cases[] = {
      {"a stock device", {"/vendor/etc/init/hw/init.qcom.rc", "/dev/socket/zygote"}, "", ""},
      {"redroid's init file", {"/vendor/etc/init/init.redroid.rc"}, "", "redroid"},
      {"redroid by both marks is named once",
       {"/vendor/etc/init/init.redroid.rc"},
       "ro.hardware=redroid\n",
       "redroid"},
      {"Anbox's bridge socket", {"/dev/anbox_bridge", "/dev/anbox_audio"}, "", "anbox"},
      {"LineageOS inside Anbox",
       {"/dev/anbox_audio"},
       "ro.lineage.version=17.1\n",
       "lineage,anbox"},
  };
  for (const Case& c : cases) {
    DeviceRoot device;
    // The marker files are created empty, so their presence alone has to be enough.
    for (const std::string& path : c.files) device.file(path, "");
    device.file("/system/build.prop", c.properties).properties("/system/build.prop");
    DeviceRun run = device.run([] {
      std::string joined;
      // A run hands back one string, so the names are joined with commas. Their order is kept and
      // is therefore part of the comparison.
      for (const std::string& name : customSystemNames())
        joined += (joined.empty() ? "" : ",") + name;
      return joined;
    });
    RISK_REQUIRE_DEVICE_ROOT(run);
    EXPECT_EQ(run.output, c.names) << c.what;
  }
}

}  // namespace
}  // namespace risk
