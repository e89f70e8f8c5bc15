// The device fixtures. Each is shaped after the public layout of one device
// or emulator image: its build properties, the files that image is known to
// ship, its kernel's name, the kernel lists under /proc that differ from a
// phone's, and where Android puts the test application's package and data.
// Only what the checks read is modelled; everything else is left out.
#include "device_fixtures.h"

#include "checks/check_setup.h"

namespace risk {
namespace envcheck_test {

namespace {

using check::kEmulator;
using check::kFlawJanus;
using check::kMultiRun;
using check::kRoot;
using check::kVirtualApp;

// The package directory, the data directories and packageName are built from this one constant, so
// they agree within a fixture.
constexpr char kPackage[] = "com.example.riskhost";

// The initialisers are positional: kind, path, content, mode, owned by the application, major,
// minor. The helpers below fill the same order, with zeros for device numbers that do not apply.
FixtureEntry dir(const std::string& path, unsigned mode, bool appOwned = false) {
  return FixtureEntry{FixtureEntry::kDir, path, "", mode, appOwned, 0, 0};
}
// Content is empty by default, which is enough where a path's presence is what matters. Files that
// a fixture also lists in mapped are given real content, since a mapping of length zero is
// refused.
FixtureEntry file(const std::string& path, const std::string& content = "", unsigned mode = 0644) {
  return FixtureEntry{FixtureEntry::kFile, path, content, mode, false, 0, 0};
}
FixtureEntry device(const std::string& path, unsigned major, unsigned minor, unsigned mode = 0666) {
  return FixtureEntry{FixtureEntry::kCharDevice, path, "", mode, false, major, minor};
}
// A link has no content of its own, so the content field carries its target.
FixtureEntry link(const std::string& path, const std::string& target) {
  return FixtureEntry{FixtureEntry::kSymlink, path, target, 0777, false, 0, 0};
}

// Adding at the end keeps the order of both lists. In these tables a directory that is listed
// stands before the entries inside it, and additions rely on the base lists having come first.
void append(std::vector<FixtureEntry>* to, const std::vector<FixtureEntry>& more) {
  to->insert(to->end(), more.begin(), more.end());
}

// An installed application as Android lays it out: the package in a
// directory of the system's, the data in the user's directory that only the
// system can list (/data/user/0 is a link to /data/data, mode 0771).
std::vector<FixtureEntry> installedApp() {
  // Mode 0771 or 0711 lets other users pass through a directory but not list it, so an ordinary
  // application reaches its own data without being able to read the directories above. The package
  // file is not an entry here: a fixture names it in apkPath and can choose its form with
  // apkLayout.
  return {
      dir("/data", 0771),
      dir("/data/app", 0771),
      dir(std::string("/data/app/") + kPackage + "-1", 0755),
      dir("/data/data", 0771),
      dir(std::string("/data/data/") + kPackage, 0700, true),
      dir("/data/user", 0711),
      link("/data/user/0", "/data/data"),
      dir("/data/local", 0751),
      dir("/data/local/tmp", 0771),
      dir("/data/adb", 0700),
  };
}

// What every Android system has, at the places the checks look.
std::vector<FixtureEntry> androidSystem() {
  // There is no su here and no root tool, so a fixture that expects a root finding has to add its
  // own trace. The empty /system/xbin is where genymotion and nox put their su.
  return {
      dir("/system", 0755),
      dir("/system/bin", 0755),
      dir("/system/lib", 0755),
      dir("/system/xbin", 0755),
      dir("/system/app", 0755),
      dir("/system/etc", 0755),
      file("/system/bin/sh", "", 0755),
      file("/system/bin/app_process32", "", 0755),
      file("/system/lib/libc.so"),
      dir("/vendor", 0755),
      dir("/vendor/bin", 0755),
      dir("/dev/socket", 0755),
      dir("/sdcard", 0755),
  };
}

// The columns follow /proc/tty/drivers: driver, device node, major number, minor range, type. The
// text must end in a newline, because the emulator fixtures append a row of their own straight
// after it.
const char kPhoneTtyDrivers[] =
    "/dev/tty             /dev/tty        5       0 system:/dev/tty\n"
    "/dev/console         /dev/console    5       1 system:console\n"
    "/dev/ptmx            /dev/ptmx       5       2 system\n"
    "unknown              /dev/tty        4 1-63 console\n"
    "serial               /dev/ttyS       4 64-67 serial\n"
    "pty_slave            /dev/pts      136 0-1048575 pty:slave\n"
    "pty_master           /dev/ptm      128 0-1048575 pty:master\n";

// The form of /proc/misc, a minor number and a name on each row. It also has to end in a newline,
// as androidEmulator adds a row to it.
const char kPhoneMisc[] =
    " 56 ashmem\n 57 binder\n 58 hwbinder\n 59 vndbinder\n 60 device-mapper\n 236 tun\n"
    "223 uinput\n  1 psaux\n183 hw_random\n";

// The "-1" must match the directory made by installedApp, or the package's path would lead into a
// directory that does not exist.
std::string appApk() { return std::string("/data/app/") + kPackage + "-1/base.apk"; }
// This goes through the link /data/user/0 to /data/data, so it reaches the directory that
// installedApp creates as /data/data/com.example.riskhost.
std::string appData() { return std::string("/data/user/0/") + kPackage; }

// The baseline that has to stay quiet, and a hard one: a real phone with an x86 processor and an
// ARM translator, traits it shares with emulators. Five later fixtures begin as a copy of it, so a
// change here reaches virtualXposed, parallelSpace, janusPackage, cloneUser and secondUser too.
DeviceFixture stockX86Phone() {
  DeviceFixture f;
  f.name = "stock_x86_phone";
  f.shapedLike = "ASUS ZenFone 2 (ZE551ML, Intel Atom Z3580), stock Android 6.0.1 user build";
  f.entries = androidSystem();
  append(&f.entries, installedApp());
  // With /sbin at 0750 a user outside its owner and group cannot search it, so adbd exists but
  // stays out of the application's sight. The init and fstab files lie in the root directory,
  // where their presence can be seen though their content cannot be read.
  append(&f.entries,
         {file("/system/lib/libhoudini.so", std::string(4096, 'h')), dir("/system/lib/arm", 0755),
          file("/init.mofd_v1.rc", "", 0750), file("/fstab.mofd_v1", "", 0640), dir("/sbin", 0750),
          file("/sbin/adbd", "", 0750), dir("/debug_ramdisk", 0755)});
  // The names are relative to /proc, so "tty/drivers" stands for /proc/tty/drivers.
  f.procFiles = {{"tty/drivers", kPhoneTtyDrivers}, {"misc", kPhoneMisc}};
  // One property to a line, and the newline inside the literal is what ends it. The compiler joins
  // neighbouring literals first, so the fingerprint is a single line although it is spread over
  // three pieces of source. Dropping a "\n" would merge two properties into one.
  f.properties =
      "ro.build.tags=release-keys\nro.build.type=user\n"
      "ro.build.fingerprint=asus/WW_Z00A/Z00A:6.0.1/MMB29P/WW_user_4.21.40.352_20170623:user/"
      "release-keys\n"
      "ro.build.display.id=MMB29P.WW-ASUS_Z00A-4.21.40.352_20170623_7745_user\n"
      "ro.build.description=WW_Z00A-user 6.0.1 MMB29P 4.21.40.352_20170623 release-keys\n"
      "ro.product.model=ASUS_Z00AD\nro.product.manufacturer=asus\nro.product.device=Z00A\n"
      "ro.hardware=mofd_v1\nro.board.platform=moorefield\nro.secure=1\nro.debuggable=0\n"
      "ro.dalvik.vm.native.bridge=libhoudini.so\nro.product.cpu.abilist=x86,armeabi-v7a,armeabi\n"
      "ro.build.version.sdk=23\n";
  // The runner replaces the kernel's name for the checks when the release is not empty; the
  // machine's own kernel would otherwise show through.
  f.kernelRelease = "3.10.72-x86_64_moor-gb1a1f1e";
  f.kernelVersion = "#1 SMP PREEMPT Fri Jun 23 11:20:50 CST 2017";
  // An application with ARM code runs through the translator: it is mapped.
  f.mapped = {"/system/lib/libhoudini.so"};
  f.packageName = kPackage;
  f.apkPath = appApk();
  f.dataDir = appData();
  f.mustRaise = {};
  // The Janus entry is a real test of the package: this Android version is open to the flaw, and
  // janusPackage differs from this fixture in its package's layout. The finding therefore has to
  // depend on the file and not on the version alone.
  f.mustNotRaise = {{kEmulator, check::kEmulatorAndroidSdk},
                    {kRoot, check::kRootSuperuser},
                    {kVirtualApp, check::kVirtualAppNotAllowed},
                    {kFlawJanus, check::kJanusFlaw}};
  return f;
}

// An emulator that hides nothing: device node, driver lists, properties and a helper program all
// give it away. Its build is nevertheless a signed user build, so it must not be taken for a
// rooted device.
DeviceFixture androidEmulator() {
  DeviceFixture f;
  f.name = "android_emulator_api30";
  f.shapedLike =
      "Android Emulator, sdk_gphone_x86_64 Android 11 image with Google Play (user build)";
  f.entries = androidSystem();
  append(&f.entries, installedApp());
  // Major 10 is the kernel's number for misc devices, and minor 59 is the number under which the
  // misc list below names goldfish_pipe.
  append(&f.entries, {device("/dev/goldfish_pipe", 10, 59),
                      file("/vendor/bin/qemu-props", "", 0755), dir("/debug_ramdisk", 0755)});
  f.procFiles = {{"tty/drivers", std::string(kPhoneTtyDrivers) +
                                     "goldfish_tty         /dev/ttyGF    248 0-2 serial\n"},
                 {"misc", std::string(kPhoneMisc) + " 59 goldfish_pipe\n"}};
  // Several names and values are split in the middle, as in "ro.kernel.qemu=" and "1"; they become
  // whole when the literals are joined, so an edit must keep the pieces in order.
  f.properties =
      "ro.build.tags=release-keys\nro.build.type=user\n"
      "ro.build.fingerprint=google/sdk_gphone_x86_64/generic_x86_64_arm64:11/RSR1.201013.001/"
      "6903271:user/"
      "release-keys\n"
      "ro.build.display.id=RSR1.201013.001\nro.product.model=sdk_gphone_x86_64\nro.product."
      "manufacturer="
      "Google\n"
      "ro.product.device=generic_x86_64_arm64\nro.hardware=ranchu\nro.boot.hardware=ranchu\nro."
      "kernel.qemu="
      "1\n"
      "init.svc.qemu-props=stopped\nro.secure=1\nro.debuggable=0\nro.build.version.sdk=30\n";
  f.kernelRelease = "5.4.61-android11-2-00064-g4271ad6e8ade-ab6991359";
  f.kernelVersion = "#1 SMP PREEMPT Fri Nov 20 02:18:13 UTC 2020";
  f.packageName = kPackage;
  f.apkPath = appApk();
  f.dataDir = appData();
  f.mustRaise = {{kEmulator, check::kEmulatorAndroidSdk}};
  // The tags say release-keys, ro.secure is 1 and ro.debuggable is 0, so neither test keys nor a
  // root adb may be reported. The Genymotion entry keeps one emulator from being reported as
  // another.
  f.mustNotRaise = {{kEmulator, check::kEmulatorGenymotion},
                    {kRoot, check::kRootTestKeys},
                    {kRoot, check::kRootAdbRoot}};
  return f;
}

// The same emulator made to look like a phone: a properties module spoofs
// a Pixel's build, a hiding module keeps the emulator's files and device
// nodes from the app. What the kernel lists about its own drivers remains.
// (Its goldfish modules in /proc/modules would show too; the machine that
// runs these tests has no module support, so that file cannot be stood in.)
DeviceFixture spoofedEmulator() {
  DeviceFixture f;
  f.name = "android_emulator_spoofed";
  f.shapedLike =
      "Android Emulator, Android 13 GKI image (ranchu) rooted, Pixel 7 properties spoofed, files "
      "hidden";
  f.entries = androidSystem();
  append(&f.entries, installedApp());
  // The goldfish_tty row is the emulator's one trace in this fixture: there is no device node, no
  // added file, no misc list, and the properties name a Pixel. If the check stopped reading this
  // list, the expected finding would be lost.
  f.procFiles = {{"tty/drivers", std::string(kPhoneTtyDrivers) +
                                     "goldfish_tty         /dev/ttyGF    248 0-2 serial\n"}};
  f.properties =
      "ro.build.tags=release-keys\nro.build.type=user\n"
      "ro.build.fingerprint=google/panther/panther:13/TQ3A.230901.001/10750268:user/release-keys\n"
      "ro.product.model=Pixel 7\nro.product.manufacturer=Google\nro.product.device=panther\n"
      "ro.hardware=panther\nro.secure=1\nro.debuggable=0\nro.build.version.sdk=33\n";
  // An ordinary Android 13 kernel name that says nothing of an emulator, so it cannot stand in for
  // the driver list as evidence.
  f.kernelRelease = "5.15.41-android13-8-00055-g4f5025129fe8-ab8949913";
  f.kernelVersion = "#1 SMP PREEMPT Mon Aug 22 18:46:41 UTC 2022";
  f.packageName = kPackage;
  f.apkPath = appApk();
  f.dataDir = appData();
  f.mustRaise = {{kEmulator, check::kEmulatorAndroidSdk}};
  f.mustNotRaise = {{kRoot, check::kRootTestKeys}};
  return f;
}

DeviceFixture genymotion() {
  DeviceFixture f;
  f.name = "genymotion_8";
  f.shapedLike =
      "Genymotion Desktop, Google Pixel profile, Android 8.0 (vbox86p userdebug image, root "
      "included)";
  f.entries = androidSystem();
  append(&f.entries, installedApp());
  // Sockets are modelled as plain files, as it is the path that identifies them. Mode 06755 sets
  // the setuid and setgid bits on su, the way a working su is installed.
  append(&f.entries,
         {file("/dev/socket/genyd", "", 0660), file("/dev/socket/baseband_genyd", "", 0660),
          device("/dev/vboxguest", 10, 56), file("/init.vbox86.rc", "", 0750),
          file("/fstab.vbox86", "", 0640), file("/ueventd.vbox86.rc", "", 0644),
          file("/system/xbin/su", "", 06755)});
  f.procFiles = {{"tty/drivers", kPhoneTtyDrivers}};
  // The test-keys tag stands behind the kRootTestKeys expectation, separately from the su file,
  // which stands behind kRootSuperuser.
  f.properties =
      "ro.build.tags=test-keys\nro.build.type=userdebug\n"
      "ro.build.display.id=vbox86p-userdebug 8.0.0 OPR6.170623.017 235 test-keys\n"
      "ro.build.description=vbox86p-userdebug 8.0.0 OPR6.170623.017 235 test-keys\n"
      "ro.product.model=Google "
      "Pixel\nro.product.manufacturer=Genymotion\nro.product.device=vbox86p\n"
      "ro.hardware=vbox86\nro.secure=1\nro.debuggable=1\nro.build.version.sdk=26\n";
  f.kernelRelease = "4.4.157-genymotion-ga887da2";
  f.kernelVersion = "#1 SMP PREEMPT Tue Apr 2 10:23:12 UTC 2019";
  f.packageName = kPackage;
  f.apkPath = appApk();
  f.dataDir = appData();
  f.mustRaise = {{kEmulator, check::kEmulatorGenymotion},
                 {kRoot, check::kRootTestKeys},
                 {kRoot, check::kRootSuperuser}};
  // The VirtualBox guest device and the vbox86 names are present here, yet the generic VirtualBox
  // code must stay silent: the product that was recognised is the one to report.
  f.mustNotRaise = {{kEmulator, check::kEmulatorAndroidSdk},
                    {kEmulator, check::kEmulatorVirtualBox}};
  return f;
}

// The model, brand and manufacturer are a Samsung phone's, so recognition rests on what the
// disguise leaves: ro.hardware and the files that carry the emulator's name.
DeviceFixture nox() {
  DeviceFixture f;
  f.name = "nox_7";
  f.shapedLike =
      "Nox Player, Android 7.1.2 image presenting itself as a Samsung SM-G955N, root switched on";
  f.entries = androidSystem();
  append(&f.entries, installedApp());
  append(&f.entries, {file("/system/bin/nox-prop", "", 0755), file("/system/bin/nox", "", 0755),
                      file("/system/lib/libnoxspeedup.so"), file("/init.nox.rc", "", 0750),
                      file("/fstab.nox", "", 0640), file("/ueventd.nox.rc", "", 0644),
                      file("/system/xbin/su", "", 06755)});
  f.procFiles = {{"tty/drivers", kPhoneTtyDrivers}};
  f.properties =
      "ro.build.tags=release-keys\nro.build.type=user\nro.product.model=SM-G955N\n"
      "ro.product.manufacturer=samsung\nro.product.brand=samsung\nro.product.device=dream2lteks\n"
      "ro.hardware=nox\nro.secure=1\nro.debuggable=0\nro.build.version.sdk=25\n";
  f.kernelRelease = "4.0.9+";
  f.kernelVersion = "#1 SMP PREEMPT Mon Jun 17 14:12:30 CST 2019";
  f.packageName = kPackage;
  f.apkPath = appApk();
  f.dataDir = appData();
  // Root shows here through su alone. The build is tagged release-keys, so this pair of lists
  // separates the two root findings that genymotion raises together.
  f.mustRaise = {{kEmulator, check::kEmulatorNox}, {kRoot, check::kRootSuperuser}};
  f.mustNotRaise = {{kEmulator, check::kEmulatorAndroidSdk},
                    {kEmulator, check::kEmulatorGenymotion},
                    {kRoot, check::kRootTestKeys}};
  return f;
}

// BlueStacks shares a Windows folder with the guest; the fixture keeps that
// mount alone (its property file is left out) so that the mount is what
// shows.
DeviceFixture blueStacks() {
  DeviceFixture f;
  f.name = "bluestacks_5";
  f.shapedLike = "BlueStacks 5, Android 7.1.2 (Nougat 32-bit) instance, Windows folder sharing on";
  f.entries = androidSystem();
  append(&f.entries, installedApp());
  append(&f.entries, {dir("/mnt", 0755), dir("/mnt/windows", 0755)});
  // The fields are source, mount point, file system type and options. A tmpfs takes the place of
  // the shared Windows folder, since the fixture needs the mount point's name and not the folder's
  // content.
  f.mounts = {{"/dev/block/sdd1", "/mnt/windows/BstSharedFolder", "tmpfs", "mode=0775"}};
  f.procFiles = {{"tty/drivers", kPhoneTtyDrivers}};
  f.properties =
      "ro.build.tags=release-keys\nro.build.type=user\nro.product.model=SM-G988N\nro.product.brand="
      "samsung\n"
      "ro.product.manufacturer=samsung\nro.hardware=android_x86\nro.secure=1\nro.debuggable=0\n"
      "ro.build.version.sdk=25\n";
  f.kernelRelease = "4.4.57-bst";
  f.kernelVersion = "#1 SMP PREEMPT Wed Jan 13 19:25:51 IST 2021";
  f.packageName = kPackage;
  f.apkPath = appApk();
  f.dataDir = appData();
  f.mustRaise = {{kEmulator, check::kEmulatorBlueStacks}};
  // This image has no su, so emulator and root findings are kept apart: being an emulator must not
  // be enough to be called rooted.
  f.mustNotRaise = {{kEmulator, check::kEmulatorAndroidSdk}, {kRoot, check::kRootSuperuser}};
  return f;
}

// Magisk with Zygisk and Shamiko, the application on the deny list: the
// module unmounts everything Magisk mounted from the application's mount
// namespace and hides su, but its own library stays mapped in the process.
DeviceFixture rootedPhoneHidden() {
  DeviceFixture f;
  f.name = "rooted_phone_hiding_module";
  f.shapedLike =
      "x86_64 Android 13 phone rooted with Magisk 26 (Zygisk), Shamiko hiding it from the app";
  f.entries = androidSystem();
  append(&f.entries, installedApp());
  // These directories are 0755, but they lie under /data/adb, which is 0700 and not the
  // application's. The application therefore cannot look the module up by its path, and what
  // remains for it to see is the library mapped into its own process.
  append(&f.entries,
         {dir("/data/adb/modules", 0755), dir("/data/adb/modules/zygisk_shamiko", 0755),
          dir("/data/adb/modules/zygisk_shamiko/zygisk", 0755),
          file("/data/adb/modules/zygisk_shamiko/zygisk/x86_64.so", std::string(8192, 's')),
          dir("/debug_ramdisk", 0755)});
  f.procFiles = {{"tty/drivers", kPhoneTtyDrivers}, {"misc", kPhoneMisc}};
  // For Android's verified boot, orange means an unlocked bootloader. The rest of the build looks
  // like a stock phone's.
  f.properties =
      "ro.build.tags=release-keys\nro.build.type=user\n"
      "ro.build.fingerprint=google/sunfish/sunfish:13/TQ3A.230805.001/10316531:user/release-keys\n"
      "ro.build.display.id=TQ3A.230805.001\nro.product.model=Pixel "
      "4a\nro.product.manufacturer=Google\n"
      "ro.hardware=sunfish\nro.secure=1\nro.debuggable=0\nro.boot.verifiedbootstate=orange\n"
      "ro.build.version.sdk=33\n";
  f.kernelRelease = "4.14.302-g7eb1ac4dc8c5-ab9966545";
  f.kernelVersion = "#1 SMP PREEMPT Wed Apr 19 21:23:51 UTC 2023";
  // One path that carries two facts: the modules directory of a root manager and the name of the
  // hiding module. Both expected codes can be drawn from it, so losing this line would leave the
  // fixture without its evidence.
  f.mapped = {"/data/adb/modules/zygisk_shamiko/zygisk/x86_64.so"};
  f.packageName = kPackage;
  f.apkPath = appApk();
  f.dataDir = appData();
  f.mustRaise = {{kRoot, check::kRootManager}, {kRoot, check::kRootHideModule}};
  // No su file, no test keys and a kernel name without a root tool in it: the findings must not
  // spread to traces that the module has really hidden.
  f.mustNotRaise = {{kRoot, check::kRootSuperuser},
                    {kRoot, check::kRootTestKeys},
                    {kRoot, check::kRootKernel},
                    {kEmulator, check::kEmulatorAndroidSdk}};
  return f;
}

// Magisk without hiding: its tmpfs on /debug_ramdisk, its binary and su.
DeviceFixture rootedPhoneVisible() {
  DeviceFixture f;
  f.name = "rooted_phone_magisk";
  f.shapedLike = "x86_64 Android 12 phone rooted with Magisk 26, nothing hidden";
  f.entries = androidSystem();
  append(&f.entries, installedApp());
  // The mount point has to exist before the tmpfs can be mounted on it.
  append(&f.entries, {dir("/debug_ramdisk", 0755)});
  // The source name of a tmpfs is free text that appears in the mount table, so "magisk" is
  // visible there even without looking at the files.
  f.mounts = {{"magisk", "/debug_ramdisk", "tmpfs", "mode=0755"}};
  // Written into the mounted tmpfs after the mount.
  f.entries.push_back(file("/debug_ramdisk/magisk", "", 0755));
  // The target is relative and resolves inside /debug_ramdisk, so su leads to the magisk file next
  // to it. Like that file it must come after the mount, which would otherwise cover it.
  f.entries.push_back(link("/debug_ramdisk/su", "./magisk"));
  f.procFiles = {{"tty/drivers", kPhoneTtyDrivers}};
  f.properties =
      "ro.build.tags=release-keys\nro.build.type=user\nro.secure=1\nro.debuggable=0\n"
      "ro.build.version.sdk=31\n";
  f.kernelRelease = "5.10.43-android12-9-00001-g2ce2a0c2bd3b";
  f.kernelVersion = "#1 SMP PREEMPT Thu Sep 9 20:08:32 UTC 2021";
  f.packageName = kPackage;
  f.apkPath = appApk();
  f.dataDir = appData();
  f.mustRaise = {{kRoot, check::kRootManager}, {kRoot, check::kRootSuperuser}};
  // Nothing is mapped into the process here, so a root manager in plain view must not be reported
  // as one that hides itself.
  f.mustNotRaise = {{kRoot, check::kRootHideModule}};
  return f;
}

// KernelSU: a kernel that names it, module files overlaid on /system/bin.
DeviceFixture kernelSuPhone() {
  DeviceFixture f;
  f.name = "kernelsu_phone";
  f.shapedLike =
      "GKI Android 13 phone with a KernelSU kernel and one module overlaying /system/bin";
  f.entries = androidSystem();
  append(&f.entries, installedApp());
  // The module's tree has to be complete before the mount below, which uses its bin directory as a
  // layer.
  append(&f.entries, {dir("/data/adb/modules", 0755), dir("/data/adb/modules/busybox", 0755),
                      dir("/data/adb/modules/busybox/system", 0755),
                      dir("/data/adb/modules/busybox/system/bin", 0755),
                      file("/data/adb/modules/busybox/system/bin/busybox", "", 0755)});
  // In an overlay the leftmost lower directory is on top, so busybox from the module appears in
  // /system/bin while sh and app_process32 from below stay visible. With no upper directory given,
  // the result is read-only.
  f.mounts = {{"KSU", "/system/bin", "overlay",
               "lowerdir=/data/adb/modules/busybox/system/bin:/system/bin"}};
  f.procFiles = {{"tty/drivers", kPhoneTtyDrivers}};
  f.properties =
      "ro.build.tags=release-keys\nro.build.type=user\nro.secure=1\nro.debuggable=0\n"
      "ro.build.version.sdk=33\n";
  // The release string names KernelSU, which is what kRootKernel is expected to rest on. The
  // manager finding has other evidence, the mount and its module path.
  f.kernelRelease = "5.15.94-android13-8-00004-KernelSU-v0.9.2";
  f.kernelVersion = "#1 SMP PREEMPT Tue Sep 12 06:39:24 UTC 2023";
  f.packageName = kPackage;
  f.apkPath = appApk();
  f.dataDir = appData();
  f.mustRaise = {{kRoot, check::kRootManager}, {kRoot, check::kRootKernel}};
  // KernelSU leaves no su file in this fixture, so the root findings have to come without it.
  f.mustNotRaise = {{kRoot, check::kRootSuperuser}};
  return f;
}

// VirtualXposed on a stock phone: the guest's package copied into the
// container's storage, its data under the container's data directory, the
// container's package and engine mapped into the guest.
DeviceFixture virtualXposed() {
  DeviceFixture f = stockX86Phone();
  f.name = "virtualxposed_on_stock_phone";
  f.shapedLike = "VirtualXposed 0.20 on the stock ZenFone 2, running the app as its guest";
  // The real location, used for creating the directories. The data path further down names the
  // same place through the /data/user/0 link.
  const std::string host = "/data/data/io.va.exposed";
  // The container's directories belong to the application's user with mode 0700, because a guest
  // runs under its container's user id. The guest can therefore read the directories above its
  // data, which an installed application cannot.
  append(
      &f.entries,
      {dir(host, 0700, true), dir(host + "/virtual", 0700, true),
       dir(host + "/virtual/data", 0700, true), dir(host + "/virtual/data/app", 0700, true),
       dir(host + "/virtual/data/app/" + kPackage, 0700, true),
       dir(host + "/virtual/data/user", 0700, true), dir(host + "/virtual/data/user/0", 0700, true),
       dir(host + "/virtual/data/user/0/" + kPackage, 0700, true),
       dir("/data/app/io.va.exposed-1", 0755),
       file("/data/app/io.va.exposed-1/base.apk", std::string(4096, 'a')),
       dir("/data/app/io.va.exposed-1/lib", 0755), dir("/data/app/io.va.exposed-1/lib/x86", 0755),
       file("/data/app/io.va.exposed-1/lib/x86/libva++.so", std::string(4096, 'v'))});
  // Assigning replaces the phone's list, so the translator library is no longer mapped. The two
  // paths stand for the container's package and its engine, the same pair that the ContainerMaps
  // test maps.
  f.mapped = {"/data/app/io.va.exposed-1/base.apk", "/data/app/io.va.exposed-1/lib/x86/libva++.so"};
  // The package lies in the container's storage and not under /data/app, although packageName is
  // still the guest's own.
  f.apkPath = host + "/virtual/data/app/" + kPackage + "/base.apk";
  f.dataDir = "/data/user/0/io.va.exposed/virtual/data/user/0/" + std::string(kPackage);
  // The unknown-container code is expected beside the named one: the engine is evidence of its
  // own, as in the ContainerMaps test, where the same two files give both codes.
  f.mustRaise = {{kVirtualApp, check::kVirtualAppVirtualXposed},
                 {kVirtualApp, check::kVirtualAppNotAllowed},
                 {kVirtualApp, check::kVirtualAppUnknownContainer}};
  f.mustNotRaise = {{kEmulator, check::kEmulatorAndroidSdk}, {kRoot, check::kRootSuperuser}};
  return f;
}

// Parallel Space on a stock phone.
DeviceFixture parallelSpace() {
  // In contrast to virtualXposed, apkPath is left as the phone has it: the clone runs from the
  // installed package, and what gives it away is its data directory and the container's mapped
  // package.
  DeviceFixture f = stockX86Phone();
  f.name = "parallel_space_on_stock_phone";
  f.shapedLike = "Parallel Space 4 on the stock ZenFone 2, running a clone of the app";
  const std::string host = "/data/data/com.lbe.parallel.intl";
  append(&f.entries, {dir(host, 0700, true), dir(host + "/parallel_intl", 0700, true),
                      dir(host + "/parallel_intl/0", 0700, true),
                      dir(host + "/parallel_intl/0/" + kPackage, 0700, true),
                      dir("/data/app/com.lbe.parallel.intl-2", 0755),
                      file("/data/app/com.lbe.parallel.intl-2/base.apk", std::string(4096, 'p'))});
  f.mapped = {"/data/app/com.lbe.parallel.intl-2/base.apk"};
  // Written with /data/data and not with the /data/user/0 form, so between them the two container
  // fixtures cover both spellings of a data path.
  f.dataDir = host + "/parallel_intl/0/" + kPackage;
  f.mustRaise = {{kVirtualApp, check::kVirtualAppParallelSpace},
                 {kVirtualApp, check::kVirtualAppNotAllowed}};
  // A container that is recognised by name must not be reported a second time as an unknown one.
  // No engine library is mapped here that could justify the second code.
  f.mustNotRaise = {{kVirtualApp, check::kVirtualAppUnknownContainer}};
  return f;
}

// The stock phone with a package built to be a DEX file and an APK at once.
DeviceFixture janusPackage() {
  DeviceFixture f = stockX86Phone();
  f.name = "janus_package_on_stock_phone";
  f.shapedLike =
      "the stock ZenFone 2 (Android 6.0.1, open to the flaw) with a package that starts with a DEX "
      "file";
  // With this layout the offsets count the DEX header, so the file is consistent both as a DEX
  // file and as an archive.
  f.apkLayout = ApkLayout::kDexBeforeOffsetsFromFile;
  f.mustRaise = {{kFlawJanus, check::kJanusFlaw}};
  // The assignment replaces the phone's list, which is needed here: that list forbids the very
  // Janus code this fixture has to raise.
  f.mustNotRaise = {{kVirtualApp, check::kVirtualAppNotAllowed}};
  return f;
}

// The stock phone, the application cloned by the system into its clone
// user (MIUI's Dual apps).
DeviceFixture cloneUser() {
  DeviceFixture f = stockX86Phone();
  f.name = "dual_app_clone_user";
  f.shapedLike = "the stock phone's system cloning the app into user 999, as MIUI's Dual apps do";
  // Android builds a user id as user * 100000 + application id, so this is 99910123. The runner
  // calls checkCloneUser without arguments, so the process's user id, not the data path, has to
  // carry the clone user into that check.
  f.uid = 999 * 100000 + 10123;
  // User 999 has a real directory beside the link for user 0. Mode 0771 again keeps the
  // application from listing it.
  f.entries.push_back(dir("/data/user/999", 0771));
  f.entries.push_back(dir("/data/user/999/" + std::string(kPackage), 0700, true));
  f.dataDir = "/data/user/999/" + std::string(kPackage);
  f.mustRaise = {{kMultiRun, check::kMultiRunCloneUser}};
  // A data directory under another user's number is still an ordinary Android location, so the
  // clone must not be mistaken for an application inside a container.
  f.mustNotRaise = {{kVirtualApp, check::kVirtualAppUnknownContainer}};
  return f;
}

// A second user of the stock phone (a work profile): an ordinary install.
DeviceFixture secondUser() {
  DeviceFixture f = stockX86Phone();
  f.name = "work_profile_user";
  f.shapedLike = "the stock phone with the app installed in a work profile (user 10)";
  // By the same rule this is 1010123, user 10 with the application id that cloneUser uses. The two
  // fixtures differ in the user number, so the clone check has to tell 999 from any ordinary
  // second user.
  f.uid = 10 * 100000 + 10123;
  f.entries.push_back(dir("/data/user/10", 0771));
  f.entries.push_back(dir("/data/user/10/" + std::string(kPackage), 0700, true));
  f.dataDir = "/data/user/10/" + std::string(kPackage);
  // The list of required findings stays empty, as copied from the phone: a user number other than
  // 0 is no finding in itself.
  f.mustNotRaise = {{kMultiRun, check::kMultiRunCloneUser}};
  return f;
}

}  // namespace

const std::vector<DeviceFixture>& deviceFixtures() {
  // Built on the first call, once even if threads race for it, and not deleted, so references and
  // pointers into it stay valid until the process ends. A new fixture function has to be added
  // here to be found by name.
  static const std::vector<DeviceFixture>* fixtures = new std::vector<DeviceFixture>{
      stockX86Phone(), androidEmulator(),   spoofedEmulator(),    genymotion(),    nox(),
      blueStacks(),    rootedPhoneHidden(), rootedPhoneVisible(), kernelSuPhone(), virtualXposed(),
      parallelSpace(), janusPackage(),      cloneUser(),          secondUser(),
  };
  return *fixtures;
}

const DeviceFixture* findDeviceFixture(const std::string& name) {
  // The loop variable must be a reference: the address returned below then points into the lasting
  // list and not at a copy that ends with the loop.
  for (const DeviceFixture& fixture : deviceFixtures()) {
    if (fixture.name == name) return &fixture;
  }
  // An unknown name gives null, which the caller has to test; the runner prints a message and
  // exits with 2.
  return nullptr;
}

}  // namespace envcheck_test
}  // namespace risk
