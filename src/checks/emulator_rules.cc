// The emulator check's rule tables. Each row belongs to one family and says
// why it marks that family. Texts are kept plain.
//
// Left out on purpose, because real devices and ordinary virtual machines
// have them too: the CPU's hypervisor flag and vendor strings (cloud phones
// and desktop virtual machines), the ARM translation libraries (houdini and
// its kind ship on x86 phones and tablets), VirtualBox's guest device nodes
// and modules by themselves (any Linux guest of VirtualBox), an empty
// serial number or unknown bootloader (many cheap phones).
#include "checks/emulator_rules.h"

#include "checks/check_setup.h"

namespace risk {
namespace check {

namespace {

// Turns a family code into the name that opens its event message. A family used by a rule below
// needs a row here, or its events read "unknown". The lookup stops at the first row with the code,
// so a code should stand here once. New codes must stay within 0 to 63, the range that the check's
// bit set can record.
constexpr EmulatorFamily kFamilies[] = {
    {kEmulatorAndroidSdk, "android-emulator"},
    {kEmulatorGenymotion, "genymotion"},
    {kEmulatorBlueStacks, "bluestacks"},
    {kEmulatorNox, "nox"},
    {kEmulatorMEmu, "memu"},
    {kEmulatorLdPlayer, "ldplayer"},
    {kEmulatorTianTian, "tiantian"},
    {kEmulatorDroid4X, "droid4x"},
    {kEmulatorVirtualBox, "virtualbox"},
    {kEmulatorAndy, "andy"},
};

// Rows are tried from top to bottom, and the first existing path of a family becomes its evidence.
// A device with both /dev/goldfish_pipe and /sys/qemu_trace yields one event, "android-emulator:
// file /dev/goldfish_pipe", as the later rows of that family are skipped. The order within a
// family thus shapes the message, not the verdict.
constexpr PathRule kPaths[] = {
    {"/dev/qemu_pipe", kEmulatorAndroidSdk, "the QEMU pipe of the emulator's goldfish kernels"},
    {"/dev/goldfish_pipe", kEmulatorAndroidSdk,
     "the same pipe under the name of newer emulator kernels"},
    {"/dev/socket/qemud", kEmulatorAndroidSdk, "the socket of the emulator's control daemon"},
    {"/system/lib/libc_malloc_debug_qemu.so", kEmulatorAndroidSdk,
     "libc's QEMU debug build, only in emulator images"},
    {"/sys/qemu_trace", kEmulatorAndroidSdk, "QEMU's tracing node in goldfish kernels"},
    {"/system/bin/qemu-props", kEmulatorAndroidSdk,
     "sets properties from the emulator host (older images)"},
    {"/vendor/bin/qemu-props", kEmulatorAndroidSdk,
     "the same service in the vendor partition of newer images"},
    {"/dev/socket/genyd", kEmulatorGenymotion, "the socket of Genymotion's daemon"},
    {"/dev/socket/baseband_genyd", kEmulatorGenymotion, "Genymotion's simulated baseband"},
    {"/init.vbox86.rc", kEmulatorGenymotion, "the init script of Genymotion's vbox86 board"},
    {"/fstab.vbox86", kEmulatorGenymotion, "the mount table of Genymotion's vbox86 board"},
    {"/data/.bluestacks.prop", kEmulatorBlueStacks, "BlueStacks' own property file"},
    {"/system/bin/nox-prop", kEmulatorNox, "Nox's property service"},
    {"/system/bin/nox", kEmulatorNox, "Nox's guest daemon"},
    {"/system/lib/libnoxspeedup.so", kEmulatorNox, "Nox's graphics acceleration library"},
    {"/init.nox.rc", kEmulatorNox, "the init script of Nox's board"},
    {"/fstab.nox", kEmulatorNox, "the mount table of Nox's board"},
    {"/system/bin/microvirt-prop", kEmulatorMEmu, "MEmu's property service"},
    {"/system/bin/microvirtd", kEmulatorMEmu, "MEmu's guest daemon"},
    {"/system/bin/ldinit", kEmulatorLdPlayer, "LDPlayer's start-up program"},
    {"/system/bin/ldmountsf", kEmulatorLdPlayer, "LDPlayer's shared-folder mounter"},
    {"/system/lib/libldutils.so", kEmulatorLdPlayer, "LDPlayer's guest library"},
    {"/system/bin/ttVM-prop", kEmulatorTianTian, "TianTian's property service"},
    {"/init.ttVM_x86.rc", kEmulatorTianTian, "the init script of TianTian's board"},
    {"/system/lib/libdroid4x.so", kEmulatorDroid4X, "Droid4X's guest library"},
    {"/system/bin/droid4x-prop", kEmulatorDroid4X, "Droid4X's property service"},
    {"/fstab.andy", kEmulatorAndy, "the mount table of Andy's board"},
    {"/ueventd.andy.rc", kEmulatorAndy, "the device rules of Andy's board"},
};

// Rows are looked up one by one, so ro.hardware is fetched again for a further board unless that
// board's family is already known. A prefix row takes a whole model line, as "sdk_gphone" takes
// sdk_gphone64_x86_64, while an equality row needs the full value: "nox" does not take "nox2". The
// kPresent row has no text to compare, hence its null; it asks only that the property has a value.
constexpr PropertyRule kProperties[] = {
    {"ro.kernel.qemu", Match::kEquals, "1", kEmulatorAndroidSdk,
     "set from the emulator's kernel command line"},
    {"ro.boot.qemu", Match::kEquals, "1", kEmulatorAndroidSdk,
     "the same from the boot configuration of newer images"},
    {"ro.hardware", Match::kEquals, "goldfish", kEmulatorAndroidSdk,
     "the emulator's first virtual board"},
    {"ro.hardware", Match::kEquals, "ranchu", kEmulatorAndroidSdk,
     "the emulator's virtual board since QEMU 2"},
    {"init.svc.qemu-props", Match::kPresent, nullptr, kEmulatorAndroidSdk,
     "the service exists only in emulator images"},
    {"ro.product.model", Match::kPrefix, "sdk_gphone", kEmulatorAndroidSdk,
     "Google's emulator system images"},
    {"ro.product.model", Match::kPrefix, "Android SDK built for", kEmulatorAndroidSdk,
     "older emulator system images"},
    {"ro.hardware", Match::kEquals, "vbox86", kEmulatorGenymotion, "Genymotion's VirtualBox board"},
    {"ro.product.manufacturer", Match::kEquals, "Genymotion", kEmulatorGenymotion,
     "Genymotion names itself the maker"},
    {"ro.hardware", Match::kEquals, "nox", kEmulatorNox, "Nox's board"},
    {"ro.hardware", Match::kEquals, "ttVM_x86", kEmulatorTianTian, "TianTian's board"},
    {"ro.hardware", Match::kEquals, "andy", kEmulatorAndy, "Andy's board"},
};

// These rows share the Android SDK family, so once a path or property has revealed it they add no
// event. Rows of one file need not stand together: the check reads a file at its first row and
// tries the other rows of that file in the same pass. A pattern may sit anywhere in a line, so
// "goldfish_" also meets a module named goldfish_pipe.
constexpr ProcTextRule kProc[] = {
    {"/proc/tty/drivers", "goldfish", kEmulatorAndroidSdk,
     "the goldfish serial driver exists only in emulator kernels"},
    {"/proc/misc", "goldfish_pipe", kEmulatorAndroidSdk,
     "the emulator's pipe device registered by the kernel"},
    {"/proc/misc", "qemu_pipe", kEmulatorAndroidSdk, "the same device under its older name"},
    {"/proc/cpuinfo", "Goldfish", kEmulatorAndroidSdk, "the hardware line of ARM emulator kernels"},
    {"/proc/modules", "goldfish_", kEmulatorAndroidSdk,
     "the emulator's goldfish drivers, loaded as modules by the GKI kernels of newer images"},
};

// Both conditions of a row must hold, and a null type accepts any file system. A vboxsf mount at
// /mnt/shared marks VirtualBox; one at /media/shared does not, nor does another type under /mnt/.
// The trailing slash leaves out a mount on /mnt itself.
constexpr EmulatorMountRule kMounts[] = {
    {nullptr, "/mnt/windows/BstSharedFolder", kEmulatorBlueStacks,
     "the Windows folder that BlueStacks shares"},
    {"vboxsf", "/mnt/", kEmulatorVirtualBox,
     "a VirtualBox shared folder mounted where Android emulators built on VirtualBox put it"},
};

}  // namespace

// The getters from here on expose the constant tables without giving up ownership; the rows last
// as long as the process.
RuleTable<EmulatorFamily> emulatorFamilies() { return ruleTable(kFamilies); }
RuleTable<PathRule> emulatorPathRules() { return ruleTable(kPaths); }
RuleTable<PropertyRule> emulatorPropertyRules() { return ruleTable(kProperties); }
RuleTable<ProcTextRule> emulatorProcRules() { return ruleTable(kProc); }
RuleTable<EmulatorMountRule> emulatorMountRules() { return ruleTable(kMounts); }

const char* emulatorFamilyName(int32_t code) {
  for (const EmulatorFamily& family : kFamilies) {
    if (family.code == code) return family.name;
  }
  // A literal and not null, since the check passes the result straight to a %s.
  return "unknown";
}

}  // namespace check
}  // namespace risk
