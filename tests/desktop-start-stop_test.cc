// Start and Stop with the real worker thread: status lines, capture settings,
// restart, closing while running, and the PortAudio error paths.
#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "desktop-app/marvane-dlg.h"
#include "tests/desktop-test-util.h"

namespace tovana {
namespace {

using test::BoxText;
using test::FakeEvents;
using test::FakePortAudio;
using test::FakeRecognizer;

// The exact box text after a successful first Start. Each line begins with "\r\n" instead of
// ending with it, so the text opens with an empty line and a further line can simply be appended.
// The open-failure test relies on this when it cuts off the last line at the last "\r\n".
constexpr const char *kFirstClick =
    "\r\nSelected device Fake Microphone"
    "\r\nCreating recognizer..."
    "\r\nIt will take several seconds. Please wait"
    "\r\nRecognizer created!"
    "\r\nStarted! Please speak";

// Drives a dialog on a headless toolkit while its worker thread is real. A test first scripts the
// fakes, then calls Open and Click, because the dialog gets the fakes' interfaces when it is
// constructed.
class DesktopStartStop : public ::testing::Test {
 protected:
  // Runs before a dialog exists, since dlg_ stays empty until the test creates one. The fakes are
  // reached through a shared Get(), so scripts, errors and records of an earlier test would
  // otherwise carry over.
  void SetUp() override { test::ResetFakes(); }
  // Creates the window without entering a modal loop, so the test body itself plays the UI thread
  // and decides when posted work is served.
  void Open() {
    dlg_ = std::make_unique<CMarvaneDlg>(&toolkit_, FakePortAudio::Api(), FakeRecognizer::Api());
    dlg_->Create();
  }
  bool Click() { return toolkit_.dialog()->Click(kIdStartStop); }
  std::string Button() { return test::ControlText(&toolkit_, kIdStartStop); }
  // Serves the toolkit until the whole box text equals want. Updates from the worker are posted to
  // the UI thread, so reading the box without pumping could miss them.
  bool WaitForBox(const std::string &want) {
    return toolkit_.PumpUntil([&] { return BoxText(&toolkit_) == want; });
  }

  // Member order matters: destruction runs backwards, so the dialog goes first, while the toolkit
  // it points to and the model folder that is the working directory still exist.
  test::ModelFolder folder_{test::TransducerFiles()};
  ui::HeadlessToolkit toolkit_;
  std::unique_ptr<CMarvaneDlg> dlg_;
};

using DesktopStartStopThreads = DesktopStartStop;

TEST_F(DesktopStartStopThreads, FirstClickCreatesAndStartsCapture) {
  Open();
  ASSERT_TRUE(Click());
  EXPECT_EQ(BoxText(&toolkit_), kFirstClick);
  EXPECT_EQ(Button(), "Stop");
  EXPECT_TRUE(dlg_->running());
  EXPECT_TRUE(dlg_->has_worker());

  auto pa = FakePortAudio::Get().Record();
  EXPECT_EQ(pa.open_calls, 1);
  EXPECT_EQ(pa.start_calls, 1);
  EXPECT_EQ(pa.input.device, 0);
  EXPECT_EQ(pa.input.channelCount, 1);
  EXPECT_EQ(pa.input.sampleFormat, paFloat32);
  EXPECT_DOUBLE_EQ(pa.input.suggestedLatency, 0.0125);  // the device's low input latency
  EXPECT_EQ(pa.input.hostApiSpecificStreamInfo, nullptr);
  EXPECT_FALSE(pa.had_output);
  EXPECT_EQ(pa.sample_rate, 16000.0);
  EXPECT_EQ(pa.frames_per_buffer, paFramesPerBufferUnspecified);
  EXPECT_EQ(pa.flags, paClipOff);
  // The callback is a plain function that gets the dialog as user data, so the dialog must stay at
  // the same address while capture is open.
  EXPECT_EQ(pa.callback, &CMarvaneDlg::AudioCallback);
  EXPECT_EQ(pa.user_data, dlg_.get());
  // The recognizer and its stream have to exist before capture opens, because the callback may run
  // as soon as PortAudio starts.
  EXPECT_TRUE(test::EventsInOrder(FakeEvents(), {"CreateOnlineRecognizer", "CreateOnlineStream",
                                                 "Pa_OpenStream", "Pa_StartStream"}));
}

TEST_F(DesktopStartStopThreads, WorkerShowsTheTranscriptAndStopEndsIt) {
  FakeRecognizer::Get().SetScript({
      {1, "HI", false},
      {1, "HI THERE", true},
      {0, "", false},
      {1, "AGAIN", false},
  });
  Open();
  ASSERT_TRUE(Click());
  ASSERT_TRUE(WaitForBox("0: HI THERE\r\n1: AGAIN")) << BoxText(&toolkit_);

  // Empties the log so that the comparison below covers Stop alone: closing the capture stream
  // must be its only logged call.
  test::ClearFakeEvents();
  ASSERT_TRUE(Click());  // Stop
  EXPECT_EQ(BoxText(&toolkit_), "0: HI THERE\r\n1: AGAIN\r\nStopped");
  EXPECT_EQ(Button(), "Start");
  EXPECT_FALSE(dlg_->running());
  EXPECT_FALSE(dlg_->has_worker());
  EXPECT_EQ(dlg_->audio_stream(), nullptr);
  EXPECT_NE(dlg_->stream(), nullptr);  // kept until the next Start
  EXPECT_EQ(FakeEvents(), std::vector<std::string>{"Pa_CloseStream"});
  // Every result the worker fetched must have been released by the time it has ended.
  EXPECT_EQ(FakeRecognizer::Get().Record().live_results, 0);
}

TEST_F(DesktopStartStopThreads, RestartUsesAFreshStreamAndNumbersFromZero) {
  FakeRecognizer::Get().SetScript({{1, "OLD", true}});
  Open();
  ASSERT_TRUE(Click());
  ASSERT_TRUE(WaitForBox("0: OLD"));
  ASSERT_TRUE(Click());  // Stop

  FakeRecognizer::Get().SetScript({{1, "NEW", false}});
  test::ClearFakeEvents();
  ASSERT_TRUE(Click());  // Start
  // The old stream is destroyed before the new one is created, so one stream is live afterwards
  // and not two.
  EXPECT_EQ(FakeEvents().at(0), "DestroyOnlineStream");
  EXPECT_EQ(FakeEvents().at(1), "CreateOnlineStream");
  EXPECT_EQ(FakeRecognizer::Get().Record().live_streams, 1);
  // The old transcript stays until the first new text.
  EXPECT_EQ(BoxText(&toolkit_), "0: OLD\r\nStopped\r\nStarted! Please speak");
  EXPECT_EQ(Button(), "Stop");
  ASSERT_TRUE(WaitForBox("0: NEW"));
  // Two Starts but one creation: the recognizer is kept across Stop, and only its stream is
  // renewed.
  EXPECT_EQ(FakeRecognizer::Get().Record().create_calls, 1);
}

TEST_F(DesktopStartStopThreads, StopShowsWhatTheWorkerPostedWhileTheUiWasBusy) {
  FakeRecognizer::Get().SetScript({{1, "LATE", false}});
  Open();
  ASSERT_TRUE(Click());
  // The UI thread serves nothing until Stop: the worker must not wait for it.
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  // The script has one entry, so a second finished round shows that the worker went on after
  // "LATE" with nobody serving its update. The deadline turns a blocked worker into a failed
  // expectation instead of a hang.
  while (FakeRecognizer::Get().Record().rounds_done < 2 &&
         std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  ASSERT_TRUE(Click());  // Stop
  // Stop has to apply the queued transcript before it adds its own line; in the other order
  // "Stopped" would be overwritten or come first.
  EXPECT_EQ(BoxText(&toolkit_), "0: LATE\r\nStopped");
}

TEST_F(DesktopStartStopThreads, ExitWhileRunningEndsCaptureBeforeTheRecognizerGoes) {
  FakeRecognizer::Get().SetScript({{1, "BYE", false}});
  // Open is not used here because DoModal brings up the window itself; the driver then acts as the
  // user inside the modal loop.
  dlg_ = std::make_unique<CMarvaneDlg>(&toolkit_, FakePortAudio::Api(), FakeRecognizer::Api());
  toolkit_.SetModalDriver([](ui::HeadlessToolkit *, ui::HeadlessDialog *d) {
    ASSERT_TRUE(d->Click(kIdStartStop));
    while (FakeRecognizer::Get().Record().rounds_done < 2) {
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    ASSERT_TRUE(d->Click(kIdExit));  // the update the worker posted is still queued
  });
  EXPECT_EQ(dlg_->DoModal(), ui::kIdCancel);
  EXPECT_FALSE(dlg_->has_worker());
  // A task posted for a window that is gone does nothing.
  toolkit_.RunPending();
  // Destroyed before the log is read, so that the calls made by the destructor are in it too.
  dlg_.reset();

  EXPECT_TRUE(test::EventsInOrder(
      FakeEvents(), {"Pa_StartStream", "Pa_CloseStream", "DestroyOnlineStream",
                     "DestroyOnlineRecognizer", "Pa_Terminate"}));
  auto r = FakeRecognizer::Get().Record();
  EXPECT_EQ(r.live_streams, 0);
  EXPECT_EQ(r.live_recognizers, 0);
  EXPECT_EQ(FakePortAudio::Get().Record().close_calls, 1);
}

TEST_F(DesktopStartStopThreads, StaleUpdateAfterTheDialogIsGoneIsDropped) {
  FakeRecognizer::Get().SetScript({{1, "GONE", false}});
  Open();
  ASSERT_TRUE(Click());
  while (toolkit_.posted_count() == 0) std::this_thread::sleep_for(std::chrono::milliseconds(5));
  dlg_.reset();  // closes the window, ends capture, frees the dialog
  // The queued task is still run and counted, but it has to notice that its window is gone.
  EXPECT_EQ(toolkit_.RunPending(), 1);  // must not touch the freed dialog
}

// ---- PortAudio errors ----

class DesktopPortAudioErrors : public DesktopStartStop {};

// Starts with "\r\n" like the status lines, so it can be joined directly to kFirstClick.
std::string ErrorLine(PaError err) {
  return std::string("\r\nPortAudio error: ") + Pa_GetErrorText(err);
}

TEST_F(DesktopPortAudioErrors, OpenFailureDisablesTheButton) {
  // The five errors apply, in order, to initialise, terminate, open, start and close.
  FakePortAudio::Get().SetErrors(paNoError, paNoError, paInvalidDevice, paNoError, paNoError);
  Open();
  ASSERT_TRUE(Click());
  // Everything up to "Recognizer created!" is shown, then the error takes the place of "Started!
  // Please speak".
  EXPECT_EQ(BoxText(&toolkit_),
            std::string(kFirstClick).substr(0, std::string(kFirstClick).rfind("\r\n")) +
                ErrorLine(paInvalidDevice));
  EXPECT_FALSE(test::StartEnabled(&toolkit_));
  EXPECT_EQ(Button(), "Start");
  EXPECT_TRUE(dlg_->running());  // the flag stays set, with no worker
  EXPECT_FALSE(dlg_->has_worker());
  EXPECT_EQ(dlg_->audio_stream(), nullptr);
  dlg_.reset();
  // No stream was ever opened, so destroying the dialog must not try to close one.
  EXPECT_EQ(FakePortAudio::Get().Record().close_calls, 0);
}

TEST_F(DesktopPortAudioErrors, StartFailureKeepsTheStreamForClosing) {
  FakePortAudio::Get().SetErrors(paNoError, paNoError, paNoError, paDeviceUnavailable, paNoError);
  Open();
  ASSERT_TRUE(Click());
  EXPECT_NE(BoxText(&toolkit_).find(ErrorLine(paDeviceUnavailable)), std::string::npos);
  EXPECT_FALSE(test::StartEnabled(&toolkit_));
  EXPECT_FALSE(dlg_->has_worker());
  // The stream did open, so its pointer is kept and the destructor closes it exactly once.
  EXPECT_NE(dlg_->audio_stream(), nullptr);
  dlg_.reset();
  EXPECT_EQ(FakePortAudio::Get().Record().close_calls, 1);
}

TEST_F(DesktopPortAudioErrors, CloseFailureOnStopIsReportedAndNotRepeated) {
  FakePortAudio::Get().SetErrors(paNoError, paNoError, paNoError, paNoError, paInternalError);
  Open();
  ASSERT_TRUE(Click());
  ASSERT_TRUE(Click());  // Stop
  // With no script there is no transcript to replace the status lines, and the error appears
  // instead of "Stopped".
  EXPECT_EQ(BoxText(&toolkit_), kFirstClick + ErrorLine(paInternalError));
  EXPECT_FALSE(test::StartEnabled(&toolkit_));
  EXPECT_FALSE(dlg_->running());
  EXPECT_EQ(dlg_->audio_stream(), nullptr);  // forgotten after the first attempt
  dlg_.reset();  // the worker ended by itself and is waited for here
  EXPECT_EQ(FakePortAudio::Get().Record().close_calls, 1);
}

using DesktopPortAudioDeathTest = DesktopStartStop;

// An exit status keeps only the low eight bits, so -2 is seen as 254. EXPECT_EXIT runs the
// statement in a child process, which leaves the test program alive.
TEST_F(DesktopPortAudioDeathTest, InitialisationFailureEndsWithMinusTwo) {
  FakePortAudio::Get().SetErrors(paInsufficientMemory, paNoError, paNoError, paNoError, paNoError);
  EXPECT_EXIT(CMarvaneDlg(&toolkit_, FakePortAudio::Api(), FakeRecognizer::Api()),
              ::testing::ExitedWithCode(254), "portaudio error: Insufficient memory");
}

// Initialisation succeeds here, and the temporary dialog is built and destroyed within the one
// statement, so the exit comes from the failing terminate call.
TEST_F(DesktopPortAudioDeathTest, TerminationFailureEndsWithMinusTwo) {
  FakePortAudio::Get().SetErrors(paNoError, paNotInitialized, paNoError, paNoError, paNoError);
  EXPECT_EXIT(CMarvaneDlg(&toolkit_, FakePortAudio::Api(), FakeRecognizer::Api()),
              ::testing::ExitedWithCode(254), "portaudio error: PortAudio not initialized");
}

}  // namespace
}  // namespace tovana
