// The transducer back end's readiness boundary and its reset, with the tone
// fixture (T = 39 frames per call, 32 consumed, context 2; 400 Hz is "HI";
// every float encoder state comes back plus one).
#include "csrc/online-recognizer-transducer-impl.h"

#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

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

}  // namespace
}  // namespace tovana
