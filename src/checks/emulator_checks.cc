/*
 * Gathers evidence of emulators from paths, system properties, /proc files and mounts, and sends
 * one event for a family the first time something matches it. The four passes run in that order on
 * one thread and share a Found object, whose bit set makes later rules of a reported family drop
 * out. The order therefore decides which evidence an event carries. The count in Found becomes the
 * result, which the thread entry ignores because the events have already gone out.
 */
#include "checks/emulator_checks.h"

#include <cstdlib>
#include <cstring>
#include <string>

#include "checks/check_support.h"
#include "checks/emulator_rules.h"
#include "events/event_dispatcher.h"
#include "platform/file_io.h"
#include "platform/line_reader.h"
#include "platform/properties.h"

namespace risk {
namespace check {

namespace {

// The families reported so far (codes 0 to 63).
struct Found {
  // Bit n stands for family code n: after codes 0 and 3 the value is 0x9.
  uint64_t families = 0;
  int reported = 0;

  bool has(int32_t code) const {
    // The range is tested before the shift, because shifting a 64-bit value by a negative count or
    // by 64 and more is undefined.
    return code >= 0 && code < 64 && (families & (uint64_t{1} << code)) != 0;
  }

  void report(int32_t code, const char* evidence) {
    if (code < 0 || code >= 64 || has(code)) return;
    families |= uint64_t{1} << code;
    sendEventf(kEmulator, code, "%s: %s", emulatorFamilyName(code), evidence);
    ++reported;
  }
};

void checkPaths(Found* found) {
  for (const PathRule& rule : emulatorPathRules()) {
    if (found->has(rule.code) || !fileExists(rule.path)) continue;
    found->report(rule.code, (std::string("file ") + rule.path).c_str());
  }
}

void checkProperties(Found* found) {
  for (const PropertyRule& rule : emulatorPropertyRules()) {
    if (found->has(rule.code)) continue;
    char* value = getProperty(rule.name);
    if (value == nullptr) continue;
    if (textMatches(value, rule.match, rule.value)) {
      found->report(rule.code, (std::string("property ") + rule.name + "=" + value).c_str());
    }
    // The value belongs to this loop; its text has been copied into the evidence above before it
    // is freed.
    std::free(value);
  }
}

// Each /proc file of the table is read once, for all of its rules.
void checkProcFiles(Found* found) {
  const RuleTable<ProcTextRule> rules = emulatorProcRules();
  for (size_t i = 0; i < rules.count; ++i) {
    bool readBefore = false;
    // Looks for an earlier row with the same file: the third row names /proc/misc like the second,
    // so it is skipped here and its pattern is tried in the second row's pass.
    for (size_t j = 0; j < i; ++j)
      readBefore |= std::strcmp(rules.rows[j].file, rules.rows[i].file) == 0;
    if (readBefore) continue;
    const char* file = rules.rows[i].file;
    forEachLine(file, [&](const char* line) {
      for (const ProcTextRule& rule : rules) {
        if (found->has(rule.code) || std::strcmp(rule.file, file) != 0) continue;
        if (textMatches(line, Match::kContains, rule.pattern)) {
          found->report(rule.code, (std::string(file) + " lists " + rule.pattern).c_str());
        }
      }
      return 1;
    });
  }
}

void checkMounts(Found* found) {
  forEachLine("/proc/self/mountinfo", [&](const char* text) {
    char copy[kLineBufferSize];
    // strncpy leaves no terminator when the text fills the buffer, so the last byte is set by
    // hand.
    std::strncpy(copy, text, sizeof copy - 1);
    copy[sizeof copy - 1] = 0;
    MountInfoLine line;
    if (!splitMountInfoLine(copy, &line)) return 1;
    for (const EmulatorMountRule& rule : emulatorMountRules()) {
      if (found->has(rule.code)) continue;
      if (rule.fsType != nullptr && std::strcmp(rule.fsType, line.fsType) != 0) continue;
      if (!textMatches(line.mountPoint, Match::kPrefix, rule.mountPointPrefix)) continue;
      found->report(rule.code,
                    (std::string("mount ") + line.mountPoint + " (" + line.fsType + ")").c_str());
    }
    return 1;
  });
}

void emulatorThreadMain(void*) { checkEmulator(); }

}  // namespace

int checkEmulator() {
  Found found;
  checkPaths(&found);
  checkProperties(&found);
  checkProcFiles(&found);
  checkMounts(&found);
  return found.reported;
}

bool startEmulatorCheck() { return startDetachedThread("risk-emu", emulatorThreadMain, nullptr); }

}  // namespace check
}  // namespace risk
