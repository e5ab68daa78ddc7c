/*
 * Searches a batch of streams frame by frame, keeping up to max_active_paths_ hypotheses per
 * stream. For each frame Decode flattens the beams into one list of rows, runs the decoder and
 * joiner once over it, adds each path's total to its row and picks the best path and token pairs
 * of each stream as its next beam. Row splits record which rows belong to which stream. Between
 * calls the beams live in the results, and frame_offset keeps timestamps running across chunks. A
 * language model is applied either at each appended token or once after the last frame.
 */
#include "csrc/online-transducer-modified-beam-search-decoder.h"

#include <algorithm>
#include <cstring>
#include <utility>

#include "csrc/context-graph.h"
#include "csrc/macros.h"
#include "csrc/math.h"
#include "csrc/online-lm.h"
#include "csrc/online-stream.h"
#include "csrc/online-transducer-model.h"
#include "csrc/onnx-utils.h"

namespace tovana {

OnlineTransducerDecoderResult OnlineTransducerModifiedBeamSearchDecoder::InitialResult() const {
  const int32_t context_size = model_->ContextSize();
  OnlineTransducerDecoderResult r;
  // With a context size of 2 the tokens are {-1, 0}. This padding stays at the front of the path
  // and gives BuildDecoderInput enough tokens from the first frame on.
  r.tokens.resize(context_size, -1);
  r.tokens.back() = 0;  // blank
  r.hyps.Add(Hypothesis(r.tokens, 0));
  return r;
}

OnlineTransducerDecoderResult OnlineTransducerModifiedBeamSearchDecoder::FinalPath(
    const OnlineTransducerDecoderResult &r) const {
  const size_t context_size = static_cast<size_t>(model_->ContextSize());
  if (r.hyps.Size() == 0) return PathAfterContext(r, r.tokens, context_size);
  // The same GetBest(true) choice fills the tokens at the end of Decode.
  const Hypothesis &best = r.hyps.GetBest(true);
  return PathAfterContext(best, best.ys, context_size);
}

void OnlineTransducerModifiedBeamSearchDecoder::RecomputeDecoderOut(
    OnlineTransducerDecoderResult *r) {
  // A list of exactly the context size is taken to hold only padding, so no decoder output is kept
  // for it.
  if (static_cast<int32_t>(r->tokens.size()) == model_->ContextSize()) {
    r->decoder_out = Ort::Value{nullptr};
    return;
  }
  std::vector<OnlineTransducerDecoderResult> one{*r};
  r->decoder_out = model_->RunDecoder(model_->BuildDecoderInput(one));
}

void OnlineTransducerModifiedBeamSearchDecoder::Decode(
    Ort::Value encoder_out, std::vector<OnlineTransducerDecoderResult> *results) {
  // Null streams mean no context graphs, so this overload adds no hotword bonus; the language
  // model still applies.
  Decode(std::move(encoder_out), nullptr, results);
}

void OnlineTransducerModifiedBeamSearchDecoder::Decode(
    Ort::Value encoder_out, OnlineStream **streams,
    std::vector<OnlineTransducerDecoderResult> *results) {
  std::vector<int64_t> shape = encoder_out.GetTensorTypeAndShapeInfo().GetShape();
  const int32_t batch_size = static_cast<int32_t>(shape[0]);
  const int32_t num_frames = static_cast<int32_t>(shape[1]);
  auto &r = *results;
  if (batch_size != static_cast<int32_t>(r.size())) {
    TOVANA_FATAL("Size mismatch! encoder_out.size(0) %d, result.size(0): %d\n", batch_size,
                 static_cast<int32_t>(r.size()));
  }
  const int32_t vocab_size = model_->VocabSize();
  const int32_t context_size = model_->ContextSize();
  OrtAllocator *allocator = model_->Allocator();
  // With a model but no shallow fusion, the scores stay free of the language model until the
  // rescoring after the frame loop.
  const bool fusion = lm_ != nullptr && shallow_fusion_;

  std::vector<const ContextGraph *> graphs(batch_size, nullptr);
  if (streams != nullptr) {
    // These are borrowed pointers, so a stream has to keep its graph alive for the whole call. A
    // null graph turns hotword scoring off for that stream.
    for (int32_t b = 0; b < batch_size; ++b) graphs[b] = streams[b]->GetContextGraph().get();
  }

  std::vector<Hypotheses> cur;
  cur.reserve(batch_size);
  for (int32_t b = 0; b < batch_size; ++b) {
    auto &ri = r[b];
    if (ri.hyps.Size() == 0) {
      // Every stream starts with a beam; a result without one continues from its tokens.
      std::vector<int64_t> ys = ri.tokens;
      // A list too short for the decoder is replaced whole by the same padding that InitialResult
      // sets up.
      if (static_cast<int32_t>(ys.size()) < context_size) {
        ys.assign(context_size, -1);
        ys.back() = 0;
      }
      Hypothesis h(std::move(ys), 0);
      if (graphs[b]) h.context_state = graphs[b]->Root();
      ri.hyps.Add(std::move(h));
    }
    cur.push_back(std::move(ri.hyps));
  }

  std::vector<Hypothesis> prev;
  std::vector<std::string> prev_keys;  // prev[i].Key()
  std::vector<float> probs;
  std::vector<char> probs_ready;
  for (int32_t t = 0; t < num_frames; ++t) {
    // Taken before TakeAll empties the beams. Beams of 1, 4 and 2 paths give splits 0, 1, 5, 7, so
    // stream 1 owns rows 1 to 4.
    const std::vector<int32_t> splits = HypsRowSplits(cur);
    const int32_t num_hyps = splits.back();
    prev.clear();
    prev_keys.clear();
    for (auto &set : cur) set.TakeAll(&prev, &prev_keys);
    cur.clear();

    Ort::Value decoder_out = model_->RunDecoder(model_->BuildDecoderInput(prev));
    if (t == 0) {
      // A single path may continue from the decoder output its stream kept.
      const int64_t row = decoder_out.GetTensorTypeAndShapeInfo().GetShape()[1];
      float *dst = decoder_out.GetTensorMutableData<float>();
      for (int32_t b = 0; b < batch_size; ++b) {
        if (splits[b + 1] - splits[b] != 1 || !r[b].decoder_out) continue;
        // The copy below reads one full row, so a kept output of another size is ignored and the
        // freshly computed row stands.
        if (r[b].decoder_out.GetTensorTypeAndShapeInfo().GetElementCount() !=
            static_cast<size_t>(row)) {
          continue;
        }
        std::memcpy(dst + splits[b] * row, r[b].decoder_out.GetTensorData<float>(),
                    row * sizeof(float));
      }
    }

    Ort::Value frame = GetEncoderOutFrame(allocator, &encoder_out, t);
    Ort::Value repeated = RepeatRows(allocator, &frame, splits);
    Ort::Value logits = model_->RunJoiner(std::move(repeated), View(&decoder_out));
    float *p = logits.GetTensorMutableData<float>();
    const size_t total = static_cast<size_t>(num_hyps) * vocab_size;

    // ys_probs come from a temperature-scaled copy taken before the blank
    // penalty. Only rows that append a token read it: each is scaled and
    // log-softmaxed when first read.
    probs.assign(p, p + total);
    probs_ready.assign(num_hyps, 0);
    auto reported_prob = [&](int32_t row, int32_t column) {
      float *values = probs.data() + static_cast<size_t>(row) * vocab_size;
      // The flag keeps a row from being scaled and normalized a second time when several of its
      // tokens survive.
      if (!probs_ready[row]) {
        for (int32_t k = 0; k < vocab_size; ++k) values[k] /= temperature_scale_;
        LogSoftmax(values, vocab_size);
        probs_ready[row] = 1;
      }
      return values[column];
    };

    // Blank is column 0. Lowering its logit before the softmax shifts probability to the other
    // tokens.
    if (blank_penalty_ > 0) {
      for (int32_t i = 0; i < num_hyps; ++i) p[static_cast<size_t>(i) * vocab_size] -= blank_penalty_;
    }
    if (num_hyps > 0) LogSoftmax(p, vocab_size, num_hyps);
    for (int32_t i = 0; i < num_hyps; ++i) {
      const Hypothesis &h = prev[i];
      // Adding the path's total turns the row into whole-path scores, which can be compared across
      // all rows of a stream. With fusion the total includes the language model score, which is
      // taken off again before log_prob is stored.
      float s = fusion ? static_cast<float>(static_cast<float>(h.log_prob) + h.lm_log_prob)
                       : static_cast<float>(h.log_prob);
      float *row = p + static_cast<size_t>(i) * vocab_size;
      for (int32_t k = 0; k < vocab_size; ++k) row[k] += s;
    }

    for (int32_t b = 0; b < batch_size; ++b) {
      const int32_t start = splits[b];
      const int32_t end = splits[b + 1];
      const float *score = p + static_cast<size_t>(start) * vocab_size;
      // Formed in 64 bits; validation caps the paths at kMaxActivePaths and
      // model loading the vocabulary at kMaxVocabSize, so the count is below
      // 2^30 and fits what TopkIndex takes.
      const int64_t num_scores = static_cast<int64_t>(end - start) * vocab_size;
      std::vector<int32_t> top =
          TopkIndex(score, static_cast<int32_t>(num_scores), max_active_paths_);
      const ContextGraph *graph = graphs[b];

      Hypotheses next;
      for (size_t j = 0; j < top.size(); ++j) {
        const int32_t k = top[j];
        // k counts through the stream's rows laid end to end. With start 4, a vocabulary of 500
        // and k 1203, the source is row 6 and the token is 203.
        const int32_t source = start + k / vocab_size;
        const int32_t token = k % vocab_size;
        // Saved before the path can be moved out of prev and before ScoreLastToken updates the new
        // hypothesis.
        const float prev_lm = static_cast<float>(prev[source].lm_log_prob);
        // The last candidate of a path takes it over; earlier ones copy it.
        bool last_use = true;
        for (size_t later = j + 1; later < top.size(); ++later) {
          // For sources 3, 5, 3 the first candidate copies path 3, the second moves path 5 and the
          // third moves path 3, so no candidate reads a moved-from path.
          last_use = last_use && start + top[later] / vocab_size != source;
        }
        Hypothesis h = last_use ? std::move(prev[source]) : Hypothesis(prev[source]);
        std::string key = last_use ? std::move(prev_keys[source]) : std::string(prev_keys[source]);
        float bonus = 0;
        // The unknown token is handled like blank: it adds nothing to the path and counts as a
        // trailing blank, but its score still enters log_prob.
        const bool appended = token != 0 && token != unk_id_;
        if (appended) {
          h.ys.push_back(token);
          // The key has to follow ys, because equal paths are found by key. A blank keeps the key
          // as it was.
          key = KeyWithToken(key, token);
          // With a frame_offset of 32, a token at frame 5 of this chunk gets timestamp 37.
          h.timestamps.push_back(t + r[b].frame_offset);
          h.num_trailing_blanks = 0;
          if (graph) {
            const ContextState *state = h.context_state ? h.context_state : graph->Root();
            auto [s, next_state, matched] = graph->Advance(state, token, false);
            (void)matched;
            bonus = s;
            h.context_state = next_state;
          }
          if (fusion) lm_->ScoreLastToken(lm_scale_, &h);
        } else {
          ++h.num_trailing_blanks;
        }
        float log_prob = bonus + score[k];
        // Keeps log_prob free of the language model, which has its own field. A path with log_prob
        // -4 and LM score -1 starts its row at -5; a token at -0.5 makes -5.5, and removing -1
        // stores -4.5.
        if (fusion) log_prob -= prev_lm;
        h.log_prob = log_prob;
        if (appended) {
          h.ys_probs.push_back(reported_prob(source, token));
          if (fusion) {
            float delta = static_cast<float>(h.lm_log_prob - prev_lm);
            // The change in LM score is stored with the scale divided out; a zero scale is left
            // undivided to avoid a division by zero.
            h.lm_probs.push_back(lm_scale_ != 0 ? delta / lm_scale_ : delta);
          }
          if (graph) h.context_scores.push_back(bonus);
        }
        // Path A B followed by blank and path A followed by B have the same key, so they meet here
        // and merge.
        next.Add(std::move(key), std::move(h));
      }
      cur.push_back(std::move(next));
    }
  }

  if (lm_ != nullptr && !shallow_fusion_) lm_->RescoreHypotheses(lm_scale_, context_size, &cur);

  for (int32_t b = 0; b < batch_size; ++b) {
    auto &ri = r[b];
    // Tokens and blank count are read before the beam is moved back into the result, since best
    // can refer into cur[b].
    const Hypothesis &best = cur[b].GetBest(true);
    ri.tokens = best.ys;
    ri.num_trailing_blanks = best.num_trailing_blanks;
    ri.hyps = std::move(cur[b]);
    ri.frame_offset += num_frames;
  }
}

}  // namespace tovana
