/*
 * Makes tone audio and pushes it through the recognizer in two ways. The C interface helpers feed
 * 10 ms chunks and decode after each, as live audio would arrive, and Transcribe wraps them in a
 * full create, decode and destroy cycle. The C++ helpers work on streams directly, so that
 * decoding a stream alone can be compared with decoding it in a batch. None of them signals the
 * end of input, so audio needs enough trailing silence for its last frames to become ready.
 */
#include "tests/e2e-test-util.h"

#include <algorithm>
#include <cmath>
#include <cstring>

namespace tovana::test {

std::vector<float> Synthesize(const std::vector<Segment> &segments, int32_t rate) {
  std::vector<float> out;
  for (const auto &s : segments) {
    // Rounded because a float cannot hold a length such as 0.32 exactly: 0.32 s at 16000 Hz must
    // give 5120 samples, not 5119.
    int32_t n = static_cast<int32_t>(std::lround(s.seconds * rate));
    for (int32_t i = 0; i < n; ++i) {
      double v = s.freq == 0 ? 0.0 : 0.3 * std::sin(2 * M_PI * s.freq * i / rate);
      out.push_back(static_cast<float>(v));
    }
  }
  return out;
}

// Lasts 2.76 s, or 44160 samples at 16 kHz.
const std::vector<Segment> kToneSpeech = {{0, 0.32f},    {400, 0.4f},   {0, 0.2f},
                                          {1000, 0.32f}, {2000, 0.32f}, {3000, 0.2f},
                                          {5000, 0.2f},  {400, 0.2f},   {0, 0.6f}};

void SetTransducer(TovanaOnlineRecognizerConfig *config, const std::string &encoder,
                   const std::string &decoder, const std::string &joiner,
                   const std::string &tokens) {
  // Wipes the whole config, so callers set other options after this call. The pointers stored
  // below are borrowed, so a temporary string must not be passed.
  std::memset(config, 0, sizeof(*config));
  config->model_config.transducer.encoder = encoder.c_str();
  config->model_config.transducer.decoder = decoder.c_str();
  config->model_config.transducer.joiner = joiner.c_str();
  config->model_config.tokens = tokens.c_str();
}

void FeedAndDecode(const TovanaOnlineRecognizer *r, const TovanaOnlineStream *s,
                   const std::vector<float> &samples, int32_t rate) {
  // 160 samples at 16 kHz. The rate must be at least 100, or the chunk is 0 and the loop never
  // advances.
  const size_t chunk = rate / 100;
  for (size_t i = 0; i < samples.size(); i += chunk) {
    // The last chunk may be shorter: 250 samples go in as 160 and 90.
    size_t n = std::min(chunk, samples.size() - i);
    TovanaOnlineStreamAcceptWaveform(s, rate, samples.data() + i, static_cast<int32_t>(n));
    while (TovanaIsOnlineStreamReady(r, s)) TovanaDecodeOnlineStream(r, s);
  }
}

int32_t FeedSilenceUntilEndpoint(const TovanaOnlineRecognizer *r, const TovanaOnlineStream *s,
                                 int32_t max_chunks) {
  const std::vector<float> silence(160, 0.0f);
  int32_t chunks = 0;
  // Checked before feeding, so a stream already at an endpoint returns 0.
  while (!TovanaOnlineStreamIsEndpoint(r, s) && chunks < max_chunks) {
    FeedAndDecode(r, s, silence);
    ++chunks;
  }
  return chunks;
}

std::vector<std::string> Tokens(const TovanaOnlineRecognizerResult *result) {
  return std::vector<std::string>(result->tokens_arr, result->tokens_arr + result->count);
}

const char kNoRecognizer[] = "<no recognizer>";

std::string Transcribe(const TovanaOnlineRecognizerConfig &config,
                       const std::vector<float> &samples) {
  const TovanaOnlineRecognizer *r = TovanaCreateOnlineRecognizer(&config);
  if (r == nullptr) return kNoRecognizer;
  const TovanaOnlineStream *s = TovanaCreateOnlineStream(r);
  FeedAndDecode(r, s, samples);
  const TovanaOnlineRecognizerResult *result = TovanaGetOnlineStreamResult(r, s);
  // Copied before the result that owns the text is destroyed.
  std::string text = result->text;
  TovanaDestroyOnlineRecognizerResult(result);
  TovanaDestroyOnlineStream(s);
  TovanaDestroyOnlineRecognizer(r);
  return text;
}

std::unique_ptr<OnlineStream> DecodeAlone(const OnlineRecognizer &recognizer,
                                          const std::vector<float> &audio, int32_t rate) {
  auto s = recognizer.CreateStream();
  s->AcceptWaveform(rate, audio.data(), static_cast<int32_t>(audio.size()));
  while (recognizer.IsReady(s.get())) {
    OnlineStream *p = s.get();
    recognizer.DecodeStreams(&p, 1);
  }
  return s;
}

int32_t DecodeTwoTogether(const OnlineRecognizer &recognizer, OnlineStream *a, OnlineStream *b) {
  int32_t batches = 0;
  while (recognizer.IsReady(a) && recognizer.IsReady(b)) {
    OnlineStream *both[] = {a, b};
    recognizer.DecodeStreams(both, 2);
    ++batches;
  }
  // The longer stream may still have frames left; these single decodes are not counted.
  for (OnlineStream *s : {a, b}) {
    while (recognizer.IsReady(s)) recognizer.DecodeStreams(&s, 1);
  }
  return batches;
}

}  // namespace tovana::test
