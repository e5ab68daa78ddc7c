// Stop and close while the worker has a long backlog of ready chunks: they
// end the capture after at most the decode in progress, not the whole backlog.
#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <string>
#include <thread>

#include "desktop-app/marvane-dlg.h"
#include "tests/desktop-test-util.h"

namespace tovana {
namespace {

using test::FakePortAudio;
using test::FakeRecognizer;

// 20000 chunks of 1 ms each: draining them all would take 20 s or more.
constexpr int kBacklog = 20000;

class DesktopBacklogThreads : public ::testing::Test {
 protected:
  void SetUp() override {
    test::ResetFakes();
    FakeRecognizer::Get().SetScript({{kBacklog, "BACKLOG", false}});
    FakeRecognizer::Get().SetDecodeTime(std::chrono::milliseconds(1));
  }
  void TearDown() override { FakeRecognizer::Get().SetDecodeTime(std::chrono::microseconds(0)); }

  // Waits until the worker is inside its backlog.
  void WaitForDecoding() {
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (FakeRecognizer::Get().Record().decode_calls < 5 &&
           std::chrono::steady_clock::now() < deadline) {
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    ASSERT_GE(FakeRecognizer::Get().Record().decode_calls, 5);
  }

  test::ModelFolder folder_{test::TransducerFiles()};
  ui::HeadlessToolkit toolkit_;
  std::unique_ptr<CMarvaneDlg> dlg_;
};

TEST_F(DesktopBacklogThreads, StopLeavesTheRestOfTheBacklog) {
  dlg_ = std::make_unique<CMarvaneDlg>(&toolkit_, FakePortAudio::Api(), FakeRecognizer::Api());
  dlg_->Create();
  ASSERT_TRUE(toolkit_.dialog()->Click(kIdStartStop));
  WaitForDecoding();
  ASSERT_TRUE(toolkit_.dialog()->Click(kIdStartStop));  // Stop
  EXPECT_FALSE(dlg_->has_worker());
  EXPECT_EQ(test::ControlText(&toolkit_, kIdStartStop), "Start");
  // The worker ended within the stop request's grace time, far from the end.
  EXPECT_LT(FakeRecognizer::Get().Record().decode_calls, kBacklog / 2);
  EXPECT_EQ(FakeRecognizer::Get().Record().live_results, 0);
}

TEST_F(DesktopBacklogThreads, CloseLeavesTheRestOfTheBacklog) {
  dlg_ = std::make_unique<CMarvaneDlg>(&toolkit_, FakePortAudio::Api(), FakeRecognizer::Api());
  dlg_->Create();
  ASSERT_TRUE(toolkit_.dialog()->Click(kIdStartStop));
  WaitForDecoding();
  dlg_.reset();  // closes the window while the worker decodes
  auto r = FakeRecognizer::Get().Record();
  EXPECT_LT(r.decode_calls, kBacklog / 2);
  EXPECT_EQ(r.live_streams, 0);
  EXPECT_EQ(r.live_recognizers, 0);
}

}  // namespace
}  // namespace tovana
