// The Paraformer back end below the C interface: result text, the stream
// after a failed decode, the segment counter and load-time checks.
#include "csrc/online-recognizer-paraformer-impl.h"

#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <utility>
#include <vector>

#include "csrc/online-recognizer.h"
#include "csrc/online-stream.h"
#include "csrc/paraformer-steps.h"
#include "tests/test_util.h"

namespace tovana {
namespace {

// The text is built from the raw symbols: a trailing "@@" is dropped and glues the piece to the
// next ASCII one, and other ASCII words get a space in front, even at the start. Ids {1, 2, 3}
// give " hello world", while {4, 5, 6} starts without a space because the first two symbols are
// not ASCII.
TEST(ConvertParaformerResultTest, JoinsPiecesAndSpacesAsciiFromOtherText) {
  SymbolTable sym(
      "<blank> 0\nhel@@ 1\nlo 2\nworld 3\n\xe4\xbd\xa0 4\n\xe5\xa5\xbd 5\nok 6\n@ 7\n", false);
  struct Case {
    std::vector<int32_t> ids;
    std::string text;
  };
  const Case cases[] = {
      {{1, 2, 3}, " hello world"},
      {{4, 5, 6}, "\xe4\xbd\xa0\xe5\xa5\xbd ok"},
      {{3, 4}, " world \xe4\xbd\xa0"},
      {{1, 4}, " hel \xe4\xbd\xa0"},
      {{1, 1, 2}, " helhello"},
      {{7, 2}, " @ lo"},  // one byte "@" is no joining mark
      {{}, ""},
  };
  for (const Case &c : cases) {
    OnlineParaformerDecoderResult r;
    r.tokens = c.ids;
    OnlineRecognizerResult result = ConvertParaformerResult(r, sym);
    EXPECT_EQ(result.text, c.text);
    ASSERT_EQ(result.tokens.size(), c.ids.size());
    for (size_t i = 0; i < c.ids.size(); ++i) {
      // Only the text is joined; the token list keeps each symbol as the table has it, so id 1
      // stays "hel@@" here.
      EXPECT_EQ(result.tokens[i], sym.GetSymbol(c.ids[i]));
    }
    EXPECT_TRUE(result.timestamps.empty());
  }
}

// Sixteen samples per millisecond at 16 kHz, so 180 ms gives 2880 samples. The phase restarts at
// zero on each call, and a frequency of 0 yields exact silence.
std::vector<float> Tone(float freq, int32_t ms) {
  std::vector<float> out(static_cast<size_t>(ms) * 16);
  for (size_t i = 0; i < out.size(); ++i) {
    out[i] = freq == 0 ? 0.0f : static_cast<float>(0.3 * std::sin(2 * M_PI * freq * i / 16000));
  }
  return out;
}

// Only the decoder can be swapped; a variant has to fit the same encoder and token table.
OnlineRecognizerConfig FixtureConfig(const std::string &decoder = "paraformer/decoder.onnx") {
  OnlineRecognizerConfig config;
  config.model_config.paraformer.encoder = test::FixturePath("paraformer/encoder.onnx");
  config.model_config.paraformer.decoder = test::FixturePath(decoder);
  config.model_config.tokens = test::FixturePath("paraformer/tokens.txt");
  return config;
}

// 500 Hz tones that fire a token in the first and in the second step.
std::unique_ptr<OnlineStream> StreamWithTokens(const OnlineRecognizerImpl &impl) {
  auto s = impl.CreateStream();
  std::vector<float> audio;
  // The first tone starts at 180 ms and the second at 180 + 120 + 360 = 660 ms, past the 60 frames
  // (600 ms at 10 ms each) that one step advances. The first element spells out its type because
  // the braced ones after it cannot be deduced on their own.
  for (const auto &[freq, ms] : {std::pair<float, int32_t>{0, 180}, {500, 120}, {0, 360},
                                 {500, 120}, {0, 1000}}) {
    std::vector<float> t = Tone(freq, ms);
    audio.insert(audio.end(), t.begin(), t.end());
  }
  s->AcceptWaveform(16000, audio.data(), static_cast<int32_t>(audio.size()));
  return s;
}

// Copies the elements out, so a snapshot outlives the tensor and also reveals a change made in
// place, which comparing data pointers would miss.
std::vector<float> Values(const Ort::Value &v) {
  const float *p = v.GetTensorData<float>();
  return std::vector<float>(p, p + v.GetTensorTypeAndShapeInfo().GetElementCount());
}

// One decode has to succeed first, so that the caches, states and result hold real content when
// the next decode throws.
TEST(OnlineRecognizerParaformerImplTest, FailedDecodeLeavesTheStreamAsItWas) {
  OnlineRecognizerParaformerImpl impl(
      FixtureConfig("paraformer-variants/decoder-fails-second-call.onnx"));
  auto s = StreamWithTokens(impl);
  OnlineStream *p = s.get();
  impl.DecodeStreams(&p, 1);
  ASSERT_EQ(s->GetParaformerResult().tokens, std::vector<int32_t>{3});

  const std::vector<float> feat_cache = s->GetParaformerFeatCache();
  const std::vector<float> enc_cache = s->GetParaformerEncoderOutCache();
  const std::vector<float> alpha_cache = s->GetParaformerAlphaCache();
  std::vector<std::vector<float>> states;
  for (const Ort::Value &v : s->GetStates()) states.push_back(Values(v));
  ASSERT_EQ(states.size(), 16u);
  // The second attempt shows that a failure leaves the stream ready for a retry, which then fails
  // from the same state.
  for (int attempt = 0; attempt < 2; ++attempt) {
    ASSERT_TRUE(impl.IsReady(p));
    EXPECT_THROW(impl.DecodeStreams(&p, 1), Ort::Exception);
    // The 60 frames come from the successful step; a failed one that still advanced would give
    // 120.
    EXPECT_EQ(s->GetNumProcessedFrames(), 60);
    EXPECT_EQ(s->GetParaformerFeatCache(), feat_cache);
    EXPECT_EQ(s->GetParaformerEncoderOutCache(), enc_cache);
    EXPECT_EQ(s->GetParaformerAlphaCache(), alpha_cache);
    ASSERT_EQ(s->GetStates().size(), states.size());
    for (size_t b = 0; b < states.size(); ++b) EXPECT_EQ(Values(s->GetStates()[b]), states[b]);
    EXPECT_EQ(s->GetParaformerResult().tokens, std::vector<int32_t>{3});
    EXPECT_EQ(s->GetParaformerResult().last_non_blank_frame_index, 0);
  }
}

// A tone that fires a token in the first step, so the decoder runs.
std::unique_ptr<OnlineStream> StreamWithToken(const OnlineRecognizerImpl &impl) {
  auto s = impl.CreateStream();
  std::vector<float> audio = Tone(0, 180);
  for (float v : Tone(500, 120)) audio.push_back(v);
  // 180 ms of silence and 120 ms of tone make 4800 samples; zeros fill the rest up to one second.
  audio.resize(16000, 0.0f);
  s->AcceptWaveform(16000, audio.data(), static_cast<int32_t>(audio.size()));
  return s;
}

TEST(OnlineRecognizerParaformerImplTest, DecoderCachesFlowAndResetCountsOnlySegmentsWithTokens) {
  OnlineRecognizerParaformerImpl impl(FixtureConfig());
  auto s = StreamWithToken(impl);
  OnlineStream *p = s.get();
  impl.DecodeStreams(&p, 1);
  ASSERT_EQ(s->GetParaformerResult().tokens, std::vector<int32_t>{3});
  // Sixteen caches of [1, 16, 10], each one step on from zero.
  ASSERT_EQ(s->GetStates().size(), 16u);
  // Each cache has its own expected value, 1 for the first up to 16 for the last, so caches stored
  // in the wrong order would fail here.
  for (size_t b = 0; b < 16; ++b) {
    const Ort::Value &v = s->GetStates()[b];
    EXPECT_EQ(v.GetTensorTypeAndShapeInfo().GetShape(), (std::vector<int64_t>{1, 16, 10}));
    EXPECT_EQ(v.GetTensorData<float>()[0], static_cast<float>(b + 1));
  }
  EXPECT_EQ(s->GetParaformerAlphaCache(), std::vector<float>{0.0f});

  // The segment had a token, so the counter goes from 0 to 1. The decoder states are dropped, but
  // the feature cache stays as left context for the audio that follows.
  impl.Reset(p);
  EXPECT_EQ(s->GetCurrentSegment(), 1);
  EXPECT_TRUE(s->GetStates().empty());
  EXPECT_FALSE(s->GetParaformerFeatCache().empty());
  impl.Reset(p);  // nothing decoded since
  EXPECT_EQ(s->GetCurrentSegment(), 1);
  // The segment in the result is separate from the stream's counter and stays 0 even though that
  // is now 1.
  EXPECT_EQ(impl.GetResult(p).segment, 0);
}

// The positional code goes on where the previous chunk left it: a chunk
// advances 60 feature frames, i.e. 10 stacked frames. Silence makes every
// stacked frame the same, so two chunks' kept context frames (the last 8 of
// each encoder input) differ only by their codes, positions 3..10 and 13..20.
TEST(OnlineRecognizerParaformerImplTest, PositionalCodeAdvancesWithTheChunks) {
  OnlineRecognizerParaformerImpl impl(FixtureConfig());
  auto s = impl.CreateStream();
  const std::vector<float> silence = Tone(0, 1500);
  s->AcceptWaveform(16000, silence.data(), static_cast<int32_t>(silence.size()));
  OnlineStream *p = s.get();
  std::vector<std::vector<float>> kept;
  for (int chunk = 0; chunk < 2; ++chunk) {
    ASSERT_TRUE(impl.IsReady(p));
    impl.DecodeStreams(&p, 1);
    kept.push_back(s->GetParaformerFeatCache());
  }
  constexpr int32_t kStacked = 560;
  ASSERT_EQ(kept[0].size(), 8u * kStacked);
  // Starting from zeros leaves nothing but the codes in these buffers. With 10 new stacked frames
  // per chunk, the last 8 begin at 10 - 8 + 1 = 3, then at 20 - 8 + 1 = 13.
  std::vector<float> first(kept[0].size(), 0.0f), second(kept[0].size(), 0.0f);
  AddPositionalCode(3, kStacked, &first);
  AddPositionalCode(13, kStacked, &second);
  for (size_t i = 0; i < first.size(); ++i) {
    // Subtracting the chunks cancels the identical silence features, so the test needs no expected
    // feature values; the tolerance absorbs float rounding.
    ASSERT_NEAR(kept[1][i] - kept[0][i], second[i] - first[i], 1e-3) << i;
  }
}

TEST(OnlineRecognizerParaformerImplDeathTest, StackedFrameMustMatchTheNormalisation) {
  OnlineRecognizerConfig config = FixtureConfig();
  // The fixture's 560 values fit 7 x 80, so 40 makes the stacked frame half as wide as the
  // normalisation expects.
  config.feat_config.feature_dim = 40;
  // The constructor ends the process instead of throwing, so it runs in a child process whose exit
  // code and stderr are checked.
  EXPECT_EXIT(OnlineRecognizerParaformerImpl{config}, ::testing::ExitedWithCode(255),
              "'neg_mean' has 560 values, but 'lfr_window_size' 7 x feature_dim 40 is 280");
}

}  // namespace
}  // namespace tovana
