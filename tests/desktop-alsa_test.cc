// The program on the real PortAudio library without a sound card: ALSA's
// "file" plugin plays the default capture device, reading raw float32 samples
// from a file. Each case runs in a child process that sets ALSA_CONFIG_PATH
// before PortAudio starts.
#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "desktop-app/marvane-app.h"
#include "desktop-app/marvane-dlg.h"
#include "tests/desktop-test-util.h"

namespace tovana {
namespace {

using test::BoxText;

// Makes the file plugin the default device; its capture reads `infile`.
void UseAlsaFileDevice(const test::TempDir &dir, const std::string &infile) {
  std::string conf = dir.WriteFile(
      "asound.conf",
      "pcm.!default {\n"
      "  type file\n"
      "  slave.pcm { type null }\n"
      "  file \"/dev/null\"\n"
      "  infile \"" + infile + "\"\n"
      "  format \"raw\"\n"
      "}\n");
  setenv("ALSA_CONFIG_PATH", conf.c_str(), 1);
}

// Shows what the child saw (in the failure message) and gives its exit code.
int Report(bool ok, const std::string &what) {
  std::string shown;
  for (char c : what) shown += c == '\r' ? std::string("\\r") : c == '\n' ? "\\n" : std::string(1, c);
  std::fprintf(stderr, "%s: %s\n", ok ? "OK" : "MISMATCH", shown.c_str());
  std::fflush(stderr);
  return ok ? 0 : 1;
}

// The whole program (application object, modal dialog) on the headless layer.
int RunAppOnce(bool with_infile) {
  test::TempDir dir;
  std::string infile = dir.path() + "/capture.raw";
  if (with_infile) dir.WriteFile("capture.raw", std::string(64000, '\0'));
  UseAlsaFileDevice(dir, infile);

  ui::HeadlessToolkit toolkit;
  std::string box;
  bool start_enabled = false;
  std::string title;
  toolkit.SetModalDriver([&](ui::HeadlessToolkit *t, ui::HeadlessDialog *d) {
    box = BoxText(t);
    start_enabled = d->Control(kIdStartStop)->IsEnabled();
    title = WideToUtf8(d->Title());
  });
  CMarvaneApp app;
  int code = app.Run(&toolkit);

  bool ok = code == 0 && toolkit.visual_style_calls() == 1 &&
            app.registry_key() == "Local AppWizard-Generated Applications" &&
            app.main_window() == nullptr && title == "Real-time speech recogntion with Tovana";
  if (with_infile) {
    return Report(ok && start_enabled && box == "\r\nSelected device default", box);
  }
  return Report(ok && !start_enabled && box == "\r\nNo default input device found!", box);
}

TEST(DesktopAlsaCapture, MicrophoneCheckNamesTheDevice) {
  EXPECT_EXIT(std::_Exit(RunAppOnce(true)), ::testing::ExitedWithCode(0), "OK: ");
}

TEST(DesktopAlsaCapture, MissingInfileMeansNoInputDevice) {
  EXPECT_EXIT(std::_Exit(RunAppOnce(false)), ::testing::ExitedWithCode(0), "OK: ");
}

// The null device behind the file plugin delivers samples as fast as they
// are read; a microphone delivers them in real time. The table's open call
// puts a callback in between that keeps that pace.
struct Pacer {
  PaStreamCallback *callback = nullptr;
  void *user_data = nullptr;
  bool started = false;
  std::chrono::steady_clock::time_point start;
  long long frames = 0;
} g_pacer;

int PacedCallback(const void *input, void *output, unsigned long frame_count,
                  const PaStreamCallbackTimeInfo *time_info, PaStreamCallbackFlags flags, void *) {
  if (!g_pacer.started) {
    g_pacer.started = true;
    g_pacer.start = std::chrono::steady_clock::now();
  }
  int result = g_pacer.callback(input, output, frame_count, time_info, flags, g_pacer.user_data);
  g_pacer.frames += static_cast<long long>(frame_count);
  std::this_thread::sleep_until(g_pacer.start +
                                std::chrono::microseconds(g_pacer.frames * 1000000 / 16000));
  return result;
}

PaError PacedOpenStream(PaStream **stream, const PaStreamParameters *input,
                        const PaStreamParameters *output, double sample_rate,
                        unsigned long frames_per_buffer, PaStreamFlags flags,
                        PaStreamCallback *callback, void *user_data) {
  g_pacer = Pacer{};
  g_pacer.callback = callback;
  g_pacer.user_data = user_data;
  return Pa_OpenStream(stream, input, output, sample_rate, frames_per_buffer, flags,
                       &PacedCallback, nullptr);
}

// Tones of the fixture transducer (tests/fixtures/tone_design.py), amplitude
// 0.3 at 16 kHz, starting on multiples of 40 ms.
std::vector<float> Tones(const std::vector<std::pair<double, double>> &segments) {
  std::vector<float> out;
  for (const auto &[freq, seconds] : segments) {
    int n = static_cast<int>(std::lround(seconds * 16000));
    for (int i = 0; i < n; ++i) {
      out.push_back(freq == 0 ? 0.0f
                              : static_cast<float>(0.3 * std::sin(2 * M_PI * freq * i / 16000.0)));
    }
  }
  return out;
}

int RunFullDictation() {
  namespace fs = std::filesystem;
  test::TempDir dir;
  for (const char *name : {"encoder.onnx", "decoder.onnx", "joiner.onnx", "tokens.txt"}) {
    fs::create_symlink(test::FixturePath(std::string("ravel2-transducer/") + name),
                       dir.path() + "/" + name);
  }
  // "HI", then "THERE" "WORLD" "S". The pause ends the first utterance after
  // 0.8 s; the rest of it leaves the worker time to see that before the next
  // tone is decoded, even on a busy machine.
  std::vector<float> samples = Tones({{0, 0.32}, {400, 0.4}, {0, 2.4}, {1000, 0.32},
                                      {2000, 0.32}, {3000, 0.2}, {0, 2.0}});
  std::string infile = dir.path() + "/capture.raw";
  {
    std::ofstream os(infile, std::ios::binary);
    os.write(reinterpret_cast<const char *>(samples.data()),
             static_cast<std::streamsize>(samples.size() * sizeof(float)));
  }
  UseAlsaFileDevice(dir, infile);
  if (chdir(dir.path().c_str()) != 0) return Report(false, "chdir");

  PortAudioApi paced = RealPortAudioApi();
  paced.OpenStream = &PacedOpenStream;
  ui::HeadlessToolkit toolkit;
  std::string started, transcript, stopped;
  {
    CMarvaneDlg dlg(&toolkit, paced, RealRecognizerApi());
    dlg.Create();
    toolkit.dialog()->Click(kIdStartStop);
    started = BoxText(&toolkit);
    const std::string want = "0: HI\r\n1: THERE WORLDS";
    toolkit.PumpUntil([&] { return BoxText(&toolkit) == want; }, std::chrono::seconds(30));
    transcript = BoxText(&toolkit);
    toolkit.dialog()->Click(kIdStartStop);
    stopped = BoxText(&toolkit);
  }
  if (chdir("/") != 0) return Report(false, "chdir");

  const std::string want_started =
      "\r\nSelected device default\r\nCreating recognizer...\r\n"
      "It will take several seconds. Please wait\r\nRecognizer created!\r\nStarted! Please speak";
  if (started != want_started) return Report(false, started);
  return Report(stopped == "0: HI\r\n1: THERE WORLDS\r\nStopped", transcript + " | " + stopped);
}

TEST(DesktopAlsaCapture, FullRunShowsTheNumberedTranscript) {
  EXPECT_EXIT(std::_Exit(RunFullDictation()), ::testing::ExitedWithCode(0), "OK: ");
}

// The Paraformer tone fixture (tests/fixtures/make_paraformer.py): 500 Hz
// "hel@@" then "lo" in a later step, 1000 Hz "world", 2000 Hz "你", 3000 Hz
// "好". The long pause ends the first utterance (and an empty one after it)
// well before the second is decoded.
int RunParaformerDictation() {
  namespace fs = std::filesystem;
  test::TempDir dir;
  const std::pair<const char *, const char *> files[] = {
      {"encoder.onnx", "paraformer-encoder.onnx"},
      {"decoder.onnx", "paraformer-decoder.onnx"},
      {"tokens.txt", "tokens.txt"}};
  for (const auto &[from, to] : files) {
    fs::create_symlink(test::FixturePath(std::string("paraformer/") + from),
                       dir.path() + "/" + to);
  }
  std::vector<float> samples =
      Tones({{0, 0.18}, {500, 0.12}, {0, 0.36}, {500, 0.12}, {0, 0.18}, {1000, 0.12},
             {0, 3.12}, {2000, 0.12}, {3000, 0.12}, {0, 2.0}});
  std::string infile = dir.path() + "/capture.raw";
  {
    std::ofstream os(infile, std::ios::binary);
    os.write(reinterpret_cast<const char *>(samples.data()),
             static_cast<std::streamsize>(samples.size() * sizeof(float)));
  }
  UseAlsaFileDevice(dir, infile);
  if (chdir(dir.path().c_str()) != 0) return Report(false, "chdir");

  PortAudioApi paced = RealPortAudioApi();
  paced.OpenStream = &PacedOpenStream;
  ui::HeadlessToolkit toolkit;
  const std::string want = "0: hello world\r\n1: \xe4\xbd\xa0\xe5\xa5\xbd";
  std::string started, transcript, stopped;
  {
    CMarvaneDlg dlg(&toolkit, paced, RealRecognizerApi());
    dlg.Create();
    toolkit.dialog()->Click(kIdStartStop);
    started = BoxText(&toolkit);
    toolkit.PumpUntil([&] { return BoxText(&toolkit) == want; }, std::chrono::seconds(30));
    transcript = BoxText(&toolkit);
    toolkit.dialog()->Click(kIdStartStop);
    stopped = BoxText(&toolkit);
  }
  if (chdir("/") != 0) return Report(false, "chdir");

  if (started.find("Recognizer created!\r\nStarted! Please speak") == std::string::npos) {
    return Report(false, started);
  }
  return Report(stopped == want + "\r\nStopped", transcript + " | " + stopped);
}

TEST(DesktopAlsaCapture, ParaformerFolderShowsTheNumberedTranscript) {
  EXPECT_EXIT(std::_Exit(RunParaformerDictation()), ::testing::ExitedWithCode(0), "OK: ");
}

}  // namespace
}  // namespace tovana
