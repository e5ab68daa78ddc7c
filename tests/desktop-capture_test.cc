// The worker's rounds, the transcript format and the capture callback, with a
// scripted recognizer and the headless window layer.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "desktop-app/marvane-dlg.h"
#include "tests/desktop-test-util.h"

namespace tovana {
namespace {

using test::BoxText;
using test::FakePortAudio;
using test::FakeRecognizer;
using test::FakeRound;

struct FormatCase {
  std::vector<std::string> committed;
  std::string live;
  std::string want;
};

TEST(DesktopFormatResults, NumbersCommittedLinesThenTheLiveOne) {
  const FormatCase cases[] = {
      {{}, "", ""},
      {{}, "HELLO", "0: HELLO"},
      {{"A"}, "", "0: A"},
      {{"A", "B"}, "C", "0: A\r\n1: B\r\n2: C"},
      {{"A", "B", "C", "D", "E", "F", "G", "H", "I", "J"}, "K",
       "0: A\r\n1: B\r\n2: C\r\n3: D\r\n4: E\r\n5: F\r\n6: G\r\n7: H\r\n8: I\r\n9: J\r\n10: K"},
  };
  for (const auto &c : cases) EXPECT_EQ(FormatResults(c.committed, c.live), c.want);
}

// A dialog whose recognizer and stream exist, with no capture running: Start
// and Stop were clicked once, so the test can run the worker's rounds itself.
class DesktopRounds : public ::testing::Test {
 protected:
  void SetUp() override {
    test::ResetFakes();
    dlg_ = std::make_unique<CMarvaneDlg>(&toolkit_, FakePortAudio::Api(), FakeRecognizer::Api());
    dlg_->Create();
    ASSERT_TRUE(toolkit_.dialog()->Click(kIdStartStop));  // Start
    ASSERT_TRUE(toolkit_.dialog()->Click(kIdStartStop));  // Stop
    ASSERT_NE(dlg_->stream(), nullptr);
    ASSERT_FALSE(dlg_->running());
    posted_before_ = toolkit_.posted_count();
  }
  void Rounds(const std::vector<FakeRound> &script) {
    FakeRecognizer::Get().SetScript(script);
    for (size_t i = 0; i < script.size(); ++i) {
      dlg_->RecognitionRound(&state_);
      toolkit_.RunPending();
    }
  }
  int Posts() const { return toolkit_.posted_count() - posted_before_; }

  test::ModelFolder folder_{test::TransducerFiles()};
  ui::HeadlessToolkit toolkit_;
  std::unique_ptr<CMarvaneDlg> dlg_;
  RecognitionState state_;
  int posted_before_ = 0;
};

TEST_F(DesktopRounds, FirstTextReplacesTheStatusLines) {
  Rounds({{2, "HELLO", false}});
  auto *box = toolkit_.dialog()->Control(kIdTextBox);
  EXPECT_EQ(BoxText(&toolkit_), "0: HELLO");
  EXPECT_TRUE(box->focused());
  // The caret goes to the end of the text, and that is where the box scrolls.
  EXPECT_EQ(box->edit().sel_start(), 8);
  EXPECT_EQ(box->edit().sel_end(), 8);
  EXPECT_EQ(box->scrolled_to(), 8);
  auto r = FakeRecognizer::Get().Record();
  EXPECT_EQ(r.decode_calls, 2);
  EXPECT_EQ(r.live_results, 0);
  EXPECT_EQ(r.reset_calls, 0);
}

TEST_F(DesktopRounds, EndpointsCommitLinesButEmptyOnesDoNotCount) {
  Rounds({
      {1, "A", false},
      {1, "A", true},  // commits "A"
      {0, "", true},   // resets, commits nothing
      {1, "B", false},
      {1, "B", true},  // commits "B"
      {1, "", true},
      {1, "C", false},
  });
  EXPECT_EQ(BoxText(&toolkit_), "0: A\r\n1: B\r\n2: C");
  EXPECT_EQ(state_.committed, (std::vector<std::string>{"A", "B"}));
  EXPECT_EQ(FakeRecognizer::Get().Record().reset_calls, 4);
  EXPECT_EQ(Posts(), 3);  // A, B and C, each drawn once
}

TEST_F(DesktopRounds, UnchangedTextIsNotRedrawnWithinAnUtterance) {
  Rounds({{1, "A", false}, {1, "A", false}, {1, "A", true}});
  EXPECT_EQ(Posts(), 1);
  EXPECT_EQ(BoxText(&toolkit_), "0: A");
  // The next utterance says "A" again: a line of its own at once.
  Rounds({{1, "A", false}, {1, "A", false}});
  EXPECT_EQ(Posts(), 2);
  EXPECT_EQ(BoxText(&toolkit_), "0: A\r\n1: A");
  Rounds({{1, "A B", false}});
  EXPECT_EQ(BoxText(&toolkit_), "0: A\r\n1: A B");
}

TEST_F(DesktopRounds, AnUtteranceSaidAgainShowsAsANewLine) {
  Rounds({{1, "HI", true}, {1, "", false}, {1, "HI", true}, {1, "", false}, {1, "HI", true}});
  EXPECT_EQ(BoxText(&toolkit_), "0: HI\r\n1: HI\r\n2: HI");
  EXPECT_EQ(state_.committed, (std::vector<std::string>{"HI", "HI", "HI"}));
  EXPECT_EQ(Posts(), 3);
}

TEST_F(DesktopRounds, UpdatesCoalesceAndTheNewestWins) {
  FakeRecognizer::Get().SetScript({{1, "ONE"}, {1, "ONE TWO"}, {1, "ONE TWO THREE"}});
  for (int i = 0; i < 3; ++i) dlg_->RecognitionRound(&state_);  // the UI is busy meanwhile
  EXPECT_EQ(Posts(), 1);
  EXPECT_EQ(toolkit_.RunPending(), 1);
  EXPECT_EQ(BoxText(&toolkit_), "0: ONE TWO THREE");
}

TEST_F(DesktopRounds, TextThatIsNotUtf8ShowsWithReplacementCharacters) {
  Rounds({{1, "caf\xC3\xA9 \xFF", false}});
  EXPECT_EQ(toolkit_.dialog()->Control(kIdTextBox)->GetText(), u"0: caf\u00e9 \ufffd");
}

TEST_F(DesktopRounds, CallbackFeedsTheStreamAndEndsOnceStopped) {
  std::vector<float> samples = {0.0f, 0.25f, -0.5f};
  EXPECT_EQ(FakePortAudio::Get().Feed(samples), paComplete);  // stopped, still fed
  auto r = FakeRecognizer::Get().Record();
  EXPECT_EQ(r.accepted, samples);
  EXPECT_EQ(r.accepted_rate, 16000);

  ASSERT_TRUE(toolkit_.dialog()->Click(kIdStartStop));  // Start again
  EXPECT_EQ(FakePortAudio::Get().Feed(samples), paContinue);
  EXPECT_EQ(FakeRecognizer::Get().Record().accept_calls, 2);
}

}  // namespace
}  // namespace tovana
