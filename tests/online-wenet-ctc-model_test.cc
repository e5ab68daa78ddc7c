#include "csrc/online-wenet-ctc-model.h"

#include <gtest/gtest.h>

#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "csrc/online-ctc-model.h"
#include "csrc/onnx-utils.h"
#include "tests/tensor-test-util.h"
#include "tests/test_util.h"

namespace tovana {
namespace {

using test::Data;
using test::Shape;

OnlineModelConfig Config(const std::string &model) {
  OnlineModelConfig c;
  c.wenet_ctc.model = model;
  return c;
}

std::string Main() { return test::FixturePath("wenet-ctc/model.onnx"); }
std::string Variant(const std::string &name) {
  return test::FixturePath("wenet-ctc-variants/" + name);
}

int32_t LeadingFalse(const std::vector<bool> &mask) {
  int32_t n = 0;
  while (n < static_cast<int32_t>(mask.size()) && !mask[n]) ++n;
  for (size_t i = n; i < mask.size(); ++i) EXPECT_TRUE(mask[i]) << i;
  return n;
}

// With C = 16 and 4 left chunks (R = 64) the cache opens one chunk per call.
TEST(WenetAttentionMaskTest, OpensOneChunkPerCall) {
  const int32_t want[] = {64, 48, 32, 16, 0, 0};
  for (int32_t k = 0; k < 6; ++k) {
    std::vector<bool> mask = WenetAttentionMask(64 + 16 * k, 16, 4);
    ASSERT_EQ(mask.size(), 80u);
    EXPECT_EQ(LeadingFalse(mask), want[k]) << k;
  }
  // Another chunk size: R = 8 x 2, two calls until all is visible.
  EXPECT_EQ(LeadingFalse(WenetAttentionMask(16, 8, 2)), 16);
  EXPECT_EQ(LeadingFalse(WenetAttentionMask(24, 8, 2)), 8);
  EXPECT_EQ(LeadingFalse(WenetAttentionMask(32, 8, 2)), 0);
  // An offset below R hides no more than the cache.
  EXPECT_EQ(LeadingFalse(WenetAttentionMask(0, 16, 4)), 64);
}

TEST(OnlineWenetCtcModelTest, FactsFromMetadataAndConfiguration) {
  auto model = OnlineCtcModel::Create(Config(Main()));
  EXPECT_EQ(model->Family(), CtcModelFamily::kWenet);
  EXPECT_EQ(model->VocabSize(), 6);
  EXPECT_EQ(model->ChunkLength(), 15 * 6 + 6 + 1);
  EXPECT_EQ(model->ChunkShift(), 96);
  EXPECT_EQ(model->SubsamplingFactor(), 6);
  EXPECT_FALSE(model->SupportBatchProcessing());
  EXPECT_FALSE(model->UseWhisperFeature());

  std::vector<Ort::Value> s = model->GetInitStates();
  ASSERT_EQ(s.size(), 3u);
  EXPECT_EQ(Shape(s[0]), (std::vector<int64_t>{2, 2, 64, 8}));
  EXPECT_EQ(Shape(s[1]), (std::vector<int64_t>{2, 1, 8, 2}));
  EXPECT_EQ(Data<int64_t>(s[2]), (std::vector<int64_t>{64}));
  // The caches are shared views; the offset is new for every stream.
  std::vector<Ort::Value> t = model->GetInitStates();
  EXPECT_EQ(s[0].GetTensorRawData(), t[0].GetTensorRawData());
  EXPECT_NE(s[2].GetTensorRawData(), t[2].GetTensorRawData());

  OnlineModelConfig c = Config(Main());
  c.wenet_ctc.chunk_size = 8;
  c.wenet_ctc.num_left_chunks = 3;
  auto small = OnlineCtcModel::Create(c);
  EXPECT_EQ(small->ChunkLength(), 7 * 6 + 6 + 1);
  EXPECT_EQ(small->ChunkShift(), 48);
  EXPECT_EQ(Shape(small->GetInitStates()[0]), (std::vector<int64_t>{2, 2, 24, 8}));
}

// Chunk after chunk: the offset grows by the output frames, the mask opens
// one chunk per call (the fixture writes the true entries plus 1000 x the
// offset it was given into the convolution cache) and the caches flow.
TEST(OnlineWenetCtcModelTest, OffsetAndMaskSequence) {
  auto model = OnlineCtcModel::Create(Config(Main()));
  std::vector<Ort::Value> states = model->GetInitStates();
  const int64_t offsets[] = {64, 80, 96, 112, 128, 144};
  const float true_entries[] = {16, 32, 48, 64, 80, 80};
  for (int32_t k = 0; k < 6; ++k) {
    EXPECT_EQ(Data<int64_t>(states[2])[0], offsets[k]) << k;
    const int64_t given = Data<int64_t>(states[2])[0];
    Ort::Value x = test::MakeTensor<float>({1, 97, 80}, std::vector<float>(97 * 80, 0.0f));
    std::vector<Ort::Value> out = model->Forward(std::move(x), std::move(states));
    ASSERT_EQ(out.size(), 4u);
    EXPECT_EQ(Shape(out[0]), (std::vector<int64_t>{1, 16, 6}));
    EXPECT_EQ(Data<float>(out[2])[0], true_entries[k] + 1000.0f * given) << k;
    EXPECT_EQ(Data<float>(out[1])[0], 64.0f * (k + 1)) << k;
    states.clear();
    for (size_t i = 1; i < out.size(); ++i) states.push_back(std::move(out[i]));
  }
}

// The offset given to Forward is never written: a stream whose decode fails
// after the model ran keeps its own.
TEST(OnlineWenetCtcModelTest, ForwardLeavesTheGivenOffsetAlone) {
  auto model = OnlineCtcModel::Create(Config(Main()));
  std::vector<Ort::Value> states = model->GetInitStates();
  Ort::Value own = std::move(states[2]);
  states[2] = View(&own);  // as the back end passes a stream's states
  Ort::Value x = test::MakeTensor<float>({1, 97, 80}, std::vector<float>(97 * 80, 0.0f));
  std::vector<Ort::Value> out = model->Forward(std::move(x), std::move(states));
  EXPECT_EQ(Data<int64_t>(own)[0], 64);
  EXPECT_EQ(Data<int64_t>(out[3])[0], 80);
}

TEST(OnlineWenetCtcModelTest, UnusableChunkSettingsThrow) {
  OnlineModelConfig c = Config(Main());
  c.wenet_ctc.chunk_size = 65536;
  c.wenet_ctc.num_left_chunks = 65536;
  EXPECT_THROW(OnlineCtcModel::Create(c), std::runtime_error);
  c.wenet_ctc.chunk_size = 0;
  EXPECT_THROW(OnlineCtcModel::Create(c), std::runtime_error);
}

TEST(OnlineWenetCtcModelDeathTest, BatchesOfOtherThanOneStreamStop) {
  auto model = OnlineCtcModel::Create(Config(Main()));
  std::vector<std::vector<Ort::Value>> two;
  two.push_back(model->GetInitStates());
  two.push_back(model->GetInitStates());
  EXPECT_EXIT(model->StackStates(std::move(two)), ::testing::ExitedWithCode(255),
              "StackStates.*wenet CTC model supports only batch_size==1. Given: 2");
  EXPECT_EXIT(model->StackStates({}), ::testing::ExitedWithCode(255),
              "wenet CTC model supports only batch_size==1. Given: 0");
}

TEST(OnlineWenetCtcModelDeathTest, BadModelsStopTheLoad) {
  struct Case {
    const char *file;
    const char *message;
  };
  const Case cases[] = {
      // The attention cache's width divides by the head count.
      {"model-head-0.onnx", "Invalid value 0 for 'head'"},
      {"model-no-right_context.onnx", "'right_context' does not exist in the metadata"},
      {"model-extra-output.onnx",
       "The model has 6 inputs and 4 outputs; a WeNet CTC model has 6 and 3"},
      {"model-huge-cache.onnx", "states need more than 67108864 values per stream"},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.file);
    EXPECT_EXIT(OnlineCtcModel::Create(Config(Variant(c.file))),
                ::testing::ExitedWithCode(255), c.message);
  }
}

}  // namespace
}  // namespace tovana
