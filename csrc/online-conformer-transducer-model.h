// Transducer whose encoder is a streaming Conformer: two state tensors for
// all layers (attention and convolution caches) and the processed-frame counts
// as an input.
#ifndef TOVANA_CSRC_ONLINE_CONFORMER_TRANSDUCER_MODEL_H_
#define TOVANA_CSRC_ONLINE_CONFORMER_TRANSDUCER_MODEL_H_

#include <cstdint>
#include <utility>
#include <vector>

#include "csrc/online-model-config.h"
#include "csrc/online-transducer-model.h"
#include "csrc/transducer-model-common.h"
#include "onnxruntime_cxx_api.h"  // NOLINT

namespace tovana {

class OnlineConformerTransducerModel : public OnlineTransducerModel {
 public:
  // `encoder`: the encoder when it was already opened to read its type.
  explicit OnlineConformerTransducerModel(const OnlineModelConfig &config,
                                    OpenedEncoder encoder = OpenedEncoder());

  std::vector<Ort::Value> StackStates(
      const std::vector<std::vector<Ort::Value>> &states) const override;

  std::vector<std::vector<Ort::Value>> UnStackStates(
      const std::vector<Ort::Value> &states) const override;

  std::vector<Ort::Value> GetEncoderInitStates() override;

  // The encoder's inputs: features, the two states, then processed_frames.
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

  int32_t num_encoder_layers_ = 0;
  int32_t T_ = 0;
  int32_t decode_chunk_len_ = 0;
  int32_t cnn_module_kernel_ = 0;
  int32_t left_context_ = 0;
  int32_t encoder_dim_ = 0;
  int32_t pad_length_ = 0;  // required in the metadata, not used

  StateLayout layout_;
};

}  // namespace tovana

#endif  // TOVANA_CSRC_ONLINE_CONFORMER_TRANSDUCER_MODEL_H_
