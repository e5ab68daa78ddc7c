/*
 * Holds what the transducer searches share: copying a stream's result, reducing it to its final
 * token list, and a fallback for the hotword form of Decode.
 */
#include "csrc/online-transducer-decoder.h"

#include <utility>

#include "csrc/macros.h"
#include "csrc/onnx-utils.h"

namespace tovana {

// Ort::Value can only be moved, so the copy is written by hand. A new field must be added here and
// to the assignment operator, or copies will silently lack it.
OnlineTransducerDecoderResult::OnlineTransducerDecoderResult(
    const OnlineTransducerDecoderResult &other)
    : frame_offset(other.frame_offset),
      tokens(other.tokens),
      num_trailing_blanks(other.num_trailing_blanks),
      timestamps(other.timestamps),
      ys_probs(other.ys_probs),
      lm_probs(other.lm_probs),
      context_scores(other.context_scores),
      decoder_out(CopyConstructValue(other.decoder_out)),
      hyps(other.hyps) {}

OnlineTransducerDecoderResult &OnlineTransducerDecoderResult::operator=(
    const OnlineTransducerDecoderResult &other) {
  if (this == &other) return *this;
  frame_offset = other.frame_offset;
  tokens = other.tokens;
  num_trailing_blanks = other.num_trailing_blanks;
  timestamps = other.timestamps;
  ys_probs = other.ys_probs;
  lm_probs = other.lm_probs;
  context_scores = other.context_scores;
  CopyAssignValue(decoder_out, other.decoder_out);
  hyps = other.hyps;
  return *this;
}

// FinalPath builds a separate result, so its lists can be moved back over the originals. The frame
// offset, decoder output and beam in r are left as they were.
void OnlineTransducerDecoder::StripContextTokens(OnlineTransducerDecoderResult *r) const {
  OnlineTransducerDecoderResult path = FinalPath(*r);
  r->tokens = std::move(path.tokens);
  r->timestamps = std::move(path.timestamps);
  r->ys_probs = std::move(path.ys_probs);
  r->lm_probs = std::move(path.lm_probs);
  r->context_scores = std::move(path.context_scores);
  r->num_trailing_blanks = path.num_trailing_blanks;
}

// Searches that do not override this overload end in a fatal error when called with streams.
void OnlineTransducerDecoder::Decode(Ort::Value /*encoder_out*/, OnlineStream ** /*streams*/,
                                     std::vector<OnlineTransducerDecoderResult> * /*results*/) {
  TOVANA_FATAL("This interface is for OnlineTransducerModifiedBeamSearchDecoder.");
}

}  // namespace tovana
