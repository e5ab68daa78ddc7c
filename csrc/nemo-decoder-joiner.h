// The recurrent decoder (prediction network) and the joiner of a NeMo-style
// transducer, shared by the cache-aware NeMo model and the Parakeet unified
// model: both run these two sessions the same way.
#ifndef TOVANA_CSRC_NEMO_DECODER_JOINER_H_
#define TOVANA_CSRC_NEMO_DECODER_JOINER_H_

#include <cstdint>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "csrc/online-model-config.h"
#include "onnxruntime_cxx_api.h"  // NOLINT

namespace tovana {

class NeMoDecoderJoiner {
 public:
  // Opens the decoder and the joiner of `config.transducer`, in this order,
  // and builds the two zero states [pred_rnn_layers, 1, pred_hidden]. A
  // decoder without targets, target lengths and two states in, or without the
  // output, the lengths and two states out, and a joiner without two inputs
  // and an output, end the process. `vocab_size` includes the blank.
  NeMoDecoderJoiner(const Ort::Env &env, const Ort::SessionOptions &options,
                    const OnlineModelConfig &config, int32_t pred_rnn_layers,
                    int32_t pred_hidden, int32_t vocab_size, OrtAllocator *allocator);
  ~NeMoDecoderJoiner();
  NeMoDecoderJoiner(const NeMoDecoderJoiner &) = delete;
  NeMoDecoderJoiner &operator=(const NeMoDecoderJoiner &) = delete;

  // targets int32 [N, 1]; target lengths of ones are added. Returns output 0
  // and the states.size() outputs from output 2 on.
  std::pair<Ort::Value, std::vector<Ort::Value>> RunDecoder(Ort::Value targets,
                                                            std::vector<Ort::Value> states);

  // Output 0 of the joiner.
  Ort::Value RunJoiner(Ort::Value encoder_out, Ort::Value decoder_out);

  // Views of the stored zero states; only ever read.
  std::vector<Ort::Value> GetDecoderInitStates();

 private:
  class Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace tovana

#endif  // TOVANA_CSRC_NEMO_DECODER_JOINER_H_
