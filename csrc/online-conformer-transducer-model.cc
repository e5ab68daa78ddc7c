/*
 * Adapts a streaming Conformer encoder to the transducer interface and forwards decoder and joiner
 * calls to common_. The constructor opens the model through common_, which hands the metadata to
 * InitEncoder to set the sizes and describe the states in layout_. That layout then serves the
 * initial states, stacking, splitting and the state count passed to RunEncoderStep, so it must be
 * filled before any of them is used.
 */
#include "csrc/online-conformer-transducer-model.h"

#include <utility>

#include "csrc/onnx-utils.h"

namespace tovana {

OnlineConformerTransducerModel::OnlineConformerTransducerModel(const OnlineModelConfig &config,
                                    OpenedEncoder encoder)
    : common_(config, std::move(encoder)) {
  // Called from the body, not the initialiser list, because the callback writes members declared
  // after common_; their own initialisers would otherwise run later and reset them.
  common_.Open([this](const Ort::ModelMetadata &meta) { InitEncoder(meta); });
}

void OnlineConformerTransducerModel::InitEncoder(const Ort::ModelMetadata &meta) {
  ReadMetaDataInts(meta,
                   {{"num_encoder_layers", &num_encoder_layers_},
                    {"T", &T_},
                    {"decode_chunk_len", &decode_chunk_len_},
                    {"left_context", &left_context_},
                    {"encoder_dim", &encoder_dim_},
                    {"pad_length", &pad_length_},
                    {"cnn_module_kernel", &cnn_module_kernel_}},
                   common_.Allocator());
  // A chunk that reads or consumes no frame would never advance a stream.
  RequireAtLeast(T_, 1, "T");
  RequireAtLeast(decode_chunk_len_, 1, "decode_chunk_len");
  RequireAtLeast(cnn_module_kernel_, 1, "cnn_module_kernel");  // its cache holds k - 1 frames

  // Each shape is for one stream, with the batch dimension at index 2. The order must match the
  // encoder's state inputs. A kernel of 31 gives a convolution cache of 30 frames.
  layout_.AddFloat({num_encoder_layers_, left_context_, 1, encoder_dim_}, 2);
  layout_.AddFloat({num_encoder_layers_, cnn_module_kernel_ - 1, 1, encoder_dim_}, 2);

  // Features, the two states and the processed frames in; the encoder output
  // and the two next states out.
  common_.RequireEncoderArity(4, 3);
  // Comes after both AddFloat calls, since it compares the model with the finished layout.
  common_.CheckStateShapes(layout_);
}

std::vector<Ort::Value> OnlineConformerTransducerModel::GetEncoderInitStates() {
  return layout_.Zeros(common_.Allocator());
}

std::vector<Ort::Value> OnlineConformerTransducerModel::StackStates(
    const std::vector<std::vector<Ort::Value>> &states) const {
  return layout_.Stack(common_.Allocator(), states);
}

std::vector<std::vector<Ort::Value>> OnlineConformerTransducerModel::UnStackStates(
    const std::vector<Ort::Value> &states) const {
  // Uses the same layout_ as StackStates, so both agree on the batch dimensions.
  return layout_.UnStack(common_.Allocator(), states);
}

std::pair<Ort::Value, std::vector<Ort::Value>> OnlineConformerTransducerModel::RunEncoder(
    Ort::Value features, std::vector<Ort::Value> states, Ort::Value processed_frames) {
  return common_.RunEncoderStep(std::move(features), std::move(states), layout_.size(),
                                std::move(processed_frames));
}

Ort::Value OnlineConformerTransducerModel::RunDecoder(Ort::Value decoder_input) {
  return common_.RunDecoder(std::move(decoder_input));
}

Ort::Value OnlineConformerTransducerModel::RunJoiner(Ort::Value encoder_out,
                                                     Ort::Value decoder_out) {
  return common_.RunJoiner(std::move(encoder_out), std::move(decoder_out));
}

}  // namespace tovana
