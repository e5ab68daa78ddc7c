// What the NeMo-style transducer searches need from a model: the recurrent
// decoder, the joiner, the vocabulary and the decoder's initial states. Both
// NeMo model classes provide it; tests give the searches fakes.
#ifndef TOVANA_CSRC_NEMO_SEARCH_MODEL_H_
#define TOVANA_CSRC_NEMO_SEARCH_MODEL_H_

#include <cstdint>
#include <utility>
#include <vector>

#include "onnxruntime_cxx_api.h"  // NOLINT

namespace tovana {

class NeMoSearchModel {
 public:
  virtual ~NeMoSearchModel() = default;

  // targets: int32 [N, 1] token ids. Returns the decoder output and the next
  // states, one per state given. Consumes its arguments.
  virtual std::pair<Ort::Value, std::vector<Ort::Value>> RunDecoder(
      Ort::Value targets, std::vector<Ort::Value> states) = 0;

  // Logits for one encoder frame [N, C, 1] and a decoder output; VocabSize()
  // values per row. Consumes its arguments.
  virtual Ort::Value RunJoiner(Ort::Value encoder_out, Ort::Value decoder_out) = 0;

  // Including the blank, which is the last id.
  virtual int32_t VocabSize() const = 0;

  virtual OrtAllocator *Allocator() const = 0;

  // Read-only views of the stored zero states.
  virtual std::vector<Ort::Value> GetDecoderInitStates() = 0;
};

}  // namespace tovana

#endif  // TOVANA_CSRC_NEMO_SEARCH_MODEL_H_
