// Start-up half of the dictation dialog: window set-up, microphone check,
// model discovery and recognizer creation, status lines.
#include "desktop-app/marvane-dlg.h"

#include <sys/stat.h>

#include <cstring>
#include <fstream>

#include "desktop-app/marvane-resources.h"
#include "desktop-app/recognizer-thread.h"
#include "desktop-app/utf8-to-wide.h"

namespace tovana {

namespace {

// Web addresses point at this project's README; the wget lines use variables
// that its Models section explains.
constexpr const char *kModelHelpLines[] = {
    "",
    "Please go to",
    "README.md#models ",
    "to download a streaming model, i.e., an online model.",
    "You need to rename them after downloading",
    "",
    "It supports both transducer and paraformer models.",
    "",
    "We give two examples below to show you how to download models",
    "",
    "(1) Transducer",
    "",
    "README.md#models",
    "",
    "wget $MODEL_URL/encoder-epoch-12-avg-4-chunk-16-left-128.onnx",
    "wget $MODEL_URL/decoder-epoch-12-avg-4-chunk-16-left-128.onnx",
    "wget $MODEL_URL/joiner-epoch-12-avg-4-chunk-16-left-128.onnx",
    "wget $MODEL_URL/tokens.txt",
    "",
    "Now rename them.",
    "mv encoder-epoch-12-avg-4-chunk-16-left-128.onnx encoder.onnx",
    "mv decoder-epoch-12-avg-4-chunk-16-left-128.onnx decoder.onnx",
    "mv joiner-epoch-12-avg-4-chunk-16-left-128.onnx joiner.onnx",
    "",
    "(2) Paraformer",
    "",
    "wget $PARAFORMER_URL/encoder.int8.onnx",
    "wget $PARAFORMER_URL/decoder.int8.onnx",
    "wget $PARAFORMER_URL/tokens.txt",
    "",
    "Now rename them.",
    "mv encoder.int8.onnx paraformer-encoder.onnx",
    "mv decoder.int8.onnx paraformer-decoder.onnx",
    "",
    "That's it!",
};

constexpr const char *kTokens = "./tokens.txt";

}  // namespace

// The text is put together on the first call and kept for the rest of the run, so the returned
// reference stays valid.
const std::string &ModelHelpText() {
  static const std::string text = [] {
    std::string s;
    for (const char *line : kModelHelpLines) s.append(line).append("\r\n");
    return s;
  }();
  return text;
}

TovanaOnlineRecognizerConfig DictationRecognizerConfig() {
  TovanaOnlineRecognizerConfig config;
  // Zeroing makes each pointer not set below null. The two creators then fill in the paths of one
  // model family, and those of the other stay null.
  std::memset(&config, 0, sizeof(config));
  config.feat_config.sampling_rate = 16000;
  config.feat_config.feature_dim = 80;
  config.model_config.tokens = kTokens;
  config.model_config.num_threads = 1;
  config.model_config.provider = "cpu";
  config.model_config.debug = 0;
  config.decoding_method = "greedy_search";
  config.max_active_paths = 4;
  config.enable_endpoint = 1;
  config.rule1_min_trailing_silence = 1.2f;
  config.rule2_min_trailing_silence = 0.8f;
  config.rule3_min_utterance_length = 300.0f;
  return config;
}

// m_portAudio starts the audio library here, before any other member function can call through
// m_pa. The window itself comes later, when the dialog is run.
CMarvaneDlg::CMarvaneDlg(ui::Toolkit *toolkit, const PortAudioApi &pa, const RecognizerApi &api)
    : ui::Dialog(toolkit, MarvaneDialogTemplate()),
      m_pa(pa),
      m_api(api),
      m_icon(&MainFrameIcon()),
      m_portAudio(pa),
      m_transcript(std::make_shared<TranscriptMailbox>()) {}

// The order matters: the audio callback and the worker both use m_stream, and the worker also uses
// m_recognizer, so capture ends before either is destroyed. The window is closed here, not left to
// the base destructor, because by then a virtual call would no longer reach this class's
// OnDestroy.
CMarvaneDlg::~CMarvaneDlg() {
  DestroyWindow();  // ends a capture through OnDestroy when a window is left
  // Covers a capture that has no window left to end it; returns at once when OnDestroy has already
  // done the work.
  EndCapture();
  // A posted task shares ownership of the mailbox and may run after this object is gone; the null
  // pointer makes it do nothing.
  m_transcript->dialog = nullptr;
  if (m_stream) {
    m_api.DestroyOnlineStream(m_stream);
    m_stream = nullptr;
  }
  if (m_recognizer) {
    m_api.DestroyOnlineRecognizer(m_recognizer);
    m_recognizer = nullptr;
  }
  // The controls go with the members, then m_portAudio terminates the library.
}

// Runs after the native window is created and before OnInitDialog, so the controls already work
// when the microphone check writes its line.
void CMarvaneDlg::DoDataExchange() {
  BindControl(kIdStartStop, &m_startButton);
  BindControl(kIdTextBox, &m_textBox);
}

void CMarvaneDlg::OnCommand(int id) {
  // Start/Stop carries the id kIdOk, which the base class takes as a request to close. It must be
  // caught here; Exit goes on to the base and ends the dialog.
  if (id == kIdStartStop) {
    OnStartStopClicked();
  } else {
    ui::Dialog::OnCommand(id);
  }
}

bool CMarvaneDlg::OnInitDialog() {
  ui::Dialog::OnInitDialog();
  m_transcript->dialog = this;  // this window takes the worker's updates
  SetIcon(*m_icon, true);
  SetIcon(*m_icon, false);
  SetWindowText(u"Real-time speech recogntion with Tovana");
  CheckMicrophone();
  return true;
}

void CMarvaneDlg::OnDestroy() {
  // Joining the worker first means nothing new can be posted after the last update is applied
  // below. The controls are still attached at this point, so that text reaches the box.
  EndCapture();
  // Updates posted before the worker ended still show; later ones find no
  // dialog and are dropped.
  ApplyPendingTranscript();
  m_transcript->dialog = nullptr;
}

void CMarvaneDlg::CheckMicrophone() {
  m_pa.GetDeviceCount();
  PaDeviceIndex device = m_pa.GetDefaultInputDevice();
  if (device == paNoDevice) {
    AppendStatusLine("No default input device found!");
    // Nothing in this class enables the button again, so a microphone plugged in later is noticed
    // only by a new dialog.
    m_startButton.EnableWindow(false);
    return;
  }
  const PaDeviceInfo *info = m_pa.GetDeviceInfo(device);
  // Adding a null char pointer to a string is undefined, so a device without details or a name
  // adds an empty string.
  AppendStatusLine(std::string("Selected device ") + (info && info->name ? info->name : ""));
}

bool CMarvaneDlg::CanOpenFile(const std::string &path) {
  // Opening a directory for reading succeeds here, so ask first what it is.
  struct stat st;
  // stat follows symbolic links, so a link to a model file counts as the file and a dangling link
  // as missing.
  if (stat(path.c_str(), &st) != 0 || S_ISDIR(st.st_mode)) return false;
  // Opening the file also tests read permission, which stat does not; the stream closes itself on
  // return.
  std::ifstream is(path, std::ios::binary);
  return is.is_open();
}

void CMarvaneDlg::CreateRecognizer() {
  // The encoder's name alone picks the model family. With either Paraformer encoder present the
  // transducer files are not looked at, even if the Paraformer decoder turns out to be missing.
  // Paths are relative to the working directory.
  if (CanOpenFile("./paraformer-encoder.onnx") || CanOpenFile("./paraformer-encoder.int8.onnx")) {
    CreateParaformerRecognizer();
    return;
  }

  bool ok = true;
  const char *const models[] = {"./encoder.onnx", "./decoder.onnx", "./joiner.onnx"};
  // The loop goes on after a miss so that one click lists every absent file: with only
  // encoder.onnx present, both the decoder and the joiner are reported.
  for (const char *path : models) {
    if (!CanOpenFile(path)) {
      AppendStatusLine(std::string(path) + " does not exist!");
      ok = false;
    }
  }
  if (!TokensPresentAndModelsFound(ok)) return;

  TovanaOnlineRecognizerConfig config = DictationRecognizerConfig();
  // The array is local, but its entries point to string literals, which last for the whole run.
  config.model_config.transducer.encoder = models[0];
  config.model_config.transducer.decoder = models[1];
  config.model_config.transducer.joiner = models[2];
  CreateRecognizerWith(&config);
  if (!m_recognizer) {
    // Start stays enabled: once the files are replaced, the next click tries again.
    AppendStatusLine(
        "Failed to create a recognizer from the transducer files! They may not be a streaming "
        "transducer model this build supports, or tokens.txt may not match it; the terminal "
        "shows the details. Replace them and press Start to try again.");
  }
}

void CMarvaneDlg::CreateParaformerRecognizer() {
  bool ok = true;
  // The int8 variant wins when both are there.
  auto pick = [&](const char *int8, const char *plain) -> const char * {
    // Encoder and decoder are picked separately, so an int8 encoder can be paired with a plain
    // decoder. When both variants are missing, the message names just the plain one.
    if (CanOpenFile(int8)) return int8;
    if (CanOpenFile(plain)) return plain;
    AppendStatusLine(std::string(plain) + " does not exist!");
    ok = false;
    return nullptr;
  };
  const char *encoder = pick("./paraformer-encoder.int8.onnx", "./paraformer-encoder.onnx");
  const char *decoder = pick("./paraformer-decoder.int8.onnx", "./paraformer-decoder.onnx");
  // Past this check ok was true, so neither encoder nor decoder is null.
  if (!TokensPresentAndModelsFound(ok)) return;

  TovanaOnlineRecognizerConfig config = DictationRecognizerConfig();
  config.model_config.paraformer.encoder = encoder;
  config.model_config.paraformer.decoder = decoder;
  CreateRecognizerWith(&config);
  if (!m_recognizer) {
    AppendStatusLine(
        "Failed to create a recognizer from the Paraformer files! The terminal shows the "
        "details.");
  }
}

// The token table is checked even when models are already known to be missing, so its own message
// appears before the help text.
bool CMarvaneDlg::TokensPresentAndModelsFound(bool models_found) {
  bool ok = models_found;
  if (!CanOpenFile(kTokens)) {
    AppendStatusLine(std::string(kTokens) + " does not exist!");
    ok = false;
  }
  if (!ok) ShowModelHelp();
  return ok;
}

void CMarvaneDlg::CreateRecognizerWith(TovanaOnlineRecognizerConfig *config) {
  // A null result is stored as it is: callers test m_recognizer to report the failure, and
  // OnStartStopClicked then returns without starting a capture.
  m_recognizer = m_api.CreateOnlineRecognizer(config);
}

void CMarvaneDlg::ShowModelHelp() {
  // Missing files turn Start off for good in this dialog, unlike a failed creation, which leaves
  // it on for another try.
  m_startButton.EnableWindow(false);
  AppendStatusLine(ModelHelpText());
}

// Call this on the UI thread only, since it works directly on the text box. The lines last until
// the next transcript update, which replaces the whole text.
void CMarvaneDlg::AppendStatusLine(const std::string &text) {
  int end = m_textBox.GetWindowTextLength();
  // An empty selection at the end makes ReplaceSel insert there instead of overwriting text. The
  // line break comes first, so the first status line in an empty box follows a blank line.
  m_textBox.SetSel(end, end);
  m_textBox.ScrollCaret();
  // Status texts are ASCII or a device name in UTF-8; anything else still
  // shows, with U+FFFD for what does not decode.
  m_textBox.ReplaceSel(Utf8ToWideOrReplace("\r\n" + text));
}

}  // namespace tovana
