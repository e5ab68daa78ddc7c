#ifndef TOVANA_CSRC_ONLINE_PARAFORMER_DECODER_RESULT_H_
#define TOVANA_CSRC_ONLINE_PARAFORMER_DECODER_RESULT_H_

#include <cstdint>
#include <vector>

namespace tovana {

struct OnlineParaformerDecoderResult {
  std::vector<int32_t> tokens;
  // Processed-frame count at the start of the step that last emitted a token.
  int32_t last_non_blank_frame_index = 0;
};

}  // namespace tovana

#endif  // TOVANA_CSRC_ONLINE_PARAFORMER_DECODER_RESULT_H_
