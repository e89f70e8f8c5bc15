/*
 * Checks property lookup, waiting and the API level against properties served from a scratch file.
 * A test writes the file through serve, which points the environment variable at it and forces a
 * reload; only then do the lookups see the new content. The variable and the loaded properties are
 * shared by the whole process, so TearDown clears both for the next test. Handles from a find are
 * kept across reloads, and their serial tells whether a value has changed.
 */
#include "platform/properties.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>

#include <gtest/gtest.h>

#include "platform/android/system_properties.h"
#include "test_files.h"

namespace risk {
namespace {

// Serves the properties of a scratch file for one test; none afterwards.
class PropertiesTest : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_TRUE(dir_.ok()); }
  // The reload must come after unsetenv, or the properties already loaded would stay visible to
  // the next test.
  void TearDown() override {
    unsetenv("RISK_SYSTEM_PROPERTIES");
    android_standin::reloadSystemPropertiesForTest();
  }

  // Replaces the whole set of properties: names missing from the new content no longer exist
  // afterwards.
  void serve(const std::string& content) {
    std::string path = dir_.write("system.prop", content);
    setenv("RISK_SYSTEM_PROPERTIES", path.c_str(), 1);
    android_standin::reloadSystemPropertiesForTest();
  }

  // getProperty hands over heap memory that the caller frees; freeing null is harmless. "<null>"
  // keeps a missing property apart from one whose value is empty.
  static std::string get(const char* name) {
    char* value = getProperty(name);
    std::string copy = value != nullptr ? value : "<null>";
    std::free(value);
    return copy;
  }

  // The callback is a plain function pointer and can capture nothing, so the result travels
  // through the cookie.
  static uint32_t serialOf(const prop_info* pi) {
    uint32_t serial = 0;
    __system_property_read_callback(
        pi,
        [](void* cookie, const char*, const char*, uint32_t s) {
          *static_cast<uint32_t*>(cookie) = s;
        },
        &serial);
    return serial;
  }

  platform_test::TempDir dir_;
};

TEST_F(PropertiesTest, ServesTheFileAsBuildPropDoes) {
  const std::string longValue(120, 'v');
  const std::string longName = "persist.vendor.a.property.name.longer.than.thirty.two";
  // Covers spaces around name and value, a carriage return before the newline, a line without '=',
  // a name given twice and a last line without a newline.
  serve(
      "# a comment line\n"
      "ro.product.model=Pixel 7\n"
      "\n"
      "   \n"
      "ro.empty=\n"
      "  ro.spaced  =  some value  \r\n"
      "#ro.commented=1\n"
      "not a property line\n"
      "ro.long=" +
      longValue + "\n" + longName +
      "=yes\n"
      "ro.twice=first\n"
      "ro.twice=second");
  EXPECT_EQ(get("ro.product.model"), "Pixel 7");
  EXPECT_EQ(get("ro.empty"), "");
  EXPECT_EQ(get("ro.spaced"), "some value");
  EXPECT_EQ(get("ro.commented"), "<null>");
  EXPECT_EQ(get("#ro.commented"), "<null>");
  EXPECT_EQ(get("not a property line"), "<null>");
  EXPECT_EQ(get("ro.missing"), "<null>");
  EXPECT_EQ(get(nullptr), "<null>");
  // One byte of PROP_VALUE_MAX is kept for the terminating NUL, so the 120-letter value is cut.
  EXPECT_EQ(get("ro.long"), longValue.substr(0, PROP_VALUE_MAX - 1));
  EXPECT_EQ(get(longName.c_str()), "yes");
  // The later of two lines with the same name wins, even though it ends without a newline.
  EXPECT_EQ(get("ro.twice"), "second");

  char value[PROP_VALUE_MAX];
  // The result is the length of the value, 7 for "Pixel 7"; a missing property gives 0 and an
  // empty string.
  EXPECT_EQ(__system_property_get("ro.product.model", value), 7);
  EXPECT_STREQ(value, "Pixel 7");
  EXPECT_EQ(__system_property_get("ro.missing", value), 0);
  EXPECT_STREQ(value, "");
  EXPECT_EQ(__system_property_find("ro.missing"), nullptr);

  // The deprecated read cuts the name to PROP_NAME_MAX - 1 bytes.
  char name[PROP_NAME_MAX];
  const prop_info* pi = __system_property_find(longName.c_str());
  ASSERT_NE(pi, nullptr);
  // Returns the length of the value "yes", not that of the name, which is 53 characters long and
  // does not fit.
  EXPECT_EQ(__system_property_read(pi, name, value), 3);
  EXPECT_EQ(std::string(name), longName.substr(0, PROP_NAME_MAX - 1));
}

TEST_F(PropertiesTest, WithoutTheVariableNoPropertyExists) {
  serve("ro.product.model=Pixel\n");
  ASSERT_EQ(get("ro.product.model"), "Pixel");
  unsetenv("RISK_SYSTEM_PROPERTIES");
  android_standin::reloadSystemPropertiesForTest();
  EXPECT_EQ(get("ro.product.model"), "<null>");
  // A variable that names a file which does not exist has the same effect as no variable.
  setenv("RISK_SYSTEM_PROPERTIES", dir_.path("missing.prop").c_str(), 1);
  android_standin::reloadSystemPropertiesForTest();
  EXPECT_EQ(get("ro.product.model"), "<null>");
}

TEST_F(PropertiesTest, IsPropertyTrue) {
  serve("p.one=1\np.yes=Yes\np.y=y\np.true=true\np.zero=0\np.empty=\np.ten=10\n");
  // "10" counts as true and "true" does not: the cases agree with a decision on the first
  // character alone, being '1', 'y' or 'Y'.
  const std::pair<const char*, bool> cases[] = {
      {"p.one", true},   {"p.yes", true},    {"p.y", true},  {"p.true", false},
      {"p.zero", false}, {"p.empty", false}, {"p.ten", true}};
  for (const auto& c : cases)
    EXPECT_EQ(isPropertyTrue(__system_property_find(c.first)), c.second) << c.first;
  EXPECT_FALSE(isPropertyTrue(nullptr));
}

TEST_F(PropertiesTest, ReloadKeepsHandlesAndWakesWaiters) {
  serve("debug.flag=0\n");
  const prop_info* pi = __system_property_find("debug.flag");
  ASSERT_NE(pi, nullptr);
  // The serial is taken before any change; the waits below compare the current one with it.
  const uint32_t before = serialOf(pi);

  // Nothing changes: the wait ends at its timeout.
  struct timespec shortWait = {0, 1000000};
  uint32_t after = 0;
  // One million nanoseconds is 1 ms, so the unchanged case costs hardly any time.
  EXPECT_FALSE(waitProperty(pi, before, &after, &shortWait));

  bool changed = false;
  // No signal is needed to tell that the thread is already waiting: if the reload comes first, the
  // serial differs from before and the wait can end at once. The 30 seconds only bound a failing
  // run.
  std::thread waiter([&] {
    struct timespec longWait = {30, 0};
    changed = waitProperty(pi, before, &after, &longWait);
  });
  serve("debug.flag=1\n");
  // Joining first makes it valid to read changed and after here, since the thread writes both.
  waiter.join();
  EXPECT_TRUE(changed);
  EXPECT_NE(after, before);
  EXPECT_EQ(after, serialOf(pi));
  EXPECT_TRUE(isPropertyTrue(pi));
  // The handle taken before the reload must remain the one for this name, as callers may hold on
  // to it.
  EXPECT_EQ(__system_property_find("debug.flag"), pi);

  // A property the file no longer lists stops existing; its handle reads "".
  serve("other=1\n");
  EXPECT_EQ(__system_property_find("debug.flag"), nullptr);
  char value[PROP_VALUE_MAX] = "x";
  EXPECT_EQ(__system_property_read(pi, nullptr, value), 0);
  EXPECT_STREQ(value, "");
}

TEST_F(PropertiesTest, ApiLevelComputation) {
  struct Case {
    const char* name;
    const char* properties;
    const char* buildProp;  // null: no file
    int expected;
  };
  // The key stands after 127 other characters. A reader that takes lines in pieces of that size
  // would see "ro.build.version.sdk=99" at the start of the second piece; the result must be 25,
  // from the next real line.
  const std::string longLine = std::string(127, 'x') + "ro.build.version.sdk=99\n";
  const std::string buildPropWithLongLine = longLine + "ro.build.version.sdk=25\n";
  // A positive property comes first, then the first matching line of the file, and 16 is the
  // floor. So 9 gives 16, a property of 0 falls through to the file's 23, and of 30 and 31 the
  // first is taken.
  const Case cases[] = {
      {"property below 16", "ro.build.version.sdk=9\n", nullptr, 16},
      {"property", "ro.build.version.sdk=28\n", "ro.build.version.sdk=21\n", 28},
      {"no property, build.prop", "", "# build\nro.build.version.sdk=30\nro.build.version.sdk=31\n",
       30},
      {"zero property, build.prop", "ro.build.version.sdk=0\n", "ro.build.version.sdk=23\n", 23},
      {"text property, build.prop", "ro.build.version.sdk=abc\n", "ro.build.version.sdk=24\n", 24},
      {"no property, no file", "", nullptr, 16},
      {"no line", "", "ro.build.version.release=14\n", 16},
      {"non-positive line", "", "ro.build.version.sdk=-3\n", 16},
      {"indented line does not count", "", " ro.build.version.sdk=33\n", 16},
      {"rest of a long line does not count", "", buildPropWithLongLine.c_str(), 25},
  };
  for (const Case& c : cases) {
    serve(c.properties);
    std::string buildProp = dir_.path("build.prop");
    // The cases share one directory, so a file left by the previous case would answer for one that
    // wants none.
    std::remove(buildProp.c_str());
    if (c.buildProp != nullptr) dir_.write("build.prop", c.buildProp);
    EXPECT_EQ(computeApiLevel(buildProp.c_str()), c.expected) << c.name;
  }
}

TEST_F(PropertiesTest, ApiLevelIsAtLeast16AndStable) {
  int first = apiLevel();
  EXPECT_GE(first, 16);
  // The level is worked out once and kept: serving 40 afterwards must not change it.
  serve("ro.build.version.sdk=40\n");
  EXPECT_EQ(apiLevel(), first);
}

}  // namespace
}  // namespace risk
