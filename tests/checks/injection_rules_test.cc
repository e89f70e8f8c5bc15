// The rule tables of the injection checks and their matching helpers.
#include "checks/injection_rules.h"

#include <gtest/gtest.h>

#include <set>
#include <string>

namespace risk {
namespace injection {
namespace {

// The tests feed hand-picked paths to the matching helpers and then walk the rule tables
// themselves, so an edited row is checked without a test of its own. Path cases set matches beside
// near misses, which fixes where a rule's text may stand. The table walks check that codes belong
// to the set of the check that reads them, that reasons aren't empty, and that texts have the form
// their use needs. Nothing is loaded, hooked or scanned here.
TEST(InjectionRules, NameRulesMatchTheirPartOfThePathIgnoringCase) {
  struct Case {
    // The base name is what follows the last slash, so "frida-agent" as a directory doesn't count.
    // A closing slash in the text makes it a whole directory: "/tmp/" matches /tmp/x/lib.so but
    // not /tmpfoo/lib.so, and as a prefix not /var/tmp/lib.so.
    NameMatch match;
    const char* text;
    const char* path;
    bool matches;
  } cases[] = {
      {NameMatch::kBaseNameContains, "frida-agent",
       "/data/local/tmp/re.frida.server/frida-agent-64.so", true},
      {NameMatch::kBaseNameContains, "frida-agent", "/x/FRIDA-AGENT-32.so", true},
      {NameMatch::kBaseNameContains, "frida-agent", "/frida-agent/libplain.so",
       false},  // a directory only
      {NameMatch::kBaseNameIs, "XposedBridge.jar", "/system/framework/XposedBridge.jar", true},
      {NameMatch::kBaseNameIs, "XposedBridge.jar", "/system/framework/XposedBridge.jar.bak", false},
      {NameMatch::kBaseNameIs, "XposedBridge.jar", "XposedBridge.jar", true},
      {NameMatch::kBaseNamePrefix, "camera.", "/data/app/x/lib/camera.x86.so", true},
      {NameMatch::kBaseNamePrefix, "camera.", "/data/app/x/lib/libcamera.so", false},
      {NameMatch::kPathContains, "/zygisk/", "/data/adb/modules/m/zygisk/x86_64.so", true},
      {NameMatch::kPathContains, "/zygisk/", "/data/adb/modules/m/zygisk", false},
      {NameMatch::kPathPrefix, "/tmp/", "/tmp/x/lib.so", true},
      {NameMatch::kPathPrefix, "/tmp/", "/tmpfoo/lib.so", false},
      {NameMatch::kPathPrefix, "/tmp/", "/var/tmp/lib.so", false},
      {NameMatch::kBaseNameContains, "vcam", "", false},
  };
  for (const Case& c : cases) {
    NameRule rule{c.match, c.text, 0, "test"};
    EXPECT_EQ(nameRuleMatches(rule, c.path), c.matches) << c.text << " ~ " << c.path;
  }
  EXPECT_FALSE(nameRuleMatches(NameRule{NameMatch::kPathContains, "x", 0, "t"}, nullptr));
}

TEST(InjectionRules, GeneratedNamesAreLongHexRunsAndUuids) {
  struct Case {
    const char* path;
    bool generated;
  } cases[] = {
      {"/data/app/x/lib/lib5f3c9a0e7b214d88a1c3e5f7092b4d6e.so", true},
      {"/data/data/x/files/0123456789abcdef.so", true},  // exactly 16
      {"/data/data/x/files/0123456789abcde.so", false},  // 15
      {"/data/data/x/files/libd3b07384-d113-4ec6-a7c2-90bd8d1f2b11.so", true},
      {"/data/data/x/files/d3b07384-d113-4ec6-a7c2-90bd8d1f2b1.so", false},  // short last group
      {"/0123456789abcdef0123/libplain.so", false},                          // in a directory only
      {"/system/lib64/libc.so", false},
      {"/usr/lib/jvm/java-17-openjdk-amd64/lib/server/libjvm.so", false},
      {"libdeadbeefcafe.so", false},
      // A temporary file's name: a prefix and a random decimal number of up
      // to 19 digits. Decimal digits alone are no generated hex name.
      {"/data/data/x/cache/lib1234567890123456789.so", false},
      {"/data/data/x/cache/plugin-8046253916710598443.tmp", false},
      {"/data/data/x/files/abcdefabcdefabcdef.so", false},          // letters only
      {"/data/data/x/files/lib0123456789abcdef0.so", true},         // both, 17
      {"/data/data/x/files/1234567890123456789abcdef.so", true},    // letter after 19 digits
      {"/data/data/x/files/1234567890-abcdefabcdef.so", false},     // two runs, neither both
      {"/data/data/x/files/libcafe1234567890123456789.so", false},  // "libcafe" is a word
      {"/data/data/x/files/cafe1234567890ab.so", true},  // no word before: the letters count
  };
  for (const Case& c : cases) EXPECT_EQ(hasGeneratedName(c.path, nullptr), c.generated) << c.path;
  const char* shape = nullptr;
  ASSERT_TRUE(hasGeneratedName("x/d3b07384-d113-4ec6-a7c2-90bd8d1f2b11", &shape));
  EXPECT_STREQ(shape, "a UUID-shaped file name");
}

TEST(InjectionRules, SystemLocationsAreWholeDirectories) {
  EXPECT_TRUE(inSystemLocation("/system/lib64/libc.so"));
  EXPECT_TRUE(inSystemLocation("/apex/com.android.runtime/lib64/bionic/libc.so"));
  EXPECT_TRUE(inSystemLocation("/usr/lib/x86_64-linux-gnu/libz.so.1"));
  EXPECT_TRUE(inSystemLocation("/lib/i386-linux-gnu/libc.so.6"));
  // A location has to start the path and end at a slash: /systemx isn't /system, and the lib
  // directory under /tmp isn't /lib.
  EXPECT_FALSE(inSystemLocation("/systemx/lib/libc.so"));
  EXPECT_FALSE(inSystemLocation("/data/app/com.example/lib/x86/libfoo.so"));
  EXPECT_FALSE(inSystemLocation("/tmp/lib/libc.so"));
  EXPECT_FALSE(inSystemLocation(""));
}

TEST(InjectionRules, BaseName) {
  EXPECT_STREQ(baseName("/a/b/c.so"), "c.so");
  EXPECT_STREQ(baseName("c.so"), "c.so");
  // A closing slash leaves an empty name. Null gives an empty string too, not null, so a caller
  // can compare the result without a test of its own.
  EXPECT_STREQ(baseName("/a/b/"), "");
  EXPECT_STREQ(baseName(nullptr), "");
}

// Every row raises a code the catalogue gives the check that reads it, and
// says why it is there.
TEST(InjectionRules, EveryRowHasACodeOfItsCheckAndAReason) {
  // Both ends belong to the range: range(52, 54) gives 52, 53 and 54.
  auto range = [](int from, int to) {
    std::set<int32_t> s;
    for (int c = from; c <= to; ++c) s.insert(c);
    return s;
  };
  auto join = [](std::set<int32_t> a, const std::set<int32_t>& b) {
    a.insert(b.begin(), b.end());
    return a;
  };
  // The codes each check may raise. Some appear in several sets, such as 38, which I2, I3 and I4
  // can each report. A table row with a code outside its set fails, so a new code has to be added
  // here as well.
  const std::set<int32_t> i2 = join({38, 39, 43, 45, 47, 51}, range(56, 61));
  const std::set<int32_t> i3 = join(join(range(32, 34), {38, 55, 66}), range(40, 51));
  const std::set<int32_t> i4 = join({32, 38}, range(52, 54));
  const std::set<int32_t> i6 = join({32, 33, 36, 50, 67}, range(62, 65));

  auto checkNames = [](const char* table, RuleSpan<NameRule> rules,
                       const std::set<int32_t>& allowed) {
    // An empty table would pass the loop below without a single check, so it fails here first.
    EXPECT_GT(rules.count, 0u) << table;
    for (const NameRule& r : rules) {
      EXPECT_TRUE(allowed.count(r.code)) << table << ": " << r.text << " raises " << r.code;
      EXPECT_TRUE(r.reason != nullptr && r.reason[0] != '\0') << table << ": " << r.text;
      EXPECT_TRUE(r.text != nullptr && r.text[0] != '\0') << table;
    }
  };
  checkNames("library names", libraryNameRules(), i2);
  checkNames("camera HALs", cameraHalRules(), i2);
  checkNames("mapped files", mappedFileRules(), i3);
  checkNames("anonymous names", anonymousNameRules(), i3);
  checkNames("agent locations", agentLocationRules(), i3);
  for (const SymbolRule& r : librarySymbolRules()) {
    EXPECT_TRUE(i2.count(r.code)) << r.symbol;
    EXPECT_NE(r.reason[0], '\0') << r.symbol;
  }
  for (const EntryRule& r : entryRules()) {
    EXPECT_TRUE(i4.count(r.code)) << r.symbol;
    EXPECT_NE(r.reason[0], '\0') << r.symbol;
    EXPECT_NE(r.library[0], '\0') << r.symbol;
  }
  for (const FileRule& r : modificationFileRules()) {
    EXPECT_TRUE(i6.count(r.code)) << r.path;
    EXPECT_EQ(r.path[0], '/') << r.path;
    EXPECT_NE(r.reason[0], '\0') << r.path;
  }
  for (const PackageRule& r : agentPackageRules()) EXPECT_NE(r.reason[0], '\0') << r.packageName;
  // JNI looks classes up by names such as java/lang/String, so a dotted name would never be found.
  for (const ClassRule& r : bridgeClassRules()) {
    EXPECT_EQ(std::string(r.jniName).find('.'), std::string::npos)
        << r.jniName << ": JNI names use '/'";
    EXPECT_NE(r.reason[0], '\0') << r.jniName;
  }
  for (const HookTableRule& r : hookTableRules()) EXPECT_NE(r.reason[0], '\0') << r.jniClass;
  for (const NativeMethodRule& r : nativeMethodRules()) {
    EXPECT_EQ(r.signature[0], '(') << r.method;
    EXPECT_NE(r.reason[0], '\0') << r.method;
  }
  for (const StackFrameRule& r : stackFrameRules()) EXPECT_NE(r.reason[0], '\0') << r.classPrefix;
  // The runtimes' own code areas and the system directories raise nothing.
  for (const NameRule& r : runtimeCodeAreaRules()) EXPECT_EQ(r.code, 0) << r.text;
  for (const NameRule& r : systemLocationRules()) {
    EXPECT_EQ(r.code, 0) << r.text;
    // The closing slash is what keeps "/system/" from matching /systemx.
    EXPECT_EQ(r.text[std::string(r.text).size() - 1], '/') << r.text;
  }
}

// Agent locations never cover a system directory: a library of the system
// is never code "from an agent's location".
TEST(InjectionRules, AgentLocationsAndSystemLocationsDoNotOverlap) {
  for (const NameRule& agent : agentLocationRules()) {
    // Builds a path below the agent location, such as /tmp/x/lib.so for "/tmp/", and asks the
    // system table about it.
    std::string inside = std::string(agent.text) + "x/lib.so";
    EXPECT_FALSE(inSystemLocation(inside.c_str())) << agent.text;
  }
}

}  // namespace
}  // namespace injection
}  // namespace risk
