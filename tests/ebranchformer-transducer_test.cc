/*
 * Checks how the E-Branchformer transducer turns encoder metadata into cache states, chunk sizes
 * and log lines, using small fixture encoders. Layout tests compare the initial states with shapes
 * worked out by hand, and the round-trip test passes them through a batch and back. Further tests
 * cover how the factory chooses this model and how loading stops on bad metadata. A change to the
 * state order or count in the model has to be matched in the expected tables here.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "csrc/online-ebranchformer-transducer-model.h"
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

std::string Variant(const std::string &name) { return "ebranchformer-transducer-variants/" + name; }

// One encoder with its expected states. num_states is the full count, while checks may list only
// the states worth looking at.
struct LayoutCase {
  const char *encoder;
  size_t num_states;
  std::vector<StateCheck> checks;
};

TEST(EbranchformerTransducerModelTest, StatesFollowTheMetadataLayout) {
  // 2 layers, 2 heads of 4, left context 5, intermediate 9, csgu kernel 4,
  // hidden 3, merge kernel 3: four caches per layer, then the counter.
  const std::vector<StateCheck> layer0 = {
      {0, {1, 2, 5, 4}, 0}, {1, {1, 2, 5, 4}, 0}, {2, {1, 4, 3}, 0}, {3, {1, 6, 2}, 0}};
  // The shapes follow from the values above: {1, 2, 5, 4} is heads, left context and head size;
  // {1, 4, 3} is 9 / 2 truncated and kernel 4 - 1; {1, 6, 2} is 2 * 3 and kernel 3 - 1.
  std::vector<StateCheck> main = layer0;
  // The second layer repeats the first one four places further on, which puts the counter at index
  // 8.
  for (const StateCheck &c : layer0) main.push_back({c.index + 4, c.shape, c.axis});
  main.push_back({8, {1}, 0, true});
  // The count is 4 * layers + 1: 9 for two layers, 1 for none and 49 for twelve. With twelve
  // layers the last one holds indices 44 to 47 and the counter is 48.
  const std::vector<LayoutCase> cases = {
      {"ebranchformer-transducer/encoder.onnx", 9, main},
      {"ebranchformer-transducer-variants/encoder-no-layers.onnx", 1, {{0, {1}, 0, true}}},
      {"ebranchformer-transducer-variants/encoder-12-layers.onnx",
       49,
       {{44, {1, 2, 5, 4}, 0}, {47, {1, 6, 2}, 0}, {48, {1}, 0, true}}},
      // 1025 / 2 truncates to 512.
      {"ebranchformer-transducer-variants/encoder-odd-intermediate.onnx",
       9,
       {{2, {1, 512, 3}, 0}, {6, {1, 512, 3}, 0}}},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.encoder);
    OnlineEbranchformerTransducerModel model(Config(c.encoder));
    model.SetFeatureDim(128);  // no state depends on it
    ExpectInitStates(&model, c.num_states, c.checks);
  }
}

TEST(EbranchformerTransducerModelTest, StreamsGetTheirOwnStatesBackThroughABatch) {
  OnlineEbranchformerTransducerModel model(Config("ebranchformer-transducer/encoder.onnx"));
  // The chunk size is the metadata's T and the shift is decode_chunk_len. The size is larger, so
  // consecutive chunks overlap by 39 - 32 = 7 frames.
  EXPECT_EQ(model.ChunkSize(), 39);
  EXPECT_EQ(model.ChunkShift(), 32);
  EXPECT_EQ(model.ContextSize(), 2);
  EXPECT_EQ(model.VocabSize(), 6);
  EXPECT_EQ(model.SubsamplingFactor(), 4);
  EXPECT_FALSE(model.UseWhisperFeature());
  // One axis per state, nine in all, each 0 as in the layout table.
  ExpectRoundTrip(&model, std::vector<int32_t>(9, 0));

  // Without layers the counter alone carries the batch.
  OnlineEbranchformerTransducerModel bare(Config(Variant("encoder-no-layers.onnx")));
  ExpectRoundTrip(&bare, {0});
}

TEST(EbranchformerTransducerModelTest, FactoryPicksEbranchformer) {
  // Configured: the encoder's metadata is not read (it has no model_type).
  OnlineModelConfig config = Config(Variant("encoder-no-model_type.onnx"));
  // Creation can succeed on this file only if the configured type is used without looking for the
  // missing metadata entry.
  config.model_type = "ebranchformer";
  auto model = OnlineTransducerModel::Create(config);
  EXPECT_NE(dynamic_cast<OnlineEbranchformerTransducerModel *>(model.get()), nullptr);

  // Not configured: the metadata decides, silently.
  testing::internal::CaptureStderr();
  model = OnlineTransducerModel::Create(Config("ebranchformer-transducer/encoder.onnx"));
  // Choosing by metadata must not print a warning or anything else to stderr.
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
  EXPECT_NE(dynamic_cast<OnlineEbranchformerTransducerModel *>(model.get()), nullptr);
}

TEST(EbranchformerTransducerModelTest, DebugLogsTheValuesWithTFirst) {
  OnlineModelConfig config = Config("ebranchformer-transducer/encoder.onnx");
  config.debug = true;
  // Capturing starts before the model is built, because the values are logged while it loads.
  testing::internal::CaptureStderr();
  OnlineEbranchformerTransducerModel model(config);
  std::string log = testing::internal::GetCapturedStderr();
  EXPECT_THAT(log, HasSubstr("---encoder---\n"));
  const char *lines[] = {" T: 39\n",
                         " decode_chunk_len_: 32\n",
                         " num_hidden_layers_: 2\n",
                         " hidden_size_: 3\n",
                         " intermediate_size_: 9\n",
                         " csgu_kernel_size_: 4\n",
                         " merge_conv_kernel_: 3\n",
                         " left_context_len_: 5\n",
                         " num_heads_: 2\n",
                         " head_dim_: 4\n"};
  size_t pos = 0;
  for (const char *line : lines) {
    // Searching from the previous match enforces the order of the lines. The leading space in each
    // pattern keeps it from matching the end of a longer name.
    size_t at = log.find(line, pos);
    ASSERT_NE(at, std::string::npos) << line;
    EXPECT_NE(log.rfind("InitEncoder:", at), std::string::npos) << line;
    pos = at;
  }
}

// A broken encoder stops the load before the decoder is opened (its path
// here does not exist).
TEST(EbranchformerTransducerModelDeathTest, BrokenEncoderMetadataIsFatal) {
  // Pairs of a fixture file and the message its load must end with.
  std::vector<std::pair<std::string, std::string>> cases;
  for (const char *key :
       {"decode_chunk_len", "T", "num_hidden_layers", "hidden_size", "intermediate_size",
        "csgu_kernel_size", "merge_conv_kernel", "left_context_len", "num_heads", "head_dim"}) {
    // The key gives both the file name and the message: "T" stands for encoder-no-T.onnx and "'T'
    // does not exist in the metadata".
    cases.emplace_back(std::string("encoder-no-") + key + ".onnx",
                       std::string("'") + key + "' does not exist in the metadata");
  }
  cases.insert(cases.end(),
               {
                   {"encoder-zero-T.onnx", "Invalid value 0 for 'T'"},
                   {"encoder-zero-shift.onnx", "Invalid value 0 for 'decode_chunk_len'"},
                   {"encoder-zero-csgu-kernel.onnx", "Invalid value 0 for 'csgu_kernel_size'"},
                   {"encoder-zero-merge-kernel.onnx", "Invalid value 0 for 'merge_conv_kernel'"},
                   {"encoder-missing-state.onnx",
                    "The encoder has 9 inputs and 9 outputs, but its metadata asks for 10 of each"},
               });
  const std::string missing = test::FixturePath("no-such-decoder.onnx");
  for (const auto &[encoder, message] : cases) {
    SCOPED_TRACE(encoder);
    EXPECT_EXIT(OnlineEbranchformerTransducerModel model(Config(Variant(encoder), missing)),
                ::testing::ExitedWithCode(255), "InitEncoder:[0-9]+ " + message);
  }
}

}  // namespace
}  // namespace tovana
