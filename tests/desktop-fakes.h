// Scripted stand-ins for PortAudio and the plain C interface, for the desktop
// program's tests. Both are process-wide (their tables hold plain function
// pointers), thread-safe, and log their calls to one shared event list so that
// tests can check the order of operations across the two.
#ifndef TOVANA_TESTS_DESKTOP_FAKES_H_
#define TOVANA_TESTS_DESKTOP_FAKES_H_

#include <chrono>
#include <map>
#include <string>
#include <vector>

#include "desktop-app/port-audio-api.h"
#include "desktop-app/recognizer-api.h"

namespace tovana::test {

// Calls of both fakes in order, e.g. "Pa_CloseStream", "DestroyOnlineStream".
std::vector<std::string> FakeEvents();
void ClearFakeEvents();

struct FakePortAudioRecord {
  int device_count_calls = 0;
  int open_calls = 0;
  int start_calls = 0;
  int close_calls = 0;
  int terminate_calls = 0;
  // The last OpenStream call.
  PaStreamParameters input{};
  bool had_output = false;
  double sample_rate = 0;
  unsigned long frames_per_buffer = 0;
  PaStreamFlags flags = 0;
  PaStreamCallback *callback = nullptr;
  void *user_data = nullptr;
};

class FakePortAudio {
 public:
  static FakePortAudio &Get();
  static const PortAudioApi &Api();

  // Back to a working library with one input device named "Fake Microphone".
  void Reset();
  void SetErrors(PaError initialize, PaError terminate, PaError open, PaError start,
                 PaError close);
  void SetDefaultInput(PaDeviceIndex device, const std::string &name);

  FakePortAudioRecord Record() const;
  // Calls the callback of the open stream as PortAudio's capture thread does.
  int Feed(const std::vector<float> &samples);
};

// One worker round as the recognizer answers it: `ready` decodes, then the
// text, then the endpoint answer. After the script, rounds are idle (nothing
// ready, empty text, no endpoint).
struct FakeRound {
  int ready = 0;
  std::string text;
  bool endpoint = false;
};

struct FakeRecognizerRecord {
  int create_calls = 0;
  int rounds_done = 0;  // endpoint questions answered
  int decode_calls = 0;
  int reset_calls = 0;
  int streams_created = 0;
  int live_streams = 0;
  int live_recognizers = 0;
  int live_results = 0;
  // The last configuration given to create: its numbers, and its string
  // fields by name ("model_config.transducer.encoder", ...), null ones left out.
  TovanaOnlineRecognizerConfig config{};
  std::map<std::string, std::string> config_strings;
  int accept_calls = 0;
  int accepted_rate = 0;
  std::vector<float> accepted;
};

class FakeRecognizer {
 public:
  static FakeRecognizer &Get();
  static const RecognizerApi &Api();

  // No script, creation succeeds, records cleared.
  void Reset();
  void SetScript(std::vector<FakeRound> rounds);
  void SetCreateFails(bool fails);
  // Each decode call takes this long (outside the fake's lock).
  void SetDecodeTime(std::chrono::microseconds time);

  FakeRecognizerRecord Record() const;
};

}  // namespace tovana::test

#endif  // TOVANA_TESTS_DESKTOP_FAKES_H_
