/*
 * Runs the NeMo streaming CTC model through the OnlineCtcModel factory on fixture files. A
 * stream's state is a list of three tensors, two float caches and an int64 length. The lists of
 * several streams go through StackStates into one batch, Forward returns the scores followed by
 * the next states, and UnStackStates splits those per stream again. The tests mark each stream's
 * values to follow them along this path, and check that broken files end the process at load.
 */
#include "csrc/online-nemo-ctc-model.h"

#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "csrc/online-ctc-model.h"
#include "tests/tensor-test-util.h"
#include "tests/test_util.h"

namespace tovana {
namespace {

using test::Data;
using test::Shape;

// Filling in the NeMo path is what makes Create choose this family.
OnlineModelConfig Config(const std::string &model) {
  OnlineModelConfig c;
  c.nemo_ctc.model = model;
  return c;
}

std::string Main() { return test::FixturePath("nemo-ctc/model.onnx"); }
std::string Variant(const std::string &name) {
  return test::FixturePath("nemo-ctc-variants/" + name);
}

TEST(OnlineNeMoCtcModelTest, FactsAndStatesFromTheMetadata) {
  auto model = OnlineCtcModel::Create(Config(Main()));
  EXPECT_EQ(model->Family(), CtcModelFamily::kNeMo);
  EXPECT_EQ(model->VocabSize(), 6);  // "vocab_size" 5 and the blank
  EXPECT_EQ(model->ChunkLength(), 57);
  EXPECT_EQ(model->ChunkShift(), 48);
  EXPECT_EQ(model->SubsamplingFactor(), 8);
  EXPECT_TRUE(model->SupportBatchProcessing());

  std::vector<Ort::Value> s = model->GetInitStates();
  ASSERT_EQ(s.size(), 3u);
  EXPECT_EQ(Shape(s[0]), (std::vector<int64_t>{1, 2, 3, 4}));
  EXPECT_EQ(Shape(s[1]), (std::vector<int64_t>{1, 2, 4, 2}));
  EXPECT_EQ(Data<int64_t>(s[2]), (std::vector<int64_t>{0}));
  for (float x : Data<float>(s[0])) ASSERT_EQ(x, 0.0f);
  // A second call must hand out the same buffers. Streams therefore share their initial states,
  // and writing into one in place would change the start of the others.
  std::vector<Ort::Value> t = model->GetInitStates();
  for (size_t k = 0; k < 3; ++k) EXPECT_EQ(s[k].GetTensorRawData(), t[k].GetTensorRawData());
}

// Two streams with their own states through one run: the features go in
// channel-first, every stream's length is the window size (the fixture adds
// it to the cache length), and each stream gets its own states back.
TEST(OnlineNeMoCtcModelTest, BatchOfTwoWithLengthsOfTheWindow) {
  auto model = OnlineCtcModel::Create(Config(Main()));
  std::vector<std::vector<Ort::Value>> streams;
  for (int32_t j = 0; j < 2; ++j) {
    std::vector<Ort::Value> s;
    // The marks differ per stream (10j, 100j and 1000j), so a value that ended up with the wrong
    // stream would show.
    s.push_back(test::MakeTensor<float>({1, 2, 3, 4}, std::vector<float>(24, 10.0f * j)));
    s.push_back(test::MakeTensor<float>({1, 2, 4, 2}, std::vector<float>(16, 100.0f * j)));
    s.push_back(test::MakeTensor<int64_t>({1}, {1000 * j}));
    streams.push_back(std::move(s));
  }
  std::vector<Ort::Value> stacked = model->StackStates(std::move(streams));
  ASSERT_EQ(stacked.size(), 3u);
  // The batch grows along axis 0, which each stream's tensor already has with size 1.
  EXPECT_EQ(Shape(stacked[0]), (std::vector<int64_t>{2, 2, 3, 4}));
  EXPECT_EQ(Shape(stacked[2]), (std::vector<int64_t>{2}));

  Ort::Value x = test::MakeTensor<float>({2, 57, 80}, std::vector<float>(2 * 57 * 80, 0.0f));
  std::vector<Ort::Value> out = model->Forward(std::move(x), std::move(stacked));
  ASSERT_EQ(out.size(), 4u);  // the output lengths are dropped
  EXPECT_EQ(Shape(out[0]), (std::vector<int64_t>{2, 6, 6}));
  // Ort::Value can be moved but not copied, hence the move iterators. The scores in out[0] stay
  // behind because UnStackStates takes the states alone.
  std::vector<Ort::Value> next(std::make_move_iterator(out.begin() + 1),
                               std::make_move_iterator(out.end()));
  std::vector<std::vector<Ort::Value>> back = model->UnStackStates(std::move(next));
  ASSERT_EQ(back.size(), 2u);
  for (int32_t j = 0; j < 2; ++j) {
    // Stream 1 went in with 10, 100 and 1000 and must come back with 11, 101 and 1057.
    EXPECT_EQ(Data<float>(back[j][0]), std::vector<float>(24, 10.0f * j + 1)) << j;
    EXPECT_EQ(Data<float>(back[j][1]), std::vector<float>(16, 100.0f * j + 1)) << j;
    EXPECT_EQ(Data<int64_t>(back[j][2]), (std::vector<int64_t>{1000 * j + 57})) << j;
  }
}

// One stream's list passes through stacking and unstacking as it is.
TEST(OnlineNeMoCtcModelTest, OneStreamIsNotCopied) {
  auto model = OnlineCtcModel::Create(Config(Main()));
  std::vector<std::vector<Ort::Value>> one;
  one.push_back(model->GetInitStates());
  // The address is noted before the list is moved away; finding it again after both steps shows
  // that the buffer itself was passed on.
  const void *data = one[0][0].GetTensorRawData();
  std::vector<Ort::Value> stacked = model->StackStates(std::move(one));
  EXPECT_EQ(stacked[0].GetTensorRawData(), data);
  std::vector<std::vector<Ort::Value>> back = model->UnStackStates(std::move(stacked));
  ASSERT_EQ(back.size(), 1u);
  EXPECT_EQ(back[0][0].GetTensorRawData(), data);
}

// The vocabulary has the engine's one bound, not that of the other size keys.
TEST(OnlineNeMoCtcModelTest, VocabularyUpToTheEngineBound) {
  // The largest accepted 'vocab_size', 1048576, plus one for the blank. One more is refused in the
  // load test below.
  EXPECT_EQ(OnlineCtcModel::Create(Config(Variant("model-vocab-1048576.onnx")))->VocabSize(),
            1048577);
}

TEST(OnlineNeMoCtcModelDeathTest, BadModelsStopTheLoad) {
  struct Case {
    const char *file;
    const char *message;
  };
  // For the huge cache, 32-bit arithmetic would wrap the product 2^32 to 0, which would pass the
  // bound of 67108864 (2^26).
  const Case cases[] = {
      {"model-no-cache_last_time_dim2.onnx",
       "'cache_last_time_dim2' does not exist in the metadata"},
      {"model-extra-output.onnx",
       "The model has 5 inputs and 6 outputs; a NeMo CTC model has 5 and 5"},
      // Each size is allowed, their product (2^32) is not: the total is bounded in 64 bits.
      {"model-huge-cache.onnx", "states need more than 67108864 values per stream"},
      {"model-window-0.onnx", "Invalid value 0 for 'window_size'"},
      {"model-vocab-1048577.onnx",
       "Invalid value 1048577 for 'vocab_size': at most 1048576 is supported"},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.file);
    // The load ends the process, so EXPECT_EXIT runs it in a child process and matches the
    // message, as a regular expression, against the child's stderr.
    EXPECT_EXIT(OnlineCtcModel::Create(Config(Variant(c.file))),
                ::testing::ExitedWithCode(255), c.message);
  }
}

}  // namespace
}  // namespace tovana
