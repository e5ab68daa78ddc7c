/*
 * Wraps a streaming encoder whose cache is a flat list of tensors behind the transducer interface.
 * Opening the models fills the member lists from the encoder's metadata, and those lists together
 * with the feature dimension give one layout of state shapes and batch axes. That layout creates,
 * stacks and splits the states, while RunEncoder passes them to the model purely by position.
 * State order is therefore the contract shared by StateShapes, StateBatchAxes and the encoder's
 * own inputs and outputs. Decoder and joiner calls go straight to the common part.
 */
#include "csrc/online-ravel2-transducer-model.h"

#include <initializer_list>
#include <string>
#include <utility>

#include "csrc/macros.h"
#include "csrc/onnx-utils.h"
#include "csrc/transducer-model-common.h"

namespace tovana {

namespace {

// Batch axis of the six cache tensors of a layer.
constexpr int32_t kLayerBatchAxes[6] = {1, 1, 1, 1, 0, 0};

}  // namespace

OnlineRavel2TransducerModel::OnlineRavel2TransducerModel(const OnlineModelConfig &config,
                                    OpenedEncoder encoder)
    : common_(config, std::move(encoder)) {
  common_.Open([this](const Ort::ModelMetadata &meta) { InitEncoder(meta); });
  // Must follow Open: the lists it reads are empty until InitEncoder has run.
  layout_ = BuildLayout();
  // The front-end state is sized by the caller's feature dimension.
  common_.CheckStateShapes(layout_, layout_.size() - 2);
}

// Call this before asking for initial states. States created earlier keep the old front-end width
// and no longer match the layout that stacks and splits them.
void OnlineRavel2TransducerModel::SetFeatureDim(int32_t feature_dim) {
  feature_dim_ = feature_dim;
  layout_ = BuildLayout();
}

void OnlineRavel2TransducerModel::InitEncoder(const Ort::ModelMetadata &meta) {
  OrtAllocator *allocator = common_.Allocator();
  // Each entry points at a member, so reading fills the members directly and the debug loop prints
  // from the same table. StateShapes indexes all seven lists by one stack number, so they need
  // equal lengths.
  const std::initializer_list<IntListKey> lists = {
      {"encoder_dims", &encoder_dims_},
      {"query_head_dims", &query_head_dims_},
      {"value_head_dims", &value_head_dims_},
      {"num_heads", &num_heads_},
      {"num_encoder_layers", &num_encoder_layers_},
      {"cnn_module_kernels", &cnn_module_kernels_},
      {"left_context_len", &left_context_len_},
  };
  ReadMetaDataStackLists(meta, lists, allocator);

  T_ = ReadMetaDataInt(meta, "T", allocator);
  decode_chunk_len_ = ReadMetaDataInt(meta, "decode_chunk_len", allocator);
  // A chunk that reads or consumes no frame would never advance a stream.
  RequireAtLeast(T_, 1, "T");
  RequireAtLeast(decode_chunk_len_, 1, "decode_chunk_len");
  RequireAtMost(T_, kMaxModelSize, "T");
  RequireAtMost(decode_chunk_len_, kMaxModelSize, "decode_chunk_len");
  // Has to come before the first NumStates call below, which narrows 6 * layers + 2 to 32 bits.
  RequireAtMost(NumLayers(), kMaxModelSize, "num_encoder_layers");

  is_whisper_ = ReadMetaDataStringOr(meta, "feature", "", allocator) == "whisper";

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

  // The features, then one input per state; one output per input.
  const int32_t expected = 1 + NumStates();
  const int32_t num_inputs = static_cast<int32_t>(common_.encoder_inputs().names.size());
  const int32_t num_outputs = static_cast<int32_t>(common_.encoder_outputs().names.size());
  // RunEncoder matches tensors by position alone, so a wrong count would shift states into the
  // wrong inputs. Stacks of 2 and 3 layers make 5 layers, 32 states and 33 inputs and outputs.
  if (num_inputs != expected || num_outputs != expected) {
    TOVANA_FATAL(
        "The encoder has %d inputs and %d outputs, but its metadata asks for %d of each "
        "(the features or the encoder output, and %d states)",
        num_inputs, num_outputs, expected, expected - 1);
  }
}

// Summed in 64 bits so that huge counts in the metadata cannot wrap around and slip under the
// limit in InitEncoder.
int64_t OnlineRavel2TransducerModel::NumLayers() const {
  int64_t num_layers = 0;
  for (int32_t n : num_encoder_layers_) num_layers += n;
  return num_layers;
}

int32_t OnlineRavel2TransducerModel::NumStates() const {
  return static_cast<int32_t>(6 * NumLayers() + 2);  // NumLayers() <= kMaxModelSize
}

// Walks the stacks in order and, within each, its layers, adding six shapes per layer. Reordering
// the pushes would also break the batch axes, which are assigned by position.
std::vector<std::vector<int64_t>> OnlineRavel2TransducerModel::StateShapes() const {
  std::vector<std::vector<int64_t>> shapes;
  shapes.reserve(NumStates());
  for (size_t i = 0; i < encoder_dims_.size(); ++i) {
    // 64 bits: heads times head dims may exceed 32 bits.
    const int64_t d = encoder_dims_[i];
    const int64_t q = query_head_dims_[i];
    const int64_t v = value_head_dims_[i];
    const int64_t h = num_heads_[i];
    const int64_t k = cnn_module_kernels_[i];
    const int64_t c = left_context_len_[i];
    for (int32_t layer = 0; layer < num_encoder_layers_[i]; ++layer) {
      shapes.push_back({c, 1, h * q});
      // Multiplies before dividing, in integers: d = 192 gives 144.
      shapes.push_back({1, 1, c, d * 3 / 4});
      shapes.push_back({c, 1, h * v});
      shapes.push_back({c, 1, h * v});
      // Integer division drops the half of an odd kernel: k = 31 keeps 15 frames.
      shapes.push_back({1, d, k / 2});
      shapes.push_back({1, d, k / 2});
    }
  }
  // Both halvings round down. With 80 features, 79 / 2 = 39, then 38 / 2 = 19.
  shapes.push_back({1, 128, 3, ((feature_dim_ - 1) / 2 - 1) / 2});
  shapes.push_back({1});
  return shapes;
}

std::vector<int32_t> OnlineRavel2TransducerModel::StateBatchAxes() const {
  const int32_t n = NumStates();
  std::vector<int32_t> axes(n, 0);
  // Each axis must name a dimension that is 1 in the matching shape. State 10 is the fifth tensor
  // of the second layer, 10 % 6 = 4, so it batches along axis 0, as {1, d, k / 2} requires. The
  // two states after the layers keep axis 0.
  for (int32_t i = 0; i < n - 2; ++i) axes[i] = kLayerBatchAxes[i % 6];
  return axes;
}

StateLayout OnlineRavel2TransducerModel::BuildLayout() const {
  std::vector<std::vector<int64_t>> shapes = StateShapes();
  std::vector<int32_t> axes = StateBatchAxes();
  StateLayout layout;
  for (size_t i = 0; i + 1 < shapes.size(); ++i) layout.AddFloat(shapes[i], axes[i]);
  layout.AddInt64(shapes.back(), axes.back());
  return layout;
}

std::vector<Ort::Value> OnlineRavel2TransducerModel::GetEncoderInitStates() {
  return layout_.Zeros(common_.Allocator());
}

std::vector<Ort::Value> OnlineRavel2TransducerModel::StackStates(
    const std::vector<std::vector<Ort::Value>> &states) const {
  return layout_.Stack(common_.Allocator(), states);
}

std::vector<std::vector<Ort::Value>> OnlineRavel2TransducerModel::UnStackStates(
    const std::vector<Ort::Value> &states) const {
  // The front-end state leads whatever the layout, even without layers.
  return layout_.UnStack(common_.Allocator(), states);
}

// Takes ownership of the features and states. The returned states are in input order, so they can
// be passed unchanged to the next call.
std::pair<Ort::Value, std::vector<Ort::Value>> OnlineRavel2TransducerModel::RunEncoder(
    Ort::Value features, std::vector<Ort::Value> states, Ort::Value /*processed_frames*/) {
  std::vector<Ort::Value> inputs;
  inputs.reserve(1 + states.size());
  inputs.push_back(std::move(features));
  for (auto &s : states) inputs.push_back(std::move(s));

  std::vector<Ort::Value> out = common_.RunEncoder(std::move(inputs));
  std::vector<Ort::Value> next_states;
  // Relies on at least one output, since the unsigned subtraction would wrap on an empty result.
  next_states.reserve(out.size() - 1);
  for (size_t i = 1; i < out.size(); ++i) next_states.push_back(std::move(out[i]));
  return {std::move(out[0]), std::move(next_states)};
}

Ort::Value OnlineRavel2TransducerModel::RunDecoder(Ort::Value decoder_input) {
  return common_.RunDecoder(std::move(decoder_input));
}

Ort::Value OnlineRavel2TransducerModel::RunJoiner(Ort::Value encoder_out,
                                                  Ort::Value decoder_out) {
  return common_.RunJoiner(std::move(encoder_out), std::move(decoder_out));
}

}  // namespace tovana
