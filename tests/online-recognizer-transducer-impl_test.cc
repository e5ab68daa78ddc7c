// The transducer back end's readiness boundary and its reset, with the tone
// fixture (T = 39 frames per call, 32 consumed, context 2; 400 Hz is "HI";
// every float encoder state comes back plus one).
#include "csrc/online-recognizer-transducer-impl.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <string>
#include <vector>

#include "csrc/feature-extractor.h"
#include "csrc/feature-normalization.h"
#include "csrc/online-stream.h"
#include "tests/test_util.h"
#include "tests/transducer-test-util.h"

namespace tovana {
namespace {

constexpr int32_t kChunk = 39;  // the fixture's T
constexpr int32_t kShift = 32;  // its decode_chunk_len
constexpr int32_t kHi = 2;

OnlineRecognizerConfig Config(bool reset_encoder = false) {
  const std::string dir = test::FixturePath("ravel2-transducer/");
  OnlineRecognizerConfig c;
  c.model_config.transducer.encoder = dir + "encoder.onnx";
  c.model_config.transducer.decoder = dir + "decoder.onnx";
  c.model_config.transducer.joiner = dir + "joiner.onnx";
  c.model_config.tokens = dir + "tokens.txt";
  c.reset_encoder = reset_encoder;
  return c;
}

std::vector<float> Tone(float freq, float seconds) {
  std::vector<float> out(static_cast<size_t>(std::lround(seconds * 16000)));
  for (size_t i = 0; i < out.size(); ++i) {
    out[i] = freq == 0 ? 0.0f : static_cast<float>(0.3 * std::sin(2 * M_PI * freq * i / 16000));
  }
  return out;
}

void Feed(OnlineStream *s, const std::vector<float> &samples) {
  s->AcceptWaveform(16000, samples.data(), static_cast<int32_t>(samples.size()));
}

void DecodeAll(const OnlineRecognizerTransducerImpl &r, OnlineStream *s) {
  while (r.IsReady(s)) r.DecodeStreams(&s, 1);
}

// Sum of every element of every float state (each call adds one per element).
double StateSum(OnlineStream *s) {
  double sum = 0;
  for (const auto &v : s->GetStates()) {
    if (test::IsInt64(v)) continue;
    for (double x : test::Values(v)) sum += x;
  }
  return sum;
}

// 25 ms frames every 10 ms: the samples that make exactly `frames` frames.
int32_t SamplesFor(int32_t frames) { return 400 + (frames - 1) * 160; }

TEST(TransducerImplTest, ReadyOnlyWithOneFrameMoreThanAChunk) {
  OnlineRecognizerTransducerImpl r(Config());
  auto s = r.CreateStream();
  Feed(s.get(), std::vector<float>(SamplesFor(kChunk), 0.0f));
  ASSERT_EQ(s->NumFramesReady(), kChunk);
  EXPECT_FALSE(r.IsReady(s.get()));
  Feed(s.get(), std::vector<float>(160, 0.0f));
  ASSERT_EQ(s->NumFramesReady(), kChunk + 1);
  EXPECT_TRUE(r.IsReady(s.get()));

  // The same boundary beyond the processed frames.
  OnlineStream *p = s.get();
  r.DecodeStreams(&p, 1);
  ASSERT_EQ(s->GetNumProcessedFrames(), kShift);
  Feed(s.get(), std::vector<float>((kShift + kChunk - (kChunk + 1)) * 160, 0.0f));
  ASSERT_EQ(s->NumFramesReady(), kShift + kChunk);
  EXPECT_FALSE(r.IsReady(s.get()));
  Feed(s.get(), std::vector<float>(160, 0.0f));
  EXPECT_TRUE(r.IsReady(s.get()));
}

TEST(TransducerImplTest, ResetAfterTokensAdvancesTheSegmentAndKeepsTheContext) {
  OnlineRecognizerTransducerImpl r(Config(/*reset_encoder=*/true));
  auto s = r.CreateStream();
  Feed(s.get(), Tone(0, 0.32f));
  Feed(s.get(), Tone(400, 0.4f));
  Feed(s.get(), Tone(0, 0.6f));
  DecodeAll(r, s.get());
  ASSERT_EQ(r.GetResult(s.get()).text, " HI");  // the facade trims the space
  const std::vector<int64_t> old_tokens = s->GetResult().tokens;
  ASSERT_GT(old_tokens.size(), 2u);
  const double states_before = StateSum(s.get());
  ASSERT_GT(states_before, 0);

  r.Reset(s.get());
  EXPECT_EQ(s->GetCurrentSegment(), 1);
  // The last two tokens stay as the decoder's context, in the result and in
  // each hypothesis; the encoder goes on from where it was.
  const auto &fresh = s->GetResult();
  EXPECT_EQ(fresh.tokens, std::vector<int64_t>(old_tokens.end() - 2, old_tokens.end()));
  EXPECT_EQ(fresh.tokens.back(), kHi);
  for (const auto &kv : fresh.hyps) {  // none with greedy search
    EXPECT_EQ(kv.second.ys, fresh.tokens);
  }
  EXPECT_EQ(StateSum(s.get()), states_before);
  EXPECT_EQ(s->GetNumProcessedFrames(), 0);
  EXPECT_EQ(r.GetResult(s.get()).text, "");

  // With "HI" still the last token, the same tone is not emitted again.
  Feed(s.get(), Tone(400, 0.4f));
  Feed(s.get(), Tone(0, 0.6f));
  DecodeAll(r, s.get());
  EXPECT_EQ(r.GetResult(s.get()).text, "");
}

TEST(TransducerImplTest, ResetOfASilentSegmentKeepsTheSegment) {
  for (bool reset_encoder : {false, true}) {
    SCOPED_TRACE(reset_encoder);
    OnlineRecognizerTransducerImpl r(Config(reset_encoder));
    auto s = r.CreateStream();
    Feed(s.get(), Tone(0, 1.0f));
    DecodeAll(r, s.get());
    ASSERT_EQ(s->GetResult().tokens.size(), 2u);  // the context padding only
    const double states_before = StateSum(s.get());
    ASSERT_GT(states_before, 0);

    r.Reset(s.get());
    EXPECT_EQ(s->GetCurrentSegment(), 0);
    // reset_encoder brings the encoder back to its initial (all-zero) states.
    EXPECT_EQ(StateSum(s.get()), reset_encoder ? 0.0 : states_before);
  }
}

// An encoder whose metadata asks for Whisper features: the streams compute
// them, and each chunk reaches the encoder normalised over the whole block
// (its largest value sets the floor for every frame). The fixture encoder
// hands back the smallest value it was given in every "embed_states" element.
TEST(TransducerImplTest, WhisperEncoderGetsBlockNormalisedWhisperFeatures) {
  OnlineRecognizerConfig config = Config();
  config.model_config.transducer.encoder =
      test::FixturePath("ravel2-transducer-variants/encoder-whisper-echo.onnx");
  OnlineRecognizerTransducerImpl r(config);
  auto s = r.CreateStream();

  // Tones between silences: each chunk holds loud and silent frames.
  std::vector<float> audio;
  for (auto [freq, seconds] : std::vector<std::pair<float, float>>{
           {0, 0.1f}, {1000, 0.1f}, {0, 0.3f}, {1000, 0.1f}, {0, 0.2f}, {1000, 0.1f}, {0, 0.6f}}) {
    std::vector<float> part = Tone(freq, seconds);
    audio.insert(audio.end(), part.begin(), part.end());
  }
  Feed(s.get(), audio);

  FeatureExtractorConfig whisper = config.feat_config;
  whisper.is_whisper = true;
  FeatureExtractor reference(whisper);
  reference.AcceptWaveform(16000, audio.data(), static_cast<int32_t>(audio.size()));
  ASSERT_EQ(s->NumFramesReady(), reference.NumFramesReady());
  ASSERT_EQ(s->FeatureDim(), reference.FeatureDim());
  const int32_t dim = s->FeatureDim();
  EXPECT_EQ(s->GetFrames(0, s->NumFramesReady()),
            reference.GetFrames(0, reference.NumFramesReady()));

  // The first three chunks hold a tone each; later ones only silence.
  int32_t chunks = 0;
  for (; chunks < 3 && r.IsReady(s.get()); ++chunks) {
    SCOPED_TRACE(chunks);
    std::vector<float> block = s->GetFrames(s->GetNumProcessedFrames(), kChunk);
    std::vector<float> per_frame = block;
    NormalizeWhisperFeatures(block.data(), kChunk, dim);
    for (int32_t f = 0; f < kChunk; ++f) NormalizeWhisperFeatures(&per_frame[f * dim], 1, dim);
    const float want = *std::min_element(block.begin(), block.end());
    // The chunk tells the two apart.
    ASSERT_NE(want, *std::min_element(per_frame.begin(), per_frame.end()));

    OnlineStream *p = s.get();
    r.DecodeStreams(&p, 1);
    const auto &states = s->GetStates();
    const std::vector<double> got = test::Values(states[states.size() - 2]);  // embed_states
    ASSERT_FALSE(got.empty());
    for (double v : got) ASSERT_FLOAT_EQ(v, want);
  }
  EXPECT_EQ(chunks, 3);
}

}  // namespace
}  // namespace tovana
