// Helpers shared by the end-to-end tests that go through the plain C
// interface: tone audio, feeding a stream and transcribing.
#ifndef TOVANA_TESTS_E2E_TEST_UTIL_H_
#define TOVANA_TESTS_E2E_TEST_UTIL_H_

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "c-api/c-api.h"
#include "csrc/online-recognizer.h"
#include "csrc/online-stream.h"

namespace tovana::test {

struct Segment {
  float freq;  // 0: silence
  float seconds;
};

// Sine tones of amplitude 0.3, each starting at phase 0.
std::vector<float> Synthesize(const std::vector<Segment> &segments, int32_t rate = 16000);

// The tone transducers' speech: 400 Hz "HI", 1000 Hz "THERE", 2000 Hz "WORLD",
// 3000 Hz "S", 5000 Hz <unk>, 400 Hz "HI", with pauses.
extern const std::vector<Segment> kToneSpeech;

// Zeroes *config and points its transducer and tokens at the given files,
// which must outlive it.
void SetTransducer(TovanaOnlineRecognizerConfig *config, const std::string &encoder,
                   const std::string &decoder, const std::string &joiner,
                   const std::string &tokens);

// Feeds `samples` in 10 ms chunks, decoding while ready after each.
void FeedAndDecode(const TovanaOnlineRecognizer *r, const TovanaOnlineStream *s,
                   const std::vector<float> &samples, int32_t rate = 16000);

// Feeds 10 ms of silence at a time, decoding while ready, until the stream is
// at an endpoint or max_chunks were fed. Returns the number fed.
int32_t FeedSilenceUntilEndpoint(const TovanaOnlineRecognizer *r, const TovanaOnlineStream *s,
                                 int32_t max_chunks);

// The tokens of a result.
std::vector<std::string> Tokens(const TovanaOnlineRecognizerResult *result);

// What Transcribe gives when the recognizer cannot be created.
extern const char kNoRecognizer[];

// The text of 16 kHz `samples` decoded by a new recognizer and stream of
// `config`, or kNoRecognizer.
std::string Transcribe(const TovanaOnlineRecognizerConfig &config,
                       const std::vector<float> &samples);

// A new stream of the recognizer given `audio` at `rate` and decoded alone
// while ready.
std::unique_ptr<OnlineStream> DecodeAlone(const OnlineRecognizer &recognizer,
                                          const std::vector<float> &audio, int32_t rate = 16000);

// Decodes the two streams together while both are ready, then each alone while
// ready. Returns the number of decodes of both together.
int32_t DecodeTwoTogether(const OnlineRecognizer &recognizer, OnlineStream *a, OnlineStream *b);

}  // namespace tovana::test

#endif  // TOVANA_TESTS_E2E_TEST_UTIL_H_
