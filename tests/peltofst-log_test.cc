/*
 * Checks that a log statement at error level, or a failed assertion, becomes a runtime_error
 * carrying the location and the full message, while lower levels print nothing. The last test
 * covers an error logged during unwinding, where a second throw would end the process.
 */
#include "peltofst/csrc/log.h"

#include <gtest/gtest.h>

#include <stdexcept>
#include <string>

namespace peltofst {
namespace {

TEST(PeltofstLogTest, ErrorThrowsTheWholeText) {
  try {
    // The temporary Logger lives until the end of the statement, so the exception can include
    // everything streamed into it. The directory is dropped from the file name.
    Logger("dir/some-file.cc", "Func", 42, LogLevel::kError) << "bad " << 7;
    FAIL() << "no exception";
  } catch (const std::runtime_error &e) {
    EXPECT_STREQ(e.what(), "some-file.cc:Func:42\n[E] bad 7");
  }
}

TEST(PeltofstLogTest, InfoAndWarningAreDroppedSilently) {
  testing::internal::CaptureStderr();
  testing::internal::CaptureStdout();
  EXPECT_NO_THROW(PELTOFST_WARN << "ignored");
  EXPECT_NO_THROW(PELTOFST_LOG(kInfo) << "ignored");
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
}

TEST(PeltofstLogTest, FailedCheckNamesTheCondition) {
  const int value = 3;
  try {
    PELTOFST_ASSERT(value >= 4);
    FAIL() << "no exception";
  } catch (const std::runtime_error &e) {
    const std::string text = e.what();
    // TestBody is the method into which TEST puts its body, so this is the function name recorded
    // by the macro.
    EXPECT_NE(text.find(":TestBody:"), std::string::npos) << text;
    EXPECT_NE(text.find("\n[E] Check failed!\nx: value >= 4"), std::string::npos) << text;
  }
}

// An error logged by a destructor that runs while another exception unwinds
// must not throw (that would end the process); the first exception arrives.
struct LogsErrorWhenDestroyed {
  // Destructors are noexcept by default, and a throw from one would terminate whatever the logger
  // decided; noexcept(false) leaves the decision to the logger.
  ~LogsErrorWhenDestroyed() noexcept(false) { PELTOFST_ERR << "second error"; }
};

TEST(PeltofstLogTest, NoThrowWhileAnotherExceptionUnwinds) {
  try {
    LogsErrorWhenDestroyed guard;
    throw std::runtime_error("first error");
  } catch (const std::runtime_error &e) {
    EXPECT_STREQ(e.what(), "first error");
  }
}

}  // namespace
}  // namespace peltofst
