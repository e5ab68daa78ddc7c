// CTC search over a decoding graph: each stream runs a faster decoder over
// the shared graph, and its result is re-read from the best path after every
// chunk.
#ifndef TOVANA_CSRC_ONLINE_CTC_FST_DECODER_H_
#define TOVANA_CSRC_ONLINE_CTC_FST_DECODER_H_

#include <cstdint>
#include <memory>
#include <vector>

#include "csrc/online-ctc-decoder.h"
#include "csrc/online-ctc-fst-decoder-config.h"

namespace tovana {

class OnlineCtcFstDecoder : public OnlineCtcDecoder {
 public:
  // Reads the graph at once. A graph that cannot be read, or has no start
  // state, throws std::runtime_error: every search needs one.
  OnlineCtcFstDecoder(const OnlineCtcFstDecoderConfig &config, int32_t blank_id);
  ~OnlineCtcFstDecoder() override;

  // Advances each stream's faster decoder; when one throws, every stream's
  // search is back where it was before the call.
  void Decode(const float *log_probs, int32_t batch_size, int32_t num_frames,
              int32_t vocab_size, std::vector<OnlineCtcDecoderResult> *results,
              OnlineStream **streams, int32_t n) override;

  // Over this search's graph: the search must outlive it.
  FasterDecoderPtr CreateFasterDecoder() const override;

  // The largest input label of the graph (token id + 1), 0 without arcs.
  int32_t MaxInputLabel() const;

 private:
  class Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace tovana

#endif  // TOVANA_CSRC_ONLINE_CTC_FST_DECODER_H_
