/*
 * Runs a streaming WeNet CTC network chunk by chunk through ONNX Runtime, passing the caches and
 * the position in and out as explicit states. Construction checks the configured sizes, opens the
 * session and lets Init derive the chunk geometry and the zeroed initial caches from the metadata.
 * A stream starts from GetInitStates; each Forward builds a mask from the stream's offset, runs
 * the network and returns the log-probabilities followed by three states in the order the next
 * call takes. The model keeps nothing per stream, but initial states borrow its cache buffers, so
 * it must outlive them.
 */
#include "csrc/online-wenet-ctc-model.h"

#include <algorithm>
#include <memory>
#include <stdexcept>
#include <string>
#include <utility>

#include "csrc/macros.h"
#include "csrc/onnx-utils.h"
#include "csrc/session.h"
#include "csrc/transducer-model-common.h"

namespace tovana {

namespace {

// Inputs: features, offset, required cache size, attention cache, convolution
// cache, attention mask. Outputs: log-probabilities and the two caches.
constexpr int32_t kNumInputs = 6;
constexpr int32_t kNumOutputs = 3;

}  // namespace

std::vector<bool> WenetAttentionMask(int64_t offset, int32_t chunk_size,
                                     int32_t num_left_chunks) {
  const int64_t required = static_cast<int64_t>(chunk_size) * num_left_chunks;
  std::vector<bool> mask(required + chunk_size, true);
  // Offsets start at R = C x num_left_chunks, so k is 0 for a new stream. With C = 16 and 4 left
  // chunks the mask has 80 entries: offset 64 hides 64, offset 80 gives k = 1 and hides 48, and
  // offset 128 hides none. chunk_size must not be zero here; the Impl constructor ensures that.
  const int64_t k = offset / chunk_size - num_left_chunks;
  if (k < num_left_chunks) {
    // A negative k (an offset below R) hides no more than the whole cache.
    const int64_t hidden = std::min(required, required - k * chunk_size);
    std::fill(mask.begin(), mask.begin() + hidden, false);
  }
  return mask;
}

class OnlineWenetCtcModel::Impl {
 public:
  explicit Impl(const OnlineModelConfig &config)
      : config_(config), env_(CreateEnv()), sess_opts_(GetSessionOptions(config)) {
    // Configuration mistakes are refused before the model is opened.
    const int64_t chunk_size = config_.wenet_ctc.chunk_size;
    const int64_t num_left_chunks = config_.wenet_ctc.num_left_chunks;
    if (chunk_size <= 0 || num_left_chunks <= 0 ||
        chunk_size * num_left_chunks > CtcModelLimits::kMaxChunkFrames) {
      throw std::runtime_error(
          "WeNet CTC: chunk_size (" + std::to_string(chunk_size) + ") and num_left_chunks (" +
          std::to_string(num_left_chunks) + ") must be positive with a product of at most " +
          std::to_string(CtcModelLimits::kMaxChunkFrames));
    }
    // Must be set before Init, which uses it as an extent of the attention cache and as the value
    // of the required-cache input.
    required_cache_size_ = static_cast<int32_t>(chunk_size * num_left_chunks);
    sess_ = OpenSession(env_, config_.wenet_ctc.model, sess_opts_);
    Init();
  }

  std::vector<Ort::Value> GetInitStates() {
    std::vector<Ort::Value> ans;
    ans.reserve(3);
    // Every new stream gets views of the same zero buffers, so nothing may write through them.
    // Forward only feeds them to the network and returns the caches that Run produced.
    ans.push_back(View(&attn_cache_));
    ans.push_back(View(&conv_cache_));
    int64_t shape = 1;
    Ort::Value offset = Ort::Value::CreateTensor<int64_t>(allocator_, &shape, 1);
    // Starting at R rather than 0 makes the first mask hide exactly the still empty cache.
    offset.GetTensorMutableData<int64_t>()[0] = required_cache_size_;
    ans.push_back(std::move(offset));
    return ans;
  }

  std::vector<Ort::Value> Forward(Ort::Value features, std::vector<Ort::Value> states) {
    if (states.size() != 3) {
      throw std::runtime_error("WeNet CTC model: " + std::to_string(states.size()) +
                               " states given, the model takes 3");
    }
    const int32_t chunk_size = config_.wenet_ctc.chunk_size;
    // The offset stays in states[2], which is viewed below and not moved, so its buffer lives
    // until this call returns.
    const int64_t offset = states[2].GetTensorData<int64_t>()[0];
    std::vector<bool> mask_values =
        WenetAttentionMask(offset, chunk_size, config_.wenet_ctc.num_left_chunks);
    int64_t mask_shape[] = {1, 1, static_cast<int64_t>(mask_values.size())};
    Ort::Value mask = Ort::Value::CreateTensor<bool>(allocator_, mask_shape, 3);
    bool *m = mask.GetTensorMutableData<bool>();
    // std::vector<bool> packs its values and has no bool array to copy from, so the entries go
    // over one at a time.
    for (size_t i = 0; i < mask_values.size(); ++i) m[i] = mask_values[i];

    // Inputs are matched to the names by position, so this order must equal the session's input
    // order. The caches are moved in, while the offset and required cache size are lent as views.
    Ort::Value inputs[kNumInputs] = {std::move(features),    View(&states[2]),
                                     View(&required_cache_), std::move(states[0]),
                                     std::move(states[1]),   std::move(mask)};
    std::vector<Ort::Value> out = sess_->Run({}, input_.ptrs.data(), inputs, kNumInputs,
                                             output_.ptrs.data(), output_.ptrs.size());

    const std::vector<int64_t> lp_shape = out[0].GetTensorTypeAndShapeInfo().GetShape();
    // Checked before the frame count is used, since a wrong count would shift the masks of all
    // later chunks of the stream.
    if (lp_shape.size() != 3 || lp_shape[1] < 0) {
      throw std::runtime_error("WeNet CTC model: the log-probabilities are not [N, T, V]");
    }
    int64_t shape = 1;
    Ort::Value next_offset = Ort::Value::CreateTensor<int64_t>(allocator_, &shape, 1);
    // The offset grows by the output frames actually produced, not by chunk_size: 64 plus 16
    // frames gives 80. Appended last, it leaves elements 1 to 3 in the order in which the next
    // call expects its states.
    next_offset.GetTensorMutableData<int64_t>()[0] = offset + lp_shape[1];
    out.push_back(std::move(next_offset));
    return out;
  }

  int32_t vocab_size() const { return vocab_size_; }
  OrtAllocator *allocator() const { return allocator_; }
  int32_t chunk_length() const { return chunk_length_; }
  int32_t chunk_shift() const { return chunk_shift_; }
  int32_t subsampling_factor() const { return subsampling_factor_; }

 private:
  void Init();

  OnlineModelConfig config_;
  // Declared before sess_ so that it is destroyed after it; a session must not outlive its
  // environment.
  Ort::Env env_;
  Ort::SessionOptions sess_opts_;
  Ort::AllocatorWithDefaultOptions allocator_;
  std::unique_ptr<Ort::Session> sess_;
  SessionNames input_;
  SessionNames output_;

  int32_t head_ = 0;
  int32_t num_blocks_ = 0;
  int32_t output_size_ = 0;
  int32_t cnn_module_kernel_ = 0;
  int32_t right_context_ = 0;
  int32_t subsampling_factor_ = 0;
  int32_t vocab_size_ = 0;
  int32_t required_cache_size_ = 0;
  int32_t chunk_length_ = 0;
  int32_t chunk_shift_ = 0;

  // Empty handles until Init, because the shapes depend on metadata that can be read only from an
  // open session.
  Ort::Value attn_cache_{nullptr};
  Ort::Value conv_cache_{nullptr};
  Ort::Value required_cache_{nullptr};
};

void OnlineWenetCtcModel::Impl::Init() {
  ReadNames(sess_.get(), &input_, &output_);

  Ort::ModelMetadata meta = sess_->GetModelMetadata();
  if (config_.debug) LogModelMetadata("", meta);

  ReadMetaDataInts(meta,
                   {{"head", &head_},
                    {"num_blocks", &num_blocks_},
                    {"output_size", &output_size_},
                    {"cnn_module_kernel", &cnn_module_kernel_},
                    {"right_context", &right_context_},
                    {"subsampling_factor", &subsampling_factor_},
                    {"vocab_size", &vocab_size_, kMaxVocabSize}},
                   allocator_);
  // The attention cache's last extent divides by the head count.
  RequireAtLeast(head_, 1, "head");
  RequireAtLeast(cnn_module_kernel_, 1, "cnn_module_kernel");
  RequireAtLeast(subsampling_factor_, 1, "subsampling_factor");
  RequireAtLeast(vocab_size_, 1, "vocab_size");
  if (subsampling_factor_ > CtcModelLimits::kMaxSubsampling) {
    TOVANA_FATAL("Invalid value %d for '%s'", subsampling_factor_, "subsampling_factor");
  }
  if (right_context_ > CtcModelLimits::kMaxChunkFrames) {
    TOVANA_FATAL("Invalid value %d for '%s'", right_context_, "right_context");
  }

  const int64_t c = config_.wenet_ctc.chunk_size;
  // The first output frame needs right_context + 1 input frames and each further one adds
  // subsampling_factor. For c = 16, a factor of 4 and a right context of 6, a chunk reads 67
  // frames and moves on by 64, so 3 frames are read again.
  const int64_t length = (c - 1) * subsampling_factor_ + right_context_ + 1;
  const int64_t shift = c * subsampling_factor_;
  if (length > CtcModelLimits::kMaxChunkFrames || shift > CtcModelLimits::kMaxChunkFrames) {
    throw std::runtime_error("WeNet CTC: chunk_size " + std::to_string(c) +
                             " with the model's subsampling factor " +
                             std::to_string(subsampling_factor_) + " reads " +
                             std::to_string(length) + " frames per chunk; at most " +
                             std::to_string(CtcModelLimits::kMaxChunkFrames) + " are allowed");
  }
  chunk_length_ = static_cast<int32_t>(length);
  chunk_shift_ = static_cast<int32_t>(shift);

  // Every factor is below 2^31 and the partial products are bounded before
  // the next one joins, so nothing overflows 64 bits.
  const int64_t attn_dim = static_cast<int64_t>(output_size_ / head_) * 2;
  const int64_t attn_shape[] = {num_blocks_, head_, required_cache_size_, attn_dim};
  // A kernel of 1 gives a last extent of 0, hence an empty cache, which Fill accepts.
  const int64_t conv_shape[] = {num_blocks_, 1, output_size_, cnn_module_kernel_ - 1};
  int64_t elements = 0;
  for (const int64_t *shape : {attn_shape, conv_shape}) {
    int64_t product = 1;
    for (int32_t k = 0; k < 4; ++k) {
      product *= shape[k];
      // Leaving early keeps the product above the limit, so the check on the sum below still
      // fails. As an example of the sum, 12 blocks, 4 heads, a cache of 64, output size 256 and
      // kernel 15 need 393216 + 43008 = 436224 values.
      if (product > CtcModelLimits::kMaxStateElements) break;
    }
    elements += product;
    if (elements > CtcModelLimits::kMaxStateElements) {
      TOVANA_FATAL("The model's states need more than %lld values per stream",
                   static_cast<long long>(CtcModelLimits::kMaxStateElements));
    }
  }

  // Forward passes fixed-size input arrays and indexes the outputs without checking again, so it
  // relies on these counts.
  if (input_.names.size() != kNumInputs || output_.names.size() != kNumOutputs) {
    TOVANA_FATAL("The model has %d inputs and %d outputs; a WeNet CTC model has %d and %d",
                 static_cast<int32_t>(input_.names.size()),
                 static_cast<int32_t>(output_.names.size()), kNumInputs, kNumOutputs);
  }

  attn_cache_ = Ort::Value::CreateTensor<float>(allocator_, attn_shape, 4);
  conv_cache_ = Ort::Value::CreateTensor<float>(allocator_, conv_shape, 4);
  // Tensor memory from the allocator is not zeroed, and streams must start from zeros.
  Fill(&attn_cache_, 0.0f);
  Fill(&conv_cache_, 0.0f);
  int64_t one = 1;
  required_cache_ = Ort::Value::CreateTensor<int64_t>(allocator_, &one, 1);
  required_cache_.GetTensorMutableData<int64_t>()[0] = required_cache_size_;
}

OnlineWenetCtcModel::OnlineWenetCtcModel(const OnlineModelConfig &config)
    : impl_(std::make_unique<Impl>(config)) {}

// Defined here because unique_ptr needs the complete Impl type to delete it.
OnlineWenetCtcModel::~OnlineWenetCtcModel() = default;

std::vector<Ort::Value> OnlineWenetCtcModel::GetInitStates() { return impl_->GetInitStates(); }

std::vector<Ort::Value> OnlineWenetCtcModel::StackStates(
    std::vector<std::vector<Ort::Value>> states) const {
  if (states.size() != 1) {
    TOVANA_FATAL("wenet CTC model supports only batch_size==1. Given: %d",
                 static_cast<int32_t>(states.size()));
  }
  // Ort::Value is move-only, so the single stream's states are handed over, not copied.
  return std::move(states[0]);
}

std::vector<std::vector<Ort::Value>> OnlineWenetCtcModel::UnStackStates(
    std::vector<Ort::Value> states) const {
  std::vector<std::vector<Ort::Value>> ans;
  ans.push_back(std::move(states));
  return ans;
}

std::vector<Ort::Value> OnlineWenetCtcModel::Forward(Ort::Value features,
                                                     std::vector<Ort::Value> states) {
  return impl_->Forward(std::move(features), std::move(states));
}

int32_t OnlineWenetCtcModel::VocabSize() const { return impl_->vocab_size(); }

// The runtime owns its default allocator; callers may allocate with it but must not free it.
OrtAllocator *OnlineWenetCtcModel::Allocator() const { return impl_->allocator(); }

int32_t OnlineWenetCtcModel::ChunkLength() const { return impl_->chunk_length(); }

int32_t OnlineWenetCtcModel::ChunkShift() const { return impl_->chunk_shift(); }

int32_t OnlineWenetCtcModel::SubsamplingFactor() const { return impl_->subsampling_factor(); }

}  // namespace tovana
