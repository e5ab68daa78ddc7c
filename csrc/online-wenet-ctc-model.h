// Streaming WeNet CTC model: one network with an attention cache and a
// convolution cache, fed with an offset, the required cache size and an
// attention mask built for every chunk. One stream per call.
#ifndef TOVANA_CSRC_ONLINE_WENET_CTC_MODEL_H_
#define TOVANA_CSRC_ONLINE_WENET_CTC_MODEL_H_

#include <cstdint>
#include <memory>
#include <vector>

#include "csrc/online-ctc-model.h"
#include "csrc/online-model-config.h"

namespace tovana {

// The attention mask of a chunk: R + C entries, the first R - k C false
// where k = offset / C - num_left_chunks counts the chunks decoded so far,
// all true once k reaches num_left_chunks.
std::vector<bool> WenetAttentionMask(int64_t offset, int32_t chunk_size,
                                     int32_t num_left_chunks);

class OnlineWenetCtcModel : public OnlineCtcModel {
 public:
  // Throws std::runtime_error when the configured chunk_size and
  // num_left_chunks give no usable cache.
  explicit OnlineWenetCtcModel(const OnlineModelConfig &config);
  ~OnlineWenetCtcModel() override;

  CtcModelFamily Family() const override { return CtcModelFamily::kWenet; }
  // Views of the two stored caches and a new offset tensor holding R.
  std::vector<Ort::Value> GetInitStates() override;
  // Exactly one stream; any other count ends the process.
  std::vector<Ort::Value> StackStates(
      std::vector<std::vector<Ort::Value>> states) const override;
  std::vector<std::vector<Ort::Value>> UnStackStates(
      std::vector<Ort::Value> states) const override;
  // The returned offset is a new tensor: the given one is never written, so
  // a stream whose decode fails later keeps its own.
  std::vector<Ort::Value> Forward(Ort::Value features,
                                  std::vector<Ort::Value> states) override;
  int32_t VocabSize() const override;
  OrtAllocator *Allocator() const override;
  // (C - 1) x subsampling_factor + right_context + 1
  int32_t ChunkLength() const override;
  // subsampling_factor x C
  int32_t ChunkShift() const override;
  int32_t SubsamplingFactor() const override;
  bool SupportBatchProcessing() const override { return false; }

 private:
  class Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace tovana

#endif  // TOVANA_CSRC_ONLINE_WENET_CTC_MODEL_H_
