// Greedy search of the Parakeet unified transducer. As the NeMo greedy search,
// but every chunk starts with a decoder run on the last token, and the stream
// keeps only the decoder states from before that token.
#ifndef TOVANA_CSRC_ONLINE_TRANSDUCER_GREEDY_SEARCH_NEMO_PARAKEET_UNIFIED_DECODER_H_
#define TOVANA_CSRC_ONLINE_TRANSDUCER_GREEDY_SEARCH_NEMO_PARAKEET_UNIFIED_DECODER_H_

#include <cstdint>

#include "csrc/nemo-search-model.h"
#include "onnxruntime_cxx_api.h"  // NOLINT

namespace tovana {

class OnlineStream;

class OnlineTransducerGreedySearchNeMoParakeetUnifiedDecoder {
 public:
  OnlineTransducerGreedySearchNeMoParakeetUnifiedDecoder(NeMoSearchModel *model,
                                                         float blank_penalty)
      : model_(model), blank_penalty_(blank_penalty) {}

  // encoder_out float32 [n, T, C] (consumed). Streams change only when the
  // whole batch was searched.
  void Decode(Ort::Value encoder_out, OnlineStream **streams, int32_t n);

 private:
  NeMoSearchModel *model_;  // not owned
  float blank_penalty_;
};

}  // namespace tovana

#endif  // TOVANA_CSRC_ONLINE_TRANSDUCER_GREEDY_SEARCH_NEMO_PARAKEET_UNIFIED_DECODER_H_
