// The searches over a streaming CTC model's per-frame log-probabilities.
#ifndef TOVANA_CSRC_ONLINE_CTC_DECODER_H_
#define TOVANA_CSRC_ONLINE_CTC_DECODER_H_

#include <cstdint>
#include <vector>

#include "csrc/online-ctc-decoder-result.h"
#include "csrc/online-stream.h"

namespace tovana {

class OnlineCtcDecoder {
 public:
  virtual ~OnlineCtcDecoder() = default;

  // log_probs: float32 [batch_size, num_frames, vocab_size], row-major; the
  // frames of stream i start at i * num_frames * vocab_size. results (one per
  // stream) are updated in place; streams holds n stream pointers in the same
  // order (the greedy search does not read them).
  virtual void Decode(const float *log_probs, int32_t batch_size, int32_t num_frames,
                      int32_t vocab_size, std::vector<OnlineCtcDecoderResult> *results,
                      OnlineStream **streams, int32_t n) = 0;

  // A faster decoder for one new stream, or an empty pointer when the search
  // keeps no per-stream decoder.
  virtual FasterDecoderPtr CreateFasterDecoder() const { return FasterDecoderPtr(nullptr, nullptr); }
};

}  // namespace tovana

#endif  // TOVANA_CSRC_ONLINE_CTC_DECODER_H_
