#ifndef TOVANA_CSRC_ONLINE_CTC_DECODER_RESULT_H_
#define TOVANA_CSRC_ONLINE_CTC_DECODER_RESULT_H_

#include <cstdint>
#include <vector>

namespace tovana {

// CTC search result of one stream; replaced by a fresh one at every reset.
struct OnlineCtcDecoderResult {
  int32_t frame_offset = 0;     // greedy search only
  std::vector<int64_t> tokens;  // repeats collapsed, blanks removed
  std::vector<int32_t> words;   // decoding-graph output labels (FST search only)
  std::vector<int32_t> timestamps;
  int32_t num_trailing_blanks = 0;
};

}  // namespace tovana

#endif  // TOVANA_CSRC_ONLINE_CTC_DECODER_RESULT_H_
