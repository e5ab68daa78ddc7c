// Transducer whose encoder is a Ravel2 network: stacks of layers with six
// cache tensors each, then the front-end state and the processed length.
#ifndef TOVANA_CSRC_ONLINE_RAVEL2_TRANSDUCER_MODEL_H_
#define TOVANA_CSRC_ONLINE_RAVEL2_TRANSDUCER_MODEL_H_

#include <cstdint>
#include <utility>
#include <vector>

#include "csrc/online-model-config.h"
#include "csrc/online-transducer-model.h"
#include "csrc/transducer-model-common.h"
#include "onnxruntime_cxx_api.h"  // NOLINT

namespace tovana {

class OnlineRavel2TransducerModel : public OnlineTransducerModel {
 public:
  // `encoder`: the encoder when it was already opened to read its type.
  explicit OnlineRavel2TransducerModel(const OnlineModelConfig &config,
                                    OpenedEncoder encoder = OpenedEncoder());

  std::vector<Ort::Value> StackStates(
      const std::vector<std::vector<Ort::Value>> &states) const override;

  std::vector<std::vector<Ort::Value>> UnStackStates(
      const std::vector<Ort::Value> &states) const override;

  std::vector<Ort::Value> GetEncoderInitStates() override;

  // Sizes the front-end state: [1, 128, 3, ((F - 1) / 2 - 1) / 2].
  void SetFeatureDim(int32_t feature_dim) override;

  // processed_frames is not read by this encoder.
  std::pair<Ort::Value, std::vector<Ort::Value>> RunEncoder(
      Ort::Value features, std::vector<Ort::Value> states,
      Ort::Value processed_frames) override;

  Ort::Value RunDecoder(Ort::Value decoder_input) override;

  Ort::Value RunJoiner(Ort::Value encoder_out, Ort::Value decoder_out) override;

  int32_t ContextSize() const override { return common_.ContextSize(); }

  int32_t ChunkSize() const override { return T_; }

  int32_t ChunkShift() const override { return decode_chunk_len_; }

  int32_t VocabSize() const override { return common_.VocabSize(); }

  bool UseWhisperFeature() const override { return is_whisper_; }

  OrtAllocator *Allocator() const override { return common_.Allocator(); }

  // One stream's state shapes in state order (batch axis of size 1), and the
  // axis along which each is batched; the last state is int64, the rest float.
  std::vector<std::vector<int64_t>> StateShapes() const;
  std::vector<int32_t> StateBatchAxes() const;

 private:
  void InitEncoder(const Ort::ModelMetadata &meta);
  int32_t NumStates() const;
  int64_t NumLayers() const;
  // Shapes and batch axes of one stream's states from the metadata and the
  // feature dimension.
  StateLayout BuildLayout() const;

  TransducerModelCommon common_;

  std::vector<int32_t> encoder_dims_;
  std::vector<int32_t> query_head_dims_;
  std::vector<int32_t> value_head_dims_;
  std::vector<int32_t> num_heads_;
  std::vector<int32_t> num_encoder_layers_;
  std::vector<int32_t> cnn_module_kernels_;
  std::vector<int32_t> left_context_len_;

  int32_t T_ = 0;
  int32_t decode_chunk_len_ = 0;

  int32_t feature_dim_ = 80;
  bool is_whisper_ = false;
  StateLayout layout_;  // rebuilt when the feature dimension changes
};

}  // namespace tovana

#endif  // TOVANA_CSRC_ONLINE_RAVEL2_TRANSDUCER_MODEL_H_
