/*
 * Turns the metadata of an opened encoder into a StateLayout, and lets that layout and
 * TransducerModelCommon do the run-time work. The constructor's Open() call hands the metadata to
 * InitEncoder(), which reads five per-stack lists and two chunk sizes, checks them, and adds the
 * state shapes in the order the states are passed. Afterwards the zero states, the stacking and
 * the splitting of a batch follow layout_, while the encoder, decoder and joiner runs go through
 * common_.
 */
#include "csrc/online-ravel-transducer-model.h"

#include <string>
#include <utility>

#include "csrc/macros.h"
#include "csrc/onnx-utils.h"

namespace tovana {

OnlineRavelTransducerModel::OnlineRavelTransducerModel(const OnlineModelConfig &config,
                                    OpenedEncoder encoder)
    : common_(config, std::move(encoder)) {
  // Runs in the body, not the initializer list, because InitEncoder() fills the lists and layout_,
  // which are declared after common_ and so constructed later.
  common_.Open([this](const Ort::ModelMetadata &meta) { InitEncoder(meta); });
}

void OnlineRavelTransducerModel::InitEncoder(const Ort::ModelMetadata &meta) {
  OrtAllocator *allocator = common_.Allocator();
  struct ListKey {
    const char *key;
    std::vector<int32_t> *values;
    int32_t min;
  };
  const ListKey lists[] = {
      {"encoder_dims", &encoder_dims_, 0},
      {"attention_dims", &attention_dims_, 0},
      {"num_encoder_layers", &num_encoder_layers_, 0},
      {"cnn_module_kernels", &cnn_module_kernels_, 1},  // the caches hold k - 1 frames
      {"left_context_len", &left_context_len_, 0},
  };
  for (const auto &l : lists) *l.values = ReadMetaDataSizeList(meta, l.key, l.min, allocator);
  // The states are built for every entry of "encoder_dims" and batched for
  // every entry of "num_encoder_layers", each from all lists at that index.
  for (const auto &l : lists) {
    // The stack loop below indexes all five lists with one i taken from encoder_dims_, so a
    // shorter list would be read past its end.
    if (l.values->size() != encoder_dims_.size()) {
      TOVANA_FATAL("'%s' has %d entries, but 'encoder_dims' has %d", l.key,
                   static_cast<int32_t>(l.values->size()),
                   static_cast<int32_t>(encoder_dims_.size()));
    }
  }

  ReadMetaDataInts(meta, {{"T", &T_}, {"decode_chunk_len", &decode_chunk_len_}}, allocator);
  // A chunk that reads or consumes no frame would never advance a stream.
  RequireAtLeast(T_, 1, "T");
  RequireAtLeast(decode_chunk_len_, 1, "decode_chunk_len");

  if (common_.config().debug) {
    for (const auto &l : lists) {
      std::string line = std::string(l.key) + ": ";
      for (int32_t v : *l.values) line += std::to_string(v) + " ";
      line += "\n";
      TOVANA_LOGE("%s", line.c_str());
    }
    TOVANA_LOGE("T: %d", T_);
    TOVANA_LOGE("decode_chunk_len_: %d", decode_chunk_len_);
  }

  // Seven groups of one tensor per stack, stacks in order within a group;
  // the stack's layer count leads every shape.
  struct Stack {
    int64_t layers, d, a, k, c;
  };
  std::vector<Stack> stacks;
  for (size_t i = 0; i < encoder_dims_.size(); ++i) {
    stacks.push_back({num_encoder_layers_[i], encoder_dims_[i], attention_dims_[i],
                      cnn_module_kernels_[i], left_context_len_[i]});
  }
  // The second argument is the batch axis, where each shape has its 1: for two streams and a stack
  // of 2 layers, [2, 1] becomes [2, 2] when batched.
  for (const Stack &s : stacks) layout_.AddInt64({s.layers, 1}, 1);
  for (const Stack &s : stacks) layout_.AddFloat({s.layers, 1, s.d}, 1);
  for (const Stack &s : stacks) layout_.AddFloat({s.layers, s.c, 1, s.a}, 2);
  for (const Stack &s : stacks) layout_.AddFloat({s.layers, s.c, 1, s.a / 2}, 2);
  for (const Stack &s : stacks) layout_.AddFloat({s.layers, s.c, 1, s.a / 2}, 2);
  // With a kernel of 31 the cache holds 30 frames; a kernel of 1 gives an extent of 0.
  for (const Stack &s : stacks) layout_.AddFloat({s.layers, 1, s.d, s.k - 1}, 1);
  for (const Stack &s : stacks) layout_.AddFloat({s.layers, 1, s.d, s.k - 1}, 1);

  // The layout must be complete here: five stacks give 7 x 5 = 35 states, the count asked of the
  // encoder.
  common_.RequireEncoderStates(layout_.size());
  common_.CheckStateShapes(layout_);
}

std::vector<Ort::Value> OnlineRavelTransducerModel::GetEncoderInitStates() {
  return layout_.Zeros(common_.Allocator());
}

std::vector<Ort::Value> OnlineRavelTransducerModel::StackStates(
    const std::vector<std::vector<Ort::Value>> &states) const {
  return layout_.Stack(common_.Allocator(), states);
}

std::vector<std::vector<Ort::Value>> OnlineRavelTransducerModel::UnStackStates(
    const std::vector<Ort::Value> &states) const {
  return layout_.UnStack(common_.Allocator(), states);
}

std::pair<Ort::Value, std::vector<Ort::Value>> OnlineRavelTransducerModel::RunEncoder(
    Ort::Value features, std::vector<Ort::Value> states, Ort::Value /*processed_frames*/) {
  return common_.RunEncoderStep(std::move(features), std::move(states), layout_.size());
}

Ort::Value OnlineRavelTransducerModel::RunDecoder(Ort::Value decoder_input) {
  return common_.RunDecoder(std::move(decoder_input));
}

Ort::Value OnlineRavelTransducerModel::RunJoiner(Ort::Value encoder_out, Ort::Value decoder_out) {
  return common_.RunJoiner(std::move(encoder_out), std::move(decoder_out));
}

}  // namespace tovana
