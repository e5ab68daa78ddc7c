// The Parakeet unified back end on the fixtures of
// tests/fixtures/make_nemo_transducers.py: 8 left, 16 chunk and 8 right
// feature frames, 2 + 4 + 2 encoder frames, subsampling 4.
#include "csrc/online-recognizer-transducer-nemo-parakeet-unified-impl.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <memory>
#include <string>
#include <vector>

#include "tests/test_util.h"
#include "tests/transducer-test-util.h"

namespace tovana {
namespace {

// Only the encoder varies, given as a path below the fixture root; the decoder, joiner and tokens
// stay the same.
OnlineRecognizerConfig Config(const std::string &encoder = "parakeet-unified/encoder.onnx") {
  OnlineRecognizerConfig config;
  auto &t = config.model_config.transducer;
  t.encoder = test::FixturePath(encoder);
  t.decoder = test::FixturePath("parakeet-unified/decoder.onnx");
  t.joiner = test::FixturePath("parakeet-unified/joiner.onnx");
  config.model_config.tokens = test::FixturePath("parakeet-unified/tokens.txt");
  return config;
}

// Feeds 10 ms steps of a 1000 Hz tone until the stream has `frames` frames.
void FeedUntil(OnlineStream *s, int32_t frames) {
  // Static, so the tone runs on across calls, streams and tests in one process. A period is 16
  // samples and a step is 160, so every step starts at the beginning of a period.
  static int64_t phase = 0;
  std::vector<float> step(160);
  // NumFramesReady also counts frames already decoded, so `frames` is a total since the stream
  // began and must not fall from one call to the next.
  while (s->NumFramesReady() < frames) {
    for (float &x : step) x = static_cast<float>(0.3 * std::sin(2 * M_PI * 1000 * phase++ / 16000));
    s->AcceptWaveform(16000, step.data(), 160);
  }
  // Fails if the stream already had more frames. An ASSERT in a helper only leaves the helper; the
  // calling test goes on.
  ASSERT_EQ(s->NumFramesReady(), frames);
}

TEST(OnlineRecognizerTransducerNeMoParakeetUnifiedImplTest, FrontEndAndReadiness) {
  OnlineRecognizerTransducerNeMoParakeetUnifiedImpl impl(Config());
  const FeatureExtractorConfig &f = impl.Config().feat_config;
  EXPECT_EQ(f.feature_dim, 80);
  EXPECT_TRUE(f.librosa_style);
  EXPECT_EQ(f.window_type, "hann");
  EXPECT_EQ(f.high_freq, 8000);
  EXPECT_EQ(f.nemo_normalize_type, "");  // the back end normalises itself

  // A chunk and its right context: ready at 24 frames, not at 16.
  auto s = impl.CreateStream();
  FeedUntil(s.get(), 16);
  EXPECT_FALSE(impl.IsReady(s.get()));
  // One frame short of 16 + 8, so the right context has to be complete as well.
  FeedUntil(s.get(), 23);
  EXPECT_FALSE(impl.IsReady(s.get()));
  FeedUntil(s.get(), 24);
  EXPECT_TRUE(impl.IsReady(s.get()));
  impl.DecodeStreams(nullptr, 0);  // an empty batch does nothing
}

TEST(OnlineRecognizerTransducerNeMoParakeetUnifiedImplTest, ReadingAStreamLeavesItsResultVersion) {
  OnlineRecognizerConfig config = Config();
  config.enable_endpoint = true;
  OnlineRecognizerTransducerNeMoParakeetUnifiedImpl impl(config);
  auto s = impl.CreateStream();
  // The smallest count that IsReady accepts, enough for exactly one decode.
  FeedUntil(s.get(), 24);
  OnlineStream *p = s.get();
  impl.DecodeStreams(&p, 1);
  test::ExpectReadsKeepResultVersion(impl, p);
}

TEST(OnlineRecognizerTransducerNeMoParakeetUnifiedImplTest, TheWindowIsZeroPaddedAroundTheFrames) {
  OnlineRecognizerTransducerNeMoParakeetUnifiedImpl impl(Config());
  auto s = impl.CreateStream();
  // More than the chunk of 16 but less than the 24 that IsReady wants, so the window needs padding
  // at both ends. ChunkWindow can be called before the stream is ready.
  FeedUntil(s.get(), 20);
  std::vector<float> frames = s->GetFrames(0, 20);
  std::vector<float> window = impl.ChunkWindow(s.get());
  ASSERT_EQ(window.size(), 32u * 80);
  // Rows 0..7: before the input; 8..27: frames 0..19; 28..31: not ready yet.
  EXPECT_EQ(std::vector<float>(window.begin(), window.begin() + 8 * 80),
            std::vector<float>(8 * 80, 0.0f));
  // Exact equality: this model names no normalisation, so the frames go in unchanged.
  EXPECT_EQ(std::vector<float>(window.begin() + 8 * 80, window.begin() + 28 * 80), frames);
  EXPECT_EQ(std::vector<float>(window.begin() + 28 * 80, window.end()),
            std::vector<float>(4 * 80, 0.0f));
}

TEST(OnlineRecognizerTransducerNeMoParakeetUnifiedImplTest, PerFeatureModelsGetANormalisedWindow) {
  OnlineRecognizerTransducerNeMoParakeetUnifiedImpl impl(
      Config("parakeet-unified-variants/encoder-per-feature.onnx"));
  auto s = impl.CreateStream();
  FeedUntil(s.get(), 20);
  std::vector<float> window = impl.ChunkWindow(s.get());
  // Over all 32 rows, padding included, every dimension has mean 0 and
  // (for the dimensions that vary) standard deviation 1.
  for (int32_t j = 0; j < 80; ++j) {
    // Summed in double, so that rounding in the test stays far below the tolerances.
    double sum = 0, sq = 0;
    for (int32_t i = 0; i < 32; ++i) {
      sum += window[i * 80 + j];
      sq += window[i * 80 + j] * window[i * 80 + j];
    }
    EXPECT_NEAR(sum / 32, 0.0, 1e-4) << j;
    // With the mean near 0 this is the variance divided by 32, not 31; the other divisor would
    // give 31 / 32 = 0.969 and miss the tolerance. A constant dimension would give 0, so all 80
    // have to vary with this input.
    EXPECT_NEAR(sq / 32, 1.0, 1e-3) << j;
  }
}

TEST(OnlineRecognizerTransducerNeMoParakeetUnifiedImplTest, AShortLastChunkAdvancesByWhatItHad) {
  OnlineRecognizerTransducerNeMoParakeetUnifiedImpl impl(Config());
  auto s = impl.CreateStream();
  OnlineStream *p = s.get();
  FeedUntil(p, 24);
  impl.DecodeStreams(&p, 1);
  // The 8 frames of right context were read but not consumed; the next chunk starts with them. The
  // 16 consumed frames make 16 / 4 = 4 encoder frames.
  EXPECT_EQ(s->GetNumProcessedFrames(), 16);
  EXPECT_EQ(s->GetResult().frame_offset, 4);
  // Eleven frames left: ceil(11 / 4) = 3 encoder frames are searched.
  FeedUntil(p, 27);
  // IsReady would be false here, with 27 - 16 = 11 frames left, but DecodeStreams takes the short
  // chunk when called directly.
  impl.DecodeStreams(&p, 1);
  // 16 + 11 = 27: advancing by a full chunk would give 32, beyond the frames that exist.
  EXPECT_EQ(s->GetNumProcessedFrames(), 27);
  // 4 + 3 = 7; rounding 11 / 4 down would leave the last three frames unsearched.
  EXPECT_EQ(s->GetResult().frame_offset, 7);
  // Nothing left: nothing happens.
  impl.DecodeStreams(&p, 1);
  EXPECT_EQ(s->GetNumProcessedFrames(), 27);
  EXPECT_EQ(s->GetResult().frame_offset, 7);
  EXPECT_EQ(impl.GetResult(p).text, " THERE");
}

// A reset gives the next segment the decoder's initial states.
TEST(OnlineRecognizerTransducerNeMoParakeetUnifiedImplTest, ResetStartsFromTheInitialStates) {
  OnlineRecognizerTransducerNeMoParakeetUnifiedImpl impl(Config());
  auto s = impl.CreateStream();
  OnlineStream *p = s.get();
  // Enough for two decodes: 40 frames are ready at position 0 and again at 16, where 24 remain,
  // but not at 32, where 8 remain.
  FeedUntil(p, 40);
  while (impl.IsReady(p)) impl.DecodeStreams(&p, 1);
  ASSERT_EQ(impl.GetResult(p).text, " THERE");
  // Reads the tensor as float without checking its type, so it suits only float states.
  auto all_zero = [](const Ort::Value &v) {
    const float *x = v.GetTensorData<float>();
    const size_t n = v.GetTensorTypeAndShapeInfo().GetElementCount();
    return std::all_of(x, x + n, [](float f) { return f == 0.0f; });
  };
  // Shows that decoding has changed the state; otherwise zeros after the reset would prove
  // nothing.
  ASSERT_FALSE(all_zero(s->GetNeMoDecoderStates()[0]));
  impl.Reset(p);
  for (const Ort::Value &v : s->GetNeMoDecoderStates()) EXPECT_TRUE(all_zero(v));
}

TEST(OnlineRecognizerTransducerNeMoParakeetUnifiedImplDeathTest, ModelFaultsEndTheProcess) {
  // EXPECT_EXIT runs the statement in a child process, so the exit with code 255 does not end the
  // test program.
  EXPECT_EXIT(OnlineRecognizerTransducerNeMoParakeetUnifiedImpl(
                  Config("parakeet-unified-variants/encoder-bad-normalize.onnx")),
              ::testing::ExitedWithCode(255), "Unsupported NeMo Parakeet Unified normalization: mean");
  // A slice that starts and ends at 8 holds no encoder frame, and the process must end with that
  // message rather than search an empty range.
  EXPECT_EXIT(
      {
        OnlineRecognizerTransducerNeMoParakeetUnifiedImpl impl(
            Config("parakeet-unified-variants/encoder-left-beyond-output.onnx"));
        auto s = impl.CreateStream();
        OnlineStream *p = s.get();
        FeedUntil(p, 24);
        impl.DecodeStreams(&p, 1);
      },
      ::testing::ExitedWithCode(255), "Invalid Parakeet Unified encoder slice: start 8, end 8");
}

}  // namespace
}  // namespace tovana
