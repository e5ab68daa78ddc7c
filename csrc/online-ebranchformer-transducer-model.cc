/*
 * Adapts a streaming encoder with attention and convolution caches, plus a decoder and a joiner,
 * to the transducer interface. Construction hands the opened encoder to common_, whose Open() gets
 * InitEncoder() as a callback; that reads the sizes from the metadata and records the shape and
 * batch axis of the states in layout_. The state methods all work from layout_, so it must be
 * filled before they are called. Running the networks is left to common_.
 */
#include "csrc/online-ebranchformer-transducer-model.h"

#include <utility>

#include "csrc/macros.h"
#include "csrc/onnx-utils.h"

namespace tovana {

OnlineEbranchformerTransducerModel::OnlineEbranchformerTransducerModel(const OnlineModelConfig &config,
                                    OpenedEncoder encoder)
    : common_(config, std::move(encoder)) {
  common_.Open([this](const Ort::ModelMetadata &meta) { InitEncoder(meta); });
}

void OnlineEbranchformerTransducerModel::InitEncoder(const Ort::ModelMetadata &meta) {
  ReadMetaDataInts(meta,
                   {{"decode_chunk_len", &decode_chunk_len_},
                    {"T", &T_},
                    {"num_hidden_layers", &num_hidden_layers_},
                    {"hidden_size", &hidden_size_},
                    {"intermediate_size", &intermediate_size_},
                    {"csgu_kernel_size", &csgu_kernel_size_},
                    {"merge_conv_kernel", &merge_conv_kernel_},
                    {"left_context_len", &left_context_len_},
                    {"num_heads", &num_heads_},
                    {"head_dim", &head_dim_}},
                   common_.Allocator());

  // Logged ahead of the range checks below, so a value they reject can still be seen in the debug
  // output.
  if (common_.config().debug) {
    TOVANA_LOGE("T: %d", T_);
    TOVANA_LOGE("decode_chunk_len_: %d", decode_chunk_len_);
    TOVANA_LOGE("num_hidden_layers_: %d", num_hidden_layers_);
    TOVANA_LOGE("hidden_size_: %d", hidden_size_);
    TOVANA_LOGE("intermediate_size_: %d", intermediate_size_);
    TOVANA_LOGE("csgu_kernel_size_: %d", csgu_kernel_size_);
    TOVANA_LOGE("merge_conv_kernel_: %d", merge_conv_kernel_);
    TOVANA_LOGE("left_context_len_: %d", left_context_len_);
    TOVANA_LOGE("num_heads_: %d", num_heads_);
    TOVANA_LOGE("head_dim_: %d", head_dim_);
  }

  // A chunk that reads or consumes no frame would never advance a stream;
  // the convolution caches hold kernel - 1 frames.
  RequireAtLeast(T_, 1, "T");
  RequireAtLeast(decode_chunk_len_, 1, "decode_chunk_len");
  RequireAtLeast(csgu_kernel_size_, 1, "csgu_kernel_size");
  RequireAtLeast(merge_conv_kernel_, 1, "merge_conv_kernel");

  // Four caches per layer, batch first, then the counter.
  const int64_t hidden2 = int64_t{hidden_size_} * 2;
  // The order of the AddFloat() calls is the order of the state tensors, so it has to match the
  // encoder's inputs. Two layers give 2 * 4 + 1 = 9 entries.
  for (int32_t layer = 0; layer < num_hidden_layers_; ++layer) {
    layout_.AddFloat({1, num_heads_, left_context_len_, head_dim_}, 0);
    layout_.AddFloat({1, num_heads_, left_context_len_, head_dim_}, 0);
    // With intermediate_size 1024 and a kernel of 31 this is {1, 512, 30}. A kernel of 1 leaves a
    // last dimension of 0.
    layout_.AddFloat({1, intermediate_size_ / 2, csgu_kernel_size_ - 1}, 0);
    layout_.AddFloat({1, hidden2, merge_conv_kernel_ - 1}, 0);
  }
  layout_.AddInt64({1}, 0);

  // The layout must be complete here, because its size and shapes are what the encoder is compared
  // with.
  common_.RequireEncoderStates(layout_.size());
  common_.CheckStateShapes(layout_);
}

std::vector<Ort::Value> OnlineEbranchformerTransducerModel::GetEncoderInitStates() {
  return layout_.Zeros(common_.Allocator());
}

std::vector<Ort::Value> OnlineEbranchformerTransducerModel::StackStates(
    const std::vector<std::vector<Ort::Value>> &states) const {
  return layout_.Stack(common_.Allocator(), states);
}

std::vector<std::vector<Ort::Value>> OnlineEbranchformerTransducerModel::UnStackStates(
    const std::vector<Ort::Value> &states) const {
  return layout_.UnStack(common_.Allocator(), states);
}

std::pair<Ort::Value, std::vector<Ort::Value>> OnlineEbranchformerTransducerModel::RunEncoder(
    Ort::Value features, std::vector<Ort::Value> states, Ort::Value /*processed_frames*/) {
  // The processed-frame tensor is ignored: the encoder's own counter travels as the last entry of
  // the states.
  return common_.RunEncoderStep(std::move(features), std::move(states), layout_.size());
}

Ort::Value OnlineEbranchformerTransducerModel::RunDecoder(Ort::Value decoder_input) {
  return common_.RunDecoder(std::move(decoder_input));
}

Ort::Value OnlineEbranchformerTransducerModel::RunJoiner(Ort::Value encoder_out,
                                                         Ort::Value decoder_out) {
  return common_.RunJoiner(std::move(encoder_out), std::move(decoder_out));
}

}  // namespace tovana
