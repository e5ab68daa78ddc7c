/*
 * Checks that the model derives its streaming states from lists in the encoder's metadata, with
 * one entry per encoder stack. The fixtures vary those lists, and the tests compare the initial
 * states, pass states through a batch and back, and read the debug log. The factory is tested with
 * the model type configured and with it taken from the metadata. Inconsistent metadata must end
 * the process while the encoder is being loaded, so those cases run as death tests.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "csrc/online-ravel-transducer-model.h"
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

std::string Variant(const std::string &name) { return "ravel-transducer-variants/" + name; }

struct LayoutCase {
  const char *encoder;
  size_t num_states;
  // A selection of states, not necessarily all num_states of them. An entry starts with the
  // state's index and its shape; the number after the shape is the axis that holds the batch of 1.
  std::vector<StateCheck> checks;
};

TEST(RavelTransducerModelTest, StatesFollowTheMetadataLayout) {
  // With S stacks, stack s of group g is state g * S + s. For the first model, state 5 is group 2,
  // stack 1: 1 layer, left context 2, batch 1, attention dim 6, hence {1, 2, 1, 6}. Groups 3 and 4
  // halve the attention dim, and the last two groups end in the kernel size minus one, so kernel 5
  // gives 4.
  const std::vector<LayoutCase> cases = {
      // d 8,6 / a 4,6 / L 2,1 / k 3,5 / c 4,2: seven groups, one state per stack.
      {"ravel-transducer/encoder.onnx",
       14,
       {{0, {2, 1}, 1, true},
        {1, {1, 1}, 1, true},
        {2, {2, 1, 8}, 1},
        {3, {1, 1, 6}, 1},
        {4, {2, 4, 1, 4}, 2},
        {5, {1, 2, 1, 6}, 2},
        {6, {2, 4, 1, 2}, 2},
        {7, {1, 2, 1, 3}, 2},
        {8, {2, 4, 1, 2}, 2},
        {9, {1, 2, 1, 3}, 2},
        {10, {2, 1, 8, 2}, 1},
        {11, {1, 1, 6, 4}, 1},
        {12, {2, 1, 8, 2}, 1},
        {13, {1, 1, 6, 4}, 1}}},
      // "8,,6" reads as two stacks.
      {"ravel-transducer-variants/encoder-empty-field.onnx", 14, {{3, {1, 1, 6}, 1}}},
      // Five stacks, the second without layers: 35 states whatever the layer
      // counts; an attention dim of 192 halves to 96, a kernel of 31 keeps 30.
      {"ravel-transducer-variants/encoder-five-stacks.onnx",
       35,
       {{0, {2, 1}, 1, true},
        {1, {0, 1}, 1, true},
        {4, {2, 1}, 1, true},
        {5, {2, 1, 16}, 1},
        {6, {0, 1, 24}, 1},
        {10, {2, 8, 1, 192}, 2},
        {11, {0, 4, 1, 8}, 2},
        {15, {2, 8, 1, 96}, 2},
        {20, {2, 8, 1, 96}, 2},
        {25, {2, 1, 16, 30}, 1},
        {26, {0, 1, 24, 2}, 1},
        {34, {2, 1, 16, 8}, 1}}},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.encoder);
    OnlineRavelTransducerModel model(Config(c.encoder));
    model.SetFeatureDim(128);  // no state depends on it
    ExpectInitStates(&model, c.num_states, c.checks);
  }
}

TEST(RavelTransducerModelTest, StreamsGetTheirOwnStatesBackThroughABatch) {
  OnlineRavelTransducerModel model(Config("ravel-transducer/encoder.onnx"));
  // The chunk size is the metadata's T and the shift its decode_chunk_len. A step reads 39 frames
  // but moves on by 32, so neighbouring chunks share 7.
  EXPECT_EQ(model.ChunkSize(), 39);
  EXPECT_EQ(model.ChunkShift(), 32);
  EXPECT_EQ(model.ContextSize(), 2);
  EXPECT_EQ(model.VocabSize(), 6);
  EXPECT_EQ(model.SubsamplingFactor(), 4);
  EXPECT_FALSE(model.UseWhisperFeature());
  // One batch axis per state, in state order with two stacks per group: axis 1 for the first two
  // groups, axis 2 for the three with a left context, and axis 1 for the last two. A wrong axis
  // would mix the streams' values.
  ExpectRoundTrip(&model, {1, 1, 1, 1, 2, 2, 2, 2, 2, 2, 1, 1, 1, 1});
}

TEST(RavelTransducerModelTest, FactoryPicksRavel) {
  // Configured: the encoder's metadata is not read (it has no model_type).
  OnlineModelConfig config = Config(Variant("encoder-no-model_type.onnx"));
  // The fixture lacks model_type, so creation can succeed here only through the configured name.
  config.model_type = "ravel";
  auto model = OnlineTransducerModel::Create(config);
  // Create returns the base type; the cast gives null if another model was chosen.
  EXPECT_NE(dynamic_cast<OnlineRavelTransducerModel *>(model.get()), nullptr);

  // Not configured: the metadata decides, silently.
  testing::internal::CaptureStderr();
  model = OnlineTransducerModel::Create(Config("ravel-transducer/encoder.onnx"));
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
  EXPECT_NE(dynamic_cast<OnlineRavelTransducerModel *>(model.get()), nullptr);
}

TEST(RavelTransducerModelTest, DebugLogsTheLists) {
  OnlineModelConfig config = Config("ravel-transducer/encoder.onnx");
  config.debug = true;
  testing::internal::CaptureStderr();
  // The log is written by the constructor, so the capture has to begin before the model is built.
  OnlineRavelTransducerModel model(config);
  std::string log = testing::internal::GetCapturedStderr();
  EXPECT_THAT(log, HasSubstr("---encoder---\n"));
  EXPECT_THAT(log, HasSubstr("InitEncoder:"));
  // List entries are each followed by a blank and the line by an empty one, which is why the
  // expected text ends in " \n\n".
  EXPECT_THAT(log, HasSubstr(" encoder_dims: 8 6 \n\n"));
  EXPECT_THAT(log, HasSubstr(" attention_dims: 4 6 \n\n"));
  EXPECT_THAT(log, HasSubstr(" num_encoder_layers: 2 1 \n\n"));
  EXPECT_THAT(log, HasSubstr(" cnn_module_kernels: 3 5 \n\n"));
  EXPECT_THAT(log, HasSubstr(" left_context_len: 4 2 \n\n"));
  EXPECT_THAT(log, HasSubstr(" T: 39\n"));
  EXPECT_THAT(log, HasSubstr(" decode_chunk_len_: 32\n"));
}

// A broken encoder stops the load before the decoder is opened (its path
// here does not exist).
TEST(RavelTransducerModelDeathTest, BrokenEncoderMetadataIsFatal) {
  // Empty fields are skipped, so "," leaves no stacks and is refused, whereas "8,,6" loads. In the
  // last case two stacks in seven groups make 14 states, and one further tensor on each side gives
  // the 15 asked for.
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"encoder-no-encoder_dims.onnx", "'encoder_dims' does not exist in the metadata"},
      {"encoder-no-attention_dims.onnx", "'attention_dims' does not exist in the metadata"},
      {"encoder-no-num_encoder_layers.onnx", "'num_encoder_layers' does not exist in the metadata"},
      {"encoder-no-cnn_module_kernels.onnx", "'cnn_module_kernels' does not exist in the metadata"},
      {"encoder-no-left_context_len.onnx", "'left_context_len' does not exist in the metadata"},
      {"encoder-no-T.onnx", "'T' does not exist in the metadata"},
      {"encoder-no-decode_chunk_len.onnx", "'decode_chunk_len' does not exist in the metadata"},
      {"encoder-bad-list.onnx", "Invalid value '8,x' for 'encoder_dims'"},
      {"encoder-no-stacks.onnx", "Invalid value ',' for 'encoder_dims'"},
      {"encoder-negative-dim.onnx", "Invalid value '4,-6' for 'attention_dims'"},
      {"encoder-zero-kernel.onnx", "Invalid value '3,0' for 'cnn_module_kernels'"},
      // States are built per entry of encoder_dims and batched per entry of
      // num_encoder_layers: the lists must agree.
      {"encoder-short-layers.onnx", "'num_encoder_layers' has 1 entries, but 'encoder_dims' has 2"},
      {"encoder-long-layers.onnx", "'num_encoder_layers' has 3 entries, but 'encoder_dims' has 2"},
      {"encoder-zero-T.onnx", "Invalid value 0 for 'T'"},
      {"encoder-zero-shift.onnx", "Invalid value 0 for 'decode_chunk_len'"},
      {"encoder-missing-state.onnx",
       "The encoder has 14 inputs and 14 outputs, but its metadata asks for 15 of each"},
  };
  const std::string missing = test::FixturePath("no-such-decoder.onnx");
  for (const auto &[encoder, message] : cases) {
    SCOPED_TRACE(encoder);
    // The load ends the process instead of throwing, so each case runs in a child. Exit code 255
    // is the low byte of -1. The pattern accepts any line number but requires InitEncoder, which
    // shows that the failure came from the encoder and not from the absent decoder.
    EXPECT_EXIT(OnlineRavelTransducerModel model(Config(Variant(encoder), missing)),
                ::testing::ExitedWithCode(255), "InitEncoder:[0-9]+ " + message);
  }
}

}  // namespace
}  // namespace tovana
