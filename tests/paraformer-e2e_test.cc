// Audio in, text out, through the plain C interface, with the Paraformer tone
// fixture (tests/fixtures/make_paraformer.py): 500 Hz "hel@@" on a segment's
// first decoder call and "lo" later, 1000 Hz "world", 2000 Hz "你",
// 3000 Hz "好", 4000 Hz blank. A 120 ms tone starting on a multiple of 60 ms
// fires one token; chunk c integrates the tones that start from
// 600c - 180 ms to 600c + 360 ms.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "c-api/c-api.h"
#include "tests/e2e-test-util.h"
#include "tests/test_util.h"

namespace tovana {
namespace {

struct Tone {
  float freq;  // 0: silence
  int32_t ms;
};

std::vector<float> Synthesize(const std::vector<Tone> &tones, int32_t rate = 16000) {
  std::vector<float> out;
  for (const auto &t : tones) {
    int32_t n = static_cast<int32_t>(std::lround(t.ms * rate / 1000.0));
    for (int32_t i = 0; i < n; ++i) {
      double v = t.freq == 0 ? 0.0 : 0.3 * std::sin(2 * M_PI * t.freq * i / rate);
      out.push_back(static_cast<float>(v));
    }
  }
  return out;
}

// "hel@@" (chunk 0), "lo" (chunk 1), "world" across chunks 1 and 2, "你" "好"
// and a blank (chunk 2).
const std::vector<Tone> kSpeech = {{0, 180},    {500, 120},  {0, 360},  {500, 120},
                                   {0, 180},    {1000, 120}, {0, 60},   {2000, 120},
                                   {3000, 120}, {0, 60},     {4000, 120}, {0, 440}};

using test::Tokens;

class ParaformerE2eTest : public testing::Test {
 protected:
  void SetUp() override {
    std::memset(&config_, 0, sizeof(config_));
    config_.model_config.paraformer.encoder = encoder_.c_str();
    config_.model_config.paraformer.decoder = decoder_.c_str();
    config_.model_config.tokens = tokens_.c_str();
  }

  void TearDown() override {
    if (stream_) TovanaDestroyOnlineStream(stream_);
    if (recognizer_) TovanaDestroyOnlineRecognizer(recognizer_);
  }

  void Create() {
    recognizer_ = TovanaCreateOnlineRecognizer(&config_);
    ASSERT_NE(recognizer_, nullptr);
    stream_ = TovanaCreateOnlineStream(recognizer_);
  }

  void Feed(const std::vector<float> &samples, int32_t rate = 16000) {
    TovanaOnlineStreamAcceptWaveform(stream_, rate, samples.data(),
                                     static_cast<int32_t>(samples.size()));
  }

  // Decodes while ready; returns the number of decode calls.
  int32_t DecodeAll() {
    int32_t calls = 0;
    while (TovanaIsOnlineStreamReady(recognizer_, stream_)) {
      TovanaDecodeOnlineStream(recognizer_, stream_);
      ++calls;
    }
    return calls;
  }

  std::string Text() {
    const TovanaOnlineRecognizerResult *r = TovanaGetOnlineStreamResult(recognizer_, stream_);
    std::string text = r->text;
    TovanaDestroyOnlineRecognizerResult(r);
    return text;
  }

  std::string dir_ = test::FixturePath("paraformer/");
  std::string encoder_ = dir_ + "encoder.onnx";
  std::string decoder_ = dir_ + "decoder.onnx";
  std::string tokens_ = dir_ + "tokens.txt";
  TovanaOnlineRecognizerConfig config_;
  const TovanaOnlineRecognizer *recognizer_ = nullptr;
  const TovanaOnlineStream *stream_ = nullptr;
};

TEST_F(ParaformerE2eTest, TonesBecomeTextAndTokensAt16And48kHz) {
  for (int32_t rate : {16000, 48000}) {
    SCOPED_TRACE(rate);
    Create();
    // Fed in 10 ms pieces, decoding whenever ready, as a microphone would.
    std::vector<float> samples = Synthesize(kSpeech, rate);
    for (size_t i = 0; i < samples.size(); i += rate / 100) {
      size_t n = std::min<size_t>(rate / 100, samples.size() - i);
      TovanaOnlineStreamAcceptWaveform(stream_, rate, samples.data() + i,
                                       static_cast<int32_t>(n));
      DecodeAll();
    }
    const TovanaOnlineRecognizerResult *r = TovanaGetOnlineStreamResult(recognizer_, stream_);
    ASSERT_NE(r, nullptr);
    EXPECT_STREQ(r->text, "hello world \xe4\xbd\xa0\xe5\xa5\xbd");
    EXPECT_EQ(Tokens(r), (std::vector<std::string>{"hel@@", "lo", "world", "\xe4\xbd\xa0",
                                                   "\xe5\xa5\xbd"}));
    EXPECT_EQ(r->timestamps, nullptr);
    auto json = nlohmann::json::parse(r->json);
    EXPECT_EQ(json["segment"], 0);
    EXPECT_EQ(json["start_time"], 0.0);
    EXPECT_TRUE(json["timestamps"].empty());
    TovanaDestroyOnlineRecognizerResult(r);
    TearDown();
    stream_ = nullptr;
    recognizer_ = nullptr;
  }
}

// Snipped frames: n samples give 1 + (n - 400) / 160 frames. A step needs 62
// frames past the processed ones and consumes 60.
TEST_F(ParaformerE2eTest, ReadyAfter62FramesAndEachStepAdvancesBy60) {
  Create();
  std::vector<float> silence(400 + 121 * 160, 0.0f);
  TovanaOnlineStreamAcceptWaveform(stream_, 16000, silence.data(), 400 + 60 * 160);
  EXPECT_EQ(TovanaIsOnlineStreamReady(recognizer_, stream_), 0);  // 61 frames
  TovanaOnlineStreamAcceptWaveform(stream_, 16000, silence.data(), 160);
  EXPECT_EQ(TovanaIsOnlineStreamReady(recognizer_, stream_), 1);  // 62 frames
  TovanaDecodeOnlineStream(recognizer_, stream_);
  EXPECT_EQ(TovanaIsOnlineStreamReady(recognizer_, stream_), 0);
  TovanaOnlineStreamAcceptWaveform(stream_, 16000, silence.data(), 59 * 160);
  EXPECT_EQ(TovanaIsOnlineStreamReady(recognizer_, stream_), 0);  // 121 = 60 + 61
  TovanaOnlineStreamAcceptWaveform(stream_, 16000, silence.data(), 160);
  EXPECT_EQ(TovanaIsOnlineStreamReady(recognizer_, stream_), 1);  // 122 = 60 + 62
  EXPECT_EQ(Text(), "");
}

// A tone in the right context of the last step before a reset is decoded in
// the next segment (the feature cache is kept), by a decoder that starts
// again from zero caches ("hel@@" rather than "lo").
TEST_F(ParaformerE2eTest, ResetKeepsTheFeatureCacheButNotTheDecoderCaches) {
  Create();
  // "hel@@" at 180 ms (chunk 0), then 500 Hz again at 420 ms: right context.
  std::vector<float> samples =
      Synthesize({{0, 180}, {500, 120}, {0, 120}, {500, 120}, {0, 1000}});
  TovanaOnlineStreamAcceptWaveform(stream_, 16000, samples.data(), 400 + 61 * 160);
  ASSERT_EQ(DecodeAll(), 1);
  EXPECT_EQ(Text(), "hel");

  TovanaOnlineStreamReset(recognizer_, stream_);
  EXPECT_EQ(Text(), "");
  // 60 frames further on: the next segment's first step.
  TovanaOnlineStreamAcceptWaveform(stream_, 16000, samples.data() + 400 + 61 * 160, 60 * 160);
  ASSERT_EQ(DecodeAll(), 1);
  const TovanaOnlineRecognizerResult *r = TovanaGetOnlineStreamResult(recognizer_, stream_);
  EXPECT_STREQ(r->text, "hel");
  EXPECT_EQ(Tokens(r), std::vector<std::string>{"hel@@"});
  EXPECT_EQ(nlohmann::json::parse(r->json)["segment"], 0);  // never reported
  TovanaDestroyOnlineRecognizerResult(r);
}

// Half a token's weight (a 60 ms tone) is carried from one step to the next
// within a segment, and dropped by a reset.
TEST_F(ParaformerE2eTest, ResetDropsAHalfIntegratedToken) {
  const std::vector<float> samples =
      Synthesize({{0, 180}, {500, 60}, {0, 540}, {500, 60}, {0, 1000}});
  for (bool reset : {false, true}) {
    SCOPED_TRACE(reset);
    Create();
    Feed(std::vector<float>(samples.begin(), samples.begin() + 400 + 61 * 160));
    ASSERT_EQ(DecodeAll(), 1);
    EXPECT_EQ(Text(), "");
    if (reset) TovanaOnlineStreamReset(recognizer_, stream_);
    Feed(std::vector<float>(samples.begin() + 400 + 61 * 160,
                            samples.begin() + 400 + 121 * 160));
    ASSERT_EQ(DecodeAll(), 1);
    EXPECT_EQ(Text(), reset ? "" : "hel");
    TearDown();
    stream_ = nullptr;
    recognizer_ = nullptr;
  }
}

// "hel@@" comes from the step at frame 60 and a blank from the step at 120;
// with 1 s of trailing silence the endpoint fires after the step that ends at
// frame 180 (120 frames after 60), not later as it would if the blank counted.
TEST_F(ParaformerE2eTest, EndpointCountsFramesSinceTheLastNonBlankStep) {
  config_.enable_endpoint = 1;
  config_.rule2_min_trailing_silence = 1.0f;
  Create();
  Feed(Synthesize({{0, 660}, {500, 120}, {0, 420}, {4000, 120}, {0, 1500}}));
  int32_t calls = 0;
  bool endpoint = false;
  while (!endpoint && TovanaIsOnlineStreamReady(recognizer_, stream_)) {
    TovanaDecodeOnlineStream(recognizer_, stream_);
    ++calls;
    endpoint = TovanaOnlineStreamIsEndpoint(recognizer_, stream_) != 0;
  }
  EXPECT_TRUE(endpoint);
  EXPECT_EQ(calls, 3);
  EXPECT_EQ(Text(), "hel");
  TovanaOnlineStreamReset(recognizer_, stream_);
  EXPECT_EQ(TovanaOnlineStreamIsEndpoint(recognizer_, stream_), 0);
  EXPECT_EQ(Text(), "");
}

TEST_F(ParaformerE2eTest, ConfigurationMistakesGiveANullHandle) {
  config_.decoding_method = "modified_beam_search";
  testing::internal::CaptureStderr();
  EXPECT_EQ(TovanaCreateOnlineRecognizer(&config_), nullptr);
  EXPECT_NE(testing::internal::GetCapturedStderr().find(
                "Unsupported decoding method: modified_beam_search. Support only greedy_search "
                "at present"),
            std::string::npos);

  config_.decoding_method = "greedy_search";
  std::string encoder = test::FixturePath("paraformer-variants/encoder-vocab-20.onnx");
  config_.model_config.paraformer.encoder = encoder.c_str();
  testing::internal::CaptureStderr();
  EXPECT_EQ(TovanaCreateOnlineRecognizer(&config_), nullptr);
  EXPECT_NE(testing::internal::GetCapturedStderr().find(
                "The token table has 9 tokens, but the model's vocabulary has 20"),
            std::string::npos);

  // Front-end settings the first stream would die on.
  config_.model_config.paraformer.encoder = encoder_.c_str();
  config_.feat_config.feature_dim = 1000;
  testing::internal::CaptureStderr();
  EXPECT_EQ(TovanaCreateOnlineRecognizer(&config_), nullptr);
  EXPECT_NE(testing::internal::GetCapturedStderr().find("Mel bin 0 covers no FFT bin"),
            std::string::npos);
}

}  // namespace
}  // namespace tovana
