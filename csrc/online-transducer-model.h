// The streaming transducer model as the back end and the searches see it:
// an encoder run chunk by chunk with carried states, a decoder over the last
// emitted tokens and a joiner that scores one encoder frame.
#ifndef TOVANA_CSRC_ONLINE_TRANSDUCER_MODEL_H_
#define TOVANA_CSRC_ONLINE_TRANSDUCER_MODEL_H_

#include <cstdint>
#include <memory>
#include <utility>
#include <vector>

#include "csrc/hypothesis.h"
#include "csrc/online-model-config.h"
#include "csrc/online-transducer-decoder.h"
#include "onnxruntime_cxx_api.h"  // NOLINT

namespace tovana {

// The encoder families behind OnlineTransducerModel.
enum class ModelType : int32_t {
  kConformer = 0,
  kEbranchformer = 1,
  kLstm = 2,
  kRavel = 3,
  kRavel2 = 4,
  kUnknown = 5,
};

class OnlineTransducerModel {
 public:
  virtual ~OnlineTransducerModel() = default;

  // The adapter named by config.model_type, or else by the encoder's
  // "model_type" metadata. An unknown kind ends the process.
  static std::unique_ptr<OnlineTransducerModel> Create(const OnlineModelConfig &config);

  // Reads "model_type" from the encoder file's metadata; kUnknown (with a
  // logged reason) when it is missing or not one of the five kinds.
  static ModelType GetModelType(const OnlineModelConfig &config, bool debug);

  // Joins the state lists of several streams (one list per stream, all in the
  // adapter's order) into one batched list, each tensor along its batch axis.
  virtual std::vector<Ort::Value> StackStates(
      const std::vector<std::vector<Ort::Value>> &states) const = 0;

  // The inverse of StackStates: one list per stream, batch axes of size 1.
  virtual std::vector<std::vector<Ort::Value>> UnStackStates(
      const std::vector<Ort::Value> &states) const = 0;

  // Zero states of one stream (batch size 1), new tensors owned by the caller.
  virtual std::vector<Ort::Value> GetEncoderInitStates() = 0;

  // The feature dimension the streams will compute; some state shapes depend
  // on it. Called once, before any stream exists.
  virtual void SetFeatureDim(int32_t /*feature_dim*/) {}

  // One chunk: features float32 [N, ChunkSize(), feature dim], the batched
  // states and int64 [N] frames consumed so far. Returns the encoder output
  // float32 [N, T', C] and the next batched states.
  virtual std::pair<Ort::Value, std::vector<Ort::Value>> RunEncoder(
      Ort::Value features, std::vector<Ort::Value> states,
      Ort::Value processed_frames) = 0;

  // int64 [N, ContextSize()] -> float32 [N, decoder dim].
  virtual Ort::Value RunDecoder(Ort::Value decoder_input) = 0;

  // float32 [N, C] and float32 [N, decoder dim] -> logits [N, VocabSize()].
  virtual Ort::Value RunJoiner(Ort::Value encoder_out, Ort::Value decoder_out) = 0;

  virtual int32_t ContextSize() const = 0;

  // Feature frames the encoder reads per call.
  virtual int32_t ChunkSize() const = 0;

  // Feature frames a call consumes (the next chunk starts that much later).
  virtual int32_t ChunkShift() const = 0;

  virtual int32_t VocabSize() const = 0;

  virtual int32_t SubsamplingFactor() const { return 4; }

  virtual bool UseWhisperFeature() const { return false; }

  // The runtime's default allocator, for tensors passed to this model.
  virtual OrtAllocator *Allocator() const = 0;

  // int64 [N, ContextSize()]: row i holds the last ContextSize() tokens of
  // entry i, oldest first. Every entry must hold at least that many tokens
  // (the searches seed them with the context padding).
  Ort::Value BuildDecoderInput(const std::vector<OnlineTransducerDecoderResult> &results) const;
  Ort::Value BuildDecoderInput(const std::vector<Hypothesis> &hyps) const;
};

}  // namespace tovana

#endif  // TOVANA_CSRC_ONLINE_TRANSDUCER_MODEL_H_
