// CTC greedy search: the best token of every frame, repeats collapsed and
// blanks dropped, carried across chunks through the stream's result.
#ifndef TOVANA_CSRC_ONLINE_CTC_GREEDY_SEARCH_DECODER_H_
#define TOVANA_CSRC_ONLINE_CTC_GREEDY_SEARCH_DECODER_H_

#include <cstdint>
#include <vector>

#include "csrc/online-ctc-decoder.h"

namespace tovana {

class OnlineCtcGreedySearchDecoder : public OnlineCtcDecoder {
 public:
  explicit OnlineCtcGreedySearchDecoder(int32_t blank_id) : blank_id_(blank_id) {}

  void Decode(const float *log_probs, int32_t batch_size, int32_t num_frames,
              int32_t vocab_size, std::vector<OnlineCtcDecoderResult> *results,
              OnlineStream **streams, int32_t n) override;

 private:
  int32_t blank_id_;
};

}  // namespace tovana

#endif  // TOVANA_CSRC_ONLINE_CTC_GREEDY_SEARCH_DECODER_H_
