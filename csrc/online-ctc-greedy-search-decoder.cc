/*
 * Picks the best token of each frame and appends it to the stream's result, which alone carries
 * the search from one chunk to the next.
 */
#include "csrc/online-ctc-greedy-search-decoder.h"

#include "csrc/macros.h"

namespace tovana {

void OnlineCtcGreedySearchDecoder::Decode(const float *log_probs, int32_t batch_size,
                                          int32_t num_frames, int32_t vocab_size,
                                          std::vector<OnlineCtcDecoderResult> *results,
                                          OnlineStream ** /*streams*/, int32_t /*n*/) {
  if (batch_size != static_cast<int32_t>(results->size())) {
    TOVANA_FATAL("Size mismatch! log_probs.size(0) %d, results.size(0): %d", batch_size,
                 static_cast<int32_t>(results->size()));
  }
  const float *p = log_probs;
  for (int32_t b = 0; b < batch_size; ++b) {
    OnlineCtcDecoderResult &r = (*results)[b];
    // A token that goes on across the chunk boundary is not emitted again.
    int64_t prev = -1;
    // No trailing blanks means the last chunk ended on tokens.back(), so a leading repeat of it is
    // skipped; after a blank the same token counts as new.
    if (!r.tokens.empty()) prev = r.num_trailing_blanks < 1 ? r.tokens.back() : blank_id_;
    for (int32_t t = 0; t < num_frames; ++t, p += vocab_size) {
      int32_t y = 0;  // first index of the largest score
      for (int32_t k = 1; k < vocab_size; ++k) {
        if (p[k] > p[y]) y = k;
      }
      if (y == blank_id_) {
        ++r.num_trailing_blanks;
      } else {
        r.num_trailing_blanks = 0;
      }
      // With blank 0, best tokens 3 3 0 3 emit 3 at frames 0 and 3.
      if (y != blank_id_ && y != prev) {
        r.tokens.push_back(y);
        r.timestamps.push_back(r.frame_offset + t);
      }
      prev = y;
    }
  }
  // Moved on last, because the timestamps above count from the chunk's start.
  for (auto &r : *results) r.frame_offset += num_frames;
}

}  // namespace tovana
