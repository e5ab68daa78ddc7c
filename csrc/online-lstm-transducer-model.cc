/*
 * Adapts a streaming LSTM encoder, with its decoder and joiner, to the transducer interface. The
 * constructor passes InitEncoder() to common_.Open() as a callback, which reads the metadata and
 * describes the two recurrent states in layout_. Stacking, unstacking and zeroing states all
 * depend on that description, and common_ runs the three networks.
 */
#include "csrc/online-lstm-transducer-model.h"

#include <utility>

#include "csrc/onnx-utils.h"

namespace tovana {

OnlineLstmTransducerModel::OnlineLstmTransducerModel(const OnlineModelConfig &config,
                                    OpenedEncoder encoder)
    : common_(config, std::move(encoder)) {
  common_.Open([this](const Ort::ModelMetadata &meta) { InitEncoder(meta); });
}

void OnlineLstmTransducerModel::InitEncoder(const Ort::ModelMetadata &meta) {
  ReadMetaDataInts(meta,
                   {{"num_encoder_layers", &num_encoder_layers_},
                    {"T", &T_},
                    {"decode_chunk_len", &decode_chunk_len_},
                    {"rnn_hidden_size", &rnn_hidden_size_},
                    {"d_model", &d_model_}},
                   common_.Allocator());
  // A chunk that reads or consumes no frame would never advance a stream.
  RequireAtLeast(T_, 1, "T");
  RequireAtLeast(decode_chunk_len_, 1, "decode_chunk_len");

  // Layers come first in these tensors, so the batch axis is 1, not 0. With 12 layers and d_model
  // 512, one stream has {12, 1, 512} and four stacked streams have {12, 4, 512}.
  layout_.AddFloat({num_encoder_layers_, 1, d_model_}, 1);
  layout_.AddFloat({num_encoder_layers_, 1, rnn_hidden_size_}, 1);

  // Features and the two states in; the encoder output and the next states out.
  common_.RequireEncoderArity(3, 3);
  common_.CheckStateShapes(layout_);
}

std::vector<Ort::Value> OnlineLstmTransducerModel::GetEncoderInitStates() {
  return layout_.Zeros(common_.Allocator());
}

std::vector<Ort::Value> OnlineLstmTransducerModel::StackStates(
    const std::vector<std::vector<Ort::Value>> &states) const {
  return layout_.Stack(common_.Allocator(), states);
}

std::vector<std::vector<Ort::Value>> OnlineLstmTransducerModel::UnStackStates(
    const std::vector<Ort::Value> &states) const {
  return layout_.UnStack(common_.Allocator(), states);
}

std::pair<Ort::Value, std::vector<Ort::Value>> OnlineLstmTransducerModel::RunEncoder(
    Ort::Value features, std::vector<Ort::Value> states, Ort::Value /*processed_frames*/) {
  // The processed-frame tensor is not passed on; layout_.size() is 2 here, one for each state
  // added in InitEncoder().
  return common_.RunEncoderStep(std::move(features), std::move(states), layout_.size());
}

Ort::Value OnlineLstmTransducerModel::RunDecoder(Ort::Value decoder_input) {
  return common_.RunDecoder(std::move(decoder_input));
}

Ort::Value OnlineLstmTransducerModel::RunJoiner(Ort::Value encoder_out, Ort::Value decoder_out) {
  return common_.RunJoiner(std::move(encoder_out), std::move(decoder_out));
}

}  // namespace tovana
