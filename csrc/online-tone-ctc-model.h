// Streaming T-one CTC model: one network that reads raw 8 kHz samples as
// 16-bit-range integers, one 300 ms frame per call, and carries a single
// float16 state vector between calls.
#ifndef TOVANA_CSRC_ONLINE_TONE_CTC_MODEL_H_
#define TOVANA_CSRC_ONLINE_TONE_CTC_MODEL_H_

#include <cstdint>
#include <memory>
#include <vector>

#include "csrc/online-ctc-model.h"
#include "csrc/online-model-config.h"

namespace tovana {

// A sample in [-1, 1] as the model's integer: clamped, times 32767,
// truncated toward zero; NaN gives 0.
int32_t ToneSample(float x);

class OnlineToneCtcModel : public OnlineCtcModel {
 public:
  explicit OnlineToneCtcModel(const OnlineModelConfig &config);
  ~OnlineToneCtcModel() override;

  CtcModelFamily Family() const override { return CtcModelFamily::kTone; }
  std::vector<Ort::Value> GetInitStates() override;
  std::vector<Ort::Value> StackStates(
      std::vector<std::vector<Ort::Value>> states) const override;
  std::vector<std::vector<Ort::Value>> UnStackStates(
      std::vector<Ort::Value> states) const override;
  // features float32 [N, T, C] are passed as int32 samples [N, C, T].
  std::vector<Ort::Value> Forward(Ort::Value features,
                                  std::vector<Ort::Value> states) override;
  // The last extent the model declares for its first output.
  int32_t VocabSize() const override;
  OrtAllocator *Allocator() const override;
  int32_t ChunkLength() const override { return 1; }
  int32_t ChunkShift() const override { return 1; }
  // Output frames are timed by the back end (30 ms each).
  int32_t SubsamplingFactor() const override { return 1; }
  bool SupportBatchProcessing() const override { return true; }

 private:
  class Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace tovana

#endif  // TOVANA_CSRC_ONLINE_TONE_CTC_MODEL_H_
