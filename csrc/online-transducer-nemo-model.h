// Streaming NeMo transducer: a cache-aware encoder whose three caches travel
// with each stream, a recurrent decoder and a joiner. An encoder with a
// "prompt_index" input is multilingual: each stream passes a language prompt
// id, looked up in the "prompt_dictionary" of the encoder's metadata.
#ifndef TOVANA_CSRC_ONLINE_TRANSDUCER_NEMO_MODEL_H_
#define TOVANA_CSRC_ONLINE_TRANSDUCER_NEMO_MODEL_H_

#include <cstdint>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "csrc/nemo-search-model.h"
#include "csrc/online-model-config.h"
#include "onnxruntime_cxx_api.h"  // NOLINT

namespace tovana {

// Trims, strips one pair of quotes and then of angle brackets, turns "_"
// into "-" and lower-cases: '<EN_us>' -> "en-us".
std::string NormalizeLanguageName(const std::string &name);

class OnlineTransducerNeMoModel : public NeMoSearchModel {
 public:
  explicit OnlineTransducerNeMoModel(const OnlineModelConfig &config);
  ~OnlineTransducerNeMoModel() override;

  // features float32 [N, T, C] (T = WindowSize()), the three stacked states
  // and one prompt id per stream (ignored unless multilingual; any other
  // count gives every stream the automatic prompt). Returns the encoder
  // output [N, D, T'] (channel first) followed by the three next states.
  std::vector<Ort::Value> RunEncoder(Ort::Value features, std::vector<Ort::Value> states,
                                     const std::vector<int64_t> &prompt_ids);

  std::pair<Ort::Value, std::vector<Ort::Value>> RunDecoder(
      Ort::Value targets, std::vector<Ort::Value> states) override;
  Ort::Value RunJoiner(Ort::Value encoder_out, Ort::Value decoder_out) override;

  // Views of the stored zero states: channel cache, time cache, channel-cache
  // length, each with the batch on axis 0.
  std::vector<Ort::Value> GetEncoderInitStates();
  std::vector<Ort::Value> GetDecoderInitStates() override;

  // One stream's list passes through unchanged.
  std::vector<Ort::Value> StackStates(std::vector<std::vector<Ort::Value>> states) const;
  std::vector<std::vector<Ort::Value>> UnStackStates(std::vector<Ort::Value> states) const;

  int32_t WindowSize() const;
  int32_t ChunkShift() const;
  int32_t VocabSize() const override;  // metadata value + 1; the blank is the last id
  int32_t SubsamplingFactor() const;
  int32_t FeatureDim() const;
  std::string FeatureNormalizationMethod() const;  // "" for none
  bool IsMultilingual() const;

  // The prompt id of a language name; "", "auto" and unknown names (the
  // latter with a warning) give the automatic prompt.
  int64_t GetLanguagePromptId(const std::string &language) const;
  // (name, id) in the order they were first added; aliases are not listed.
  const std::vector<std::pair<std::string, int64_t>> &Languages() const;

  OrtAllocator *Allocator() const override;

 private:
  class Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace tovana

#endif  // TOVANA_CSRC_ONLINE_TRANSDUCER_NEMO_MODEL_H_
