// The root checks' rule tables, one per check, every row with its reason.
// Texts are kept plain.
//
// Left out on purpose: paths that ordinary Linux systems have (/bin/su,
// /usr/bin/su: a desktop or a container is no rooted phone), the "unlocked
// bootloader" properties (an unlocked phone is not a rooted one), and every
// path under /data/adb as a file to stat (the directory is 0700 root, so an
// application never sees inside it; what it loads from there shows in its
// maps instead).
#include "checks/root_rules.h"

#include "checks/check_setup.h"

namespace risk {
namespace check {

namespace {

// Each row that matches is a finding of its own, so a build with the mark in both its tags and its
// description reports two. The match is by containment because the display id and the description
// carry the mark inside a longer text.
constexpr PropertyRule kTestKeys[] = {
    {"ro.build.tags", Match::kContains, "test-keys", kRootTestKeys,
     "the build's signing keys: release builds say release-keys"},
    {"ro.build.display.id", Match::kContains, "test-keys", kRootTestKeys,
     "custom ROM builds name their keys here even when ro.build.tags is spoofed"},
    {"ro.build.description", Match::kContains, "test-keys", kRootTestKeys,
     "the description carries the tags of the real build"},
};

// Each row is one exact, absolute path handed to the existence test; no directory is listed and no
// pattern applied, so a copy elsewhere needs its own row. Rows are independent: su in both
// /system/bin and /system/xbin gives two findings.
constexpr PathRule kSuperuser[] = {
    {"/system/bin/su", kRootSuperuser, "su installed into the system partition"},
    {"/system/xbin/su", kRootSuperuser, "su of userdebug builds, emulators and older root kits"},
    {"/system/sbin/su", kRootSuperuser, "su of some vendor root kits"},
    {"/sbin/su", kRootSuperuser, "su of Magisk on devices whose ramdisk has /sbin"},
    {"/vendor/bin/su", kRootSuperuser, "su in the vendor partition"},
    {"/su/bin/su", kRootSuperuser, "systemless SuperSU"},
    {"/system/bin/failsafe/su", kRootSuperuser, "a fallback copy some root kits keep"},
    {"/data/local/su", kRootSuperuser, "su dropped by one-click root tools"},
    {"/data/local/bin/su", kRootSuperuser, "su dropped by one-click root tools"},
    {"/data/local/xbin/su", kRootSuperuser, "su dropped by one-click root tools"},
    {"/system/xbin/daemonsu", kRootSuperuser, "SuperSU's daemon"},
    {"/system/etc/init.d/99SuperSUDaemon", kRootSuperuser, "SuperSU's start script"},
    {"/system/bin/.ext/.su", kRootSuperuser, "SuperSU's hidden backup"},
    {"/system/app/Superuser.apk", kRootSuperuser, "the Superuser application"},
    {"/system/app/SuperSU/SuperSU.apk", kRootSuperuser, "the SuperSU application"},
    {"/sbin/magisk", kRootSuperuser, "Magisk's binary in its tmpfs on /sbin"},
    {"/debug_ramdisk/magisk", kRootSuperuser,
     "Magisk's binary in its tmpfs on /debug_ramdisk (Android 11 on)"},
};

// Rows carry no event code, since visitMountLine sends kRootManager for all of them. The root
// field is relative to the mounted file system: where /data is a file system of its own,
// /data/adb/modules/m/system/bin/x bound over a system file shows as /adb/modules/m/system/bin/x,
// hence the prefix without /data. Overlay options list several directories in one text, as in
// lowerdir=/data/adb/modules/m/system:/system, so that row has to search inside it.
constexpr MountRule kManagerMounts[] = {
    {MountField::kSource, Match::kEquals, "magisk",
     "Magisk mounts its tmpfs and module files with this source"},
    {MountField::kSource, Match::kEquals, "KSU", "KernelSU's module overlays"},
    {MountField::kSource, Match::kEquals, "APatch",
     "APatch's module overlays (its fork of KernelSU's mounting)"},
    {MountField::kMountPoint, Match::kContains, "/.magisk",
     "Magisk's mirror and worker directories"},
    {MountField::kRoot, Match::kPrefix, "/adb/modules",
     "a file of a root module bound over a system file (seen from /data)"},
    {MountField::kOptions, Match::kContains, "/data/adb/modules",
     "an overlay whose lower layer is a root module"},
};

// The closing slashes hold the patterns to whole directories: "/data/adb/" matches
// /data/adb/modules/m/lib.so but not /data/adbx/lib.so. The last row finds the same directory
// under any parent, so it overlaps the two rows before it.
constexpr TextRule kManagerMaps[] = {
    {"/data/adb/", Match::kPrefix, kRootManager,
     "root managers keep their binaries and modules here"},
    {"/sbin/.magisk/", Match::kPrefix, kRootManager, "Magisk's mirror directory before Android 11"},
    {"/debug_ramdisk/.magisk/", Match::kPrefix, kRootManager,
     "Magisk's mirror directory from Android 11 on"},
    {"/.magisk/", Match::kContains, kRootManager, "any Magisk mirror directory"},
};

// Equality needs one row for each value that counts, which is why persist.sys.root_access appears
// three times. A value of "2" matches one of the three, and "0" matches none and gives no finding.
constexpr PropertyRule kAdbRoot[] = {
    {"service.adb.root", Match::kEquals, "1", kRootAdbRoot,
     "adbd has been restarted as root (adb root)"},
    {"ro.secure", Match::kEquals, "0", kRootAdbRoot, "adbd runs as root from boot"},
    {"persist.sys.root_access", Match::kEquals, "1", kRootAdbRoot,
     "LineageOS root access for apps"},
    {"persist.sys.root_access", Match::kEquals, "2", kRootAdbRoot, "LineageOS root access for adb"},
    {"persist.sys.root_access", Match::kEquals, "3", kRootAdbRoot,
     "LineageOS root access for apps and adb"},
};

// The names are matched anywhere in a mapped path, whether in a directory or in the file name, so
// a new row needs a word distinctive enough not to turn up in ordinary paths. A module loaded from
// /data/adb/modules/ also matches the manager's map rules and is then reported by both checks,
// under different codes.
constexpr TextRule kHideModules[] = {
    {"shamiko", Match::kContains, kRootHideModule,
     "Shamiko, the Zygisk module that hides Magisk from chosen apps"},
    {"zygisk_assistant", Match::kContains, kRootHideModule,
     "Zygisk Assistant, a root-hiding Zygisk module"},
    {"treat_wheel", Match::kContains, kRootHideModule, "TreatWheel, a root-hiding Zygisk module"},
    {"magiskhide", Match::kContains, kRootHideModule, "Magisk's own hiding of older releases"},
};

// Letter case is ignored, so a release ending in "-KSU" matches "-ksu". The hyphen keeps that row
// from matching the same three letters in the middle of a word. "sukisu" needs its own row because
// it contains neither "kernelsu" nor "-ksu".
constexpr TextRule kKernelRoot[] = {
    {"kernelsu", Match::kContains, kRootKernel,
     "kernels built with KernelSU carry its name in their local version"},
    {"sukisu", Match::kContains, kRootKernel, "SukiSU, a KernelSU fork, names itself the same way"},
    {"-ksu", Match::kContains, kRootKernel, "the short local version of KernelSU builds"},
    {"apatch", Match::kContains, kRootKernel,
     "kernels patched with APatch when their builders mark them"},
};

}  // namespace

// Must stay the same text as the first row of kAdbRoot. If they differed, the watcher would wait
// for one property while checkAdbRoot read another, and the test that prevents a repeated event
// would no longer hold.
const char kAdbRootProperty[] = "service.adb.root";

// The arrays behind these tables are compile-time constants with static storage, so the detached
// threads can read them without a lock for as long as the process runs.
RuleTable<PropertyRule> testKeyPropertyRules() { return ruleTable(kTestKeys); }
RuleTable<PathRule> superuserPathRules() { return ruleTable(kSuperuser); }
// Fetched again for each mountinfo line, while the seen bits persist across lines as row
// positions. It must therefore return the same rows in the same order throughout a scan.
RuleTable<MountRule> rootManagerMountRules() { return ruleTable(kManagerMounts); }
RuleTable<TextRule> rootManagerMapsRules() { return ruleTable(kManagerMaps); }
RuleTable<PropertyRule> adbRootPropertyRules() { return ruleTable(kAdbRoot); }
RuleTable<TextRule> hideModuleMapsRules() { return ruleTable(kHideModules); }
RuleTable<TextRule> kernelRootRules() { return ruleTable(kKernelRoot); }

}  // namespace check
}  // namespace risk
