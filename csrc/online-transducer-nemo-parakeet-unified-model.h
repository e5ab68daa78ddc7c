// Parakeet unified streaming transducer: a stateless encoder that sees a
// window of left context, chunk and right context feature frames on every
// call, with the recurrent decoder and joiner of the NeMo transducers.
#ifndef TOVANA_CSRC_ONLINE_TRANSDUCER_NEMO_PARAKEET_UNIFIED_MODEL_H_
#define TOVANA_CSRC_ONLINE_TRANSDUCER_NEMO_PARAKEET_UNIFIED_MODEL_H_

#include <cstdint>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "csrc/nemo-search-model.h"
#include "csrc/online-model-config.h"
#include "onnxruntime_cxx_api.h"  // NOLINT

namespace tovana {

class OnlineTransducerNeMoParakeetUnifiedModel : public NeMoSearchModel {
 public:
  explicit OnlineTransducerNeMoParakeetUnifiedModel(const OnlineModelConfig &config);
  ~OnlineTransducerNeMoParakeetUnifiedModel() override;

  // features float32 [N, T, C], lengths int64 [N]. All encoder outputs in
  // declared order; output 0 is channel first [N, D, T'].
  std::vector<Ort::Value> RunEncoder(Ort::Value features, Ort::Value lengths);

  std::pair<Ort::Value, std::vector<Ort::Value>> RunDecoder(
      Ort::Value targets, std::vector<Ort::Value> states) override;
  Ort::Value RunJoiner(Ort::Value encoder_out, Ort::Value decoder_out) override;
  std::vector<Ort::Value> GetDecoderInitStates() override;

  int32_t VocabSize() const override;  // metadata value + 1; the blank is the last id
  int32_t SubsamplingFactor() const;
  int32_t FeatureDim() const;
  std::string FeatureNormalizationMethod() const;  // "" for none

  int32_t LeftFeatureFrames() const;
  int32_t ChunkFeatureFrames() const;
  int32_t RightFeatureFrames() const;
  int32_t LeftEncoderFrames() const;
  int32_t ChunkEncoderFrames() const;
  int32_t TotalFeatureFrames() const;

  OrtAllocator *Allocator() const override;

 private:
  class Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace tovana

#endif  // TOVANA_CSRC_ONLINE_TRANSDUCER_NEMO_PARAKEET_UNIFIED_MODEL_H_
