/*
 * Performs a per-stream greedy search that rebuilds the decoder output at the start of each chunk.
 * To make that possible, the stream stores the states from before its last token, and the search
 * keeps them one step behind the current ones. Results and saved states are collected for the
 * whole batch and written to the streams in a final loop.
 */
#include "csrc/online-transducer-greedy-search-nemo-parakeet-unified-decoder.h"

#include <utility>
#include <vector>

#include "csrc/math.h"
#include "csrc/online-stream.h"
#include "csrc/online-transducer-greedy-search-nemo-decoder.h"
#include "csrc/online-transducer-nemo-decoder.h"
#include "csrc/onnx-utils.h"

namespace tovana {

namespace {

struct Pending {
  OnlineTransducerDecoderResult result;
  std::vector<Ort::Value> saved;  // states before the last emitted token
  bool emitted = false;
};

}  // namespace

void OnlineTransducerGreedySearchNeMoParakeetUnifiedDecoder::Decode(Ort::Value encoder_out,
                                                                    OnlineStream **streams,
                                                                    int32_t n) {
  const int32_t num_frames = CheckNeMoBatch(encoder_out, n);
  const int32_t vocab_size = model_->VocabSize();
  // The last id is blank.
  const int32_t blank = vocab_size - 1;
  OrtAllocator *allocator = model_->Allocator();

  std::vector<Pending> pending(n);
  for (int32_t i = 0; i < n; ++i) {
    OnlineStream *s = streams[i];
    Pending &p = pending[i];
    p.result = s->GetResult();
    OnlineTransducerDecoderResult &r = p.result;

    // The stream's states are those before its last token: running the
    // decoder on that token gives back the output the last chunk ended with.
    int32_t last = r.tokens.empty() ? blank : static_cast<int32_t>(r.tokens.back());
    // The states are passed as views because the stream must keep them: if this chunk emits
    // nothing, the next one starts from them again.
    auto out = model_->RunDecoder(MakeNeMoDecoderInput(last, allocator),
                                  ViewStates(&s->GetNeMoDecoderStates()));
    Ort::Value decoder_out = std::move(out.first);
    std::vector<Ort::Value> states = std::move(out.second);

    for (int32_t t = 0; t < num_frames; ++t) {
      for (int32_t k = 0; k < kNeMoMaxSymbolsPerFrame; ++k) {
        Ort::Value logits =
            model_->RunJoiner(NeMoEncoderFrame(encoder_out, i, t), View(&decoder_out));
        float *x = NeMoLogits(&logits, vocab_size);
        // Lowering the blank score before ArgMax makes the search emit tokens more readily.
        if (blank_penalty_ > 0) x[blank] -= blank_penalty_;
        int32_t y = ArgMax(x, vocab_size);
        LogSoftmax(x, vocab_size);
        if (y == blank) {
          ++r.num_trailing_blanks;
          break;
        }
        r.tokens.push_back(y);
        // Tokens emitted on the same frame share one timestamp; with an offset of 20, t = 2 gives
        // 22.
        r.timestamps.push_back(r.frame_offset + t);
        r.ys_probs.push_back(x[y]);
        r.num_trailing_blanks = 0;
        // Views again, not a move: the states from before y are still needed on the next line.
        auto next = model_->RunDecoder(MakeNeMoDecoderInput(y, allocator), ViewStates(&states));
        // Must precede the assignment to states below. If a chunk emits 7 and then 9, saved first
        // holds the states before 7, then those after 7, which are the ones before 9.
        p.saved = std::move(states);
        p.emitted = true;
        decoder_out = std::move(next.first);
        states = std::move(next.second);
      }
    }
    r.frame_offset += num_frames;
  }

  for (int32_t i = 0; i < n; ++i) {
    Pending &p = pending[i];
    streams[i]->GetResult() = std::move(p.result);
    // With no new token the last token is unchanged, so the stream's stored states still match it.
    if (p.emitted) streams[i]->SetNeMoDecoderStates(std::move(p.saved));
  }
}

}  // namespace tovana
