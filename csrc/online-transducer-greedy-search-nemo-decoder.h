// Greedy search of the NeMo transducers: up to 10 tokens per encoder frame,
// the decoder run after each emitted token, its output and states kept in the
// stream between chunks.
#ifndef TOVANA_CSRC_ONLINE_TRANSDUCER_GREEDY_SEARCH_NEMO_DECODER_H_
#define TOVANA_CSRC_ONLINE_TRANSDUCER_GREEDY_SEARCH_NEMO_DECODER_H_

#include <cstdint>

#include "csrc/nemo-search-model.h"
#include "csrc/online-transducer-nemo-decoder.h"

namespace tovana {

// At most this many tokens are emitted on one encoder frame.
constexpr int32_t kNeMoMaxSymbolsPerFrame = 10;

// The joiner's scores for one row; throws when the joiner gave fewer than
// vocab_size of them.
float *NeMoLogits(Ort::Value *logits, int32_t vocab_size);

// Views of every tensor of `states`.
std::vector<Ort::Value> ViewStates(std::vector<Ort::Value> *states);

class OnlineTransducerGreedySearchNeMoDecoder : public OnlineTransducerNeMoDecoder {
 public:
  OnlineTransducerGreedySearchNeMoDecoder(NeMoSearchModel *model, float blank_penalty)
      : model_(model), blank_penalty_(blank_penalty) {}

  void Decode(Ort::Value encoder_out, OnlineStream **streams, int32_t n) override;

 private:
  NeMoSearchModel *model_;  // not owned
  float blank_penalty_;
};

}  // namespace tovana

#endif  // TOVANA_CSRC_ONLINE_TRANSDUCER_GREEDY_SEARCH_NEMO_DECODER_H_
