/*
 * Runs a streaming CTC network whose cache shapes are worked out from its metadata at load time.
 * Init() calls ReadLayout() to turn the per-stack lists into shapes_ and layout_, then holds the
 * network's declared inputs and outputs against them before making the zero states. A stream
 * starts from GetInitStates(); StackStates() joins several streams into a batch, Forward() takes
 * features and states and returns log-probabilities followed by the next states, and
 * UnStackStates() splits those per stream again. The state order, six tensors per layer and then
 * two single ones, is shared by all these steps.
 */
#include "csrc/online-ravel2-ctc-model.h"

#include <sstream>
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

// Batch axis of the six cache tensors of a layer.
constexpr int32_t kLayerBatchAxes[6] = {1, 1, 1, 1, 0, 0};

}  // namespace

class OnlineRavel2CtcModel::Impl {
 public:
  explicit Impl(const OnlineModelConfig &config)
      : config_(config), env_(CreateEnv()), sess_opts_(GetSessionOptions(config)) {
    sess_ = OpenSession(env_, config_.ravel2_ctc.model, sess_opts_);
    Init();
  }

  std::vector<Ort::Value> GetInitStates() {
    std::vector<Ort::Value> ans;
    ans.reserve(init_states_.size());
    // The zeros are built once in Init(); each call hands out views of them instead of building
    // new ones.
    for (auto &s : init_states_) ans.push_back(View(&s));
    return ans;
  }

  std::vector<Ort::Value> StackStates(const std::vector<std::vector<Ort::Value>> &states) const {
    return layout_.Stack(allocator_, states);
  }

  std::vector<std::vector<Ort::Value>> UnStackStates(const std::vector<Ort::Value> &states) const {
    const int32_t num_states = layout_.size();
    // This check also protects states.back() below: ReadLayout() adds two states even without
    // layers, so a list that passes is never empty.
    if (static_cast<int32_t>(states.size()) != num_states) {
      TOVANA_FATAL("The batch holds %d states; this model has %d",
                   static_cast<int32_t>(states.size()), num_states);
    }
    // The int64 length state is last and exists even without layers; it is
    // batched on axis 0.
    const int32_t batch_size =
        static_cast<int32_t>(states.back().GetTensorTypeAndShapeInfo().GetShape()[0]);
    std::vector<std::vector<Ort::Value>> ans(batch_size);
    for (auto &s : ans) s.reserve(num_states);
    for (int32_t k = 0; k < num_states; ++k) {
      const bool last = k == num_states - 1;
      // The last two states lie outside the six-per-layer pattern and use axis 0. With 2 layers
      // there are 14 states: k = 7 is the second tensor of the second layer (7 % 6 = 1, axis 1), k
      // = 10 has 10 % 6 = 4 and axis 0, and k = 12 and 13 take the special case.
      const int32_t axis = k >= num_states - 2 ? 0 : kLayerBatchAxes[k % 6];
      std::vector<Ort::Value> pieces = last ? Unbind<int64_t>(allocator_, &states[k], axis)
                                            : Unbind<float>(allocator_, &states[k], axis);
      // Without this, a state holding fewer streams than the length tensor would make pieces[j]
      // read past its end.
      if (static_cast<int32_t>(pieces.size()) != batch_size) {
        TOVANA_FATAL("State %d holds %d streams, but the batch has %d", k,
                     static_cast<int32_t>(pieces.size()), batch_size);
      }
      for (int32_t j = 0; j < batch_size; ++j) ans[j].push_back(std::move(pieces[j]));
    }
    return ans;
  }

  std::vector<Ort::Value> Forward(Ort::Value features, std::vector<Ort::Value> states) {
    // Init() has fixed the number of input names at one more than the states, so this test also
    // keeps the input array and the name array the same length for Run().
    if (static_cast<int32_t>(states.size()) != layout_.size()) {
      throw std::runtime_error("Ravel2 CTC model: " + std::to_string(states.size()) +
                               " states given, the model takes " +
                               std::to_string(layout_.size()));
    }
    std::vector<Ort::Value> inputs;
    inputs.reserve(1 + states.size());
    inputs.push_back(std::move(features));
    for (auto &s : states) inputs.push_back(std::move(s));
    return sess_->Run({}, input_.ptrs.data(), inputs.data(), inputs.size(), output_.ptrs.data(),
                      output_.ptrs.size());
  }

  int32_t vocab_size() const { return vocab_size_; }
  OrtAllocator *allocator() const { return allocator_; }
  int32_t T() const { return T_; }
  int32_t decode_chunk_len() const { return decode_chunk_len_; }
  bool is_whisper() const { return is_whisper_; }

 private:
  void Init();
  void ReadLayout(const Ort::ModelMetadata &meta);
  void CheckDeclaredStates() const;

  OnlineModelConfig config_;
  // Members are destroyed in reverse order, so sess_ goes before the options and the environment
  // it was opened with, and init_states_ before the allocator.
  Ort::Env env_;
  Ort::SessionOptions sess_opts_;
  Ort::AllocatorWithDefaultOptions allocator_;
  std::unique_ptr<Ort::Session> sess_;
  SessionNames input_;
  SessionNames output_;

  std::vector<Ort::Value> init_states_;
  std::vector<int32_t> encoder_dims_;
  std::vector<int32_t> query_head_dims_;
  std::vector<int32_t> value_head_dims_;
  std::vector<int32_t> num_heads_;
  std::vector<int32_t> num_encoder_layers_;
  std::vector<int32_t> cnn_module_kernels_;
  std::vector<int32_t> left_context_len_;
  int32_t T_ = 0;
  int32_t decode_chunk_len_ = 0;
  int32_t vocab_size_ = 0;
  bool is_whisper_ = false;

  StateLayout layout_;
  std::vector<std::vector<int64_t>> shapes_;  // one stream's state shapes
};

void OnlineRavel2CtcModel::Impl::Init() {
  ReadNames(sess_.get(), &input_, &output_);

  Ort::ModelMetadata meta = sess_->GetModelMetadata();
  if (config_.debug) LogModelMetadata("---ravel2_ctc---\n", meta);

  // Comes before the input and output count check, which needs shapes_ filled; that check in turn
  // must precede CheckDeclaredStates(), which addresses input k + 1 for state k.
  ReadLayout(meta);
  T_ = ReadMetaDataInt(meta, "T", allocator_);
  decode_chunk_len_ = ReadMetaDataInt(meta, "decode_chunk_len", allocator_);
  // A chunk that reads or consumes no frame would never advance a stream; a
  // huge one overflows the frame arithmetic of the back end.
  RequireAtLeast(T_, 1, "T");
  RequireAtLeast(decode_chunk_len_, 1, "decode_chunk_len");
  if (T_ > Ravel2CtcLimits::kMaxChunkFrames) TOVANA_FATAL("Invalid value %d for '%s'", T_, "T");
  if (decode_chunk_len_ > Ravel2CtcLimits::kMaxChunkFrames) {
    TOVANA_FATAL("Invalid value %d for '%s'", decode_chunk_len_, "decode_chunk_len");
  }

  is_whisper_ = ReadMetaDataStringOr(meta, "feature", "", allocator_) == "whisper";

  // The features and one input per state; the log-probabilities and one
  // output per state.
  const int64_t expected = 1 + static_cast<int64_t>(shapes_.size());
  const int64_t num_inputs = static_cast<int64_t>(input_.names.size());
  const int64_t num_outputs = static_cast<int64_t>(output_.names.size());
  if (num_inputs != expected || num_outputs != expected) {
    TOVANA_FATAL(
        "The model has %d inputs and %d outputs, but its metadata asks for %d of each "
        "(the features or the log-probabilities, and %d states)",
        static_cast<int32_t>(num_inputs), static_cast<int32_t>(num_outputs),
        static_cast<int32_t>(expected), static_cast<int32_t>(expected - 1));
  }
  CheckDeclaredStates();

  Ort::TypeInfo out_info = sess_->GetOutputTypeInfo(0);
  std::vector<int64_t> out_shape = out_info.GetTensorTypeAndShapeInfo().GetShape();
  // A symbolic extent is reported as -1 and fails the lower bound; the upper bound is tested
  // before the value is narrowed to 32 bits.
  if (out_shape.size() != 3 || out_shape[2] < 1 || out_shape[2] > kMaxVocabSize) {
    TOVANA_FATAL("The model's first output must be [N, T, vocab_size] with a fixed "
                 "vocab_size");
  }
  vocab_size_ = static_cast<int32_t>(out_shape[2]);

  if (config_.debug) {
    const std::vector<int32_t> *lists[] = {&encoder_dims_,       &query_head_dims_,
                                           &value_head_dims_,    &num_heads_,
                                           &num_encoder_layers_, &cnn_module_kernels_,
                                           &left_context_len_};
    const char *keys[] = {"encoder_dims",       "query_head_dims",    "value_head_dims",
                          "num_heads",          "num_encoder_layers", "cnn_module_kernels",
                          "left_context_len"};
    for (int i = 0; i < 7; ++i) {
      std::string line = std::string(keys[i]) + ": ";
      for (int32_t v : *lists[i]) line += std::to_string(v) + " ";
      line += "\n";
      // Named as the metadata reader's lines of the reference models are.
      TOVANA_LOGE_AS("operator ()", "%s", line.c_str());
    }
    TOVANA_LOGE("T: %d", T_);
    TOVANA_LOGE("decode_chunk_len_: %d", decode_chunk_len_);
    TOVANA_LOGE("vocab_size_: %d", vocab_size_);
  }

  init_states_ = layout_.Zeros(allocator_);
}

void OnlineRavel2CtcModel::Impl::ReadLayout(const Ort::ModelMetadata &meta) {
  ReadMetaDataStackLists(meta,
                         {{"encoder_dims", &encoder_dims_},
                          {"query_head_dims", &query_head_dims_},
                          {"value_head_dims", &value_head_dims_},
                          {"num_heads", &num_heads_},
                          {"num_encoder_layers", &num_encoder_layers_},
                          {"cnn_module_kernels", &cnn_module_kernels_},
                          {"left_context_len", &left_context_len_}},
                         allocator_);

  // Every size below is at most 2^16 and products of two of them fit easily
  // in 64 bits; the totals are bounded before anything is allocated.
  int64_t num_layers = 0;
  // Counts the two states that exist without layers: 128 * 3 * 19 = 7296 front-end values and one
  // length, 7297 together.
  int64_t elements = 128 * 3 * 19 + 1;
  for (size_t i = 0; i < encoder_dims_.size(); ++i) {
    const int64_t d = encoder_dims_[i];
    const int64_t q = query_head_dims_[i];
    const int64_t v = value_head_dims_[i];
    const int64_t h = num_heads_[i];
    const int64_t k = cnn_module_kernels_[i];
    const int64_t c = left_context_len_[i];
    const int64_t layers = num_encoder_layers_[i];
    num_layers += layers;
    if (num_layers > Ravel2CtcLimits::kMaxLayers) {
      TOVANA_FATAL("The model has more than %d encoder layers",
                   static_cast<int32_t>(Ravel2CtcLimits::kMaxLayers));
    }
    // Sum of the six shapes pushed below, so both must change together. For d = 192, q = 32, v =
    // 12, h = 4, k = 31, c = 128 it is 16384 + 18432 + 12288 + 5760 = 52864 values per layer; 3 *
    // d / 4 and k / 2 round down here exactly as in the shapes.
    const int64_t per_layer = c * h * q + c * (3 * d / 4) + 2 * c * h * v + 2 * d * (k / 2);
    elements += layers * per_layer;
    if (elements > Ravel2CtcLimits::kMaxStateElements) {
      TOVANA_FATAL("The model's states need more than %lld values per stream",
                   static_cast<long long>(Ravel2CtcLimits::kMaxStateElements));
    }
    for (int64_t layer = 0; layer < layers; ++layer) {
      // The order of these six is that of the model's inputs and of kLayerBatchAxes: the first
      // four have their batch extent of 1 at axis 1, the last two at axis 0.
      shapes_.push_back({c, 1, h * q});
      shapes_.push_back({1, 1, c, 3 * d / 4});
      shapes_.push_back({c, 1, h * v});
      shapes_.push_back({c, 1, h * v});
      shapes_.push_back({1, d, k / 2});
      shapes_.push_back({1, d, k / 2});
    }
  }
  // The front-end state is fixed at the size for 80-dimensional features.
  shapes_.push_back({1, 128, 3, 19});
  shapes_.push_back({1});

  const size_t n = shapes_.size();
  // Since each layer added exactly six shapes, i % 6 is the tensor's place in its layer; the loop
  // stops before the two single states, which are batched on axis 0.
  for (size_t i = 0; i + 2 < n; ++i) layout_.AddFloat(shapes_[i], kLayerBatchAxes[i % 6]);
  layout_.AddFloat(shapes_[n - 2], 0);
  layout_.AddInt64(shapes_[n - 1], 0);
}

// Where the model declares a fixed extent for a state, it must be the one the
// metadata gives; the batch axis and symbolic extents are free.
void OnlineRavel2CtcModel::Impl::CheckDeclaredStates() const {
  const size_t n = shapes_.size();
  for (size_t k = 0; k < n; ++k) {
    const int32_t axis = k + 2 >= n ? 0 : kLayerBatchAxes[k % 6];
    Ort::TypeInfo type_info = sess_->GetInputTypeInfo(k + 1);
    // info refers to data owned by type_info, so type_info has to stay alive as a named variable
    // while info is used.
    auto info = type_info.GetTensorTypeAndShapeInfo();
    std::vector<int64_t> declared = info.GetShape();
    const auto want_type = k + 1 == n ? ONNX_TENSOR_ELEMENT_DATA_TYPE_INT64
                                      : ONNX_TENSOR_ELEMENT_DATA_TYPE_FLOAT;
    // Ranks are compared first; a mismatch skips the loop, so shapes_[k][j] is never read beyond
    // its end.
    bool ok = declared.size() == shapes_[k].size() && info.GetElementType() == want_type;
    for (size_t j = 0; ok && j < declared.size(); ++j) {
      // For a state of shape [c, 1, h * q] the batch axis is 1, so the model may declare any
      // extent there; c and h * q are compared when they are fixed.
      if (static_cast<int32_t>(j) == axis || declared[j] < 0) continue;
      ok = declared[j] == shapes_[k][j];
    }
    if (!ok) {
      std::ostringstream os;
      for (int64_t d : shapes_[k]) os << d << " ";
      TOVANA_FATAL("Model input '%s' does not match the state the metadata describes (%s)",
                   input_.names[k + 1].c_str(), os.str().c_str());
    }
  }
}

OnlineRavel2CtcModel::OnlineRavel2CtcModel(const OnlineModelConfig &config)
    : impl_(std::make_unique<Impl>(config)) {}

// Defined here, where Impl is complete, because unique_ptr needs the full type to delete it.
OnlineRavel2CtcModel::~OnlineRavel2CtcModel() = default;

std::vector<Ort::Value> OnlineRavel2CtcModel::GetInitStates() { return impl_->GetInitStates(); }

// Ort::Value can only be moved, so callers give up their tensors here, while Impl reads them
// through a const reference.
std::vector<Ort::Value> OnlineRavel2CtcModel::StackStates(
    std::vector<std::vector<Ort::Value>> states) const {
  return impl_->StackStates(states);
}

std::vector<std::vector<Ort::Value>> OnlineRavel2CtcModel::UnStackStates(
    std::vector<Ort::Value> states) const {
  return impl_->UnStackStates(states);
}

std::vector<Ort::Value> OnlineRavel2CtcModel::Forward(Ort::Value features,
                                                      std::vector<Ort::Value> states) {
  return impl_->Forward(std::move(features), std::move(states));
}

int32_t OnlineRavel2CtcModel::VocabSize() const { return impl_->vocab_size(); }

OrtAllocator *OnlineRavel2CtcModel::Allocator() const { return impl_->allocator(); }

int32_t OnlineRavel2CtcModel::ChunkLength() const { return impl_->T(); }

int32_t OnlineRavel2CtcModel::ChunkShift() const { return impl_->decode_chunk_len(); }

bool OnlineRavel2CtcModel::UseWhisperFeature() const { return impl_->is_whisper(); }

}  // namespace tovana
