// The streaming CTC acoustic model as the CTC back end sees it: initial
// states of a stream, joining and splitting the states of a batch, and one
// chunk of feature frames in, per-frame log-probabilities and next states out.
#ifndef TOVANA_CSRC_ONLINE_CTC_MODEL_H_
#define TOVANA_CSRC_ONLINE_CTC_MODEL_H_

#include <cstdint>
#include <memory>
#include <vector>

#include "csrc/online-model-config.h"
#include "onnxruntime_cxx_api.h"  // NOLINT

namespace tovana {

// Load-time bounds on what a CTC model's metadata may ask for, so that a
// broken or hostile file is refused before anything is allocated.
struct CtcModelLimits {
  static constexpr int64_t kMaxStateElements = 1 << 26;  // one stream's states (256 MB)
  static constexpr int64_t kMaxChunkFrames = 100000;     // frames one Forward reads
  static constexpr int64_t kMaxSubsampling = 1000;
};

// The CTC families, as far as the back end must tell them apart (feature
// settings and time units).
enum class CtcModelFamily { kWenet, kRavel2, kNeMo, kTone };

class OnlineCtcModel {
 public:
  virtual ~OnlineCtcModel() = default;

  // The family of the first model path set, in the order WeNet, Ravel2, NeMo,
  // T-one; none set ends the process ("Please specify a CTC model").
  static std::unique_ptr<OnlineCtcModel> Create(const OnlineModelConfig &config);

  // The family Create builds for `config`; the same order and fatal stop.
  static CtcModelFamily FamilyOf(const OnlineModelConfig &config);

  virtual CtcModelFamily Family() const = 0;

  // One new stream's states: read-only views of tensors the model built once.
  virtual std::vector<Ort::Value> GetInitStates() = 0;

  // One list per stream (taken over) -> one batched tensor per state.
  virtual std::vector<Ort::Value> StackStates(
      std::vector<std::vector<Ort::Value>> states) const = 0;

  // The inverse: one list per stream, in batch order.
  virtual std::vector<std::vector<Ort::Value>> UnStackStates(
      std::vector<Ort::Value> states) const = 0;

  // features float32 [N, ChunkLength(), feature dim] and the states of the N
  // streams (one stream's own list, or stacked). Element 0 of the result is
  // float32 log-probabilities [N, T, VocabSize()], the rest the next states in
  // the order and layout they were given.
  virtual std::vector<Ort::Value> Forward(Ort::Value features,
                                          std::vector<Ort::Value> states) = 0;

  virtual int32_t VocabSize() const = 0;
  virtual OrtAllocator *Allocator() const = 0;

  // Feature frames one Forward reads per stream.
  virtual int32_t ChunkLength() const = 0;
  // Frames a stream advances after one Forward.
  virtual int32_t ChunkShift() const = 0;

  // Feature frames per output frame, for timestamps and endpoint silence (the
  // T-one model gives 1: its output frames are timed by the back end).
  virtual int32_t SubsamplingFactor() const = 0;

  virtual bool SupportBatchProcessing() const { return true; }
  virtual bool UseWhisperFeature() const { return false; }
};

}  // namespace tovana

#endif  // TOVANA_CSRC_ONLINE_CTC_MODEL_H_
