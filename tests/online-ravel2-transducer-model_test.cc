/*
 * Tests the Ravel2 transducer model on a fixture that maps pure tones to known tokens, so that
 * exact results can be expected from the encoder, decoder and joiner. The encoder takes
 * overlapping chunks of features with a list of states and returns output frames with the next
 * states; the decoder turns the last two tokens into a vector; the joiner combines both into token
 * scores. The tests cover each part, the stacking of states for a batch, and a full greedy search
 * over synthesised audio. Others check how the factory picks the model class and which broken
 * files end the process.
 */
#include "csrc/online-ravel2-transducer-model.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "csrc/feature-extractor.h"
#include "csrc/math.h"
#include "csrc/online-transducer-model.h"
#include "csrc/onnx-utils.h"
#include "tests/test_util.h"

namespace tovana {
namespace {

using ::testing::ElementsAre;
using ::testing::ElementsAreArray;
using ::testing::HasSubstr;

// Token ids of the fixture (tests/fixtures/tone_design.py).
constexpr int64_t kUnk = 1, kHi = 2, kThere = 3, kWorld = 4, kS = 5;
// The blank is id 0, so the ids run from 0 to 5.
constexpr int32_t kVocabSize = 6;
// One channel per token and a spare one, which the encoder test expects to be 1.
constexpr int32_t kEncoderDim = 7;
// One penalty per token and two more channels, 1 and 2 in the decoder test, which must not reach
// the joiner's scores.
constexpr int32_t kDecoderDim = 8;
// Equal to -23 x ln 2, the logarithm of the float epsilon 2^-23.
constexpr float kLogFloor = -15.942385f;  // ln of the filter bank's floor

std::string Main(const std::string &name) {
  return test::FixturePath("ravel2-transducer/" + name);
}

std::string Variant(const std::string &name) {
  return test::FixturePath("ravel2-transducer-variants/" + name);
}

// The defaults form a working model, and a test swaps in one broken or different file at a time.
// Default arguments are evaluated at each call, so they may call Main.
OnlineModelConfig Config(const std::string &encoder = Main("encoder.onnx"),
                         const std::string &decoder = Main("decoder.onnx"),
                         const std::string &joiner = Main("joiner.onnx")) {
  OnlineModelConfig config;
  config.transducer.encoder = encoder;
  config.transducer.decoder = decoder;
  config.transducer.joiner = joiner;
  config.tokens = Main("tokens.txt");
  return config;
}

std::vector<int64_t> Shape(const Ort::Value &v) {
  return v.GetTensorTypeAndShapeInfo().GetShape();
}

size_t Count(const Ort::Value &v) { return v.GetTensorTypeAndShapeInfo().GetElementCount(); }

// The caller must know that v holds floats; the buffer is read as it is, without a conversion.
std::vector<float> Floats(const Ort::Value &v) {
  const float *p = v.GetTensorData<float>();
  return std::vector<float>(p, p + Count(v));
}

// The number of values must equal the product of the shape. Fewer would leave the tail
// uninitialised, and more would be written past the end of the buffer.
Ort::Value FloatTensor(OrtAllocator *allocator, std::vector<int64_t> shape,
                       const std::vector<float> &values) {
  Ort::Value v = Ort::Value::CreateTensor<float>(allocator, shape.data(), shape.size());
  std::copy(values.begin(), values.end(), v.GetTensorMutableData<float>());
  return v;
}

Ort::Value Int64Tensor(OrtAllocator *allocator, std::vector<int64_t> shape,
                       const std::vector<int64_t> &values) {
  Ort::Value v = Ort::Value::CreateTensor<int64_t>(allocator, shape.data(), shape.size());
  std::copy(values.begin(), values.end(), v.GetTensorMutableData<int64_t>());
  return v;
}

// The mel bins around each tone's frequency (80 bins, 20..7600 Hz).
int32_t ToneBin(int64_t token) {
  // On the usual mel scale, 1127 ln(1 + f / 700), the range goes from about 32 to 2787, so 80 bins
  // lie about 34 apart. 400 Hz is about 509 mel, 14 steps above the start, and the centre of bin b
  // is b + 1 steps up, which gives bin 13.
  switch (token) {
    case kUnk: return 68;    // 5000 Hz
    case kHi: return 13;     // 400 Hz
    case kThere: return 27;  // 1000 Hz
    case kWorld: return 43;  // 2000 Hz
    case kS: return 53;      // 3000 Hz
  }
  return -1;
}

// A log-mel frame: silence, or a tone lifting three bins to 5.
std::vector<float> Frame(int64_t token) {
  std::vector<float> f(80, kLogFloor);
  // ToneBin returns -1 for the blank, and writing around that would start before the vector. Blank
  // frames therefore stay at the floor. For HI the bins 12 to 14 are raised.
  if (token > 0) {
    for (int32_t b = ToneBin(token) - 1; b <= ToneBin(token) + 1; ++b) f[b] = 5.0f;
  }
  return f;
}

TEST(Ravel2TransducerModelTest, ReadsMetadataOfTheToneModel) {
  OnlineRavel2TransducerModel model(Config());
  // A chunk has 39 frames but the stream moves on by 32, so the last 7 frames of one chunk are
  // read again at the start of the next.
  EXPECT_EQ(model.ChunkSize(), 39);
  EXPECT_EQ(model.ChunkShift(), 32);
  EXPECT_EQ(model.ContextSize(), 2);
  EXPECT_EQ(model.VocabSize(), kVocabSize);
  EXPECT_EQ(model.SubsamplingFactor(), 4);
  EXPECT_FALSE(model.UseWhisperFeature());
}

struct LayoutCase {
  const char *encoder;
  int32_t feature_dim;
  size_t num_states;
  // (index, shape for one stream) of a few states.
  std::vector<std::pair<size_t, std::vector<int64_t>>> shapes;
};

TEST(Ravel2TransducerModelTest, InitialStatesFollowTheMetadataLayout) {
  // The shapes listed for a layer follow from d, q, v, h, k and c as [c, 1, q h], [1, 1, c, 3d /
  // 4], twice [c, 1, v h], and twice [1, d, k / 2], in whole-number division. For the second stack
  // of the first model, d 6, q 2, v 3, h 1, k 7 and c 2 give [2, 1, 2], [1, 1, 2, 4], [2, 1, 3]
  // and [1, 6, 3].
  const std::vector<LayoutCase> cases = {
      // 8,6 / 4,2 / 2,3 / 2,1 / 1,1 / 3,7 / 4,2
      {"ravel2-transducer/encoder.onnx", 80, 14,
       {{0, {4, 1, 8}}, {1, {1, 1, 4, 6}}, {2, {4, 1, 4}}, {3, {4, 1, 4}},
        {4, {1, 8, 1}}, {5, {1, 8, 1}}, {6, {2, 1, 2}}, {7, {1, 1, 2, 4}},
        {8, {2, 1, 3}}, {9, {2, 1, 3}}, {10, {1, 6, 3}}, {11, {1, 6, 3}},
        {12, {1, 128, 3, 19}}, {13, {1}}}},
      {"ravel2-transducer/encoder.onnx", 128, 14, {{12, {1, 128, 3, 31}}}},
      // "8,,6": the empty field is dropped.
      {"ravel2-transducer-variants/encoder-empty-field.onnx", 80, 14, {{10, {1, 6, 3}}}},
      // Layers 2,0,2: the middle stack adds no state; the third stack
      // (d 10, q 4, v 3, h 1, k 31, c 5) starts at state 12.
      {"ravel2-transducer-variants/encoder-layers-2-0-2.onnx", 80, 26,
       {{0, {3, 1, 6}}, {1, {1, 1, 3, 4}}, {4, {1, 6, 2}}, {12, {5, 1, 4}},
        {13, {1, 1, 5, 7}}, {14, {5, 1, 3}}, {16, {1, 10, 15}}, {24, {1, 128, 3, 19}}}},
      // Layers 2,2,3,4,3,2: 6 x 16 + 2 states; the third stack has d 384.
      {"ravel2-transducer-variants/encoder-98-states.onnx", 80, 98,
       {{25, {1, 1, 2, 288}}, {28, {1, 384, 7}}, {97, {1}}}},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(std::string(c.encoder) + " F=" + std::to_string(c.feature_dim));
    OnlineRavel2TransducerModel model(Config(test::FixturePath(c.encoder)));
    // This must come before the states are made, because the front-end state's last size depends
    // on it: 80 gives 19 and 128 gives 31.
    model.SetFeatureDim(c.feature_dim);
    std::vector<Ort::Value> states = model.GetEncoderInitStates();
    ASSERT_EQ(states.size(), c.num_states);
    for (const auto &[index, shape] : c.shapes) {
      EXPECT_EQ(Shape(states[index]), shape) << "state " << index;
    }
    // The last state is left out of the float check because it is the int64 length, which is
    // checked after the loop.
    for (size_t i = 0; i + 1 < states.size(); ++i) {
      ASSERT_EQ(states[i].GetTensorTypeAndShapeInfo().GetElementType(),
                ONNX_TENSOR_ELEMENT_DATA_TYPE_FLOAT);
      for (float x : Floats(states[i])) ASSERT_EQ(x, 0.0f) << "state " << i;
    }
    ASSERT_EQ(states.back().GetTensorTypeAndShapeInfo().GetElementType(),
              ONNX_TENSOR_ELEMENT_DATA_TYPE_INT64);
    EXPECT_EQ(states.back().GetTensorData<int64_t>()[0], 0);
  }
}

TEST(Ravel2TransducerModelTest, FeatureMetadataSelectsWhisperExactly) {
  // The two files differ in the case of one letter, and the value has to match exactly.
  EXPECT_TRUE(OnlineRavel2TransducerModel(Config(Variant("encoder-whisper.onnx")))
                  .UseWhisperFeature());
  EXPECT_FALSE(OnlineRavel2TransducerModel(Config(Variant("encoder-Whisper.onnx")))
                   .UseWhisperFeature());
}

// Three streams with distinct states go through one encoder call; each gets
// back its own states plus one (the processed length plus the chunk shift).
TEST(Ravel2TransducerModelTest, StreamsKeepTheirOwnStatesThroughABatch) {
  OnlineRavel2TransducerModel model(Config());
  OrtAllocator *allocator = model.Allocator();
  const int32_t n = 3;
  std::vector<std::vector<Ort::Value>> per_stream;
  for (int32_t j = 0; j < n; ++j) {
    // The initial states are written to directly, so this model must give each stream buffers of
    // its own. With shared ones, all streams would end up with the length 200 of the last one.
    std::vector<Ort::Value> s = model.GetEncoderInitStates();
    for (size_t k = 0; k + 1 < s.size(); ++k) {
      float *p = s[k].GetTensorMutableData<float>();
      // Element 9 of state 2 in stream 1 gets 1000 + 20 + 2 = 1022, so a value found in the wrong
      // place points back to where it came from.
      for (size_t e = 0; e < Count(s[k]); ++e) p[e] = 1000.0f * j + 10.0f * k + e % 7;
    }
    s.back().GetTensorMutableData<int64_t>()[0] = 100 * j;
    per_stream.push_back(std::move(s));
  }
  const std::vector<int32_t> axes = model.StateBatchAxes();
  // Within a layer the first four states have the batch on axis 1 and the two convolution states
  // on axis 0. The front-end state and the length, at the end, use axis 0 as well.
  EXPECT_THAT(axes, ElementsAre(1, 1, 1, 1, 0, 0, 1, 1, 1, 1, 0, 0, 0, 0));

  // The streams are not moved here, since they serve as the expected values later. Stacking along
  // axis 1 interleaves them: row 2 of stream 1 in state 0 starts at (2 x 3 + 1) x 8 = 56, while in
  // the stream's own tensor it starts at 2 x 8 = 16.
  std::vector<Ort::Value> stacked = model.StackStates(per_stream);
  ASSERT_EQ(stacked.size(), 14u);
  for (size_t k = 0; k < stacked.size(); ++k) {
    std::vector<int64_t> want = Shape(per_stream[0][k]);
    // The batch axis alone grows, from 1 to n; all other sizes stay as they were.
    want[axes[k]] = n;
    EXPECT_EQ(Shape(stacked[k]), want) << "state " << k;
  }
  // State 0 is [4, N, 8]: row c of stream j sits at [c, j, :].
  EXPECT_EQ(stacked[0].GetTensorData<float>()[(2 * n + 1) * 8],
            per_stream[1][0].GetTensorData<float>()[2 * 8]);

  std::vector<float> features(n * 39 * 80, kLogFloor);
  auto result = model.RunEncoder(FloatTensor(allocator, {n, 39, 80}, features),
                                 std::move(stacked), Int64Tensor(allocator, {n}, {0, 0, 0}));
  EXPECT_THAT(Shape(result.first), ElementsAre(n, 8, kEncoderDim));

  std::vector<std::vector<Ort::Value>> next = model.UnStackStates(result.second);
  ASSERT_EQ(next.size(), static_cast<size_t>(n));
  for (int32_t j = 0; j < n; ++j) {
    ASSERT_EQ(next[j].size(), 14u);
    for (size_t k = 0; k + 1 < next[j].size(); ++k) {
      ASSERT_EQ(Shape(next[j][k]), Shape(per_stream[j][k])) << j << " " << k;
      std::vector<float> before = Floats(per_stream[j][k]);
      // Adding 1 to these whole numbers is exact in a float, so the lists can be compared for
      // equality.
      for (float &x : before) x += 1;
      ASSERT_EQ(Floats(next[j][k]), before) << "stream " << j << " state " << k;
    }
    EXPECT_THAT(Shape(next[j].back()), ElementsAre(1));
    // The length grows by the shift of 32 and not by the 39 frames read, since 7 of them come
    // again in the next chunk.
    EXPECT_EQ(next[j].back().GetTensorData<int64_t>()[0], 100 * j + 32);
  }
}

TEST(Ravel2TransducerModelTest, StatesWithoutLayersStillStackAndSplit) {
  // Only the front-end state and the processed length would be left if all
  // stacks were empty; the batch size comes from the processed length.
  OnlineRavel2TransducerModel model(Config(Variant("encoder-layers-2-0-2.onnx")));
  std::vector<std::vector<Ort::Value>> two;
  two.push_back(model.GetEncoderInitStates());
  two.push_back(model.GetEncoderInitStates());
  two[1].back().GetTensorMutableData<int64_t>()[0] = 7;
  // No encoder run lies in between, so the values must return unchanged. The 7 belongs to the
  // second stream alone and shows that the lengths are not mixed up.
  std::vector<std::vector<Ort::Value>> back = model.UnStackStates(model.StackStates(two));
  ASSERT_EQ(back.size(), 2u);
  EXPECT_EQ(back[1].back().GetTensorData<int64_t>()[0], 7);
  EXPECT_EQ(Shape(back[1][0]), Shape(two[1][0]));
}

// Output frame j is feature frame 4j of the chunk projected to the tone
// channels; frames past the first 32 are context only.
TEST(Ravel2TransducerModelTest, EncoderMapsToneFramesToTheirTokens) {
  OnlineRavel2TransducerModel model(Config());
  OrtAllocator *allocator = model.Allocator();
  // One token for each of the 8 output frames that a chunk yields, including silence at both 0
  // entries.
  const std::vector<int64_t> tokens = {0, kHi, kThere, kWorld, kS, kUnk, 0, kHi};
  std::vector<float> features;
  // Frame 4 carries tokens[1], which is HI, while frame 5 carries WORLD. So does frame 32,
  // although it is a multiple of 4. An encoder that averaged frames or read too far would give
  // WORLD where it is not expected.
  for (int32_t t = 0; t < 39; ++t) {
    // Frames between the sampled ones and after frame 31 carry a distractor.
    int64_t token = t % 4 == 0 && t < 32 ? tokens[t / 4] : kWorld;
    std::vector<float> f = Frame(token);
    features.insert(features.end(), f.begin(), f.end());
  }
  // The run takes its tensors by move, so each call builds them anew. This way two runs differ in
  // the processed count alone.
  auto run = [&](int64_t processed) {
    return model.RunEncoder(FloatTensor(allocator, {1, 39, 80}, features),
                            model.GetEncoderInitStates(),
                            Int64Tensor(allocator, {1}, {processed}));
  };
  auto out = run(0);
  ASSERT_THAT(Shape(out.first), ElementsAre(1, 8, kEncoderDim));
  std::vector<float> enc = Floats(out.first);
  for (int32_t j = 0; j < 8; ++j) {
    const float *row = enc.data() + j * kEncoderDim;
    // The blank has a fixed score of 5. A tone lifts its channel above 15 and silence leaves the
    // token channels near 0, so the blank wins exactly on the silent frames.
    EXPECT_FLOAT_EQ(row[0], 5.0f) << "blank score, frame " << j;
    EXPECT_FLOAT_EQ(row[6], 1.0f) << "spare channel, frame " << j;
    EXPECT_EQ(ArgMax(row, kVocabSize), tokens[j]) << "frame " << j;
    if (tokens[j] == 0) {
      for (int32_t k = 1; k < kVocabSize; ++k) EXPECT_NEAR(row[k], 0.0f, 1e-4);
    } else {
      EXPECT_GT(row[tokens[j]], 15.0f);
    }
  }
  // The processed-frames argument is not an input of this encoder.
  EXPECT_EQ(Floats(run(12345).first), enc);
}

TEST(Ravel2TransducerModelTest, DecoderPenalisesTheLastTwoTokensInOrder) {
  OnlineRavel2TransducerModel model(Config());
  OrtAllocator *allocator = model.Allocator();
  // Each row is a context with the older token first. In the second row THERE (3) is the latest
  // and gets -100 in channel 3, while HI (2) before it gets -2 in channel 2. The padding -1 and
  // the blank 0 add no penalty.
  Ort::Value out = model.RunDecoder(
      Int64Tensor(allocator, {3, 2}, {-1, 0, kHi, kThere, kThere, kHi}));
  ASSERT_THAT(Shape(out), ElementsAre(3, kDecoderDim));
  EXPECT_THAT(Floats(out), ElementsAreArray<float>({
                               0, 0, 0, 0, 0, 0, 1, 2,        // padding and blank
                               0, 0, -2, -100, 0, 0, 1, 2,    // HI then THERE
                               0, 0, -100, -2, 0, 0, 1, 2}));  // THERE then HI

  // The expected scores are the sums of the first six channels. HI has 16 from the encoder and
  // -100 from the decoder, so -84, far below the blank's 5; this is how a tone that is held gives
  // its token once.
  Ort::Value logits = model.RunJoiner(
      FloatTensor(allocator, {1, kEncoderDim}, {5, 0, 16, 0, 0, 0, 1}),
      FloatTensor(allocator, {1, kDecoderDim}, {0, 0, -100, -2, 0, 0, 1, 2}));
  EXPECT_THAT(Shape(logits), ElementsAre(1, kVocabSize));
  EXPECT_THAT(Floats(logits), ElementsAre(5, 0, -84, -2, 0, 0));
}

// Whole-pipeline check of the fixture: synthesised tones through the stream's
// front end, chunked as the back end does, searched greedily.
TEST(Ravel2TransducerModelTest, ToneAudioGivesTheKnownTranscript) {
  struct Segment {
    double hz;  // 0: silence
    double seconds;
  };
  // The starts can be checked against the timestamps below, at 40 ms per output frame: HI at 0.32
  // s is frame 8, THERE at 0.92 s is 23, WORLD at 1.24 s is 31 and 3000 Hz at 1.56 s is 39. The
  // second HI starts at 1.96 s, right after the 5000 Hz tone, and is expected one frame later than
  // its start, at 50 instead of 49.
  const std::vector<Segment> segments = {{0, 0.32},    {400, 0.4},  {0, 0.2},
                                         {1000, 0.32}, {2000, 0.32}, {3000, 0.2},
                                         {5000, 0.2},  {400, 0.2},  {0, 0.6}};
  std::vector<float> samples;
  for (const auto &s : segments) {
    // Rounding is needed because a product such as 0.32 x 16000 may come out slightly below the
    // whole number, and cutting it off would lose a sample.
    const int32_t n = static_cast<int32_t>(std::lround(s.seconds * 16000));
    for (int32_t i = 0; i < n; ++i) {
      samples.push_back(s.hz == 0 ? 0.0f
                                  : static_cast<float>(0.3 * std::sin(2 * M_PI * s.hz * i /
                                                                      16000.0)));
    }
  }
  FeatureExtractor extractor;
  extractor.AcceptWaveform(16000, samples.data(), static_cast<int32_t>(samples.size()));

  OnlineRavel2TransducerModel model(Config());
  model.SetFeatureDim(80);
  OrtAllocator *allocator = model.Allocator();
  std::vector<Ort::Value> states = model.GetEncoderInitStates();
  // The search starts with two padding entries, so that the decoder has a full context before the
  // first real token.
  std::vector<int64_t> tokens = {-1, 0};
  std::vector<int32_t> timestamps;
  int32_t processed = 0;
  int32_t frame_offset = 0;
  // The comparison is strict, so a chunk is decoded once one more frame is ready than it reads:
  // the first one at 40 frames. Frames at the end that no longer fill a chunk are left undecoded.
  while (processed + model.ChunkSize() < extractor.NumFramesReady()) {
    std::vector<float> f = extractor.GetFrames(processed, model.ChunkSize());
    auto out = model.RunEncoder(FloatTensor(allocator, {1, model.ChunkSize(), 80}, f),
                                std::move(states), Int64Tensor(allocator, {1}, {processed}));
    // The old states were moved into the run, so the returned ones must take their place before
    // the next chunk.
    states = std::move(out.second);
    processed += model.ChunkShift();
    const int32_t num_frames = static_cast<int32_t>(Shape(out.first)[1]);
    for (int32_t t = 0; t < num_frames; ++t) {
      Ort::Value frame = GetEncoderOutFrame(allocator, &out.first, t);
      // The decoder input is rebuilt for each frame, so a token found at frame t already counts as
      // context at t + 1.
      std::vector<OnlineTransducerDecoderResult> r(1);
      r[0].tokens = tokens;
      Ort::Value logits =
          model.RunJoiner(std::move(frame), model.RunDecoder(model.BuildDecoderInput(r)));
      int32_t y = ArgMax(logits.GetTensorData<float>(), kVocabSize);
      // An unknown token is skipped like the blank and does not enter the decoder's context
      // either. The 5000 Hz tone therefore leaves no trace between the 3000 Hz token and the
      // second HI.
      if (y != 0 && y != kUnk) {
        tokens.push_back(y);
        // t restarts at 0 in each chunk; the offset makes the timestamp count from the start of
        // the stream.
        timestamps.push_back(frame_offset + t);
      }
    }
    frame_offset += num_frames;
  }
  EXPECT_THAT(tokens, ElementsAre(-1, 0, kHi, kThere, kWorld, kS, kHi));
  EXPECT_THAT(timestamps, ElementsAre(8, 23, 31, 39, 50));
  // The model's own count and the loop's both grow by 32 per chunk, so they must agree at the end.
  EXPECT_EQ(states.back().GetTensorData<int64_t>()[0], processed);
}

TEST(TransducerModelTest, BuildDecoderInputTakesTheLastContextTokens) {
  OnlineRavel2TransducerModel model(Config());
  std::vector<OnlineTransducerDecoderResult> results(2);
  // The last two tokens, 3 and 4, form the first row and the older ones are ignored. The second
  // result has nothing but padding, which becomes its row as it is.
  results[0].tokens = {-1, 0, 5, 3, 4};
  results[1].tokens = {-1, 0};
  Ort::Value x = model.BuildDecoderInput(results);
  ASSERT_THAT(Shape(x), ElementsAre(2, 2));
  const int64_t *p = x.GetTensorData<int64_t>();
  EXPECT_THAT(std::vector<int64_t>(p, p + 4), ElementsAre(3, 4, -1, 0));

  std::vector<Hypothesis> hyps;
  // Hypotheses follow the same rule as results: of {-1, 0, 2} the row is {0, 2}.
  hyps.emplace_back(std::vector<int64_t>{-1, 0, 2}, 0.0);
  hyps.emplace_back(std::vector<int64_t>{-1, 0}, 0.0);
  Ort::Value h = model.BuildDecoderInput(hyps);
  const int64_t *q = h.GetTensorData<int64_t>();
  EXPECT_THAT(std::vector<int64_t>(q, q + 4), ElementsAre(0, 2, -1, 0));

  // No entries still give a valid int64 tensor with no rows, instead of an error.
  Ort::Value empty = model.BuildDecoderInput(std::vector<OnlineTransducerDecoderResult>{});
  EXPECT_THAT(Shape(empty), ElementsAre(0, 2));
  EXPECT_EQ(empty.GetTensorTypeAndShapeInfo().GetElementType(),
            ONNX_TENSOR_ELEMENT_DATA_TYPE_INT64);

  std::vector<OnlineTransducerDecoderResult> short_result(1);
  short_result[0].tokens = {0};
  // One token cannot fill a context of two, and this ends the process instead of being padded. The
  // message names the entry by its index in the list.
  EXPECT_EXIT(model.BuildDecoderInput(short_result), ::testing::ExitedWithCode(255),
              "Entry 0 holds 1 tokens, fewer than the context size 2");
}

TEST(TransducerModelTest, FactoryPicksTheAdapter) {
  {
    // The configured type wins; the metadata is not read.
    OnlineModelConfig config = Config(Variant("encoder-no-model-type.onnx"));
    // This file has no type in its metadata, which would be fatal if the factory had to read it,
    // as a test below shows.
    config.model_type = "ravel2";
    auto model = OnlineTransducerModel::Create(config);
    EXPECT_NE(dynamic_cast<OnlineRavel2TransducerModel *>(model.get()), nullptr);
  }
  {
    // No type configured: the metadata decides, silently.
    testing::internal::CaptureStderr();
    auto model = OnlineTransducerModel::Create(Config());
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
    // The cast gives null if the factory built another class.
    EXPECT_NE(dynamic_cast<OnlineRavel2TransducerModel *>(model.get()), nullptr);
  }
  {
    // Names are case-sensitive.
    OnlineModelConfig config = Config();
    config.model_type = "Conformer";
    testing::internal::CaptureStderr();
    // An unknown configured name is not fatal: it is logged, and the type from the metadata is
    // used instead.
    auto model = OnlineTransducerModel::Create(config);
    EXPECT_THAT(testing::internal::GetCapturedStderr(),
                HasSubstr("Invalid model_type: Conformer. Trying to load the model to get "
                          "its type\n"));
    EXPECT_NE(dynamic_cast<OnlineRavel2TransducerModel *>(model.get()), nullptr);
  }
}

TEST(TransducerModelTest, ProbeReadsTheEncoderModelType) {
  EXPECT_EQ(OnlineTransducerModel::GetModelType(Config(), false), ModelType::kRavel2);
  EXPECT_EQ(
      OnlineTransducerModel::GetModelType(Config(Variant("encoder-conformer-type.onnx")), false),
      ModelType::kConformer);

  testing::internal::CaptureStderr();
  // The probe itself logs an unsupported type and returns kUnknown; Create is what ends the
  // process on it.
  EXPECT_EQ(
      OnlineTransducerModel::GetModelType(Config(Variant("encoder-unsupported-type.onnx")), true),
      ModelType::kUnknown);
  std::string log = testing::internal::GetCapturedStderr();
  EXPECT_THAT(log, HasSubstr("model_type=zipper\n"));
  EXPECT_THAT(log, HasSubstr("Unsupported model_type: zipper\n"));
}

TEST(TransducerModelDeathTest, UnknownModelTypeIsFatal) {
  // Two messages are expected, first the probe's and then the factory's. The ".*" in the pattern
  // bridges whatever the log puts between them.
  EXPECT_EXIT(OnlineTransducerModel::Create(Config(Variant("encoder-no-model-type.onnx"))),
              ::testing::ExitedWithCode(255),
              "No model_type in the metadata!\nPlease make sure you are using the latest "
              "export-onnx.py from drevlin to export your transducer models\n"
              ".*Unknown model type in online transducer!");
  EXPECT_EXIT(OnlineTransducerModel::Create(Config(Variant("encoder-unsupported-type.onnx"))),
              ::testing::ExitedWithCode(255),
              "Unsupported model_type: zipper\n.*Unknown model type in online transducer!");
}

TEST(Ravel2TransducerModelTest, DebugLogsMetadataAndLayout) {
  OnlineModelConfig config = Config();
  config.debug = true;
  // The lines are written by the constructor, so the capture has to start before it.
  testing::internal::CaptureStderr();
  OnlineRavel2TransducerModel model(config);
  std::string log = testing::internal::GetCapturedStderr();
  EXPECT_THAT(log, HasSubstr("---encoder---\n"));
  EXPECT_THAT(log, HasSubstr("model_type=ravel2\n"));
  EXPECT_THAT(log, HasSubstr("InitEncoder:"));
  EXPECT_THAT(log, HasSubstr(" encoder_dims: 8 6 \n\n"));
  EXPECT_THAT(log, HasSubstr(" left_context_len: 4 2 \n\n"));
  EXPECT_THAT(log, HasSubstr(" T: 39\n"));
  EXPECT_THAT(log, HasSubstr(" decode_chunk_len_: 32\n"));
  EXPECT_THAT(log, HasSubstr("---decoder---\n"));
  EXPECT_THAT(log, HasSubstr("context_size=2\n"));
  EXPECT_THAT(log, HasSubstr("---joiner---\n"));
  // The first and the last occurrence are the same, so the decoder's block is logged once. The
  // check above already made sure that it is there.
  EXPECT_EQ(log.find("---decoder---"), log.rfind("---decoder---"));
}

TEST(Ravel2TransducerModelTest, WrongNumberOfStatesThrowsFromRunEncoder) {
  OnlineRavel2TransducerModel model(Config());
  OrtAllocator *allocator = model.Allocator();
  std::vector<Ort::Value> states = model.GetEncoderInitStates();
  // The length state is dropped, which leaves 13 states where the encoder needs 14.
  states.pop_back();
  std::vector<float> features(39 * 80, kLogFloor);
  // A wrong call at run time gives the caller an exception, whereas a broken file at load ends the
  // process.
  EXPECT_THROW(model.RunEncoder(FloatTensor(allocator, {1, 39, 80}, features),
                                std::move(states), Int64Tensor(allocator, {1}, {0})),
               Ort::Exception);
}

// Holds a whole configuration and not a file name, because the cases break the encoder, the
// decoder or the joiner in turn.
struct FatalCase {
  OnlineModelConfig config;
  const char *message;
};

// Each broken file stops the load with its own message. A broken encoder
// stops it before the decoder file is opened (the path here does not exist).
TEST(Ravel2TransducerModelDeathTest, BrokenModelFilesAreFatalAtLoad) {
  const std::string missing = Main("no-such-decoder.onnx");
  // Where the decoder path does not exist, the expected encoder message also proves the order of
  // loading. In the case with 9 inputs, the 15 asked for are the features plus 14 states, so one
  // layer's six states are absent. Square brackets and question marks in a message are escaped
  // because it is matched as a regular expression, in which they have a meaning of their own.
  const std::vector<FatalCase> cases = {
      {Config(Variant("encoder-no-num_heads.onnx"), missing),
       "InitEncoder:[0-9]+ 'num_heads' does not exist in the metadata"},
      {Config(Variant("encoder-no-T.onnx"), missing),
       "InitEncoder:[0-9]+ 'T' does not exist in the metadata"},
      {Config(Variant("encoder-bad-list.onnx"), missing),
       "Invalid value '8,x' for 'encoder_dims'"},
      {Config(Variant("encoder-negative-T.onnx"), missing), "Invalid value -3 for 'T'"},
      {Config(Variant("encoder-zero-shift.onnx"), missing),
       "Invalid value 0 for 'decode_chunk_len'"},
      {Config(Variant("encoder-short-list.onnx"), missing),
       "'num_heads' has 1 entries, but 'encoder_dims' has 2"},
      {Config(Variant("encoder-missing-states.onnx"), missing),
       "The encoder has 9 inputs and 9 outputs, but its metadata asks for 15 of each"},
      {Config(Main("encoder.onnx"), Variant("decoder-no-vocab_size.onnx")),
       "InitDecoder:[0-9]+ 'vocab_size' does not exist in the metadata"},
      {Config(Main("encoder.onnx"), Variant("decoder-negative-context.onnx")),
       "Invalid value -1 for 'context_size'"},
      {Config(Main("encoder.onnx"), Variant("decoder-zero-context.onnx")),
       "Invalid value 0 for 'context_size'"},
      {Config(Main("encoder.onnx"), Main("decoder.onnx"), Variant("joiner-wide.onnx")),
       "The joiner's output has 7 columns, but 'vocab_size' is 6"},
      // Sizes that would overflow the arithmetic or exhaust memory.
      {Config(Variant("encoder-huge-shift.onnx"), missing),
       "Invalid value 2147483647 for 'decode_chunk_len': at most 65536 is supported"},
      {Config(Variant("encoder-huge-dims.onnx"), missing),
       "Invalid value '1073741824,6' for 'encoder_dims'"},
      {Config(Variant("encoder-huge-heads.onnx"), Main("decoder.onnx")),
       "The encoder's states would hold more than 67108864 values per stream"},
      {Config(Main("encoder.onnx"), Variant("decoder-huge-vocab.onnx")),
       "Invalid value 1073741824 for 'vocab_size': at most 1048576 is supported"},
      {Config(Variant("encoder-kernel-mismatch.onnx"), Main("decoder.onnx")),
       "The encoder declares state input 'cached_conv1_0' as \\[\\?, 8, 1\\], but its "
       "metadata gives \\[1, 8, 2\\]"},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.message);
    EXPECT_EXIT(OnlineRavel2TransducerModel model(c.config), ::testing::ExitedWithCode(255),
                c.message);
  }
}

}  // namespace
}  // namespace tovana
