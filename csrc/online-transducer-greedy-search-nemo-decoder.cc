/*
 * Searches each stream of a batch on its own, staying on an encoder frame until blank wins or the
 * symbol limit is reached. The joiner scores a frame against the current decoder output, and each
 * emitted token advances the decoder and its states. Results, outputs and states are gathered in
 * Pending entries and written to the streams only after the last one is searched, so an exception
 * during the search leaves the streams' results as they were.
 */
#include "csrc/online-transducer-greedy-search-nemo-decoder.h"

#include <string>
#include <utility>
#include <vector>

#include "csrc/math.h"
#include "csrc/online-stream.h"
#include "csrc/onnx-utils.h"

namespace tovana {

float *NeMoLogits(Ort::Value *logits, int32_t vocab_size) {
  const size_t n = logits->GetTensorTypeAndShapeInfo().GetElementCount();
  if (n < static_cast<size_t>(vocab_size)) {
    throw Ort::Exception("The joiner gave " + std::to_string(n) + " scores for " +
                             std::to_string(vocab_size) + " tokens",
                         ORT_INVALID_ARGUMENT);
  }
  return logits->GetTensorMutableData<float>();
}

std::vector<Ort::Value> ViewStates(std::vector<Ort::Value> *states) {
  std::vector<Ort::Value> views;
  views.reserve(states->size());
  for (auto &s : *states) views.push_back(View(&s));
  return views;
}

namespace {

// What one stream gets when the whole batch has been searched.
struct Pending {
  OnlineTransducerDecoderResult result;
  Ort::Value decoder_out{nullptr};
  std::vector<Ort::Value> states;
  bool decoder_ran = false;  // else the stream keeps its own output and states
};

}  // namespace

void OnlineTransducerGreedySearchNeMoDecoder::Decode(Ort::Value encoder_out,
                                                     OnlineStream **streams, int32_t n) {
  const int32_t num_frames = CheckNeMoBatch(encoder_out, n);
  const int32_t vocab_size = model_->VocabSize();
  // Blank is the last id in this vocabulary, not 0.
  const int32_t blank = vocab_size - 1;
  OrtAllocator *allocator = model_->Allocator();

  std::vector<Pending> pending(n);
  for (int32_t i = 0; i < n; ++i) {
    OnlineStream *s = streams[i];
    Pending &p = pending[i];
    // Works on a copy, so the stream keeps its old result until the final loop.
    p.result = s->GetResult();
    OnlineTransducerDecoderResult &r = p.result;

    Ort::Value &stored = s->GetNeMoDecoderOut();
    if (stored) {
      // Views suffice because the stream keeps its tensors until the final loop.
      p.decoder_out = View(&stored);
      p.states = ViewStates(&s->GetNeMoDecoderStates());
    } else {
      // With no token yet, blank serves as the decoder's first input.
      int32_t last = r.tokens.empty() ? blank : static_cast<int32_t>(r.tokens.back());
      auto out = model_->RunDecoder(MakeNeMoDecoderInput(last, allocator),
                                    ViewStates(&s->GetNeMoDecoderStates()));
      p.decoder_out = std::move(out.first);
      p.states = std::move(out.second);
      // Set even if the chunk yields no token, so this first output is stored and not computed
      // again.
      p.decoder_ran = true;
    }

    for (int32_t t = 0; t < num_frames; ++t) {
      for (int32_t k = 0; k < kNeMoMaxSymbolsPerFrame; ++k) {
        Ort::Value logits =
            model_->RunJoiner(NeMoEncoderFrame(encoder_out, i, t), View(&p.decoder_out));
        float *x = NeMoLogits(&logits, vocab_size);
        if (blank_penalty_ > 0) x[blank] -= blank_penalty_;
        int32_t y = ArgMax(x, vocab_size);
        // Runs after the penalty, so the stored log-probability includes it.
        LogSoftmax(x, vocab_size);
        if (y == blank) {
          // If a frame yields two tokens and then blank, both tokens share its timestamp and the
          // count ends at 1. A frame stopped by the limit adds no blank.
          ++r.num_trailing_blanks;
          break;
        }
        r.tokens.push_back(y);
        r.timestamps.push_back(r.frame_offset + t);
        r.ys_probs.push_back(x[y]);
        r.num_trailing_blanks = 0;
        // The old states are not needed again, so they are given away.
        auto out = model_->RunDecoder(MakeNeMoDecoderInput(y, allocator), std::move(p.states));
        p.decoder_out = std::move(out.first);
        p.states = std::move(out.second);
        p.decoder_ran = true;
      }
    }
    r.frame_offset += num_frames;
  }

  for (int32_t i = 0; i < n; ++i) {
    Pending &p = pending[i];
    streams[i]->GetResult() = std::move(p.result);
    // Without a decoder run, p holds views of the stream's own tensors; storing those would
    // replace the owners with views of them.
    if (p.decoder_ran) {
      // Output and states of the last emitted token: the next chunk starts
      // without a decoder run.
      streams[i]->SetNeMoDecoderOut(std::move(p.decoder_out));
      streams[i]->SetNeMoDecoderStates(std::move(p.states));
    }
  }
}

}  // namespace tovana
