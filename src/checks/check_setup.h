// What the environment checks are given at start-up, and the event types and
// codes they raise (one place for every code of every family).
#ifndef RISK_CHECKS_CHECK_SETUP_H_
#define RISK_CHECKS_CHECK_SETUP_H_

#include <cstdint>
#include <string>

#include "base/host_bridge.h"

namespace risk {

// Handed to startEnvironmentChecks by the SDK initialisation, after the
// application context has been captured. Every check thread gets its own
// copy; host is process-wide and outlives every thread (the JNI bridge is
// never destroyed).
struct CheckSetup {
  HostBridge* host = nullptr;       // null: the Java-side checks do not run
  std::string packageName;          // the application's package name
  std::string apkPath;              // its package file
  std::string dataDir;              // its data directory
  uint64_t privacyMaskAtStart = 0;  // the privacy mask at initialisation
};

namespace check {

// Event types (the event list's vocabulary).
constexpr int32_t kDebug = 1;
constexpr int32_t kEmulator = 3;
constexpr int32_t kFlawJanus = 4;
constexpr int32_t kInject = 5;
constexpr int32_t kMemDump = 6;
constexpr int32_t kMultiRun = 7;
constexpr int32_t kRoot = 8;
constexpr int32_t kVirtualApp = 9;

// DEBUG codes.
constexpr int32_t kDebugTraced = 1;                // D1
constexpr int32_t kDebugInstrumentationTool = 12;  // D2: an instrumentation server runs
constexpr int32_t kDebugNativeDebugger = 13;       // D2: a native debugger server runs
constexpr int32_t kDebugInstrumentationPort = 14;  // D2: an instrumentation server's port listens
constexpr int32_t kDebugDebuggerPort = 15;         // D2: a debugger server's port listens
constexpr int32_t kDebugJava = 16;                 // D3
constexpr int32_t kDebugPtraceAbnormal = 17;       // D4

// EMULATOR codes: one per family (emulator_rules.cc).
constexpr int32_t kEmulatorAndroidSdk = 1;
constexpr int32_t kEmulatorGenymotion = 2;
constexpr int32_t kEmulatorBlueStacks = 3;
constexpr int32_t kEmulatorNox = 4;
constexpr int32_t kEmulatorMEmu = 5;
constexpr int32_t kEmulatorLdPlayer = 6;
constexpr int32_t kEmulatorTianTian = 7;
constexpr int32_t kEmulatorDroid4X = 8;
constexpr int32_t kEmulatorVirtualBox = 9;
constexpr int32_t kEmulatorAndy = 10;

// FLAW_JANUS code.
constexpr int32_t kJanusFlaw = 0;  // J1

// MEMDUMP codes.
constexpr int32_t kMemDumpAccess = 1;     // X1
constexpr int32_t kMemDumpDexMethod = 2;  // X2
constexpr int32_t kMemDumpToolDir = 3;    // X3
constexpr int32_t kMemDumpToolClass = 4;  // X4

// MULTIRUN codes.
constexpr int32_t kMultiRunOtherInstance = 2;  // M1
constexpr int32_t kMultiRunCloneUser = 3;      // M2

// ROOT codes.
constexpr int32_t kRootTestKeys = 2;    // R1
constexpr int32_t kRootSuperuser = 3;   // R2
constexpr int32_t kRootAdbRoot = 5;     // R4
constexpr int32_t kRootManager = 6;     // R3
constexpr int32_t kRootHideModule = 9;  // R5
constexpr int32_t kRootKernel = 33;     // R6

// VIRTUAL_APP codes: 1 to 7 one per container family (virtual_app_rules.cc),
// 9 for what a normal installation never allows (V1, V4), 10 for a container
// whose family is not known.
constexpr int32_t kVirtualAppVirtualXposed = 1;
constexpr int32_t kVirtualAppVirtualApp = 2;
constexpr int32_t kVirtualAppParallelSpace = 3;
constexpr int32_t kVirtualAppBlackBox = 4;
constexpr int32_t kVirtualAppTaiChi = 5;
constexpr int32_t kVirtualAppDualSpace = 6;
constexpr int32_t kVirtualAppDkPlat = 7;
constexpr int32_t kVirtualAppNotAllowed = 9;
constexpr int32_t kVirtualAppUnknownContainer = 10;

}  // namespace check
}  // namespace risk

#endif  // RISK_CHECKS_CHECK_SETUP_H_
