/*
 * Tests a streaming CTC model that takes raw samples and carries a float16 state between calls.
 * Config names a fixture model and OnlineCtcModel::Create loads it; the tests then pass scores and
 * states through Forward, StackStates and UnStackStates. ToneSample, the conversion from float
 * sample to integer, is tested alone first, and its NaN rule is tested again through a whole model
 * run. The last test loads damaged variants and expects the process to exit.
 */
#include "csrc/online-tone-ctc-model.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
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

// Sets only the T-one path; the first model test expects Create to arrive at the kTone family from
// that.
OnlineModelConfig Config(const std::string &model) {
  OnlineModelConfig c;
  c.t_one_ctc.model = model;
  return c;
}

std::string Main() { return test::FixturePath("tone-ctc/model.onnx"); }
std::string Variant(const std::string &name) {
  return test::FixturePath("tone-ctc-variants/" + name);
}

// Copies the raw 16-bit patterns, so comparisons are exact and involve no float conversion. The
// tensor's elements must be two bytes wide, as the copy length assumes.
std::vector<uint16_t> Bits(const Ort::Value &v) {
  const size_t n = v.GetTensorTypeAndShapeInfo().GetElementCount();
  std::vector<uint16_t> bits(n);
  std::memcpy(bits.data(), v.GetTensorRawData(), n * sizeof(uint16_t));
  return bits;
}

TEST(ToneSampleTest, ClampScaleTruncateAndNaN) {
  const float nan = std::numeric_limits<float>::quiet_NaN();
  const float inf = std::numeric_limits<float>::infinity();
  struct Case {
    float in;
    int32_t out;
  };
  // Input is clamped to [-1, 1], scaled by 32767 and truncated toward zero: 0.5 gives 16383.5 and
  // so 16383, -2 gives -32767 rather than -32768, and 1e-5 gives about 0.33 and so 0.
  const Case cases[] = {{1.5f, 32767},  {-2.0f, -32767}, {0.5f, 16383}, {-0.5f, -16383},
                        {0.0f, 0},      {nan, 0},        {-nan, 0},     {inf, 32767},
                        {-inf, -32767}, {1e-5f, 0}};
  for (const auto &c : cases) EXPECT_EQ(ToneSample(c.in), c.out) << c.in;
}

TEST(OnlineToneCtcModelTest, FactsAndZeroState) {
  auto model = OnlineCtcModel::Create(Config(Main()));
  EXPECT_EQ(model->Family(), CtcModelFamily::kTone);
  EXPECT_EQ(model->VocabSize(), 6);
  EXPECT_EQ(model->ChunkLength(), 1);
  EXPECT_EQ(model->ChunkShift(), 1);
  EXPECT_EQ(model->SubsamplingFactor(), 1);
  EXPECT_TRUE(model->SupportBatchProcessing());
  std::vector<Ort::Value> s = model->GetInitStates();
  ASSERT_EQ(s.size(), 1u);
  // The leading 1 is the stream axis, which grows to 2 when two streams are stacked below.
  EXPECT_EQ(Shape(s[0]), (std::vector<int64_t>{1, 16}));
  EXPECT_EQ(s[0].GetTensorTypeAndShapeInfo().GetElementType(),
            ONNX_TENSOR_ELEMENT_DATA_TYPE_FLOAT16);
  EXPECT_EQ(Bits(s[0]), std::vector<uint16_t>(16, 0));
}

// Two streams' float16 states stacked, run and split: each comes back bit
// for bit plus one; the samples go in as int32 [2, 2400, 1].
TEST(OnlineToneCtcModelTest, Float16StatesRoundTripPerStream) {
  auto model = OnlineCtcModel::Create(Config(Main()));
  std::vector<std::vector<Ort::Value>> streams;
  // The values differ so that swapped streams would show. Both, and their sums with one (1.5 and
  // -2.25), are exact in float16, which allows the bit comparison at the end.
  const float values[] = {0.5f, -3.25f};
  for (float v : values) {
    std::vector<Ort::Value> s;
    s.push_back(test::MakeTensor<Ort::Float16_t>(
        {1, 16}, std::vector<Ort::Float16_t>(16, Ort::Float16_t(v))));
    streams.push_back(std::move(s));
  }
  std::vector<Ort::Value> stacked = model->StackStates(std::move(streams));
  EXPECT_EQ(Shape(stacked[0]), (std::vector<int64_t>{2, 16}));

  // Stream 0 silent, stream 1 a 1000 Hz tone (THERE) at amplitude 0.3.
  std::vector<float> x(2 * 2400, 0.0f);
  // At 8000 samples per second a 1000 Hz tone repeats every 8 samples, so the chunk holds 300
  // whole periods. Stream 1 starts at offset 2400 because the batch is stored row by row.
  for (int32_t i = 0; i < 2400; ++i) {
    x[2400 + i] = static_cast<float>(0.3 * std::sin(2 * M_PI * 1000 * i / 8000.0));
  }
  std::vector<Ort::Value> out =
      model->Forward(test::MakeTensor<float>({2, 1, 2400}, x), std::move(stacked));
  ASSERT_EQ(out.size(), 2u);
  EXPECT_EQ(Shape(out[0]), (std::vector<int64_t>{2, 10, 6}));
  const std::vector<float> lp = Data<float>(out[0]);
  for (int32_t t = 0; t < 10; ++t) {
    // Scores lie flat as [stream, frame, token]: stream 1 begins at 10 * 6 = 60. Silence must
    // favour token 0 and the tone token 3 in all ten frames.
    const float *blank_row = &lp[t * 6];
    const float *tone_row = &lp[60 + t * 6];
    EXPECT_GT(blank_row[0], blank_row[3]) << t;
    EXPECT_GT(tone_row[3], tone_row[0]) << t;
  }

  // Forward returns the scores first and the next state second; UnStackStates takes states alone,
  // so the state moves into its own vector.
  std::vector<Ort::Value> next;
  next.push_back(std::move(out[1]));
  std::vector<std::vector<Ort::Value>> back = model->UnStackStates(std::move(next));
  ASSERT_EQ(back.size(), 2u);
  for (int32_t j = 0; j < 2; ++j) {
    EXPECT_EQ(Shape(back[j][0]), (std::vector<int64_t>{1, 16}));
    EXPECT_EQ(Bits(back[j][0]),
              std::vector<uint16_t>(16, Ort::Float16_t(values[j] + 1).val))
        << j;
  }
}

// NaN samples reach the model as 0 and give the same scores as silence.
TEST(OnlineToneCtcModelTest, NaNSamplesAreSilence) {
  auto model = OnlineCtcModel::Create(Config(Main()));
  // Both runs start from fresh initial states, so only the samples can make the scores differ.
  auto run = [&](float value) {
    std::vector<float> x(2400, value);
    return Data<float>(
        model->Forward(test::MakeTensor<float>({1, 1, 2400}, x), model->GetInitStates())[0]);
  };
  // Exact equality also rules out NaN scores, since NaN never equals itself.
  EXPECT_EQ(run(std::numeric_limits<float>::quiet_NaN()), run(0.0f));
}

TEST(OnlineToneCtcModelDeathTest, BadModelsStopTheLoad) {
  struct Case {
    const char *file;
    const char *message;
  };
  const Case cases[] = {
      // Required although the value is never used.
      {"model-no-sample_rate.onnx", "'sample_rate' does not exist in the metadata"},
      {"model-extra-output.onnx",
       "The model has 2 inputs and 3 outputs; a T-one CTC model has 2 and 2"},
      // A state of no values; a text that is no number reads as 0.
      {"model-state-dim-0.onnx", "Invalid value 0 for 'state_dim'"},
      {"model-state-dim-abc.onnx", "Invalid value 0 for 'state_dim'"},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.file);
    // The exit happens in a child process, so one refused model does not end the loop. The message
    // is matched as a pattern within the child's stderr.
    EXPECT_EXIT(OnlineCtcModel::Create(Config(Variant(c.file))),
                ::testing::ExitedWithCode(255), c.message);
  }
}

}  // namespace
}  // namespace tovana
