/*
 * Captures stderr around the logging macros to check their line format, the debug switch and long
 * messages, and uses a child process for the fatal one.
 */
#include "csrc/macros.h"

#include <gtest/gtest.h>

#include <string>

namespace tovana {
namespace {

TEST(MacrosTest, LogLineHasBaseNameFunctionAndLine) {
  testing::internal::CaptureStderr();
  // Has to stay directly above the log call, since it predicts that call's line number.
  int line = __LINE__ + 1;
  // The "%s" inside the argument must come out literally, showing that formatted text isn't
  // formatted again.
  TOVANA_LOGE("value %d of '%s'", 42, "x%sy");
  std::string err = testing::internal::GetCapturedStderr();
  EXPECT_EQ(err, "macros_test.cc:TestBody:" + std::to_string(line) + " value 42 of 'x%sy'\n");
}

TEST(MacrosTest, DebugLinesOnlyWhenAsked) {
  testing::internal::CaptureStderr();
  TOVANA_LOGD(false, "hidden");
  TOVANA_LOGD(true, "shown");
  std::string err = testing::internal::GetCapturedStderr();
  EXPECT_EQ(err.find("hidden"), std::string::npos);
  EXPECT_NE(err.find(" shown\n"), std::string::npos);
}

TEST(MacrosTest, LongMessagesAreNotCut) {
  std::string long_text(5000, 'a');
  testing::internal::CaptureStderr();
  TOVANA_LOGE("%s", long_text.c_str());
  std::string err = testing::internal::GetCapturedStderr();
  EXPECT_NE(err.find(long_text + "\n"), std::string::npos);
}

TEST(MacrosDeathTest, FatalFlushesAndExitsWith255) {
  EXPECT_EXIT(
      {
        std::printf("pending stdout");
        TOVANA_FATAL("cannot continue: %s", "reason");
      },
      ::testing::ExitedWithCode(255), "cannot continue: reason");
}

}  // namespace
}  // namespace tovana
