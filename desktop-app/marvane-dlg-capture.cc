// Live half of the dictation dialog: Start/Stop, microphone capture into the
// recognizer's stream and the worker that shows the numbered transcript.
#include <chrono>
#include <thread>
#include <utility>

#include "desktop-app/marvane-dlg.h"
#include "desktop-app/recognizer-thread.h"
#include "desktop-app/utf8-to-wide.h"

namespace tovana {

namespace {

constexpr double kSampleRate = 16000.0;
// Time the capture callback gets to see the cleared flag before the stream
// is closed.
constexpr auto kStopGrace = std::chrono::milliseconds(200);
constexpr auto kRoundPause = std::chrono::milliseconds(100);

}  // namespace

std::string FormatResults(const std::vector<std::string> &committed, const std::string &live) {
  std::string out;
  size_t i = 0;
  for (; i < committed.size(); ++i) {
    if (i > 0) out += "\r\n";
    out += std::to_string(i) + ": " + committed[i];
  }
  if (!live.empty()) {
    if (i > 0) out += "\r\n";
    out += std::to_string(i) + ": " + live;
  }
  return out;
}

void CMarvaneDlg::OnStartStopClicked() {
  if (!m_recognizer) {
    AppendStatusLine("Creating recognizer...");
    AppendStatusLine("It will take several seconds. Please wait");
    toolkit()->Flush();  // the window shows this before the long wait
    CreateRecognizer();
    if (!m_recognizer) return;
    AppendStatusLine("Recognizer created!");
  }
  if (!m_running) {
    StartCapture();
  } else {
    StopCapture();
  }
}

void CMarvaneDlg::StartCapture() {
  m_running = true;

  if (m_stream) m_api.DestroyOnlineStream(m_stream);
  m_stream = m_api.CreateOnlineStream(m_recognizer);

  PaDeviceIndex device = m_pa.GetDefaultInputDevice();
  const PaDeviceInfo *info = device == paNoDevice ? nullptr : m_pa.GetDeviceInfo(device);
  PaStreamParameters params;
  params.device = device;
  params.channelCount = 1;
  params.sampleFormat = paFloat32;
  params.suggestedLatency = info ? info->defaultLowInputLatency : 0.0;
  params.hostApiSpecificStreamInfo = nullptr;

  m_audioStream = nullptr;
  PaError err = m_pa.OpenStream(&m_audioStream, &params, nullptr, kSampleRate,
                                paFramesPerBufferUnspecified, paClipOff, &AudioCallback, this);
  if (err != paNoError) {
    m_audioStream = nullptr;  // nothing was opened
    ShowPortAudioError(err);
    return;
  }
  err = m_pa.StartStream(m_audioStream);
  if (err != paNoError) {
    ShowPortAudioError(err);
    return;
  }

  AppendStatusLine("Started! Please speak");
  m_startButton.SetWindowText(u"Stop");
  m_worker = std::make_unique<RecognizerThread>(this);
  m_worker->CreateThread(/*suspended=*/true);
  m_worker->SetAutoDelete(false);
  m_worker->ResumeThread();
}

void CMarvaneDlg::StopCapture() {
  m_running = false;
  std::this_thread::sleep_for(kStopGrace);
  if (m_audioStream) {
    PaError err = m_pa.CloseStream(m_audioStream);
    // Whatever the outcome, the stream is not closed a second time.
    m_audioStream = nullptr;
    if (err != paNoError) {
      ShowPortAudioError(err);
      return;
    }
  }
  if (m_worker) {
    m_worker->Join();
    m_worker.reset();
  }
  // The worker never waits for this thread, so what it posted last may still
  // be waiting: show it before "Stopped".
  ApplyPendingTranscript();
  m_startButton.SetWindowText(u"Start");
  AppendStatusLine("Stopped");
}

void CMarvaneDlg::EndCapture() {
  if (!m_running && !m_audioStream && !m_worker) return;
  m_running = false;
  std::this_thread::sleep_for(kStopGrace);
  if (m_audioStream) {
    m_pa.CloseStream(m_audioStream);  // an error changes nothing here
    m_audioStream = nullptr;
  }
  if (m_worker) {
    m_worker->Join();
    m_worker.reset();
  }
}

void CMarvaneDlg::ShowPortAudioError(PaError err) {
  AppendStatusLine(std::string("PortAudio error: ") + m_pa.GetErrorText(err));
  m_startButton.EnableWindow(false);
}

int CMarvaneDlg::AudioCallback(const void *input, void * /*output*/, unsigned long frame_count,
                               const PaStreamCallbackTimeInfo * /*time_info*/,
                               PaStreamCallbackFlags /*status_flags*/, void *user_data) {
  auto *dlg = static_cast<CMarvaneDlg *>(user_data);
  if (dlg->m_stream && input) {
    dlg->m_api.OnlineStreamAcceptWaveform(dlg->m_stream, static_cast<int32_t>(kSampleRate),
                                          static_cast<const float *>(input),
                                          static_cast<int32_t>(frame_count));
  }
  return dlg->m_running ? paContinue : paComplete;
}

int CMarvaneDlg::RecognitionLoop() {
  RecognitionState state;
  state.running = &m_running;
  while (m_running) {
    RecognitionRound(&state);
    std::this_thread::sleep_for(kRoundPause);
  }
  return 0;
}

void CMarvaneDlg::RecognitionRound(RecognitionState *state) {
  // Stop and close wait for this thread: a backlog (audio fed faster than it
  // decodes) must not hold them up, so the stop request ends the loop early.
  while ((!state->running || *state->running) &&
         m_api.IsOnlineStreamReady(m_recognizer, m_stream)) {
    m_api.DecodeOnlineStream(m_recognizer, m_stream);
  }

  const TovanaOnlineRecognizerResult *r = m_api.GetOnlineStreamResult(m_recognizer, m_stream);
  std::string text = (r && r->text) ? r->text : "";
  m_api.DestroyOnlineRecognizerResult(r);

  if (!text.empty() && text != state->last_shown) {
    // The library cleans its text of invalid UTF-8; should some slip through,
    // it shows as U+FFFD rather than ending the thread.
    PostTranscript(Utf8ToWideOrReplace(FormatResults(state->committed, text)));
    state->last_shown = text;
  }

  if (m_api.OnlineStreamIsEndpoint(m_recognizer, m_stream)) {
    m_api.OnlineStreamReset(m_recognizer, m_stream);
    if (!text.empty()) state->committed.push_back(text);
    // The next utterance is a new line even when it says the same again.
    state->last_shown.clear();
  }
}

void CMarvaneDlg::PostTranscript(std::u16string text) {
  std::shared_ptr<TranscriptMailbox> box = m_transcript;
  bool post;
  {
    std::lock_guard<std::mutex> lock(box->mutex);
    box->pending = std::move(text);
    post = !box->posted;
    box->posted = true;
  }
  if (post) {
    toolkit()->Post([box] {
      if (box->dialog) box->dialog->ApplyPendingTranscript();
    });
  }
}

void CMarvaneDlg::ApplyPendingTranscript() {
  std::optional<std::u16string> text;
  {
    std::lock_guard<std::mutex> lock(m_transcript->mutex);
    text.swap(m_transcript->pending);
    m_transcript->posted = false;
  }
  if (!text) return;
  m_textBox.SetWindowText(*text);
  m_textBox.SetFocus();
  int end = m_textBox.GetWindowTextLength();
  m_textBox.SetSel(end, end);
  m_textBox.ScrollCaret();
}

}  // namespace tovana
