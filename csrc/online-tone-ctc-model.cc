/*
 * Runs a streaming CTC network through ONNX Runtime, with one state tensor per stream.
 * Construction opens the session, then reads its metadata, checks the input and output counts and
 * builds a zero state. A new stream starts from that state; for a batch the streams' states are
 * joined along axis 0, passed to Forward with the samples, and the returned state is split again.
 * The public class hands its calls to Impl, which owns the session and the zero state.
 */
#include "csrc/online-tone-ctc-model.h"

#include <algorithm>
#include <climits>
#include <cmath>
#include <cstring>
#include <stdexcept>
#include <string>
#include <utility>

#include "csrc/cat.h"
#include "csrc/macros.h"
#include "csrc/onnx-utils.h"
#include "csrc/session.h"
#include "csrc/transducer-model-common.h"
#include "csrc/unbind.h"

namespace tovana {

namespace {

// Inputs: samples and state. Outputs: log-probabilities and the next state.
constexpr int32_t kNumInputs = 2;
constexpr int32_t kNumOutputs = 2;

}  // namespace

int32_t ToneSample(float x) {
  // NaN passes any clamp, and converting it to an integer is undefined.
  if (std::isnan(x)) return 0;
  // 0.5 gives 16383.5, which becomes 16383. 2.0 is clamped to 1 and gives 32767; -1 gives -32767,
  // so -32768 is not produced.
  return static_cast<int32_t>(std::clamp(x, -1.0f, 1.0f) * 32767);
}

class OnlineToneCtcModel::Impl {
 public:
  explicit Impl(const OnlineModelConfig &config)
      : config_(config), env_(CreateEnv()), sess_opts_(GetSessionOptions(config)) {
    sess_ = OpenSession(env_, config_.t_one_ctc.model, sess_opts_);
    Init();
  }

  // Returns a view of init_state_, not a copy: the model must outlive it, and writing through it
  // would change the start state of later streams.
  std::vector<Ort::Value> GetInitStates() {
    std::vector<Ort::Value> ans;
    ans.push_back(View(&init_state_));
    return ans;
  }

  std::vector<Ort::Value> StackStates(std::vector<std::vector<Ort::Value>> states) const {
    // A lone stream's state already is a batch of one, so it is moved out without a copy.
    if (states.size() == 1) return std::move(states[0]);
    std::vector<const Ort::Value *> parts;
    parts.reserve(states.size());
    for (const auto &s : states) {
      if (s.size() != 1) {
        TOVANA_FATAL("A T-one stream has 1 state. Given: %d", static_cast<int32_t>(s.size()));
      }
      // These pointers refer to tensors owned by the by-value argument, which stays alive until
      // the joined tensor is built.
      parts.push_back(&s[0]);
    }
    std::vector<Ort::Value> ans;
    ans.push_back(CatFloat16(allocator_, parts, 0));
    return ans;
  }

  std::vector<std::vector<Ort::Value>> UnStackStates(std::vector<Ort::Value> states) const {
    if (states.size() != 1) {
      TOVANA_FATAL("A T-one batch has 1 state. Given: %d", static_cast<int32_t>(states.size()));
    }
    // Axis 0 counts the streams, because StackStates joins along it.
    const int64_t n = states[0].GetTensorTypeAndShapeInfo().GetShape()[0];
    std::vector<std::vector<Ort::Value>> ans;
    if (n == 1) {
      ans.push_back(std::move(states));
      return ans;
    }
    std::vector<Ort::Value> pieces = Unbind<Ort::Float16_t>(allocator_, &states[0], 0);
    // Callers expect a list of states per stream, so each piece gets its own one-element list: a
    // batch of 3 gives three lists, in batch order.
    for (auto &p : pieces) {
      std::vector<Ort::Value> one;
      one.push_back(std::move(p));
      ans.push_back(std::move(one));
    }
    return ans;
  }

  // Converts the float features to integers, then runs the session on them and the state. The
  // result holds the log-probabilities first and the next state second; that state must go back in
  // with the following chunk.
  std::vector<Ort::Value> Forward(Ort::Value features, std::vector<Ort::Value> states) {
    if (states.size() != 1) {
      throw std::runtime_error("T-one CTC model: " + std::to_string(states.size()) +
                               " states given, the model takes 1");
    }
    auto info = features.GetTensorTypeAndShapeInfo();
    const std::vector<int64_t> shape = info.GetShape();
    if (shape.size() != 3) {
      throw std::runtime_error("T-one CTC model: the features are not [N, T, C]");
    }
    const size_t count = info.GetElementCount();
    const float *x = features.GetTensorData<float>();
    // Lives until the session has run.
    std::vector<int32_t> samples(count);
    for (size_t i = 0; i < count; ++i) samples[i] = ToneSample(x[i]);

    auto memory = Ort::MemoryInfo::CreateCpu(OrtDeviceAllocator, OrtMemTypeDefault);
    // Only the extents are swapped; no data moves. This equals a transpose when T or C is 1, as
    // with ChunkLength() of 1: [2, 1, 2400] becomes [2, 2400, 1] with the samples in the same
    // order.
    int64_t sample_shape[] = {shape[0], shape[2], shape[1]};
    // Values pair with the input names by position, so the samples come first and the state
    // second. The sample tensor borrows the vector's memory.
    Ort::Value inputs[kNumInputs] = {
        Ort::Value::CreateTensor<int32_t>(memory, samples.data(), count, sample_shape, 3),
        std::move(states[0])};
    return sess_->Run({}, input_.ptrs.data(), inputs, kNumInputs, output_.ptrs.data(),
                      output_.ptrs.size());
  }

  int32_t vocab_size() const { return vocab_size_; }
  OrtAllocator *allocator() const { return allocator_; }

 private:
  void Init();

  OnlineModelConfig config_;
  Ort::Env env_;
  Ort::SessionOptions sess_opts_;
  Ort::AllocatorWithDefaultOptions allocator_;
  // Declared after env_, so it is destroyed first; a session must not outlive its environment.
  std::unique_ptr<Ort::Session> sess_;
  SessionNames input_;
  SessionNames output_;

  int32_t frame_length_ms_ = 0;
  int32_t state_dim_ = 0;
  int32_t sample_rate_ = 0;
  int32_t vocab_size_ = 0;
  // Shape [1, state_dim_], filled once by Init.
  Ort::Value init_state_{nullptr};
};

void OnlineToneCtcModel::Impl::Init() {
  ReadNames(sess_.get(), &input_, &output_);

  Ort::ModelMetadata meta = sess_->GetModelMetadata();
  if (config_.debug) LogModelMetadata("", meta);

  ReadMetaDataInts(meta,
                   {{"frame_length_ms", &frame_length_ms_},
                    {"state_dim", &state_dim_},
                    {"sample_rate", &sample_rate_}},
                   allocator_);
  // A text that is no number reads as 0: a state of no values cannot be.
  RequireAtLeast(state_dim_, 1, "state_dim");

  // Checked before output 0 is queried, and because Forward passes a fixed array of kNumInputs
  // values.
  if (input_.names.size() != kNumInputs || output_.names.size() != kNumOutputs) {
    TOVANA_FATAL("The model has %d inputs and %d outputs; a T-one CTC model has %d and %d",
                 static_cast<int32_t>(input_.names.size()),
                 static_cast<int32_t>(output_.names.size()), kNumInputs, kNumOutputs);
  }

  Ort::TypeInfo out_info = sess_->GetOutputTypeInfo(0);
  std::vector<int64_t> out_shape = out_info.GetTensorTypeAndShapeInfo().GetShape();
  // ONNX Runtime reports a dynamic extent as -1, so the lower bound rejects it. Both bounds are
  // tested before the value is narrowed to 32 bits.
  if (out_shape.empty() || out_shape.back() < 1 ||
      out_shape.back() > kMaxVocabSize) {
    TOVANA_FATAL("The model's first output must be [N, T, vocab_size] with a fixed "
                 "vocab_size");
  }
  vocab_size_ = static_cast<int32_t>(out_shape.back());

  // float16 zeros are zero bytes: two per element.
  int64_t state_shape[] = {1, state_dim_};
  init_state_ = Ort::Value::CreateTensor<Ort::Float16_t>(allocator_, state_shape, 2);
  // A newly created tensor has unspecified contents, so it must be cleared: a state_dim_ of 4
  // clears 8 bytes.
  std::memset(init_state_.GetTensorMutableRawData(), 0,
              static_cast<size_t>(state_dim_) * sizeof(Ort::Float16_t));
}

OnlineToneCtcModel::OnlineToneCtcModel(const OnlineModelConfig &config)
    : impl_(std::make_unique<Impl>(config)) {}

// Defined here, where Impl is complete, since unique_ptr needs the full type to delete it.
OnlineToneCtcModel::~OnlineToneCtcModel() = default;

std::vector<Ort::Value> OnlineToneCtcModel::GetInitStates() { return impl_->GetInitStates(); }

std::vector<Ort::Value> OnlineToneCtcModel::StackStates(
    std::vector<std::vector<Ort::Value>> states) const {
  return impl_->StackStates(std::move(states));
}

std::vector<std::vector<Ort::Value>> OnlineToneCtcModel::UnStackStates(
    std::vector<Ort::Value> states) const {
  return impl_->UnStackStates(std::move(states));
}

std::vector<Ort::Value> OnlineToneCtcModel::Forward(Ort::Value features,
                                                    std::vector<Ort::Value> states) {
  return impl_->Forward(std::move(features), std::move(states));
}

int32_t OnlineToneCtcModel::VocabSize() const { return impl_->vocab_size(); }

OrtAllocator *OnlineToneCtcModel::Allocator() const { return impl_->allocator(); }

}  // namespace tovana
