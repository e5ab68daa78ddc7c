/*
 * Exercises the streaming conformer transducer model on small fixture encoders. The tests build a
 * model through Config, then hand it to shared helpers that check its initial states and send
 * states through a batch and back. Further tests cover which class the factory builds and how
 * loading ends when encoder metadata is missing or zero. Each test builds its own models, so they
 * share no state and can run in any order.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "csrc/online-conformer-transducer-model.h"
#include "csrc/online-transducer-model.h"
#include "tests/test_util.h"
#include "tests/transducer-test-util.h"

namespace tovana {
namespace {

using test::Config;
using test::ExpectInitStates;
using test::ExpectRoundTrip;
using test::Mark;
using test::Shape;
using test::StateCheck;
using test::Values;
using ::testing::ElementsAre;
using ::testing::HasSubstr;

std::string Variant(const std::string &name) { return "conformer-transducer-variants/" + name; }

struct LayoutCase {
  const char *encoder;
  size_t num_states;
  // May name fewer states than num_states: the kernel-31 case expects two states but describes
  // only state 1.
  std::vector<StateCheck> checks;
};

TEST(ConformerTransducerModelTest, StatesFollowTheMetadataLayout) {
  // State 0 is layers x left_context x 1 x encoder_dim. State 1 has kernel - 1 in the second
  // place, so kernel 4 gives 3 and kernel 31 gives 30. With no layers both states still exist,
  // with a leading dimension of 0.
  const std::vector<LayoutCase> cases = {
      // 2 layers, left_context 4, encoder_dim 6, cnn_module_kernel 4.
      {"conformer-transducer/encoder.onnx", 2, {{0, {2, 4, 1, 6}, 2}, {1, {2, 3, 1, 6}, 2}}},
      {"conformer-transducer-variants/encoder-kernel-31.onnx", 2, {{1, {2, 30, 1, 6}, 2}}},
      {"conformer-transducer-variants/encoder-no-layers.onnx",
       2,
       {{0, {0, 4, 1, 6}, 2}, {1, {0, 3, 1, 6}, 2}}},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.encoder);
    OnlineConformerTransducerModel model(Config(c.encoder));
    model.SetFeatureDim(128);  // no state depends on it
    ExpectInitStates(&model, c.num_states, c.checks);
  }
}

TEST(ConformerTransducerModelTest, StreamsGetTheirOwnStatesBackThroughABatch) {
  OnlineConformerTransducerModel model(Config("conformer-transducer/encoder.onnx"));
  // Chunks overlap by 39 - 32 = 7 frames. A shift of 32 with subsampling 4 matches the 8 output
  // frames per stream walked below.
  EXPECT_EQ(model.ChunkSize(), 39);
  EXPECT_EQ(model.ChunkShift(), 32);
  EXPECT_EQ(model.ContextSize(), 2);
  EXPECT_EQ(model.VocabSize(), 6);
  EXPECT_EQ(model.SubsamplingFactor(), 4);
  EXPECT_FALSE(model.UseWhisperFeature());
  // The fixture copies each stream's processed frames into the last channel
  // of its output frames.
  const std::vector<int64_t> processed = {0, 32, 96};
  // The counts are 0, 1 and 3 shifts of 32; being distinct, they reveal streams that were swapped
  // in the batch.
  Ort::Value out = ExpectRoundTrip(&model, {2, 2}, processed);
  const float *p = out.GetTensorData<float>();
  for (int32_t j = 0; j < 3; ++j) {
    for (int32_t t = 0; t < 8; ++t) {
      // The output is flat, 8 frames of 7 channels per stream, and + 6 picks the last channel:
      // stream 1, frame 2 is at (8 + 2) * 7 + 6 = 76.
      EXPECT_EQ(p[(j * 8 + t) * 7 + 6], processed[j]) << "stream " << j << " frame " << t;
    }
  }
}

TEST(ConformerTransducerModelTest, OutputsAfterTheStatesAreDropped) {
  OnlineConformerTransducerModel model(Config(Variant("encoder-extra-output.onnx")));
  ExpectRoundTrip(&model, {2, 2});
}

TEST(ConformerTransducerModelTest, FactoryPicksConformer) {
  // Configured: the encoder's metadata is not read (it has no model_type).
  OnlineModelConfig config = Config(Variant("encoder-no-model_type.onnx"));
  config.model_type = "conformer";
  auto model = OnlineTransducerModel::Create(config);
  // The cast gives null for another class and for a null model alike, so this one check covers
  // both.
  EXPECT_NE(dynamic_cast<OnlineConformerTransducerModel *>(model.get()), nullptr);

  // Not configured: the metadata decides, silently.
  testing::internal::CaptureStderr();
  // The assignment also destroys the first model while stderr is captured, so that must be silent
  // too.
  model = OnlineTransducerModel::Create(Config("conformer-transducer/encoder.onnx"));
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
  EXPECT_NE(dynamic_cast<OnlineConformerTransducerModel *>(model.get()), nullptr);
}

// A broken encoder stops the load before the decoder is opened (its path
// here does not exist).
TEST(ConformerTransducerModelDeathTest, BrokenEncoderMetadataIsFatal) {
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"encoder-no-num_encoder_layers.onnx", "'num_encoder_layers' does not exist in the metadata"},
      {"encoder-no-T.onnx", "'T' does not exist in the metadata"},
      {"encoder-no-decode_chunk_len.onnx", "'decode_chunk_len' does not exist in the metadata"},
      {"encoder-no-left_context.onnx", "'left_context' does not exist in the metadata"},
      {"encoder-no-encoder_dim.onnx", "'encoder_dim' does not exist in the metadata"},
      // Required although nothing uses it.
      {"encoder-no-pad_length.onnx", "'pad_length' does not exist in the metadata"},
      {"encoder-no-cnn_module_kernel.onnx", "'cnn_module_kernel' does not exist in the metadata"},
      {"encoder-zero-T.onnx", "Invalid value 0 for 'T'"},
      {"encoder-zero-shift.onnx", "Invalid value 0 for 'decode_chunk_len'"},
      {"encoder-zero-kernel.onnx", "Invalid value 0 for 'cnn_module_kernel'"},
      {"encoder-without-frames.onnx",
       "The encoder has 3 inputs and 3 outputs, but this model needs at least 4 inputs and 3 "
       "outputs"},
  };
  const std::string missing = test::FixturePath("no-such-decoder.onnx");
  for (const auto &[encoder, message] : cases) {
    SCOPED_TRACE(encoder);
    // EXPECT_EXIT runs the constructor in a child process, so the exit does not end the test run.
    // The message becomes part of a regular expression matched against stderr, so new cases must
    // escape special characters. The InitEncoder prefix ties the failure to the encoder's stage of
    // the load.
    EXPECT_EXIT(OnlineConformerTransducerModel model(Config(Variant(encoder), missing)),
                ::testing::ExitedWithCode(255), "InitEncoder:[0-9]+ " + message);
  }
}

}  // namespace
}  // namespace tovana
