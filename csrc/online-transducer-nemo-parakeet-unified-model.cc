/*
 * Loads an encoder that keeps no state between calls and checks that its metadata describes a
 * usable window of left context, chunk and right context. Since nothing is carried over, the
 * caller passes the whole window to RunEncoder each time and uses the frame-count getters to size
 * it. Only the decoder has recurrent states; its calls and the joiner's are forwarded to
 * NeMoDecoderJoiner, which is built after the encoder because its sizes come from the encoder's
 * metadata.
 */
#include "csrc/online-transducer-nemo-parakeet-unified-model.h"

#include <algorithm>
#include <climits>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "csrc/macros.h"
#include "csrc/nemo-decoder-joiner.h"
#include "csrc/onnx-utils.h"
#include "csrc/session.h"
#include "csrc/transducer-model-common.h"

namespace tovana {

namespace {

// An encoder whose streaming_model_type differs from this value is refused when it is loaded.
constexpr const char *kStreamingModelType = "nemo_parakeet_unified_streaming";

}  // namespace

class OnlineTransducerNeMoParakeetUnifiedModel::Impl {
 public:
  explicit Impl(const OnlineModelConfig &config)
      : config_(config), env_(CreateEnv()), sess_opts_(GetSessionOptions(config)) {
    // The encoder comes first: InitEncoder reads the layer count, hidden size and vocabulary size
    // that the decoder and joiner are built with.
    encoder_ = OpenSession(env_, config.transducer.encoder, sess_opts_);
    InitEncoder();
    decoder_joiner_ = std::make_unique<NeMoDecoderJoiner>(
        env_, sess_opts_, config, pred_rnn_layers_, pred_hidden_, vocab_size_, allocator_);
  }

  void InitEncoder() {
    ReadNames(encoder_.get(), &encoder_input_, &encoder_output_);
    Ort::ModelMetadata meta = encoder_->GetModelMetadata();
    if (config_.debug) {
      std::ostringstream os;
      PrintModelMetadata(os, meta);
      TOVANA_LOGE("---nemo parakeet unified encoder---\n%s\n", os.str().c_str());
    }

    // Checked ahead of the other metadata, so that an encoder of another kind is reported as such
    // and not by the first key it lacks.
    std::string type = ReadMetaDataString(meta, "streaming_model_type", allocator_);
    if (type != kStreamingModelType) {
      TOVANA_FATAL("Expected streaming_model_type=%s, got: %s", kStreamingModelType,
                   type.c_str());
    }
    // Bounded before the blank is added and before readiness and time
    // arithmetic multiply by the factor.
    ReadMetaDataInts(meta,
                     {{"vocab_size", &vocab_size_, kMaxVocabSize},
                      {"subsampling_factor", &subsampling_factor_}},
                     allocator_);
    // Makes room for the blank, which takes the last id: 1024 tokens use ids 0 to 1023 and the
    // blank is 1024.
    vocab_size_ += 1;
    normalize_type_ = ReadMetaDataStringAllowEmpty(meta, "normalize_type", allocator_);
    ReadMetaDataInts(meta, {{"pred_rnn_layers", &pred_rnn_layers_}, {"pred_hidden", &pred_hidden_}},
                     allocator_);
    // The key is optional. The default of -1 marks it as absent, and the encoder's input shape is
    // then asked below.
    feat_dim_ = ReadMetaDataIntOr(meta, "feat_dim", -1, allocator_);
    ReadMetaDataInts(meta,
                     {{"left_feature_frames", &left_feature_frames_},
                      {"chunk_feature_frames", &chunk_feature_frames_},
                      {"right_feature_frames", &right_feature_frames_},
                      {"left_encoder_frames", &left_encoder_frames_},
                      {"chunk_encoder_frames", &chunk_encoder_frames_},
                      {"right_encoder_frames", &right_encoder_frames_}},
                     allocator_);
    // Both "NA" and an empty value are reported as the empty string, meaning no normalization.
    if (normalize_type_ == "NA") normalize_type_.clear();

    // Features, then lengths, are passed by position; output 0 is read.
    if (encoder_input_.names.size() < 2 || encoder_output_.names.empty()) {
      // Ends the load here, because RunEncoder passes exactly two tensors and its callers read
      // output 0.
      TOVANA_FATAL(
          "The encoder has %d inputs and %d outputs; it needs the features and their lengths "
          "in, and the encoder output out",
          static_cast<int32_t>(encoder_input_.names.size()),
          static_cast<int32_t>(encoder_output_.names.size()));
    }
    std::vector<int64_t> shape =
        encoder_->GetInputTypeInfo(0).GetTensorTypeAndShapeInfo().GetShape();
    if (shape.size() != 3) {
      TOVANA_FATAL("The encoder's features have rank %d; it must be 3 [N, C, T]",
                   static_cast<int32_t>(shape.size()));
    }
    // Metadata wins over the shape. The clamp keeps a huge dimension from wrapping in the cast, so
    // the limit check below still sees it as too large. A dynamic dimension is -1, passes through
    // unchanged and is refused by ValidateMetadata.
    if (feat_dim_ < 1) feat_dim_ = static_cast<int32_t>(std::min<int64_t>(shape[1], INT32_MAX));
    RequireAtMost(feat_dim_, kMaxModelSize, "feat_dim");
    ValidateMetadata();
  }

  // Runs once all sizes are known, including feat_dim_ from its fallback. Context counts may be 0,
  // which means a window without left or right context, but the chunk must have frames or a stream
  // would never advance.
  void ValidateMetadata() const {
    if (vocab_size_ < 2) TOVANA_FATAL("Invalid vocab_size: %d", vocab_size_);
    if (subsampling_factor_ <= 0) {
      TOVANA_FATAL("Invalid subsampling_factor: %d", subsampling_factor_);
    }
    if (feat_dim_ <= 0) {
      TOVANA_FATAL(
          "Could not determine feat_dim from metadata or encoder input shape (got %d). Set "
          "feat_dim in the encoder ONNX metadata.",
          feat_dim_);
    }
    if (pred_rnn_layers_ <= 0 || pred_hidden_ <= 0) {
      TOVANA_FATAL("Invalid decoder state metadata: pred_rnn_layers=%d, pred_hidden=%d",
                   pred_rnn_layers_, pred_hidden_);
    }
    if (left_feature_frames_ < 0 || right_feature_frames_ < 0 || left_encoder_frames_ < 0 ||
        right_encoder_frames_ < 0) {
      TOVANA_FATAL("Left/right context frame counts must be nonnegative");
    }
    if (chunk_feature_frames_ <= 0 || chunk_encoder_frames_ <= 0) {
      TOVANA_FATAL("Chunk frame counts must be positive: feature=%d, encoder=%d",
                   chunk_feature_frames_, chunk_encoder_frames_);
    }
    // The window is allocated as one int32-indexed block.
    const int64_t total = static_cast<int64_t>(left_feature_frames_) + chunk_feature_frames_ +
                          right_feature_frames_;
    // The frame limit is tested first, so the product stays below 2^55 and cannot overflow int64.
    // For 2^24 frames, 64 features give exactly 2^30 and pass, while 65 are refused.
    if (total > (int64_t{1} << 24) || total * feat_dim_ > (int64_t{1} << 30)) {
      TOVANA_FATAL("The encoder window of %lld frames of %d features is too large",
                   static_cast<long long>(total), feat_dim_);  // NOLINT
    }
  }

  OnlineModelConfig config_;
  // Declared before the sessions so that it is destroyed after them.
  Ort::Env env_;
  Ort::SessionOptions sess_opts_;
  Ort::AllocatorWithDefaultOptions allocator_;
  std::unique_ptr<Ort::Session> encoder_;
  std::unique_ptr<NeMoDecoderJoiner> decoder_joiner_;
  SessionNames encoder_input_;
  SessionNames encoder_output_;

  int32_t vocab_size_ = 0;
  int32_t subsampling_factor_ = 8;
  // The defaults here do not act as fallbacks for feat_dim: InitEncoder overwrites this one with
  // the metadata value or -1.
  int32_t feat_dim_ = 128;
  std::string normalize_type_;
  int32_t pred_rnn_layers_ = -1;
  int32_t pred_hidden_ = -1;
  int32_t left_feature_frames_ = 0;
  int32_t chunk_feature_frames_ = 0;
  int32_t right_feature_frames_ = 0;
  int32_t left_encoder_frames_ = 0;
  int32_t chunk_encoder_frames_ = 0;
  int32_t right_encoder_frames_ = 0;
};

OnlineTransducerNeMoParakeetUnifiedModel::OnlineTransducerNeMoParakeetUnifiedModel(
    const OnlineModelConfig &config)
    : impl_(std::make_unique<Impl>(config)) {}

OnlineTransducerNeMoParakeetUnifiedModel::~OnlineTransducerNeMoParakeetUnifiedModel() =
    default;

// Consumes both tensors. The features arrive as [N, T, C] and are transposed to the encoder's [N,
// C, T]; the lengths go in unchanged, one per row. The outputs are returned in the encoder's
// declared order, which is why callers can rely on index 0.
std::vector<Ort::Value> OnlineTransducerNeMoParakeetUnifiedModel::RunEncoder(
    Ort::Value features, Ort::Value lengths) {
  Ort::Value inputs[] = {Transpose12(impl_->allocator_, &features), std::move(lengths)};
  // The transposed tensor is already in inputs, so the original can be released before the encoder
  // runs.
  features = Ort::Value{nullptr};
  auto &out_names = impl_->encoder_output_;
  return impl_->encoder_->Run(Ort::RunOptions{nullptr}, impl_->encoder_input_.ptrs.data(),
                              inputs, 2, out_names.ptrs.data(), out_names.ptrs.size());
}

// The encoder keeps no state, so the states passed and returned here belong to the decoder alone.
// The caller carries them from one call to the next, starting from GetDecoderInitStates.
std::pair<Ort::Value, std::vector<Ort::Value>>
OnlineTransducerNeMoParakeetUnifiedModel::RunDecoder(Ort::Value targets,
                                                     std::vector<Ort::Value> states) {
  return impl_->decoder_joiner_->RunDecoder(std::move(targets), std::move(states));
}

Ort::Value OnlineTransducerNeMoParakeetUnifiedModel::RunJoiner(Ort::Value encoder_out,
                                                               Ort::Value decoder_out) {
  return impl_->decoder_joiner_->RunJoiner(std::move(encoder_out), std::move(decoder_out));
}

std::vector<Ort::Value> OnlineTransducerNeMoParakeetUnifiedModel::GetDecoderInitStates() {
  return impl_->decoder_joiner_->GetDecoderInitStates();
}

int32_t OnlineTransducerNeMoParakeetUnifiedModel::VocabSize() const {
  return impl_->vocab_size_;
}
int32_t OnlineTransducerNeMoParakeetUnifiedModel::SubsamplingFactor() const {
  return impl_->subsampling_factor_;
}
int32_t OnlineTransducerNeMoParakeetUnifiedModel::FeatureDim() const {
  return impl_->feat_dim_;
}
std::string OnlineTransducerNeMoParakeetUnifiedModel::FeatureNormalizationMethod() const {
  return impl_->normalize_type_;
}
// The feature-frame counts are in input frames, while the encoder-frame counts further down refer
// to the encoder's output. Both come straight from the metadata; their ratio is not checked
// against the subsampling factor.
int32_t OnlineTransducerNeMoParakeetUnifiedModel::LeftFeatureFrames() const {
  return impl_->left_feature_frames_;
}
int32_t OnlineTransducerNeMoParakeetUnifiedModel::ChunkFeatureFrames() const {
  return impl_->chunk_feature_frames_;
}
int32_t OnlineTransducerNeMoParakeetUnifiedModel::RightFeatureFrames() const {
  return impl_->right_feature_frames_;
}
int32_t OnlineTransducerNeMoParakeetUnifiedModel::LeftEncoderFrames() const {
  return impl_->left_encoder_frames_;
}
int32_t OnlineTransducerNeMoParakeetUnifiedModel::ChunkEncoderFrames() const {
  return impl_->chunk_encoder_frames_;
}
// The length of the full window: 70 left, 8 chunk and 8 right frames give 86. The int32 sum cannot
// overflow, since ValidateMetadata limits it to 2^24.
int32_t OnlineTransducerNeMoParakeetUnifiedModel::TotalFeatureFrames() const {
  return impl_->left_feature_frames_ + impl_->chunk_feature_frames_ +
         impl_->right_feature_frames_;
}
OrtAllocator *OnlineTransducerNeMoParakeetUnifiedModel::Allocator() const {
  return impl_->allocator_;
}

}  // namespace tovana
