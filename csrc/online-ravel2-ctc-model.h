// Streaming CTC model with a Ravel2 encoder: one network that takes a chunk of
// feature frames and the encoder caches and returns log-probabilities and the
// new caches. Its stacks and layers come from comma lists in the metadata.
#ifndef TOVANA_CSRC_ONLINE_RAVEL2_CTC_MODEL_H_
#define TOVANA_CSRC_ONLINE_RAVEL2_CTC_MODEL_H_

#include <cstdint>
#include <memory>
#include <vector>

#include "csrc/online-ctc-model.h"
#include "csrc/online-model-config.h"

namespace tovana {

// Load-time limits on what the metadata may ask for, so that a broken or
// hostile model file is refused before anything is allocated.
struct Ravel2CtcLimits {
  static constexpr int64_t kMaxLayers = 1024;           // all stacks together
  static constexpr int64_t kMaxStateElements = 1 << 26;  // one stream's states (256 MB)
  static constexpr int64_t kMaxChunkFrames = 100000;    // "T" and "decode_chunk_len"
};

class OnlineRavel2CtcModel : public OnlineCtcModel {
 public:
  explicit OnlineRavel2CtcModel(const OnlineModelConfig &config);
  ~OnlineRavel2CtcModel() override;

  CtcModelFamily Family() const override { return CtcModelFamily::kRavel2; }
  std::vector<Ort::Value> GetInitStates() override;
  std::vector<Ort::Value> StackStates(
      std::vector<std::vector<Ort::Value>> states) const override;
  std::vector<std::vector<Ort::Value>> UnStackStates(
      std::vector<Ort::Value> states) const override;
  std::vector<Ort::Value> Forward(Ort::Value features,
                                  std::vector<Ort::Value> states) override;
  int32_t VocabSize() const override;
  OrtAllocator *Allocator() const override;
  int32_t ChunkLength() const override;
  int32_t ChunkShift() const override;
  int32_t SubsamplingFactor() const override { return 4; }
  bool SupportBatchProcessing() const override { return true; }
  bool UseWhisperFeature() const override;

 private:
  class Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace tovana

#endif  // TOVANA_CSRC_ONLINE_RAVEL2_CTC_MODEL_H_
