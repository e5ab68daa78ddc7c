// A scripted stand-in for the NeMo models, for the search tests: the decoder
// output holds the token the decoder was run on, every state comes back plus
// one, and the joiner's scores come from a function of the encoder frame's
// first value and that token.
#ifndef TOVANA_TESTS_NEMO_FAKE_MODEL_H_
#define TOVANA_TESTS_NEMO_FAKE_MODEL_H_

#include <cstdint>
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "csrc/nemo-search-model.h"
#include "csrc/onnx-utils.h"
#include "tests/tensor-test-util.h"

namespace tovana::test {

class FakeNeMoModel : public NeMoSearchModel {
 public:
  using Scores = std::function<std::vector<float>(float frame, int32_t last)>;

  FakeNeMoModel(int32_t vocab_size, Scores scores)
      : vocab_size_(vocab_size), scores_(std::move(scores)) {
    init_states_.push_back(MakeTensor<float>({1, 1, 1}, {0}));
    init_states_.push_back(MakeTensor<float>({1, 1, 1}, {0}));
  }

  std::pair<Ort::Value, std::vector<Ort::Value>> RunDecoder(
      Ort::Value targets, std::vector<Ort::Value> states) override {
    const int32_t token = *targets.GetTensorData<int32_t>();
    events.push_back("D" + std::to_string(token));
    std::vector<Ort::Value> next;
    for (auto &s : states) next.push_back(MakeTensor<float>({1, 1, 1}, {Data<float>(s)[0] + 1}));
    return {MakeTensor<float>({1, 1, 1}, {static_cast<float>(token)}), std::move(next)};
  }

  Ort::Value RunJoiner(Ort::Value encoder_out, Ort::Value decoder_out) override {
    ++joiner_calls;
    if (joiner_calls == throw_on_joiner_call) {
      throw Ort::Exception("joiner failed", ORT_RUNTIME_EXCEPTION);
    }
    const float frame = *encoder_out.GetTensorData<float>();
    const int32_t last = static_cast<int32_t>(*decoder_out.GetTensorData<float>());
    events.push_back("J" + std::to_string(static_cast<int32_t>(frame)));
    return MakeTensor<float>({1, vocab_size_}, scores_(frame, last));
  }

  int32_t VocabSize() const override { return vocab_size_; }
  OrtAllocator *Allocator() const override { return allocator_; }

  std::vector<Ort::Value> GetDecoderInitStates() override {
    std::vector<Ort::Value> views;
    for (auto &s : init_states_) views.push_back(View(&s));
    return views;
  }

  // "D<token>" per decoder run, "J<frame>" per joiner run, in order.
  std::vector<std::string> events;
  int32_t joiner_calls = 0;
  int32_t throw_on_joiner_call = -1;  // 1-based; -1: never

 private:
  int32_t vocab_size_;
  Scores scores_;
  Ort::AllocatorWithDefaultOptions allocator_;
  std::vector<Ort::Value> init_states_;
};

// float32 [n, t, 1] whose frame j of row i holds 100 * i + j.
inline Ort::Value FrameIds(int64_t n, int64_t t) {
  std::vector<float> data;
  for (int64_t i = 0; i < n; ++i) {
    for (int64_t j = 0; j < t; ++j) data.push_back(static_cast<float>(100 * i + j));
  }
  return MakeTensor<float>({n, t, 1}, data);
}

// Scores of `vocab_size` tokens with `winner` at 0 and every other at -5.
inline std::vector<float> Prefer(int32_t vocab_size, int32_t winner) {
  std::vector<float> s(vocab_size, -5.0f);
  s[winner] = 0.0f;
  return s;
}

}  // namespace tovana::test

#endif  // TOVANA_TESTS_NEMO_FAKE_MODEL_H_
