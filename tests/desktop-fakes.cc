/*
 * Answers the desktop program's PortAudio and recognizer calls from state that tests set, and
 * records what was called. The two function tables hand out the functions of the unnamed
 * namespace, which work on g_pa and g_rec; the methods of FakePortAudio and FakeRecognizer give
 * tests access to the same state. One mutex covers it all, since calls can come from different
 * threads. A recognition round runs through IsReady and Decode, then GetResult, then IsEndpoint,
 * which moves the script on. Audio arrives only when a test calls Feed.
 */
#include "tests/desktop-fakes.h"

#include <cstring>
#include <mutex>
#include <thread>
#include <utility>

namespace tovana::test {

namespace {

std::mutex g_mutex;  // guards everything below
// Holds set-up and tear-down calls; device queries and the calls made for audio or within a round
// are not logged.
std::vector<std::string> g_events;

// The caller must hold g_mutex. Locking here as well would block, because the mutex is not
// recursive.
void Log(const std::string &event) { g_events.push_back(event); }

// The error fields are the answers of the calls they are named after. The fake knows a single
// usable device, default_input.
struct PaState {
  PaError initialize = paNoError, terminate = paNoError, open = paNoError, start = paNoError,
          close = paNoError;
  PaDeviceIndex default_input = 0;
  std::string name = "Fake Microphone";
  // Its name field points into the string above, so it stays valid until SetDefaultInput or Reset
  // replaces that string.
  PaDeviceInfo info{};
  FakePortAudioRecord record;
  int stream_token = 0;  // the address stands for the open stream
} g_pa;

struct RecognizerState {
  std::vector<FakeRound> script;
  size_t round = 0;
  int decoded_in_round = 0;
  bool create_fails = false;
  std::chrono::microseconds decode_time{0};
  FakeRecognizerRecord record;
} g_rec;

// Call with g_mutex held and use the reference only while holding it, because SetScript replaces
// the vector it points into. Once round equals the script's size, the idle round is returned.
const FakeRound &CurrentRound() {
  static const FakeRound idle;
  return g_rec.round < g_rec.script.size() ? g_rec.script[g_rec.round] : idle;
}

// --- PortAudio ---

PaError PaInitialize() {
  std::lock_guard<std::mutex> lock(g_mutex);
  Log("Pa_Initialize");
  return g_pa.initialize;
}

PaError PaTerminate() {
  std::lock_guard<std::mutex> lock(g_mutex);
  Log("Pa_Terminate");
  ++g_pa.record.terminate_calls;
  return g_pa.terminate;
}

PaDeviceIndex PaGetDeviceCount() {
  std::lock_guard<std::mutex> lock(g_mutex);
  ++g_pa.record.device_count_calls;
  // One more than the default index, so that the index lies within the count: device 3 gives 4
  // devices.
  return g_pa.default_input == paNoDevice ? 0 : g_pa.default_input + 1;
}

PaDeviceIndex PaGetDefaultInputDevice() {
  std::lock_guard<std::mutex> lock(g_mutex);
  return g_pa.default_input;
}

const PaDeviceInfo *PaGetDeviceInfo(PaDeviceIndex device) {
  std::lock_guard<std::mutex> lock(g_mutex);
  // The second test matters when there is no default input: device and default_input are then both
  // paNoDevice and would match.
  if (device != g_pa.default_input || device == paNoDevice) return nullptr;
  g_pa.info = PaDeviceInfo{};
  g_pa.info.structVersion = 2;
  g_pa.info.name = g_pa.name.c_str();
  g_pa.info.maxInputChannels = 2;
  g_pa.info.defaultLowInputLatency = 0.0125;
  g_pa.info.defaultHighInputLatency = 0.1;
  // Differs from the 16000 that the capture test expects, so a rate taken from the device would be
  // noticed.
  g_pa.info.defaultSampleRate = 48000;
  return &g_pa.info;
}

PaError PaOpenStream(PaStream **stream, const PaStreamParameters *input,
                     const PaStreamParameters *output, double sample_rate,
                     unsigned long frames_per_buffer, PaStreamFlags flags,
                     PaStreamCallback *callback, void *user_data) {
  std::lock_guard<std::mutex> lock(g_mutex);
  Log("Pa_OpenStream");
  auto &r = g_pa.record;
  ++r.open_calls;
  // Copies the structure, as the caller's may be gone after the call. Arguments are recorded even
  // when the open is set to fail.
  r.input = input ? *input : PaStreamParameters{};
  r.had_output = output != nullptr;
  r.sample_rate = sample_rate;
  r.frames_per_buffer = frames_per_buffer;
  r.flags = flags;
  r.callback = callback;
  r.user_data = user_data;
  // On failure *stream is left as the caller had it.
  if (g_pa.open != paNoError) return g_pa.open;
  *stream = &g_pa.stream_token;
  return paNoError;
}

PaError PaStartStream(PaStream *) {
  std::lock_guard<std::mutex> lock(g_mutex);
  Log("Pa_StartStream");
  ++g_pa.record.start_calls;
  return g_pa.start;
}

PaError PaCloseStream(PaStream *) {
  std::lock_guard<std::mutex> lock(g_mutex);
  Log("Pa_CloseStream");
  // The recorded callback and user data stay in place, so Feed can still call them after a close.
  ++g_pa.record.close_calls;
  return g_pa.close;
}

// --- plain C interface ---

void CopyStrings(const TovanaOnlineRecognizerConfig &c, std::map<std::string, std::string> *out) {
  auto put = [&](const char *name, const char *value) {
    // Null fields are skipped, but an empty string is kept, so the map tells the two apart.
    if (value) (*out)[name] = value;
  };
  const auto &m = c.model_config;
  put("model_config.transducer.encoder", m.transducer.encoder);
  put("model_config.transducer.decoder", m.transducer.decoder);
  put("model_config.transducer.joiner", m.transducer.joiner);
  put("model_config.paraformer.encoder", m.paraformer.encoder);
  put("model_config.paraformer.decoder", m.paraformer.decoder);
  put("model_config.ravel2_ctc.model", m.ravel2_ctc.model);
  put("model_config.tokens", m.tokens);
  put("model_config.provider", m.provider);
  put("model_config.model_type", m.model_type);
  put("model_config.modeling_unit", m.modeling_unit);
  put("model_config.bpe_vocab", m.bpe_vocab);
  put("model_config.tokens_buf", m.tokens_buf);
  put("model_config.nemo_ctc.model", m.nemo_ctc.model);
  put("model_config.t_one_ctc.model", m.t_one_ctc.model);
  put("decoding_method", c.decoding_method);
  put("hotwords_file", c.hotwords_file);
  put("ctc_fst_decoder_config.graph", c.ctc_fst_decoder_config.graph);
  put("rule_fsts", c.rule_fsts);
  put("rule_fars", c.rule_fars);
  put("hotwords_buf", c.hotwords_buf);
  put("hr.dict_dir", c.hr.dict_dir);
  put("hr.lexicon", c.hr.lexicon);
  put("hr.rule_fsts", c.hr.rule_fsts);
}

const TovanaOnlineRecognizer *CreateOnlineRecognizer(const TovanaOnlineRecognizerConfig *config) {
  std::lock_guard<std::mutex> lock(g_mutex);
  Log("CreateOnlineRecognizer");
  auto &r = g_rec.record;
  ++r.create_calls;
  // This copies pointers, not text, so the strings are also copied one by one while the caller's
  // are sure to exist.
  r.config = *config;
  // Otherwise fields set by an earlier create call would linger in the map.
  r.config_strings.clear();
  CopyStrings(*config, &r.config_strings);
  if (g_rec.create_fails) return nullptr;
  // Counted on success alone, so that it balances with the destroy calls.
  ++r.live_recognizers;
  // The handle is just the address of a heap char, to be compared and handed back. The destroy
  // function has to cast it to a char pointer again before deleting it.
  return reinterpret_cast<const TovanaOnlineRecognizer *>(new char('r'));
}

void DestroyOnlineRecognizer(const TovanaOnlineRecognizer *recognizer) {
  if (!recognizer) return;
  std::lock_guard<std::mutex> lock(g_mutex);
  Log("DestroyOnlineRecognizer");
  --g_rec.record.live_recognizers;
  delete reinterpret_cast<const char *>(recognizer);
}

const TovanaOnlineStream *CreateOnlineStream(const TovanaOnlineRecognizer *recognizer) {
  if (!recognizer) return nullptr;
  std::lock_guard<std::mutex> lock(g_mutex);
  Log("CreateOnlineStream");
  ++g_rec.record.streams_created;
  ++g_rec.record.live_streams;
  // Every stream starts the script again.
  g_rec.round = 0;
  g_rec.decoded_in_round = 0;
  return reinterpret_cast<const TovanaOnlineStream *>(new char('s'));
}

void DestroyOnlineStream(const TovanaOnlineStream *stream) {
  if (!stream) return;
  std::lock_guard<std::mutex> lock(g_mutex);
  Log("DestroyOnlineStream");
  --g_rec.record.live_streams;
  delete reinterpret_cast<const char *>(stream);
}

void AcceptWaveform(const TovanaOnlineStream *stream, int32_t sample_rate, const float *samples,
                    int32_t n) {
  if (!stream) return;
  std::lock_guard<std::mutex> lock(g_mutex);
  auto &r = g_rec.record;
  ++r.accept_calls;
  r.accepted_rate = sample_rate;
  // Appends a copy, so accepted holds the samples of successive calls in order.
  r.accepted.insert(r.accepted.end(), samples, samples + n);
}

int32_t IsReady(const TovanaOnlineRecognizer *recognizer, const TovanaOnlineStream *stream) {
  if (!recognizer || !stream) return 0;
  std::lock_guard<std::mutex> lock(g_mutex);
  // Decode raises the counter, so a loop over both ends: with ready = 2 the answers are 1, 1 and
  // 0.
  return g_rec.decoded_in_round < CurrentRound().ready ? 1 : 0;
}

void Decode(const TovanaOnlineRecognizer *recognizer, const TovanaOnlineStream *stream) {
  if (!recognizer || !stream) return;
  std::chrono::microseconds decode_time;
  {
    std::lock_guard<std::mutex> lock(g_mutex);
    ++g_rec.decoded_in_round;
    ++g_rec.record.decode_calls;
    decode_time = g_rec.decode_time;
  }
  // Sleeps after releasing the lock, so that other threads can use the fakes during a slow decode.
  if (decode_time.count() > 0) std::this_thread::sleep_for(decode_time);
}

const TovanaOnlineRecognizerResult *GetResult(const TovanaOnlineRecognizer *recognizer,
                                              const TovanaOnlineStream *stream) {
  if (!recognizer || !stream) return nullptr;
  std::lock_guard<std::mutex> lock(g_mutex);
  const std::string &text = CurrentRound().text;
  auto *r = new TovanaOnlineRecognizerResult();
  std::memset(r, 0, sizeof(*r));
  // A separate copy with its terminator (6 bytes for "HELLO") outlives a change of script.
  // DestroyResult frees it with delete[].
  char *copy = new char[text.size() + 1];
  std::memcpy(copy, text.c_str(), text.size() + 1);
  r->text = copy;
  ++g_rec.record.live_results;
  return r;
}

void DestroyResult(const TovanaOnlineRecognizerResult *r) {
  if (!r) return;
  std::lock_guard<std::mutex> lock(g_mutex);
  --g_rec.record.live_results;
  delete[] r->text;
  delete r;
}

// Ends the round, so ask once per round and after GetResult. The answer is read before the index
// moves on. The index stops at the script's size, while rounds_done keeps counting idle rounds.
int32_t IsEndpoint(const TovanaOnlineRecognizer *recognizer, const TovanaOnlineStream *stream) {
  if (!recognizer || !stream) return 0;
  std::lock_guard<std::mutex> lock(g_mutex);
  bool endpoint = CurrentRound().endpoint;
  ++g_rec.record.rounds_done;
  if (g_rec.round < g_rec.script.size()) ++g_rec.round;
  g_rec.decoded_in_round = 0;
  return endpoint ? 1 : 0;
}

void ResetStream(const TovanaOnlineRecognizer *recognizer, const TovanaOnlineStream *stream) {
  if (!recognizer || !stream) return;
  std::lock_guard<std::mutex> lock(g_mutex);
  // Resetting does not touch the script; IsEndpoint has already moved to the next round.
  ++g_rec.record.reset_calls;
}

}  // namespace

std::vector<std::string> FakeEvents() {
  std::lock_guard<std::mutex> lock(g_mutex);
  return g_events;
}

void ClearFakeEvents() {
  std::lock_guard<std::mutex> lock(g_mutex);
  g_events.clear();
}

FakePortAudio &FakePortAudio::Get() {
  static FakePortAudio fake;
  return fake;
}

const PortAudioApi &FakePortAudio::Api() {
  // Entries are matched by position, and several share a signature, such as PaStartStream and
  // PaCloseStream, so a swap would compile. Pa_GetErrorText is PortAudio's own function, so error
  // texts are the real ones.
  static const PortAudioApi api = {&PaInitialize,      &PaTerminate,
                                   &Pa_GetErrorText,   &PaGetDeviceCount,
                                   &PaGetDefaultInputDevice, &PaGetDeviceInfo,
                                   &PaOpenStream,      &PaStartStream,
                                   &PaCloseStream};
  return api;
}

void FakePortAudio::Reset() {
  std::lock_guard<std::mutex> lock(g_mutex);
  // Also drops the recorded callback. The event list is kept; ClearFakeEvents empties it.
  g_pa = PaState{};
}

// Replaces all five answers at once, so pass paNoError for the calls that should work.
void FakePortAudio::SetErrors(PaError initialize, PaError terminate, PaError open,
                              PaError start, PaError close) {
  std::lock_guard<std::mutex> lock(g_mutex);
  g_pa.initialize = initialize;
  g_pa.terminate = terminate;
  g_pa.open = open;
  g_pa.start = start;
  g_pa.close = close;
}

void FakePortAudio::SetDefaultInput(PaDeviceIndex device, const std::string &name) {
  std::lock_guard<std::mutex> lock(g_mutex);
  g_pa.default_input = device;
  g_pa.name = name;
}

FakePortAudioRecord FakePortAudio::Record() const {
  std::lock_guard<std::mutex> lock(g_mutex);
  return g_pa.record;
}

// Needs an OpenStream call since the last Reset, as the callback is null before that. The sample
// count is passed as the frame count, which means one channel.
int FakePortAudio::Feed(const std::vector<float> &samples) {
  PaStreamCallback *callback;
  void *user_data;
  {
    std::lock_guard<std::mutex> lock(g_mutex);
    callback = g_pa.record.callback;
    user_data = g_pa.record.user_data;
  }
  // Called without the lock, because the callback reaches AcceptWaveform, which takes the same
  // mutex.
  return callback(samples.data(), nullptr, samples.size(), nullptr, 0, user_data);
}

FakeRecognizer &FakeRecognizer::Get() {
  static FakeRecognizer fake;
  return fake;
}

const RecognizerApi &FakeRecognizer::Api() {
  // Matched by position too: IsReady and IsEndpoint, or Decode and ResetStream, could be swapped
  // without a compile error.
  static const RecognizerApi api = {
      &CreateOnlineRecognizer, &DestroyOnlineRecognizer, &CreateOnlineStream,
      &DestroyOnlineStream,    &AcceptWaveform,          &IsReady,
      &Decode,                 &GetResult,               &DestroyResult,
      &IsEndpoint,             &ResetStream,
  };
  return api;
}

void FakeRecognizer::Reset() {
  std::lock_guard<std::mutex> lock(g_mutex);
  // Live counts return to zero even if handles are still out, and destroying those later would
  // make the counts negative. Reset before creating a dialog.
  g_rec = RecognizerState{};
}

// Restarts at the first round but leaves the records alone, so counts add up over several scripts
// in one test.
void FakeRecognizer::SetScript(std::vector<FakeRound> rounds) {
  std::lock_guard<std::mutex> lock(g_mutex);
  g_rec.script = std::move(rounds);
  g_rec.round = 0;
  g_rec.decoded_in_round = 0;
}

void FakeRecognizer::SetDecodeTime(std::chrono::microseconds time) {
  std::lock_guard<std::mutex> lock(g_mutex);
  g_rec.decode_time = time;
}

void FakeRecognizer::SetCreateFails(bool fails) {
  std::lock_guard<std::mutex> lock(g_mutex);
  // Stays in force for later create calls until it is changed or Reset runs.
  g_rec.create_fails = fails;
}

FakeRecognizerRecord FakeRecognizer::Record() const {
  std::lock_guard<std::mutex> lock(g_mutex);
  // Returns a copy made under the lock, so it does not change while a test examines it.
  return g_rec.record;
}

}  // namespace tovana::test
