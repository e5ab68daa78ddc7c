// Transducer whose encoder is a Ravel network: stacks of layers whose seven
// state tensors each cover all layers of the stack, grouped by kind.
#ifndef TOVANA_CSRC_ONLINE_RAVEL_TRANSDUCER_MODEL_H_
#define TOVANA_CSRC_ONLINE_RAVEL_TRANSDUCER_MODEL_H_

#include <cstdint>
#include <utility>
#include <vector>

#include "csrc/online-model-config.h"
#include "csrc/online-transducer-model.h"
#include "csrc/transducer-model-common.h"
#include "onnxruntime_cxx_api.h"  // NOLINT

namespace tovana {

class OnlineRavelTransducerModel : public OnlineTransducerModel {
 public:
  // `encoder`: the encoder when it was already opened to read its type.
  explicit OnlineRavelTransducerModel(const OnlineModelConfig &config,
                                    OpenedEncoder encoder = OpenedEncoder());

  std::vector<Ort::Value> StackStates(
      const std::vector<std::vector<Ort::Value>> &states) const override;

  std::vector<std::vector<Ort::Value>> UnStackStates(
      const std::vector<Ort::Value> &states) const override;

  // 7 x (number of stacks) tensors: for each kind, one per stack.
  std::vector<Ort::Value> GetEncoderInitStates() override;

  // processed_frames is not read by this encoder.
  std::pair<Ort::Value, std::vector<Ort::Value>> RunEncoder(Ort::Value features,
                                                            std::vector<Ort::Value> states,
                                                            Ort::Value processed_frames) override;

  Ort::Value RunDecoder(Ort::Value decoder_input) override;

  Ort::Value RunJoiner(Ort::Value encoder_out, Ort::Value decoder_out) override;

  int32_t ContextSize() const override { return common_.ContextSize(); }

  int32_t ChunkSize() const override { return T_; }

  int32_t ChunkShift() const override { return decode_chunk_len_; }

  int32_t VocabSize() const override { return common_.VocabSize(); }

  OrtAllocator *Allocator() const override { return common_.Allocator(); }

 private:
  void InitEncoder(const Ort::ModelMetadata &meta);

  TransducerModelCommon common_;

  std::vector<int32_t> encoder_dims_;
  std::vector<int32_t> attention_dims_;
  std::vector<int32_t> num_encoder_layers_;
  std::vector<int32_t> cnn_module_kernels_;
  std::vector<int32_t> left_context_len_;

  int32_t T_ = 0;
  int32_t decode_chunk_len_ = 0;

  StateLayout layout_;
};

}  // namespace tovana

#endif  // TOVANA_CSRC_ONLINE_RAVEL_TRANSDUCER_MODEL_H_
