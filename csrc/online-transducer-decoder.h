// Search state of one transducer stream and the interface of the searches.
#ifndef TOVANA_CSRC_ONLINE_TRANSDUCER_DECODER_H_
#define TOVANA_CSRC_ONLINE_TRANSDUCER_DECODER_H_

#include <algorithm>
#include <cstdint>
#include <vector>

#include "csrc/hypothesis.h"
#include "onnxruntime_cxx_api.h"  // NOLINT

namespace tovana {

class OnlineStream;

struct OnlineTransducerDecoderResult {
  // Encoder output frames searched before the current chunk.
  int32_t frame_offset = 0;
  // Plain searches keep the context padding (-1 ..., 0) in front.
  std::vector<int64_t> tokens;
  int32_t num_trailing_blanks = 0;
  std::vector<int32_t> timestamps;  // output frame index of each token
  std::vector<float> ys_probs;
  std::vector<float> lm_probs;
  std::vector<float> context_scores;
  // Greedy search: decoder output of the last context tokens, kept between chunks.
  Ort::Value decoder_out{nullptr};
  // Beam searches: the beam carried between chunks.
  Hypotheses hyps;

  OnlineTransducerDecoderResult() = default;
  OnlineTransducerDecoderResult(const OnlineTransducerDecoderResult &other);
  // A source without decoder_out keeps the target's: after a reset the last
  // context tokens, and so the decoder output, stay the same.
  OnlineTransducerDecoderResult &operator=(const OnlineTransducerDecoderResult &other);
  OnlineTransducerDecoderResult(OnlineTransducerDecoderResult &&) = default;
  OnlineTransducerDecoderResult &operator=(OnlineTransducerDecoderResult &&) = default;
};

// The tokens of a search path after its `context_size` padding, with the
// lists beside them (Path: a result or a Hypothesis).
template <typename Path>
OnlineTransducerDecoderResult PathAfterContext(const Path &path,
                                               const std::vector<int64_t> &tokens,
                                               size_t context_size) {
  OnlineTransducerDecoderResult r;
  r.tokens.assign(tokens.begin() + std::min(context_size, tokens.size()), tokens.end());
  r.timestamps = path.timestamps;
  r.ys_probs = path.ys_probs;
  r.lm_probs = path.lm_probs;
  r.context_scores = path.context_scores;
  r.num_trailing_blanks = path.num_trailing_blanks;
  return r;
}

class OnlineTransducerDecoder {
 public:
  virtual ~OnlineTransducerDecoder() = default;

  // The result a new or reset stream starts from.
  virtual OnlineTransducerDecoderResult InitialResult() const = 0;

  // What a recognition result shows of a stream's result: the final token list
  // and the lists beside it, without the search state (beam, decoder output),
  // which fetching a result has no use for.
  virtual OnlineTransducerDecoderResult FinalPath(const OnlineTransducerDecoderResult &r) const = 0;

  // Turns a copy of a stream's result into its final token list.
  void StripContextTokens(OnlineTransducerDecoderResult *r) const;

  // One chunk for a batch whose hotword graphs are read from `streams`.
  // Only the modified beam search provides it.
  virtual void Decode(Ort::Value encoder_out, OnlineStream **streams,
                      std::vector<OnlineTransducerDecoderResult> *results);

  // One chunk for a batch without hotwords; encoder_out is [N, T, C].
  virtual void Decode(Ort::Value encoder_out,
                      std::vector<OnlineTransducerDecoderResult> *results) = 0;

  virtual void RecomputeDecoderOut(OnlineTransducerDecoderResult * /*r*/) {}
};

}  // namespace tovana

#endif  // TOVANA_CSRC_ONLINE_TRANSDUCER_DECODER_H_
