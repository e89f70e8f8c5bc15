/*
 * Checks the text that the log functions put on stderr. Each test creates a capture on a file in
 * its own temporary directory, logs while the capture exists, and compares what the capture read
 * back. Priority letters, the newline at the end, the cut of long messages and the wholeness of
 * lines under concurrent writers are covered.
 */
#include "platform/log.h"

#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "platform/android/android_log.h"
#include "stderr_capture.h"
#include "test_files.h"

namespace risk {
namespace {

class LogTest : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_TRUE(dir_.ok()); }
  std::string capturePath() const { return dir_.path("stderr.txt"); }
  platform_test::TempDir dir_;
};

TEST_F(LogTest, RiskLogWritesOneTaggedLine) {
  platform_test::StderrCapture capture(capturePath());
  RiskLog(kLogWarn, "value %d of %s", 7, "seven");
  RiskLog(kLogError, "ends in a newline\n");
  RiskLog(kLogInfo, "%s", "");
  // A message that already ends in a newline gets no second one, and an empty message still
  // produces its tagged line.
  EXPECT_EQ(capture.text(), "W/Risk: value 7 of seven\nE/Risk: ends in a newline\nI/Risk: \n");
}

TEST_F(LogTest, PriorityLetters) {
  platform_test::StderrCapture capture(capturePath());
  // Priorities 2 to 7 have letters of their own; 0 and 99 lie outside that range and must print as
  // '?'.
  for (int prio : {2, 3, 4, 5, 6, 7, 0, 99}) __android_log_print(prio, "T", "p%d", prio);
  __android_log_write(ANDROID_LOG_INFO, "Other", "plain % text");
  EXPECT_EQ(capture.text(),
            "V/T: p2\nD/T: p3\nI/T: p4\nW/T: p5\nE/T: p6\nF/T: p7\n?/T: p0\n?/T: p99\nI/Other: "
            "plain % text\n");
}

TEST_F(LogTest, LongMessageIsCutToOneLine) {
  platform_test::StderrCapture capture(capturePath());
  RiskLog(kLogError, "%s", std::string(10000, 'm').c_str());
  std::string text = capture.text();
  // The 4096 bytes include the 8 of "E/Risk: " and the final newline, so 4087 of the 10000 letters
  // survive.
  ASSERT_EQ(text.size(), 4096u);
  EXPECT_EQ(text.rfind("E/Risk: mmm", 0), 0u);
  EXPECT_EQ(text.find('\n'), 4095u);
}

TEST_F(LogTest, LinesOfConcurrentThreadsStayWhole) {
  const int kThreads = 4;
  const int kLines = 100;
  const std::string padding(300, '.');
  {
    platform_test::StderrCapture capture(capturePath());
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
      // The thread number is copied because the loop changes t while earlier threads run;
      // everything else outlives the join and is shared by reference.
      threads.emplace_back([&, t] {
        for (int i = 0; i < kLines; ++i) RiskLog(kLogInfo, "t%d %03d %s", t, i, padding.c_str());
      });
    }
    for (std::thread& thread : threads) thread.join();
    std::istringstream lines(capture.text());
    std::string line;
    int count = 0;
    while (std::getline(lines, line)) {
      ++count;
      // Prefix "I/Risk: " 8, "t0" 2, a space, three digits, a space and 300 dots make 315; two
      // interleaved lines would break this sum.
      ASSERT_EQ(line.size(), 8 + 2 + 1 + 3 + 1 + padding.size()) << line;
      ASSERT_EQ(line.rfind("I/Risk: t", 0), 0u) << line;
      ASSERT_EQ(line.substr(line.size() - padding.size()), padding) << line;
    }
    EXPECT_EQ(count, kThreads * kLines);
  }
}

}  // namespace
}  // namespace risk
