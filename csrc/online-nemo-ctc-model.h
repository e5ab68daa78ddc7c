// Streaming NeMo CTC model: one network whose encoder keeps a channel cache,
// a time cache and a cache length between chunks, and takes its features
// channel-first with explicit lengths.
#ifndef TOVANA_CSRC_ONLINE_NEMO_CTC_MODEL_H_
#define TOVANA_CSRC_ONLINE_NEMO_CTC_MODEL_H_

#include <cstdint>
#include <memory>
#include <vector>

#include "csrc/online-ctc-model.h"
#include "csrc/online-model-config.h"

namespace tovana {

class OnlineNeMoCtcModel : public OnlineCtcModel {
 public:
  explicit OnlineNeMoCtcModel(const OnlineModelConfig &config);
  ~OnlineNeMoCtcModel() override;

  CtcModelFamily Family() const override { return CtcModelFamily::kNeMo; }
  std::vector<Ort::Value> GetInitStates() override;
  std::vector<Ort::Value> StackStates(
      std::vector<std::vector<Ort::Value>> states) const override;
  std::vector<std::vector<Ort::Value>> UnStackStates(
      std::vector<Ort::Value> states) const override;
  std::vector<Ort::Value> Forward(Ort::Value features,
                                  std::vector<Ort::Value> states) override;
  // "vocab_size" + 1: the blank is the last class.
  int32_t VocabSize() const override;
  OrtAllocator *Allocator() const override;
  int32_t ChunkLength() const override;  // "window_size"
  int32_t ChunkShift() const override;   // "chunk_shift"
  int32_t SubsamplingFactor() const override;
  bool SupportBatchProcessing() const override { return true; }

 private:
  class Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace tovana

#endif  // TOVANA_CSRC_ONLINE_NEMO_CTC_MODEL_H_
