/*
 * Loads small LSTM transducer fixtures and checks the state tensors, the batching of streams, the
 * choice of model class and the refusal of bad metadata. Working encoders are loaded in-process
 * and inspected through the model's accessors and shared helpers. Broken ones run under
 * EXPECT_EXIT, because a metadata error ends the process rather than returning.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "csrc/online-lstm-transducer-model.h"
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

std::string Variant(const std::string &name) { return "lstm-transducer-variants/" + name; }

struct LayoutCase {
  const char *encoder;
  size_t num_states;
  std::vector<StateCheck> checks;
};

// The model keeps two states, whose last sizes follow d_model and rnn_hidden_size, here 5 and 3.
// The leading size is the layer count: with no layers it becomes 0, and both tensors still exist
// but hold no elements.
TEST(LstmTransducerModelTest, StatesFollowTheMetadataLayout) {
  const std::vector<LayoutCase> cases = {
      // 2 layers, d_model 5, rnn_hidden_size 3.
      {"lstm-transducer/encoder.onnx", 2, {{0, {2, 1, 5}, 1}, {1, {2, 1, 3}, 1}}},
      {"lstm-transducer-variants/encoder-no-layers.onnx",
       2,
       {{0, {0, 1, 5}, 1}, {1, {0, 1, 3}, 1}}},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.encoder);
    OnlineLstmTransducerModel model(Config(c.encoder));
    model.SetFeatureDim(128);  // no state depends on it
    ExpectInitStates(&model, c.num_states, c.checks);
  }
}

TEST(LstmTransducerModelTest, StreamsGetTheirOwnStatesBackThroughABatch) {
  OnlineLstmTransducerModel model(Config("lstm-transducer/encoder.onnx"));
  EXPECT_EQ(model.ChunkSize(), 39);
  // A shift of 32 against a chunk of 39 means that consecutive chunks share 7 frames.
  EXPECT_EQ(model.ChunkShift(), 32);
  EXPECT_EQ(model.ContextSize(), 2);
  EXPECT_EQ(model.VocabSize(), 6);
  EXPECT_EQ(model.SubsamplingFactor(), 4);
  EXPECT_FALSE(model.UseWhisperFeature());
  ExpectRoundTrip(&model, {1, 1});
}

TEST(LstmTransducerModelTest, FactoryPicksLstm) {
  // Configured: the encoder's metadata is not read, whatever it says.
  OnlineModelConfig config = Config(Variant("encoder-conformer-type.onnx"));
  // An explicit type wins over the metadata, so even an encoder labelled as a conformer is loaded
  // as an LSTM.
  config.model_type = "lstm";
  // Starts right before the load, so the empty capture proves that Create logs nothing about the
  // mismatch.
  testing::internal::CaptureStderr();
  auto model = OnlineTransducerModel::Create(config);
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
  EXPECT_NE(dynamic_cast<OnlineLstmTransducerModel *>(model.get()), nullptr);

  // With the type configured, an encoder that lacks the model_type entry loads too.
  config = Config(Variant("encoder-no-model_type.onnx"));
  config.model_type = "lstm";
  model = OnlineTransducerModel::Create(config);
  EXPECT_NE(dynamic_cast<OnlineLstmTransducerModel *>(model.get()), nullptr);

  // Not configured: the metadata decides, silently.
  testing::internal::CaptureStderr();
  model = OnlineTransducerModel::Create(Config("lstm-transducer/encoder.onnx"));
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
  EXPECT_NE(dynamic_cast<OnlineLstmTransducerModel *>(model.get()), nullptr);
}

// A broken encoder stops the load before the decoder is opened (its path
// here does not exist).
TEST(LstmTransducerModelDeathTest, BrokenEncoderMetadataIsFatal) {
  // Each message is used as a regular expression, hence the escaped brackets and question mark. In
  // the last row the "?" is a size the encoder leaves open, so the 1 from the metadata fits there;
  // the conflict is 5 against 7. The huge d_model, 2^30, is refused by the 65536 limit.
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"encoder-no-num_encoder_layers.onnx", "'num_encoder_layers' does not exist in the metadata"},
      {"encoder-no-T.onnx", "'T' does not exist in the metadata"},
      {"encoder-no-decode_chunk_len.onnx", "'decode_chunk_len' does not exist in the metadata"},
      {"encoder-no-rnn_hidden_size.onnx", "'rnn_hidden_size' does not exist in the metadata"},
      {"encoder-no-d_model.onnx", "'d_model' does not exist in the metadata"},
      {"encoder-zero-T.onnx", "Invalid value 0 for 'T'"},
      {"encoder-zero-shift.onnx", "Invalid value 0 for 'decode_chunk_len'"},
      {"encoder-one-state.onnx",
       "The encoder has 2 inputs and 2 outputs, but this model needs at least 3 inputs and 3 "
       "outputs"},
      {"encoder-huge-d_model.onnx",
       "Invalid value 1073741824 for 'd_model': at most 65536 is supported"},
      {"encoder-d_model-mismatch.onnx",
       "The encoder declares state input 'h' as \\[2, \\?, 5\\], but its metadata gives "
       "\\[2, 1, 7\\]"},
  };
  // If the decoder were opened first, its missing file would cause a different error and the
  // InitEncoder pattern wouldn't match.
  const std::string missing = test::FixturePath("no-such-decoder.onnx");
  for (const auto &[encoder, message] : cases) {
    SCOPED_TRACE(encoder);
    // Construction happens in a child process, so one fatal load doesn't stop the loop from
    // reaching the next variant.
    EXPECT_EXIT(OnlineLstmTransducerModel model(Config(Variant(encoder), missing)),
                ::testing::ExitedWithCode(255), "InitEncoder:[0-9]+ " + message);
  }
}

}  // namespace
}  // namespace tovana
