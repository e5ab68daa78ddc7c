#include "csrc/online-recognizer-ctc-impl.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <memory>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "csrc/feature-extractor.h"
#include "csrc/feature-normalization.h"
#include "csrc/online-recognizer.h"
#include "csrc/online-stream.h"
#include "pelto-decoder/csrc/faster-decoder.h"
#include "tests/test_util.h"

namespace tovana {
namespace {

std::string Variant(const std::string &name) {
  return test::FixturePath("ravel2-ctc-variants/" + name);
}

OnlineRecognizerConfig Config(const std::string &model) {
  OnlineRecognizerConfig c;
  c.model_config.ravel2_ctc.model = model;
  c.model_config.tokens = test::FixturePath("ravel2-ctc/tokens.txt");
  return c;
}

std::vector<float> Tone(float freq, float seconds) {
  std::vector<float> x(static_cast<size_t>(seconds * 16000));
  for (size_t i = 0; i < x.size(); ++i) {
    x[i] = static_cast<float>(0.3 * std::sin(2 * M_PI * freq * i / 16000.0));
  }
  return x;
}

// A model run that fails, or returns log-probabilities narrower than the
// vocabulary, throws and leaves the stream as it was: frames, result and
// states untouched, so it can be decoded again.
TEST(OnlineRecognizerCtcImplTest, FailedDecodeLeavesTheStreamAsItWas) {
  for (const char *file : {"model-fails-at-run.onnx", "model-narrow-output.onnx"}) {
    SCOPED_TRACE(file);
    OnlineRecognizerCtcImpl recognizer(Config(Variant(file)));
    auto s = recognizer.CreateStream();
    std::vector<float> audio = Tone(400, 1.0f);
    s->AcceptWaveform(16000, audio.data(), static_cast<int32_t>(audio.size()));
    ASSERT_TRUE(recognizer.IsReady(s.get()));
    std::vector<const void *> states;
    for (const auto &v : s->GetStates()) states.push_back(v.GetTensorRawData());
    s->GetCtcResult().tokens = {2};
    s->GetCtcResult().timestamps = {3};

    OnlineStream *p = s.get();
    testing::internal::CaptureStderr();
    EXPECT_THROW(recognizer.DecodeStreams(&p, 1), std::exception);
    OnlineStream *two[] = {p, p};
    EXPECT_THROW(recognizer.DecodeStreams(two, 2), std::exception);
    testing::internal::GetCapturedStderr();

    EXPECT_EQ(s->GetNumProcessedFrames(), 0);
    EXPECT_EQ(s->GetCtcResult().tokens, (std::vector<int64_t>{2}));
    EXPECT_EQ(s->GetCtcResult().timestamps, (std::vector<int32_t>{3}));
    ASSERT_EQ(s->GetStates().size(), states.size());
    for (size_t k = 0; k < states.size(); ++k) {
      EXPECT_EQ(s->GetStates()[k].GetTensorRawData(), states[k]) << k;
    }
    EXPECT_TRUE(recognizer.IsReady(s.get()));
  }
}

// The WeNet offset is a state the model advances: a decode refused after the
// model ran keeps the stream's offset as it was.
TEST(OnlineRecognizerCtcImplTest, FailedWenetDecodeKeepsTheOffset) {
  OnlineRecognizerConfig config;
  config.model_config.wenet_ctc.model = test::FixturePath("wenet-ctc-variants/model-vocab-5.onnx");
  config.model_config.tokens = test::FixturePath("wenet-ctc/tokens.txt");
  testing::internal::CaptureStderr();
  OnlineRecognizerCtcImpl recognizer(config);
  testing::internal::GetCapturedStderr();
  auto s = recognizer.CreateStream();
  std::vector<float> audio = Tone(400, 2.0f);
  s->AcceptWaveform(16000, audio.data(), static_cast<int32_t>(audio.size()));
  ASSERT_TRUE(recognizer.IsReady(s.get()));
  OnlineStream *p = s.get();
  EXPECT_THROW(recognizer.DecodeStreams(&p, 1), std::exception);
  EXPECT_EQ(s->GetNumProcessedFrames(), 0);
  EXPECT_EQ(s->GetStates()[2].GetTensorData<int64_t>()[0], 64);
  EXPECT_TRUE(s->GetCtcResult().tokens.empty());
}

// A model whose next state holds one stream while its log-probabilities hold
// two: the count is checked before anything of a stream changes.
TEST(OnlineRecognizerCtcImplTest, StatesOfTheWrongNumberOfStreamsAreRefused) {
  OnlineRecognizerConfig config;
  config.model_config.t_one_ctc.model =
      test::FixturePath("tone-ctc-variants/model-one-next-state.onnx");
  config.model_config.tokens = test::FixturePath("tone-ctc/tokens.txt");
  OnlineRecognizerCtcImpl recognizer(config);
  auto a = recognizer.CreateStream(), b = recognizer.CreateStream();
  std::vector<float> audio = Tone(400, 1.0f);
  testing::internal::CaptureStderr();
  for (auto *s : {a.get(), b.get()}) {
    s->AcceptWaveform(16000, audio.data(), static_cast<int32_t>(audio.size()));
  }
  testing::internal::GetCapturedStderr();
  const void *state = a->GetStates()[0].GetTensorRawData();
  OnlineStream *ss[] = {a.get(), b.get()};
  ASSERT_TRUE(recognizer.IsReady(a.get()) && recognizer.IsReady(b.get()));
  EXPECT_THROW(recognizer.DecodeStreams(ss, 2), std::runtime_error);
  for (auto *s : ss) {
    EXPECT_EQ(s->GetNumProcessedFrames(), 0);
    EXPECT_TRUE(s->GetCtcResult().tokens.empty());
  }
  EXPECT_EQ(a->GetStates()[0].GetTensorRawData(), state);
}

// The graph search advances one stream after the other: when a later stream's
// search throws, the earlier ones go back too, so no stream is fed a chunk twice.
TEST(OnlineRecognizerCtcImplTest, FailedGraphSearchLeavesEveryStreamAsItWas) {
  OnlineRecognizerConfig config = Config(test::FixturePath("ravel2-ctc/model.onnx"));
  config.ctc_fst_decoder_config.graph = test::FixturePath("ravel2-ctc/graph.fst");
  OnlineRecognizerCtcImpl recognizer(config);
  auto a = recognizer.CreateStream(), b = recognizer.CreateStream();
  std::vector<float> audio = Tone(400, 1.0f);
  for (auto *s : {a.get(), b.get()}) {
    s->AcceptWaveform(16000, audio.data(), static_cast<int32_t>(audio.size()));
  }
  OnlineStream *ss[] = {a.get(), b.get()};
  recognizer.DecodeStreams(ss, 2);
  const int32_t decoded = a->GetFasterDecoder()->NumFramesDecoded();
  const int32_t processed = a->GetNumProcessedFrames();
  ASSERT_GT(decoded, 0);
  // A frame count the search cannot go on from makes b's search throw.
  const int32_t b_count = b->GetFasterDecoderProcessedFrames();
  b->GetFasterDecoderProcessedFrames() = -100;
  EXPECT_THROW(recognizer.DecodeStreams(ss, 2), std::exception);
  EXPECT_EQ(a->GetFasterDecoder()->NumFramesDecoded(), decoded);
  EXPECT_EQ(a->GetFasterDecoderProcessedFrames(), decoded);
  EXPECT_EQ(a->GetNumProcessedFrames(), processed);
  EXPECT_EQ(b->GetFasterDecoderProcessedFrames(), -100);

  // Back in order, the batch decodes as before.
  b->GetFasterDecoderProcessedFrames() = b_count;
  recognizer.DecodeStreams(ss, 2);
  EXPECT_EQ(a->GetFasterDecoder()->NumFramesDecoded(), 2 * decoded);
  EXPECT_EQ(b->GetFasterDecoder()->NumFramesDecoded(), 2 * decoded);
}

TEST(OnlineRecognizerCtcImplTest, EmptyListDecodesNothing) {
  OnlineRecognizerCtcImpl impl(Config(test::FixturePath("ravel2-ctc/model.onnx")));
  impl.DecodeStreams(nullptr, 0);
  auto s = impl.CreateStream();
  EXPECT_EQ(s->GetFasterDecoder(), nullptr);  // greedy search keeps none
  EXPECT_EQ(s->GetStates().size(), 20u);
}

TEST(ConvertCtcResultTest, TokensTextAndTimes) {
  const std::string table =
      "<blk> 0\n\x01 1\n<unk> 2\n\xe2\x96\x81HI 3\nA\xff 4\n";
  SymbolTable sym(table, false);
  OnlineCtcDecoderResult src;
  src.tokens = {1, 2, 3, 4};
  src.timestamps = {0, 1, 10, 12};
  src.words = {7};
  src.num_trailing_blanks = 3;
  // The T-one units: 30 ms frames without subsampling.
  OnlineRecognizerResult r = ConvertCtcResult(src, sym, 30, 1, 2, 100);
  EXPECT_EQ(r.text, "\x01<unk> HIA\xff");  // cleaned later with the other post-processing
  // A longer symbol is kept as it is, invalid UTF-8 and all.
  EXPECT_EQ(r.tokens, (std::vector<std::string>{"<0x1>", "<unk>", " HI", "A\xff"}));
  ASSERT_EQ(r.timestamps.size(), 4u);
  EXPECT_FLOAT_EQ(r.timestamps[2], 0.3f);
  EXPECT_FLOAT_EQ(r.start_time, 3.0f);
  EXPECT_EQ(r.segment, 2);
  EXPECT_EQ(r.words, (std::vector<int32_t>{7}));
  EXPECT_EQ(r.num_trailing_blanks, 3);
  EXPECT_TRUE(r.ys_probs.empty());

  // The usual units: 10 ms frames, subsampling 4.
  r = ConvertCtcResult(src, sym, 10, 4, 0, 50);
  EXPECT_FLOAT_EQ(r.timestamps[2], 0.4f);
  EXPECT_FLOAT_EQ(r.start_time, 0.5f);
}

// A Whisper-feature model's streams compute Whisper features, and WeNet's
// streams see samples scaled to the 16-bit range.
TEST(OnlineRecognizerCtcImplTest, StreamsComputeTheFeaturesOfTheFamily) {
  OnlineRecognizerConfig whisper = Config(Variant("model-whisper.onnx"));
  FeatureExtractorConfig whisper_feat;
  whisper_feat.is_whisper = true;
  OnlineRecognizerConfig wenet;
  wenet.model_config.wenet_ctc.model = test::FixturePath("wenet-ctc/model.onnx");
  wenet.model_config.tokens = test::FixturePath("wenet-ctc/tokens.txt");
  FeatureExtractorConfig wenet_feat;
  wenet_feat.normalize_samples = false;
  const std::vector<float> audio = Tone(1000, 0.3f);
  for (const auto &[config, feat] :
       std::vector<std::pair<OnlineRecognizerConfig, FeatureExtractorConfig>>{
           {whisper, whisper_feat}, {wenet, wenet_feat}}) {
    OnlineRecognizerCtcImpl impl(config);
    auto s = impl.CreateStream();
    s->AcceptWaveform(16000, audio.data(), static_cast<int32_t>(audio.size()));
    FeatureExtractor reference(feat);
    reference.AcceptWaveform(16000, audio.data(), static_cast<int32_t>(audio.size()));
    ASSERT_EQ(s->NumFramesReady(), reference.NumFramesReady());
    ASSERT_EQ(s->FeatureDim(), reference.FeatureDim());
    EXPECT_EQ(s->GetFrames(0, 10), reference.GetFrames(0, 10));
  }
}

// Whisper features reach the model normalised over each stream's own chunk:
// its largest value sets the floor for every frame of it, and a stream
// decoded alongside another is not normalised together with it. The fixture
// model hands back the smallest value of a stream's input in every
// "embed_states" element.
TEST(OnlineRecognizerCtcImplTest, WhisperFeaturesAreNormalisedPerStreamChunk) {
  OnlineRecognizerCtcImpl impl(Config(Variant("model-whisper-echo.onnx")));
  std::vector<float> tone_then_silence = Tone(1000, 0.1f);
  tone_then_silence.resize(8000, 0.0f);
  const std::vector<float> silence(8000, 0.0f);
  std::unique_ptr<OnlineStream> streams[] = {impl.CreateStream(), impl.CreateStream()};
  streams[0]->AcceptWaveform(16000, tone_then_silence.data(), 8000);
  streams[1]->AcceptWaveform(16000, silence.data(), 8000);

  constexpr int32_t kChunk = 39;
  const int32_t dim = streams[0]->FeatureDim();
  std::vector<float> want;
  std::vector<float> joint;
  for (auto &s : streams) {
    ASSERT_TRUE(impl.IsReady(s.get()));
    std::vector<float> block = s->GetFrames(0, kChunk);
    joint.insert(joint.end(), block.begin(), block.end());
    NormalizeWhisperFeatures(block.data(), kChunk, dim);
    want.push_back(*std::min_element(block.begin(), block.end()));
  }
  // The fixture tells block from per-frame and from joint normalisation.
  std::vector<float> frame(joint.begin() + (kChunk - 1) * dim, joint.begin() + kChunk * dim);
  NormalizeWhisperFeatures(frame.data(), 1, dim);
  ASSERT_NE(want[0], *std::min_element(frame.begin(), frame.end()));
  NormalizeWhisperFeatures(joint.data(), 2 * kChunk, dim);
  ASSERT_NE(want[1], *std::min_element(joint.begin() + kChunk * dim, joint.end()));

  OnlineStream *both[] = {streams[0].get(), streams[1].get()};
  impl.DecodeStreams(both, 2);
  for (int i = 0; i < 2; ++i) {
    const auto &states = streams[i]->GetStates();
    const Ort::Value &echo = states[states.size() - 2];  // embed_states
    const float *v = echo.GetTensorData<float>();
    const size_t n = echo.GetTensorTypeAndShapeInfo().GetElementCount();
    ASSERT_GT(n, 0u);
    for (size_t k = 0; k < n; ++k) ASSERT_FLOAT_EQ(v[k], want[i]) << i;
  }
}

// The first blank symbol found in the order <blk>, <eps>, <blank>. Silence
// gives token 0 and the 3000 Hz tone token 5 on the fixture model.
TEST(OnlineRecognizerCtcImplTest, BlankSymbolPrecedence) {
  struct Case {
    const char *table;
    std::vector<int64_t> tokens;  // for silence, tone, silence
  };
  const Case cases[] = {
      {"<blank> 0\nA 1\nB 2\nC 3\nD 4\nE 5\n", {5}},
      {"<blank> 0\nA 1\nB 2\nC 3\n<eps> 4\nE 5\n", {0, 5, 0}},
      {"<blank> 0\nA 1\nB 2\nC 3\n<eps> 4\n<blk> 5\n", {0, 0}},
  };
  std::vector<float> audio(8000, 0.0f);
  std::vector<float> tone = Tone(3000, 0.4f);
  audio.insert(audio.end(), tone.begin(), tone.end());
  audio.resize(audio.size() + 16000, 0.0f);
  for (const auto &c : cases) {
    SCOPED_TRACE(c.table);
    OnlineRecognizerConfig config = Config(test::FixturePath("ravel2-ctc/model.onnx"));
    config.model_config.tokens_buf = c.table;
    OnlineRecognizer recognizer(config);
    auto s = recognizer.CreateStream();
    s->AcceptWaveform(16000, audio.data(), static_cast<int32_t>(audio.size()));
    while (recognizer.IsReady(s.get())) {
      OnlineStream *p = s.get();
      recognizer.DecodeStreams(&p, 1);
    }
    EXPECT_EQ(s->GetCtcResult().tokens, c.tokens);
  }
}

}  // namespace
}  // namespace tovana
