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

namespace tovana {
namespace {

using ::testing::ElementsAre;
using ::testing::HasSubstr;

// The decoder, joiner and tokens of the Ravel2 tone fixture go with every
// encoder family.
OnlineModelConfig Config(const std::string &encoder, const std::string &decoder = test::FixturePath(
                                                         "ravel2-transducer/decoder.onnx")) {
  OnlineModelConfig config;
  config.transducer.encoder = test::FixturePath(encoder);
  config.transducer.decoder = decoder;
  config.transducer.joiner = test::FixturePath("ravel2-transducer/joiner.onnx");
  config.tokens = test::FixturePath("ravel2-transducer/tokens.txt");
  return config;
}

std::string Variant(const std::string &name) { return "ravel-transducer-variants/" + name; }

std::vector<int64_t> Shape(const Ort::Value &v) { return v.GetTensorTypeAndShapeInfo().GetShape(); }

bool IsInt64(const Ort::Value &v) {
  return v.GetTensorTypeAndShapeInfo().GetElementType() == ONNX_TENSOR_ELEMENT_DATA_TYPE_INT64;
}

// The elements of a float32 or int64 tensor.
std::vector<double> Values(const Ort::Value &v) {
  const size_t n = v.GetTensorTypeAndShapeInfo().GetElementCount();
  if (IsInt64(v)) return {v.GetTensorData<int64_t>(), v.GetTensorData<int64_t>() + n};
  return {v.GetTensorData<float>(), v.GetTensorData<float>() + n};
}

// Gives every element of stream j's state k a value that names j, k and its place.
void Mark(std::vector<Ort::Value> *states, int32_t j) {
  for (size_t k = 0; k < states->size(); ++k) {
    Ort::Value &v = (*states)[k];
    const size_t n = v.GetTensorTypeAndShapeInfo().GetElementCount();
    for (size_t e = 0; e < n; ++e) {
      if (IsInt64(v)) {
        v.GetTensorMutableData<int64_t>()[e] = 100000 * j + 100 * k + e;
      } else {
        v.GetTensorMutableData<float>()[e] = 1000.0f * j + 10.0f * k + e % 7;
      }
    }
  }
}

// Three streams with marked states through StackStates, one encoder call and
// UnStackStates: each gets its own states back plus one, with batch axes of
// size 1. `axes` are the batch axes of the family's states. Returns the
// encoder output.
Ort::Value ExpectRoundTrip(OnlineTransducerModel *model, const std::vector<int32_t> &axes,
                           const std::vector<int64_t> &processed_frames = {0, 32, 96}) {
  OrtAllocator *allocator = model->Allocator();
  const int64_t n = 3;
  std::vector<std::vector<Ort::Value>> streams;
  for (int32_t j = 0; j < n; ++j) {
    streams.push_back(model->GetEncoderInitStates());
    Mark(&streams.back(), j);
  }
  std::vector<Ort::Value> stacked = model->StackStates(streams);
  EXPECT_EQ(stacked.size(), axes.size());
  for (size_t k = 0; k < stacked.size() && k < axes.size(); ++k) {
    std::vector<int64_t> want = Shape(streams[0][k]);
    want[axes[k]] = n;
    EXPECT_EQ(Shape(stacked[k]), want) << "state " << k;
  }

  int64_t x_shape[3] = {n, model->ChunkSize(), 80};
  Ort::Value x = Ort::Value::CreateTensor<float>(allocator, x_shape, 3);
  std::fill_n(x.GetTensorMutableData<float>(), n * model->ChunkSize() * 80, -15.9f);
  int64_t p_shape[1] = {n};
  Ort::Value p = Ort::Value::CreateTensor<int64_t>(allocator, p_shape, 1);
  std::copy(processed_frames.begin(), processed_frames.end(), p.GetTensorMutableData<int64_t>());
  auto out = model->RunEncoder(std::move(x), std::move(stacked), std::move(p));
  EXPECT_THAT(Shape(out.first), ElementsAre(n, 8, 7));

  std::vector<std::vector<Ort::Value>> back = model->UnStackStates(out.second);
  EXPECT_EQ(back.size(), static_cast<size_t>(n));
  for (size_t j = 0; j < back.size(); ++j) {
    EXPECT_EQ(back[j].size(), streams[j].size());
    for (size_t k = 0; k < back[j].size(); ++k) {
      EXPECT_EQ(Shape(back[j][k]), Shape(streams[j][k])) << "stream " << j << " state " << k;
      EXPECT_EQ(IsInt64(back[j][k]), IsInt64(streams[j][k]));
      std::vector<double> want = Values(streams[j][k]);
      for (double &v : want) v += 1;
      EXPECT_EQ(Values(back[j][k]), want) << "stream " << j << " state " << k;
    }
  }
  return std::move(out.first);
}

// One state of a stream: its place, shape, batch axis and element type.
struct StateCheck {
  size_t index;
  std::vector<int64_t> shape;
  int32_t axis;
  bool int64 = false;
};

// The initial states: their number, all zero, the checked ones with their
// shapes and types, and their batch axes (two streams stacked and split).
void ExpectInitStates(OnlineTransducerModel *model, size_t num_states,
                      const std::vector<StateCheck> &checks) {
  std::vector<std::vector<Ort::Value>> two;
  two.push_back(model->GetEncoderInitStates());
  two.push_back(model->GetEncoderInitStates());
  ASSERT_EQ(two[0].size(), num_states);
  for (size_t k = 0; k < num_states; ++k) {
    for (double v : Values(two[0][k])) ASSERT_EQ(v, 0.0) << "state " << k;
  }
  std::vector<Ort::Value> stacked = model->StackStates(two);
  for (const StateCheck &c : checks) {
    EXPECT_EQ(Shape(two[0][c.index]), c.shape) << "state " << c.index;
    EXPECT_EQ(IsInt64(two[0][c.index]), c.int64) << "state " << c.index;
    std::vector<int64_t> batched = c.shape;
    batched[c.axis] = 2;
    EXPECT_EQ(Shape(stacked[c.index]), batched) << "state " << c.index;
  }
  std::vector<std::vector<Ort::Value>> back = model->UnStackStates(stacked);
  ASSERT_EQ(back.size(), 2u);
  for (size_t k = 0; k < num_states; ++k) EXPECT_EQ(Shape(back[1][k]), Shape(two[1][k]));
}

struct LayoutCase {
  const char *encoder;
  size_t num_states;
  std::vector<StateCheck> checks;
};

TEST(RavelTransducerModelTest, StatesFollowTheMetadataLayout) {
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
  EXPECT_EQ(model.ChunkSize(), 39);
  EXPECT_EQ(model.ChunkShift(), 32);
  EXPECT_EQ(model.ContextSize(), 2);
  EXPECT_EQ(model.VocabSize(), 6);
  EXPECT_EQ(model.SubsamplingFactor(), 4);
  EXPECT_FALSE(model.UseWhisperFeature());
  ExpectRoundTrip(&model, {1, 1, 1, 1, 2, 2, 2, 2, 2, 2, 1, 1, 1, 1});
}

TEST(RavelTransducerModelTest, FactoryPicksRavel) {
  // Configured: the encoder's metadata is not read (it has no model_type).
  OnlineModelConfig config = Config(Variant("encoder-no-model_type.onnx"));
  config.model_type = "ravel";
  auto model = OnlineTransducerModel::Create(config);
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
  OnlineRavelTransducerModel model(config);
  std::string log = testing::internal::GetCapturedStderr();
  EXPECT_THAT(log, HasSubstr("---encoder---\n"));
  EXPECT_THAT(log, HasSubstr("InitEncoder:"));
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
    EXPECT_EXIT(OnlineRavelTransducerModel model(Config(Variant(encoder), missing)),
                ::testing::ExitedWithCode(255), "InitEncoder:[0-9]+ " + message);
  }
}

}  // namespace
}  // namespace tovana
