// The dictation dialog: microphone check, model discovery, recognizer
// creation, status lines, Start/Stop, capture and the numbered transcript.
#ifndef TOVANA_DESKTOP_APP_MARVANE_DLG_H_
#define TOVANA_DESKTOP_APP_MARVANE_DLG_H_

#include <atomic>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "c-api/c-api.h"
#include "desktop-app/port-audio-api.h"
#include "desktop-app/port-audio-guard.h"
#include "desktop-app/recognizer-api.h"
#include "desktop-app/ui-dialog.h"

namespace tovana {

class RecognizerThread;

// What the worker keeps for one run of the recognition loop.
struct RecognitionState {
  std::vector<std::string> committed;  // lines ended by an endpoint
  std::string last_shown;              // text shown last in this utterance
  // When set, a round stops decoding as soon as this is cleared.
  const std::atomic<bool> *running = nullptr;
};

// "i: line" for each committed line, then "n: live" when live is not empty,
// joined by CR LF without a line end after the last.
std::string FormatResults(const std::vector<std::string> &committed, const std::string &live);

// The help shown when model files are missing, CR LF after every line.
const std::string &ModelHelpText();

// The configuration record the program creates its recognizer with, before
// the model paths are filled in.
TovanaOnlineRecognizerConfig DictationRecognizerConfig();

class CMarvaneDlg : public ui::Dialog {
 public:
  // The two tables default to the real libraries; tests pass their own.
  explicit CMarvaneDlg(ui::Toolkit *toolkit, const PortAudioApi &pa = RealPortAudioApi(),
                       const RecognizerApi &api = RealRecognizerApi());
  ~CMarvaneDlg() override;

  bool OnInitDialog() override;
  const ui::Icon &OnQueryDragIcon() const { return *m_icon; }
  void CheckMicrophone();
  // True when path names a file (not a directory) that opens for reading.
  static bool CanOpenFile(const std::string &path);
  void CreateRecognizer();
  void CreateParaformerRecognizer();
  void ShowModelHelp();
  void AppendStatusLine(const std::string &text);

  void OnStartStopClicked();
  static int AudioCallback(const void *input, void *output, unsigned long frame_count,
                           const PaStreamCallbackTimeInfo *time_info,
                           PaStreamCallbackFlags status_flags, void *user_data);
  // The worker's body: rounds every 100 ms until the running flag is cleared.
  int RecognitionLoop();
  // One round: decode what is ready, show a changed text, commit at an endpoint.
  void RecognitionRound(RecognitionState *state);

  const TovanaOnlineRecognizer *recognizer() const { return m_recognizer; }
  const TovanaOnlineStream *stream() const { return m_stream; }
  PaStream *audio_stream() const { return m_audioStream; }
  bool has_worker() const { return m_worker != nullptr; }
  bool running() const { return m_running; }

 protected:
  void DoDataExchange() override;
  void OnCommand(int id) override;
  // Ends a running capture while the window still exists.
  void OnDestroy() override;

 private:
  // The transcript on its way from the worker to the UI thread: the newest
  // text wins, and at most one task is posted for it at a time.
  struct TranscriptMailbox {
    std::mutex mutex;
    std::optional<std::u16string> pending;
    bool posted = false;
    CMarvaneDlg *dialog = nullptr;  // UI thread only; null once the window is gone
  };

  void CreateRecognizerWith(TovanaOnlineRecognizerConfig *config);
  // Checks the token table after the model files; when anything is missing,
  // shows the help text and returns false.
  bool TokensPresentAndModelsFound(bool models_found);
  void StartCapture();
  void StopCapture();
  void EndCapture();
  void ShowPortAudioError(PaError err);
  // Worker side: hands the transcript to the UI thread without waiting.
  void PostTranscript(std::u16string text);
  // UI side: shows the newest posted transcript, if any.
  void ApplyPendingTranscript();

  const PortAudioApi &m_pa;
  const RecognizerApi &m_api;
  const ui::Icon *m_icon;
  PortAudioGuard m_portAudio;
  const TovanaOnlineRecognizer *m_recognizer = nullptr;
  PaStream *m_audioStream = nullptr;
  std::unique_ptr<RecognizerThread> m_worker;
  ui::Button m_startButton;
  ui::Edit m_textBox;
  std::atomic<bool> m_running{false};
  const TovanaOnlineStream *m_stream = nullptr;
  std::shared_ptr<TranscriptMailbox> m_transcript;
};

}  // namespace tovana

#endif  // TOVANA_DESKTOP_APP_MARVANE_DLG_H_
