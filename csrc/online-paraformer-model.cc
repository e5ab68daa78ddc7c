/*
 * Runs the two networks of a streaming Paraformer, an encoder and a decoder with caches. All sizes
 * and the feature normalization vectors come from the encoder's metadata, so the encoder is opened
 * and checked first and the decoder is then measured against it. Callers run ForwardEncoder(),
 * then ForwardDecoder() with its four main tensors and the caches of the stream; no stream state
 * is kept in the model. The remaining methods expose the metadata needed to prepare features and
 * size the caches.
 */
#include "csrc/online-paraformer-model.h"

#include <cmath>
#include <string>
#include <utility>

#include "csrc/macros.h"
#include "csrc/onnx-utils.h"
#include "csrc/session.h"
#include "csrc/transducer-model-common.h"

namespace tovana {

namespace {

// The back end reads chunks of this many feature frames; a wider window
// would stack no frame at all.
constexpr int32_t kMaxLfrWindowSize = 61;
// Sizes beyond these describe no real model and would make every stream
// allocate gigabytes of decoder caches.
constexpr int32_t kMaxEncoderOutputSize = 1 << 16;
constexpr int32_t kMaxDecoderNumBlocks = 1 << 12;
constexpr int32_t kMaxDecoderKernelSize = 1 << 12;
// As 32-bit floats, 2^28 values take 1 GiB for one stream.
constexpr int64_t kMaxCacheValues = int64_t{1} << 28;

// The default argument is evaluated where the function is called, so the log points at the failing
// check and not at this helper.
void RequireAtMost(int32_t value, int32_t max, const char *key,
                   CallSite site = CallSite::Here()) {
  if (value > max) {
    LogLine(site.file, site.func, site.line, "Invalid value %d for '%s'", value, key);
    FatalExit(-1);
  }
}

}  // namespace

class OnlineParaformerModel::Impl {
 public:
  // The order matters: InitDecoder() compares the decoder with decoder_num_blocks_, which
  // InitEncoder() reads from the encoder's metadata.
  explicit Impl(const OnlineModelConfig &config)
      : config_(config), env_(CreateEnv()), sess_opts_(GetSessionOptions(config)) {
    encoder_sess_ = OpenSession(env_, config_.paraformer.encoder, sess_opts_);
    InitEncoder();
    decoder_sess_ = OpenSession(env_, config_.paraformer.decoder, sess_opts_);
    InitDecoder();
  }

  std::vector<Ort::Value> ForwardEncoder(Ort::Value features, Ort::Value features_length) {
    Ort::Value inputs[] = {std::move(features), std::move(features_length)};
    // The fixed count of 2 is backed by the check at the end of InitEncoder(). All outputs are
    // requested, including any beyond the three required ones.
    return encoder_sess_->Run(Ort::RunOptions{nullptr}, encoder_input_.ptrs.data(), inputs, 2,
                              encoder_output_.ptrs.data(), encoder_output_.ptrs.size());
  }

  std::vector<Ort::Value> ForwardDecoder(std::vector<Ort::Value> inputs) {
    // The run takes a single count for both names and tensors, so a surplus tensor would make it
    // read past the end of the names. The exception is an Ort::Exception, the type a failing run
    // raises too.
    if (inputs.size() != decoder_input_.ptrs.size()) {
      std::string msg = "The decoder takes " + std::to_string(decoder_input_.ptrs.size()) +
                        " inputs, but " + std::to_string(inputs.size()) + " were given";
      throw Ort::Exception(std::move(msg), ORT_INVALID_ARGUMENT);
    }
    return decoder_sess_->Run(Ort::RunOptions{nullptr}, decoder_input_.ptrs.data(),
                              inputs.data(), inputs.size(), decoder_output_.ptrs.data(),
                              decoder_output_.ptrs.size());
  }

  // Reads the metadata, rejects sizes that could not work, and only then derives values from them.
  void InitEncoder() {
    ReadNames(encoder_sess_.get(), &encoder_input_, &encoder_output_);
    Ort::ModelMetadata meta = encoder_sess_->GetModelMetadata();
    if (config_.debug) LogModelMetadata("---encoder---\n", meta);

    ReadMetaDataInts(meta,
                     {{"vocab_size", &vocab_size_, kMaxVocabSize},
                      {"lfr_window_size", &lfr_window_size_},
                      {"lfr_window_shift", &lfr_window_shift_},
                      {"encoder_output_size", &encoder_output_size_},
                      {"decoder_num_blocks", &decoder_num_blocks_},
                      {"decoder_kernel_size", &decoder_kernel_size_}},
                     allocator_);
    neg_mean_ = ReadMetaDataFloatList(meta, "neg_mean", allocator_);
    inv_stddev_ = ReadMetaDataFloatList(meta, "inv_stddev", allocator_);

    // A window must fit in one chunk and move forward; the scale below is a
    // square root of the size; caches need a kernel of at least one frame.
    RequireAtLeast(vocab_size_, 1, "vocab_size");
    RequireAtLeast(lfr_window_size_, 1, "lfr_window_size");
    RequireAtMost(lfr_window_size_, kMaxLfrWindowSize, "lfr_window_size");
    RequireAtLeast(lfr_window_shift_, 1, "lfr_window_shift");
    RequireAtLeast(encoder_output_size_, 1, "encoder_output_size");
    RequireAtMost(encoder_output_size_, kMaxEncoderOutputSize, "encoder_output_size");
    RequireAtMost(decoder_num_blocks_, kMaxDecoderNumBlocks, "decoder_num_blocks");
    RequireAtLeast(decoder_kernel_size_, 1, "decoder_kernel_size");
    RequireAtMost(decoder_kernel_size_, kMaxDecoderKernelSize, "decoder_kernel_size");
    // The first factor is widened, so the product is computed in 64 bits; given the limits above
    // it stays below 2^40. With 16 blocks, an output size of 512 and a kernel of 11 it is 16 * 512
    // * 10 = 81920. The separate limits still allow a huge product, hence this combined check.
    const int64_t cache_values = int64_t{decoder_num_blocks_} * encoder_output_size_ *
                                 (decoder_kernel_size_ - 1);
    if (cache_values > kMaxCacheValues) {
      TOVANA_FATAL("The decoder caches would hold %lld values per stream (at most %lld)",
                   static_cast<long long>(cache_values), static_cast<long long>(kMaxCacheValues));
    }
    // The two vectors are used as pairs, one mean and one deviation for each feature dimension.
    if (neg_mean_.size() != inv_stddev_.size()) {
      TOVANA_FATAL("'neg_mean' has %d values, but 'inv_stddev' has %d",
                   static_cast<int32_t>(neg_mean_.size()),
                   static_cast<int32_t>(inv_stddev_.size()));
    }

    const float scale = static_cast<float>(std::sqrt(static_cast<double>(encoder_output_size_)));
    // The square root of the output size is folded into the inverse deviations, so InverseStdDev()
    // returns scaled values and the factor must not be applied again. An output size of 256
    // multiplies each entry by 16.
    for (float &v : inv_stddev_) v *= scale;

    // The features and their count in; encoder output, its length and the
    // CIF weights out.
    const int32_t num_inputs = static_cast<int32_t>(encoder_input_.names.size());
    const int32_t num_outputs = static_cast<int32_t>(encoder_output_.names.size());
    if (num_inputs != 2 || num_outputs < 3) {
      TOVANA_FATAL("The encoder has %d inputs and %d outputs; it needs 2 inputs and at least 3 "
                   "outputs",
                   num_inputs, num_outputs);
    }
  }

  void InitDecoder() {
    ReadNames(decoder_sess_.get(), &decoder_input_, &decoder_output_);
    // Four tensors and the caches in; scores, token ids and the caches out.
    const int32_t num_inputs = static_cast<int32_t>(decoder_input_.names.size());
    const int32_t num_outputs = static_cast<int32_t>(decoder_output_.names.size());
    // One cache per block goes in and one comes out: 16 blocks need 20 inputs and 18 outputs. An
    // exact match is required, unlike the encoder's outputs, where extra ones are accepted.
    if (num_inputs != 4 + decoder_num_blocks_ || num_outputs != 2 + decoder_num_blocks_) {
      TOVANA_FATAL("The decoder has %d inputs and %d outputs, but 'decoder_num_blocks' %d asks "
                   "for %d and %d",
                   num_inputs, num_outputs, decoder_num_blocks_, 4 + decoder_num_blocks_,
                   2 + decoder_num_blocks_);
    }
  }

  OnlineModelConfig config_;
  // Declared before both sessions so that it is destroyed after them.
  Ort::Env env_;
  Ort::SessionOptions sess_opts_;
  Ort::AllocatorWithDefaultOptions allocator_;

  std::unique_ptr<Ort::Session> encoder_sess_;
  SessionNames encoder_input_;
  SessionNames encoder_output_;

  std::unique_ptr<Ort::Session> decoder_sess_;
  SessionNames decoder_input_;
  SessionNames decoder_output_;

  std::vector<float> neg_mean_;
  // Already multiplied by the square root of encoder_output_size_ once InitEncoder() has finished.
  std::vector<float> inv_stddev_;

  int32_t vocab_size_ = 0;
  int32_t lfr_window_size_ = 0;
  int32_t lfr_window_shift_ = 0;
  int32_t encoder_output_size_ = 0;
  int32_t decoder_num_blocks_ = 0;
  int32_t decoder_kernel_size_ = 0;
};

OnlineParaformerModel::OnlineParaformerModel(const OnlineModelConfig &config)
    : impl_(std::make_unique<Impl>(config)) {}

// Placed here because deleting Impl through unique_ptr requires its complete definition.
OnlineParaformerModel::~OnlineParaformerModel() = default;

std::vector<Ort::Value> OnlineParaformerModel::ForwardEncoder(Ort::Value features,
                                                              Ort::Value features_length) const {
  return impl_->ForwardEncoder(std::move(features), std::move(features_length));
}

std::vector<Ort::Value> OnlineParaformerModel::ForwardDecoder(
    Ort::Value encoder_out, Ort::Value encoder_out_length, Ort::Value acoustic_embedding,
    Ort::Value acoustic_embedding_length, std::vector<Ort::Value> states) const {
  std::vector<Ort::Value> inputs;
  // The networks match tensors by position, so the four main tensors go first and the caches
  // follow in block order. A wrong number of caches is detected by the count check in
  // Impl::ForwardDecoder(), where 16 blocks call for 4 + 16 = 20 inputs.
  inputs.reserve(4 + states.size());
  inputs.push_back(std::move(encoder_out));
  inputs.push_back(std::move(encoder_out_length));
  inputs.push_back(std::move(acoustic_embedding));
  inputs.push_back(std::move(acoustic_embedding_length));
  for (auto &s : states) inputs.push_back(std::move(s));
  return impl_->ForwardDecoder(std::move(inputs));
}

int32_t OnlineParaformerModel::VocabSize() const { return impl_->vocab_size_; }
int32_t OnlineParaformerModel::LfrWindowSize() const { return impl_->lfr_window_size_; }
int32_t OnlineParaformerModel::LfrWindowShift() const { return impl_->lfr_window_shift_; }
int32_t OnlineParaformerModel::EncoderOutputSize() const { return impl_->encoder_output_size_; }
int32_t OnlineParaformerModel::DecoderKernelSize() const { return impl_->decoder_kernel_size_; }
int32_t OnlineParaformerModel::DecoderNumBlocks() const { return impl_->decoder_num_blocks_; }

// Returned by reference to avoid a copy; the reference is valid only as long as the model.
const std::vector<float> &OnlineParaformerModel::NegativeMean() const { return impl_->neg_mean_; }

const std::vector<float> &OnlineParaformerModel::InverseStdDev() const {
  return impl_->inv_stddev_;
}

// This is ONNX Runtime's default allocator, which the caller may use but must not release.
OrtAllocator *OnlineParaformerModel::Allocator() const { return impl_->allocator_; }

}  // namespace tovana
