// The debugger checks' rule tables. Every row says why it is there. Names
// are kept in plain text (nothing here is encoded).
#include "checks/debugger_rules.h"

#include "checks/check_setup.h"

namespace risk {
namespace check {

namespace {

// A prefix row also covers a tool's variants: "gdbserver" takes gdbserver64, and "frida-server"
// takes names with a version behind it. "android_server" does not reach android_x86_server,
// because the texts part after "android_", so the x86 builds have rows of their own, matched
// whole.
constexpr TextRule kProcesses[] = {
    {"frida-server", Match::kPrefix, kDebugInstrumentationTool,
     "the Frida instrumentation server; release builds are named "
     "frida-server-<version>-android-<abi>"},
    {"frida-helper", Match::kPrefix, kDebugInstrumentationTool,
     "Frida's helper process, spawned by the server to inject into other processes"},
    {"hluda-server", Match::kPrefix, kDebugInstrumentationTool,
     "a widely used Frida server rebuilt with its names changed to evade name checks"},
    {"gdbserver", Match::kPrefix, kDebugNativeDebugger,
     "the GDB remote debugging server (gdbserver, gdbserver64)"},
    {"lldb-server", Match::kPrefix, kDebugNativeDebugger,
     "the LLDB remote debugging server that Android Studio pushes to the device"},
    {"android_server", Match::kPrefix, kDebugNativeDebugger,
     "IDA's remote debugging server for ARM devices (android_server, android_server64)"},
    {"android_x86_server", Match::kEquals, kDebugNativeDebugger,
     "IDA's remote debugging server for 32-bit x86 devices"},
    {"android_x64_server", Match::kEquals, kDebugNativeDebugger,
     "IDA's remote debugging server for 64-bit x86 devices"},
};

// The code follows the kind of tool: an open 27042 is reported as instrumentation, an open 23946
// as a debugger. A row tells the port, not which process is behind it.
constexpr PortRule kPorts[] = {
    {27042, kDebugInstrumentationPort, "frida",
     "the Frida server's default port; a renamed server usually keeps it"},
    {23946, kDebugDebuggerPort, "ida", "IDA's remote debugging server's default port"},
};

// Shares its code with the Frida process rows, so the tool is classed alike whether its process or
// its directory gives it away.
constexpr PathRule kPaths[] = {
    {"/data/local/tmp/re.frida.server", kDebugInstrumentationTool,
     "the Frida server unpacks its agent here while it runs, whatever its binary is named"},
};

}  // namespace

// Hands out the constant rows above, which live as long as the process; callers free nothing.
RuleTable<TextRule> debugToolProcessRules() { return ruleTable(kProcesses); }
RuleTable<PortRule> debugToolPortRules() { return ruleTable(kPorts); }
RuleTable<PathRule> debugToolPathRules() { return ruleTable(kPaths); }

}  // namespace check
}  // namespace risk
