/*
 * Runs the Ravel2 streaming CTC model through the OnlineCtcModel factory and checks what it reads
 * from the metadata, what it logs, and how it moves states in and out of a batch. A stream's state
 * is a flat list: six tensors per layer, then the front-end state, then an int64 length that must
 * stay last. Copies makes writable lists, Mark gives each element a traceable value, and the lists
 * then pass through StackStates, Forward and UnStackStates. The last tests cover refused metadata
 * and which model family wins when several paths are set.
 */
#include "csrc/online-ravel2-ctc-model.h"

#include <gmock/gmock.h>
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

OnlineModelConfig Config(const std::string &model) {
  OnlineModelConfig c;
  c.ravel2_ctc.model = model;
  return c;
}

std::string Main() { return test::FixturePath("ravel2-ctc/model.onnx"); }
std::string Variant(const std::string &name) {
  return test::FixturePath("ravel2-ctc-variants/" + name);
}

// Fills every element of stream j's state k with 1000 j + 10 k + place.
void Mark(std::vector<Ort::Value> *states, int32_t j) {
  for (size_t k = 0; k < states->size(); ++k) {
    Ort::Value &v = (*states)[k];
    const size_t n = v.GetTensorTypeAndShapeInfo().GetElementCount();
    for (size_t i = 0; i < n; ++i) {
      // The place stays below 10, so neighbouring states of one stream never share a value:
      // element 14 of state 3 in stream 2 gets 2000 + 30 + 4 = 2034.
      const double x = 1000.0 * j + 10.0 * k + static_cast<double>(i % 10);
      // The last state is the int64 length, so it needs a typed write of its own; the states
      // before it are floats.
      if (k + 1 == states->size()) {
        v.GetTensorMutableData<int64_t>()[i] = static_cast<int64_t>(x);
      } else {
        v.GetTensorMutableData<float>()[i] = static_cast<float>(x);
      }
    }
  }
}

// The tensors from GetInitStates are shared between streams, so Mark must not write into them.
// Copies relies on this model's StackStates making new tensors even for one stream; the NeMo model
// returns the same buffers in that case.
std::vector<Ort::Value> Copies(OnlineCtcModel *model) {
  // Fresh writable tensors of the initial states' shapes.
  std::vector<Ort::Value> views = model->GetInitStates();
  // A braced initialiser would have to copy its elements, which Ort::Value does not allow, so the
  // list is built with push_back.
  std::vector<std::vector<Ort::Value>> one;
  one.push_back(std::move(views));
  return model->StackStates(std::move(one));  // one stream: deep copies
}

TEST(OnlineRavel2CtcModelTest, FactsAndStateLayoutFromTheMetadata) {
  auto model = OnlineCtcModel::Create(Config(Main()));
  EXPECT_EQ(model->Family(), CtcModelFamily::kRavel2);
  EXPECT_EQ(model->VocabSize(), 6);
  EXPECT_EQ(model->ChunkLength(), 39);
  EXPECT_EQ(model->ChunkShift(), 32);
  EXPECT_TRUE(model->SupportBatchProcessing());
  EXPECT_FALSE(model->UseWhisperFeature());

  std::vector<Ort::Value> s = model->GetInitStates();
  // Six states for each of the 1 + 2 = 3 layers, plus the front-end state and the length: 20.
  ASSERT_EQ(s.size(), 6u * 3 + 2);  // stacks of 1 and 2 layers
  const std::vector<std::vector<int64_t>> first_stack = {
      {4, 1, 8}, {1, 1, 4, 6}, {4, 1, 4}, {4, 1, 4}, {1, 8, 1}, {1, 8, 1}};
  const std::vector<std::vector<int64_t>> second_stack = {
      {2, 1, 2}, {1, 1, 2, 9}, {2, 1, 3}, {2, 1, 3}, {1, 12, 3}, {1, 12, 3}};
  // States 0 to 5 belong to the one layer of the first stack. Both layers of the second stack have
  // the same shapes, so k % 6 picks the place within a layer: state 13 is compared with entry 1.
  for (size_t k = 0; k < 18; ++k) {
    EXPECT_EQ(Shape(s[k]), k < 6 ? first_stack[k] : second_stack[k % 6]) << k;
    for (float x : Data<float>(s[k])) ASSERT_EQ(x, 0.0f);
  }
  EXPECT_EQ(Shape(s[18]), (std::vector<int64_t>{1, 128, 3, 19}));
  EXPECT_EQ(Shape(s[19]), (std::vector<int64_t>{1}));
  EXPECT_EQ(s[19].GetTensorTypeAndShapeInfo().GetElementType(),
            ONNX_TENSOR_ELEMENT_DATA_TYPE_INT64);
  EXPECT_EQ(Data<int64_t>(s[19]), (std::vector<int64_t>{0}));

  // Streams share the stored initial tensors.
  std::vector<Ort::Value> t = model->GetInitStates();
  for (size_t k = 0; k < s.size(); ++k) {
    EXPECT_EQ(s[k].GetTensorRawData(), t[k].GetTensorRawData()) << k;
  }

  auto whisper = OnlineCtcModel::Create(Config(Variant("model-whisper.onnx")));
  EXPECT_TRUE(whisper->UseWhisperFeature());
  EXPECT_FALSE(OnlineCtcModel::Create(Config(Variant("model-fbank.onnx")))->UseWhisperFeature());
}

TEST(OnlineRavel2CtcModelTest, DebugLinesNameTheirFunctions) {
  OnlineModelConfig c = Config(Main());
  c.debug = true;
  // The lines are written while the model loads, so the capture has to start before Create.
  testing::internal::CaptureStderr();
  OnlineCtcModel::Create(c);
  std::string err = testing::internal::GetCapturedStderr();
  // The seven lists under the metadata reader's name, each followed by an
  // empty line; the single values under "Init".
  EXPECT_THAT(err, testing::ContainsRegex(
                       "online-ravel2-ctc-model.cc:operator \\(\\):[0-9]+ encoder_dims: 8 12 \n\n"));
  EXPECT_THAT(err, testing::ContainsRegex(
                       "online-ravel2-ctc-model.cc:operator \\(\\):[0-9]+ left_context_len: "));
  EXPECT_THAT(err, testing::ContainsRegex("online-ravel2-ctc-model.cc:Init:[0-9]+ T: 39\n"));
  EXPECT_THAT(err, testing::ContainsRegex("online-ravel2-ctc-model.cc:Init:[0-9]+ vocab_size_: 6\n"));
  // Shows that the lists are logged under the reader's name alone and not a second time from Init.
  EXPECT_THAT(err, testing::Not(testing::ContainsRegex(":Init:[0-9]+ encoder_dims")));
}

// Three streams with marked states through one batched run: each gets its
// own states back plus one (the length plus decode_chunk_len).
TEST(OnlineRavel2CtcModelTest, StatesRoundTripPerStream) {
  auto model = OnlineCtcModel::Create(Config(Main()));
  std::vector<std::vector<Ort::Value>> streams;
  for (int32_t j = 0; j < 3; ++j) {
    streams.push_back(Copies(model.get()));
    Mark(&streams.back(), j);
  }
  // The expected values are copied out now because the streams are moved into StackStates below.
  // The list is flat with 19 float states per stream, so stream 2 starts at entry 38; the index b
  // further down walks it in the same order.
  std::vector<std::vector<float>> before;
  for (const auto &s : streams) {
    for (size_t k = 0; k + 1 < s.size(); ++k) before.push_back(Data<float>(s[k]));
  }
  std::vector<std::vector<int64_t>> lens;
  for (const auto &s : streams) lens.push_back(Data<int64_t>(s.back()));

  Ort::Value x = test::MakeTensor<float>({3, 39, 80}, std::vector<float>(3 * 39 * 80, 0.0f));
  std::vector<Ort::Value> out =
      model->Forward(std::move(x), model->StackStates(std::move(streams)));
  // The scores come first, then the 20 next states in the order in which they went in.
  ASSERT_EQ(out.size(), 21u);
  EXPECT_EQ(Shape(out[0]), (std::vector<int64_t>{3, 8, 6}));
  std::vector<Ort::Value> next(std::make_move_iterator(out.begin() + 1),
                               std::make_move_iterator(out.end()));
  std::vector<std::vector<Ort::Value>> back = model->UnStackStates(std::move(next));
  ASSERT_EQ(back.size(), 3u);
  size_t b = 0;
  for (int32_t j = 0; j < 3; ++j) {
    ASSERT_EQ(back[j].size(), 20u);
    for (size_t k = 0; k + 1 < back[j].size(); ++k, ++b) {
      std::vector<float> want = before[b];
      for (float &v : want) v += 1;
      // The comparison can be exact: these are whole numbers far below 2^24, which a float holds
      // without rounding.
      EXPECT_EQ(Data<float>(back[j][k]), want) << j << " " << k;
    }
    // Mark gave stream 1 the length 1000 + 10 x 19 = 1190, so 1222 is expected.
    EXPECT_EQ(Data<int64_t>(back[j].back()), (std::vector<int64_t>{lens[j][0] + 32}));
  }
}

// Without layers only the front-end and length states are left; the batch
// size comes from the length state.
TEST(OnlineRavel2CtcModelTest, ModelWithoutLayersStillBatches) {
  auto model = OnlineCtcModel::Create(Config(Variant("model-no-layers.onnx")));
  std::vector<std::vector<Ort::Value>> streams;
  for (int32_t j = 0; j < 2; ++j) {
    streams.push_back(Copies(model.get()));
    Mark(&streams.back(), j);
  }
  ASSERT_EQ(streams[0].size(), 2u);
  std::vector<Ort::Value> stacked = model->StackStates(std::move(streams));
  EXPECT_EQ(Shape(stacked[0]), (std::vector<int64_t>{2, 128, 3, 19}));
  std::vector<std::vector<Ort::Value>> back = model->UnStackStates(std::move(stacked));
  ASSERT_EQ(back.size(), 2u);
  // Nothing ran between stacking and splitting, so the marks return unchanged: 1000 + 10 for the
  // length, which is state 1 here, and 1000 + 3 for element 3 of state 0.
  EXPECT_EQ(Data<int64_t>(back[1][1]), (std::vector<int64_t>{1010}));
  EXPECT_EQ(Data<float>(back[1][0])[3], 1003.0f);
}

TEST(OnlineRavel2CtcModelDeathTest, BadMetadataStopsTheLoad) {
  struct Case {
    const char *file;
    const char *message;
  };
  // The expected 21 are the features plus 20 states on the input side, and the scores plus 20 on
  // the output side. The file with 15 of each is short by the six states of one layer.
  const Case cases[] = {
      {"model-short-list.onnx", "'left_context_len' has 1 entries, but 'encoder_dims' has 2"},
      {"model-no-T.onnx", "'T' does not exist in the metadata"},
      {"model-huge-chunk.onnx", "Invalid value 2147483647 for 'decode_chunk_len'"},
      {"model-huge-states.onnx", "states need more than 67108864 values per stream"},
      {"model-missing-states.onnx", "The model has 15 inputs and 15 outputs, but its metadata "
                                    "asks for 21 of each"},
      {"model-wrong-state-shape.onnx",
       "Model input 'cached_nonlin_attn_1' does not match the state the metadata describes"},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.file);
    EXPECT_EXIT(OnlineCtcModel::Create(Config(Variant(c.file))),
                ::testing::ExitedWithCode(255), c.message);
  }
}

TEST(OnlineCtcModelDeathTest, NoModelPathStops) {
  // The pattern leaves the number after the function name open, so the test does not depend on
  // where in the source the message is logged.
  EXPECT_EXIT(OnlineCtcModel::Create(OnlineModelConfig{}), ::testing::ExitedWithCode(255),
              ":Create:[0-9]+ Please specify a CTC model");
}

// The paths are added one after another and never cleared, so each check shows that the newest one
// beats all those set before it. The order from strongest to weakest is WeNet, Ravel2, NeMo,
// T-one.
TEST(OnlineCtcModelTest, FamilyPrecedence) {
  OnlineModelConfig c;
  c.t_one_ctc.model = "t.onnx";
  EXPECT_EQ(OnlineCtcModel::FamilyOf(c), CtcModelFamily::kTone);
  c.nemo_ctc.model = "n.onnx";
  EXPECT_EQ(OnlineCtcModel::FamilyOf(c), CtcModelFamily::kNeMo);
  c.ravel2_ctc.model = "r.onnx";
  EXPECT_EQ(OnlineCtcModel::FamilyOf(c), CtcModelFamily::kRavel2);
  c.wenet_ctc.model = "w.onnx";
  EXPECT_EQ(OnlineCtcModel::FamilyOf(c), CtcModelFamily::kWenet);
}

}  // namespace
}  // namespace tovana
