/*
 * Builds model configs from test fixtures and checks how a transducer model stacks, runs and
 * splits the states of several streams. ExpectRoundTrip marks each stream's states with Mark,
 * sends them through StackStates, RunEncoder and UnStackStates, and reads them back with Values,
 * so a value that lands in the wrong stream or state shows up as a wrong number. ExpectInitStates
 * checks fresh states without running the encoder. The checks report through GoogleTest macros, so
 * these helpers belong inside a running test.
 */
#include "tests/transducer-test-util.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <utility>

namespace tovana::test {

using ::testing::ElementsAre;

// `encoder` is a fixture name resolved here, while `decoder` is stored as given, so a caller that
// overrides it passes a complete path.
OnlineModelConfig Config(const std::string &encoder, const std::string &decoder) {
  OnlineModelConfig config;
  config.transducer.encoder = FixturePath(encoder);
  config.transducer.decoder = decoder;
  config.transducer.joiner = FixturePath("ravel2-transducer/joiner.onnx");
  config.tokens = FixturePath("ravel2-transducer/tokens.txt");
  return config;
}

bool IsInt64(const Ort::Value &v) {
  return v.GetTensorTypeAndShapeInfo().GetElementType() == ONNX_TENSOR_ELEMENT_DATA_TYPE_INT64;
}

// Anything that is not int64 is read as float. The braces select the iterator-range constructor,
// which converts each element to double.
std::vector<double> Values(const Ort::Value &v) {
  const size_t n = v.GetTensorTypeAndShapeInfo().GetElementCount();
  if (IsInt64(v)) return {v.GetTensorData<int64_t>(), v.GetTensorData<int64_t>() + n};
  return {v.GetTensorData<float>(), v.GetTensorData<float>() + n};
}

void Mark(std::vector<Ort::Value> *states, int32_t j) {
  for (size_t k = 0; k < states->size(); ++k) {
    Ort::Value &v = (*states)[k];
    const size_t n = v.GetTensorTypeAndShapeInfo().GetElementCount();
    for (size_t e = 0; e < n; ++e) {
      if (IsInt64(v)) {
        // For j = 2, k = 3, e = 8 this gives 200308; the float branch gives 2000 + 30 + 1 = 2031.
        // Both are small integers that float and double hold exactly, so later comparisons need no
        // tolerance.
        v.GetTensorMutableData<int64_t>()[e] = 100000 * j + 100 * k + e;
      } else {
        v.GetTensorMutableData<float>()[e] = 1000.0f * j + 10.0f * k + e % 7;
      }
    }
  }
}

Ort::Value ExpectRoundTrip(OnlineTransducerModel *model, const std::vector<int32_t> &axes,
                           const std::vector<int64_t> &processed_frames) {
  OrtAllocator *allocator = model->Allocator();
  const int64_t n = 3;
  std::vector<std::vector<Ort::Value>> streams;
  for (int32_t j = 0; j < n; ++j) {
    streams.push_back(model->GetEncoderInitStates());
    Mark(&streams.back(), j);
  }
  std::vector<Ort::Value> stacked = model->StackStates(streams);
  EXPECT_EQ(stacked.size(), axes.size());
  // EXPECT_EQ does not stop on a count mismatch, so the loop is bounded by both sizes.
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
  // The copy takes its length from the vector, so `processed_frames` must hold exactly n = 3
  // values, one per stream.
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
      // The fixture encoder is expected to add one to every state element: a marked 200308 must
      // come back as 200309.
      for (double &v : want) v += 1;
      EXPECT_EQ(Values(back[j][k]), want) << "stream " << j << " state " << k;
    }
  }
  // A member of a pair is not moved implicitly on return, and Ort::Value cannot be copied.
  return std::move(out.first);
}

void ExpectInitStates(OnlineTransducerModel *model, size_t num_states,
                      const std::vector<StateCheck> &checks) {
  std::vector<std::vector<Ort::Value>> two;
  two.push_back(model->GetEncoderInitStates());
  two.push_back(model->GetEncoderInitStates());
  // ASSERT leaves this function on a mismatch, which keeps the loops below from indexing past the
  // states.
  ASSERT_EQ(two[0].size(), num_states);
  for (size_t k = 0; k < num_states; ++k) {
    for (double v : Values(two[0][k])) ASSERT_EQ(v, 0.0) << "state " << k;
  }
  std::vector<Ort::Value> stacked = model->StackStates(two);
  for (const StateCheck &c : checks) {
    EXPECT_EQ(Shape(two[0][c.index]), c.shape) << "state " << c.index;
    EXPECT_EQ(IsInt64(two[0][c.index]), c.int64) << "state " << c.index;
    std::vector<int64_t> batched = c.shape;
    // With shape {4, 1} and axis 1, two stacked streams must give {4, 2}.
    batched[c.axis] = 2;
    EXPECT_EQ(Shape(stacked[c.index]), batched) << "state " << c.index;
  }
  std::vector<std::vector<Ort::Value>> back = model->UnStackStates(stacked);
  ASSERT_EQ(back.size(), 2u);
  for (size_t k = 0; k < num_states; ++k) EXPECT_EQ(Shape(back[1][k]), Shape(two[1][k]));
}

void ExpectReadsKeepResultVersion(const OnlineRecognizerImpl &impl, OnlineStream *s) {
  const uint64_t version = s->ResultVersion();
  impl.IsReady(s);
  impl.GetResult(s);
  impl.IsEndpoint(s);
  EXPECT_EQ(s->ResultVersion(), version);
}

}  // namespace tovana::test
