/*
 * Runs a streaming NeMo CTC network on batches of chunks. The constructor opens the session, and
 * Init() reads and bounds the metadata, checks the input and output counts and builds the zero
 * states. A stream starts from GetInitStates(); StackStates() joins the states of several streams,
 * Forward() returns the log-probabilities followed by the next states, and UnStackStates() splits
 * those per stream again. Throughout, the states keep the order channel cache, time cache, cache
 * length. The public class only forwards to Impl.
 */
#include "csrc/online-nemo-ctc-model.h"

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

// Inputs: features, lengths, channel cache, time cache, channel-cache length.
// Outputs: log-probabilities, output lengths (not read), the three caches.
constexpr int32_t kNumInputs = 5;
constexpr int32_t kNumOutputs = 5;

}  // namespace

class OnlineNeMoCtcModel::Impl {
 public:
  explicit Impl(const OnlineModelConfig &config)
      : config_(config), env_(CreateEnv()), sess_opts_(GetSessionOptions(config)) {
    sess_ = OpenSession(env_, config_.nemo_ctc.model, sess_opts_);
    Init();
  }

  // Hands out views that share the buffers of init_states_, so they must not outlive the model,
  // and writing through one would change the start of later streams.
  std::vector<Ort::Value> GetInitStates() {
    std::vector<Ort::Value> ans;
    ans.reserve(init_states_.size());
    for (auto &s : init_states_) ans.push_back(View(&s));
    return ans;
  }

  std::vector<Ort::Value> StackStates(std::vector<std::vector<Ort::Value>> states) const {
    // A single stream is already a batch of one, so its tensors are moved instead of copied. The
    // count check below is bypassed here; Forward() makes it again.
    if (states.size() == 1) return std::move(states[0]);
    std::vector<Ort::Value> ans;
    ans.reserve(3);
    for (int32_t k = 0; k < 3; ++k) {
      std::vector<const Ort::Value *> parts;
      parts.reserve(states.size());
      for (const auto &s : states) {
        if (s.size() != 3) {
          TOVANA_FATAL("A NeMo CTC stream has 3 states. Given: %d",
                       static_cast<int32_t>(s.size()));
        }
        parts.push_back(&s[k]);
      }
      // State 2 is the int64 cache length, the other two are float. All three are joined along
      // axis 0: three streams turn {1, a, b, c} into {3, a, b, c} and the lengths into {3}.
      ans.push_back(k == 2 ? Cat<int64_t>(allocator_, parts, 0)
                           : Cat<float>(allocator_, parts, 0));
    }
    return ans;
  }

  std::vector<std::vector<Ort::Value>> UnStackStates(std::vector<Ort::Value> states) const {
    if (states.size() != 3) {
      TOVANA_FATAL("A NeMo CTC batch has 3 states. Given: %d",
                   static_cast<int32_t>(states.size()));
    }
    // The first state decides the batch size; the other two are compared with it in the loop
    // below.
    const int64_t n = states[0].GetTensorTypeAndShapeInfo().GetShape()[0];
    std::vector<std::vector<Ort::Value>> ans;
    // Counterpart of the shortcut in StackStates(): the tensors of a lone stream are moved through
    // untouched.
    if (n == 1) {
      ans.push_back(std::move(states));
      return ans;
    }
    ans.resize(n);
    for (int32_t k = 0; k < 3; ++k) {
      std::vector<Ort::Value> pieces = k == 2 ? Unbind<int64_t>(allocator_, &states[k], 0)
                                              : Unbind<float>(allocator_, &states[k], 0);
      // Without this check a state with fewer pieces would be indexed past its end, and one with
      // more would lose streams silently.
      if (static_cast<int64_t>(pieces.size()) != n) {
        TOVANA_FATAL("State %d holds %d streams, but the batch has %d", k,
                     static_cast<int32_t>(pieces.size()), static_cast<int32_t>(n));
      }
      // Since k is the outer loop, each stream receives its states in the order Forward() expects.
      for (int64_t j = 0; j < n; ++j) ans[j].push_back(std::move(pieces[j]));
    }
    return ans;
  }

  std::vector<Ort::Value> Forward(Ort::Value features, std::vector<Ort::Value> states) {
    // A wrong count is thrown here, not fatal as in the stacking methods, and it must be caught
    // before states[0] to states[2] are moved from.
    if (states.size() != 3) {
      throw std::runtime_error("NeMo CTC model: " + std::to_string(states.size()) +
                               " states given, the model takes 3");
    }
    const int64_t n = features.GetTensorTypeAndShapeInfo().GetShape()[0];
    int64_t len_shape = n;
    Ort::Value lengths = Ort::Value::CreateTensor<int64_t>(allocator_, &len_shape, 1);
    int64_t *len = lengths.GetTensorMutableData<int64_t>();
    // Every stream is declared to fill the whole window: two streams with a window of 25 frames
    // get the lengths {25, 25}.
    for (int64_t i = 0; i < n; ++i) len[i] = window_size_;

    // The network reads its features channel-first.
    Ort::Value x = Transpose12(allocator_, &features);
    // The transposed tensor is separate, so the original can be released now instead of occupying
    // memory during the run.
    features = Ort::Value(nullptr);

    // Inputs are matched to names by position, so this order has to follow the network's own input
    // order.
    Ort::Value inputs[kNumInputs] = {std::move(x), std::move(lengths), std::move(states[0]),
                                     std::move(states[1]), std::move(states[2])};
    std::vector<Ort::Value> out = sess_->Run({}, input_.ptrs.data(), inputs, kNumInputs,
                                             output_.ptrs.data(), output_.ptrs.size());
    // The output lengths are not needed.
    std::vector<Ort::Value> ans;
    ans.reserve(out.size() - 1);
    for (size_t i = 0; i < out.size(); ++i) {
      // Dropping output 1 leaves four tensors: the log-probabilities at 0 and the next states at 1
      // to 3, in the order that Forward() takes them.
      if (i != 1) ans.push_back(std::move(out[i]));
    }
    return ans;
  }

  int32_t vocab_size() const { return vocab_size_; }
  OrtAllocator *allocator() const { return allocator_; }
  int32_t window_size() const { return window_size_; }
  int32_t chunk_shift() const { return chunk_shift_; }
  int32_t subsampling_factor() const { return subsampling_factor_; }

 private:
  void Init();

  OnlineModelConfig config_;
  // Members are destroyed in reverse order, so the session declared further down goes before the
  // environment it was created from.
  Ort::Env env_;
  Ort::SessionOptions sess_opts_;
  Ort::AllocatorWithDefaultOptions allocator_;
  std::unique_ptr<Ort::Session> sess_;
  SessionNames input_;
  SessionNames output_;

  int32_t window_size_ = 0;
  int32_t chunk_shift_ = 0;
  int32_t subsampling_factor_ = 0;
  int32_t vocab_size_ = 0;
  int32_t cache_last_channel_dim1_ = 0;
  int32_t cache_last_channel_dim2_ = 0;
  int32_t cache_last_channel_dim3_ = 0;
  int32_t cache_last_time_dim1_ = 0;
  int32_t cache_last_time_dim2_ = 0;
  int32_t cache_last_time_dim3_ = 0;
  std::vector<Ort::Value> init_states_;
};

// Called once by the constructor, after the session is open. The sizes are checked before any
// state tensor is allocated from them.
void OnlineNeMoCtcModel::Impl::Init() {
  ReadNames(sess_.get(), &input_, &output_);

  Ort::ModelMetadata meta = sess_->GetModelMetadata();
  if (config_.debug) LogModelMetadata("", meta);

  ReadMetaDataInts(meta,
                   {{"window_size", &window_size_},
                    {"chunk_shift", &chunk_shift_},
                    {"subsampling_factor", &subsampling_factor_},
                    {"vocab_size", &vocab_size_, kMaxVocabSize},
                    {"cache_last_channel_dim1", &cache_last_channel_dim1_},
                    {"cache_last_channel_dim2", &cache_last_channel_dim2_},
                    {"cache_last_channel_dim3", &cache_last_channel_dim3_},
                    {"cache_last_time_dim1", &cache_last_time_dim1_},
                    {"cache_last_time_dim2", &cache_last_time_dim2_},
                    {"cache_last_time_dim3", &cache_last_time_dim3_}},
                   allocator_);
  // A "vocab_size" of 1024 becomes 1025 classes, and the blank gets id 1024.
  vocab_size_ += 1;  // the blank; at most kMaxVocabSize + 1

  // A chunk that reads or consumes no frame would never advance a stream; a
  // huge one overflows the frame arithmetic of the back end.
  RequireAtLeast(window_size_, 1, "window_size");
  RequireAtLeast(chunk_shift_, 1, "chunk_shift");
  RequireAtLeast(subsampling_factor_, 1, "subsampling_factor");
  if (window_size_ > CtcModelLimits::kMaxChunkFrames) {
    TOVANA_FATAL("Invalid value %d for '%s'", window_size_, "window_size");
  }
  if (chunk_shift_ > CtcModelLimits::kMaxChunkFrames) {
    TOVANA_FATAL("Invalid value %d for '%s'", chunk_shift_, "chunk_shift");
  }
  if (subsampling_factor_ > CtcModelLimits::kMaxSubsampling) {
    TOVANA_FATAL("Invalid value %d for '%s'", subsampling_factor_, "subsampling_factor");
  }

  // Each partial total stays at most 2^26 before the next factor (below
  // 2^31) joins it, so nothing overflows 64 bits.
  int64_t elements = 0;
  const int32_t cache_dims[2][3] = {
      {cache_last_channel_dim1_, cache_last_channel_dim2_, cache_last_channel_dim3_},
      {cache_last_time_dim1_, cache_last_time_dim2_, cache_last_time_dim3_}};
  for (const auto &dims : cache_dims) {
    int64_t product = 1;
    // Leaving early is enough to reject the model, because the oversized product is added to the
    // total and fails the check after the loop. Channel dimensions of 17, 70 and 512 give 609280
    // and time dimensions of 17, 512 and 8 give 69632, together 678912, well within 2^26.
    for (int32_t d : dims) {
      product *= d;
      if (product > CtcModelLimits::kMaxStateElements) break;
    }
    elements += product;
    if (elements > CtcModelLimits::kMaxStateElements) {
      TOVANA_FATAL("The model's states need more than %lld values per stream",
                   static_cast<long long>(CtcModelLimits::kMaxStateElements));
    }
  }

  // Forward() passes exactly kNumInputs names and tensors and picks outputs by index, so the
  // counts must be settled before the first run.
  if (input_.names.size() != kNumInputs || output_.names.size() != kNumOutputs) {
    TOVANA_FATAL("The model has %d inputs and %d outputs; a NeMo CTC model has %d and %d",
                 static_cast<int32_t>(input_.names.size()),
                 static_cast<int32_t>(output_.names.size()), kNumInputs, kNumOutputs);
  }

  // The leading 1 is the batch axis along which StackStates() joins streams.
  int64_t channel_shape[] = {1, cache_last_channel_dim1_, cache_last_channel_dim2_,
                             cache_last_channel_dim3_};
  int64_t time_shape[] = {1, cache_last_time_dim1_, cache_last_time_dim2_,
                          cache_last_time_dim3_};
  int64_t len_shape = 1;
  Ort::Value channel_cache = Ort::Value::CreateTensor<float>(allocator_, channel_shape, 4);
  Ort::Value time_cache = Ort::Value::CreateTensor<float>(allocator_, time_shape, 4);
  Ort::Value cache_len = Ort::Value::CreateTensor<int64_t>(allocator_, &len_shape, 1);
  Fill(&channel_cache, 0.0f);
  Fill(&time_cache, 0.0f);
  // The tensors come with uninitialized memory, so each is filled explicitly; a length of 0 goes
  // with the empty caches.
  Fill(&cache_len, int64_t{0});
  init_states_.push_back(std::move(channel_cache));
  init_states_.push_back(std::move(time_cache));
  init_states_.push_back(std::move(cache_len));
}

OnlineNeMoCtcModel::OnlineNeMoCtcModel(const OnlineModelConfig &config)
    : impl_(std::make_unique<Impl>(config)) {}

// Defined here, where Impl is complete, because unique_ptr needs the full type to delete it.
OnlineNeMoCtcModel::~OnlineNeMoCtcModel() = default;

std::vector<Ort::Value> OnlineNeMoCtcModel::GetInitStates() { return impl_->GetInitStates(); }

std::vector<Ort::Value> OnlineNeMoCtcModel::StackStates(
    std::vector<std::vector<Ort::Value>> states) const {
  return impl_->StackStates(std::move(states));
}

std::vector<std::vector<Ort::Value>> OnlineNeMoCtcModel::UnStackStates(
    std::vector<Ort::Value> states) const {
  return impl_->UnStackStates(std::move(states));
}

std::vector<Ort::Value> OnlineNeMoCtcModel::Forward(Ort::Value features,
                                                    std::vector<Ort::Value> states) {
  return impl_->Forward(std::move(features), std::move(states));
}

int32_t OnlineNeMoCtcModel::VocabSize() const { return impl_->vocab_size(); }

OrtAllocator *OnlineNeMoCtcModel::Allocator() const { return impl_->allocator(); }

int32_t OnlineNeMoCtcModel::ChunkLength() const { return impl_->window_size(); }

// The shift may be smaller than the chunk length: with a window of 25 and a shift of 16,
// consecutive chunks share 9 frames.
int32_t OnlineNeMoCtcModel::ChunkShift() const { return impl_->chunk_shift(); }

int32_t OnlineNeMoCtcModel::SubsamplingFactor() const { return impl_->subsampling_factor(); }

}  // namespace tovana
