/*
 * Runs a beam search for NeMo transducers in which a path can emit several tokens on one frame, so
 * each beam entry carries its own frame t. Streams are searched one after another. Each round of
 * Decode takes the earliest frame in the beam, lets Expand propose light candidates for the
 * entries there, merges duplicates, keeps the best and has Materialize fill in the survivors from
 * their parents. Candidates point into the beam, so it must stay in place until the last survivor
 * is filled in. The streams get their results only after the whole batch is done.
 */
#include "csrc/online-transducer-modified-beam-search-nemo-decoder.h"

#include <algorithm>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

#include "csrc/context-graph.h"
#include "csrc/math.h"
#include "csrc/online-stream.h"
#include "csrc/online-transducer-greedy-search-nemo-decoder.h"
#include "csrc/onnx-utils.h"

namespace tovana {

namespace {

// Ort::Value can be moved but not copied, so a state list is duplicated tensor by tensor.
std::vector<Ort::Value> CloneStates(OrtAllocator *allocator, const std::vector<Ort::Value> &v) {
  std::vector<Ort::Value> ans;
  ans.reserve(v.size());
  for (const auto &s : v) ans.push_back(Clone(allocator, &s));
  return ans;
}

}  // namespace

std::vector<NeMoBeamEntry> TopNeMoCandidates(std::vector<NeMoBeamEntry> entries, int32_t k) {
  std::vector<double> scores;
  scores.reserve(entries.size());
  for (const auto &e : entries) scores.push_back(e.score);
  std::vector<NeMoBeamEntry> ans;
  // Ranking works on indices and the chosen entries are then moved out, which relies on each index
  // being returned at most once.
  for (int32_t i : TopkIndex(scores.data(), static_cast<int32_t>(scores.size()), k)) {
    ans.push_back(std::move(entries[i]));
  }
  return ans;
}

std::vector<NeMoBeamEntry> MergeNeMoCandidates(std::vector<NeMoBeamEntry> candidates) {
  std::vector<NeMoBeamEntry> merged;
  merged.reserve(candidates.size());
  std::unordered_map<std::string, size_t> index;
  for (auto &c : candidates) {
    // Equal tokens alone are not enough to merge: paths at another frame or with another symbol
    // count continue differently. Key K at frame 12 with 1 symbol becomes "K#12#1". Of two
    // duplicates the better one is kept whole; their probabilities are not summed.
    std::string key = c.key + "#" + std::to_string(c.t) + "#" + std::to_string(c.symbols);
    auto it = index.find(key);
    if (it == index.end()) {
      index.emplace(std::move(key), merged.size());
      merged.push_back(std::move(c));
    } else if (c.hyp.log_prob > merged[it->second].hyp.log_prob) {
      // Moved whole: a copy-assignment would keep the kept one's tensors
      // wherever the better candidate has none.
      merged[it->second] = std::move(c);
    }
  }
  return merged;
}

// Proposes up to max_active_paths_ successors of one entry. They get only scores, position and
// key; the token history and tensors are left to Materialize, so candidates that are dropped cost
// no copies. The entry must outlive them, as they point back to it.
void OnlineTransducerModifiedBeamSearchNeMoDecoder::Expand(
    const Ort::Value &encoder_out, int32_t row, const ContextGraph *graph,
    NeMoBeamEntry *entry, std::vector<NeMoBeamEntry> *candidates) const {
  const int32_t vocab_size = model_->VocabSize();
  // Blank is the last id here, not 0 as in the plain modified beam search.
  const int32_t blank = vocab_size - 1;
  OrtAllocator *allocator = model_->Allocator();
  Hypothesis &h = entry->hyp;

  // There is no output yet at the start of a stream or after a token step. The decoder then
  // consumes the last token, or blank for an empty history, and the states it returns replace the
  // old ones so that output and states stay in step.
  if (!h.decoder_out) {
    int32_t last = h.ys.empty() ? blank : static_cast<int32_t>(h.ys.back());
    auto out =
        model_->RunDecoder(MakeNeMoDecoderInput(last, allocator), std::move(h.decoder_states));
    h.decoder_out = std::move(out.first);
    h.decoder_states = std::move(out.second);
  }
  Ort::Value logits =
      model_->RunJoiner(NeMoEncoderFrame(encoder_out, row, entry->t), View(&h.decoder_out));
  float *x = NeMoLogits(&logits, vocab_size);
  if (blank_penalty_ > 0) x[blank] -= blank_penalty_;
  LogSoftmax(x, vocab_size);

  // Look-ahead: the next tokens of the hotwords this path is in count with
  // their bonus while the candidates are chosen, but keep their own scores.
  std::vector<std::pair<int32_t, float>> lifted;
  if (graph != nullptr && h.context_state != nullptr) {
    for (const auto &kv : h.context_state->next) {
      const int32_t token = kv.first;
      // A hotword id outside the vocabulary would index past the row of scores.
      if (token < 0 || token >= vocab_size) continue;
      lifted.emplace_back(token, x[token]);
      x[token] += kv.second->token_score;
    }
  }
  std::vector<int32_t> top = TopkIndex(x, vocab_size, max_active_paths_);
  // Put back before the scores are read, because Advance supplies the bonus itself and it would
  // otherwise count twice. A token at -3 with a bonus of 2 is ranked as -1 but enters log_prob as
  // -3 plus what Advance returns.
  for (const auto &[token, score] : lifted) x[token] = score;
  for (int32_t k : top) {
    NeMoBeamEntry c;
    c.parent = entry;
    Hypothesis &nh = c.hyp;
    nh.context_state = h.context_state;
    nh.log_prob = static_cast<double>(x[k]) + h.log_prob;
    // Blank ends the frame for this path and resets its symbol count. A token leaves t unchanged,
    // so the path is expanded again on the same frame.
    if (k == blank) {
      c.key = entry->key;
      c.t = entry->t + 1;
      c.symbols = 0;
    } else {
      c.key = KeyWithToken(entry->key, k);
      c.token = k;
      c.token_prob = x[k];
      // The decoder runs on k when this hypothesis is expanded.
      c.t = entry->t;
      c.symbols = entry->symbols + 1;
      if (graph != nullptr) {
        auto [bonus, state, matched] = graph->Advance(nh.context_state, k, false);
        (void)matched;
        nh.log_prob += bonus;
        c.bonus = bonus;
        nh.context_state = state;
      }
    }
    c.score = nh.log_prob;
    candidates->push_back(std::move(c));
  }
}

// Completes a surviving candidate from its parent. The parents' survivor counts must be final
// before the first call, since they decide who may take the states.
void OnlineTransducerModifiedBeamSearchNeMoDecoder::Materialize(int32_t frame_offset,
                                                                bool has_graph,
                                                                NeMoBeamEntry *c) const {
  NeMoBeamEntry &parent = *c->parent;
  const Hypothesis &p = parent.hyp;
  Hypothesis &nh = c->hyp;
  nh.ys = p.ys;
  nh.timestamps = p.timestamps;
  nh.ys_probs = p.ys_probs;
  nh.context_scores = p.context_scores;
  // Expand sets token only for a token step, so a negative value is read as blank. Blank occurs at
  // most once among a parent's candidates, so moving the decoder output takes it from no sibling.
  if (c->token < 0) {
    nh.num_trailing_blanks = p.num_trailing_blanks + 1;
    // Only the blank step keeps the parent's decoder output.
    nh.decoder_out = std::move(parent.hyp.decoder_out);
  } else {
    nh.ys.push_back(c->token);
    nh.timestamps.push_back(frame_offset + parent.t);
    nh.ys_probs.push_back(c->token_prob);
    if (has_graph) nh.context_scores.push_back(c->bonus);
    nh.num_trailing_blanks = 0;
  }
  // The last child to be materialized takes the parent's states; the others
  // get copies.
  if (--parent.survivors == 0) {
    // With three survivors the count falls to 2, 1 and 0: the first two get clones and the third
    // gets the originals.
    nh.decoder_states = std::move(parent.hyp.decoder_states);
  } else {
    nh.decoder_states = CloneStates(model_->Allocator(), p.decoder_states);
  }
  // The beam holding the parent is about to be replaced. A null parent also marks an entry that
  // needs no filling in when it is carried over.
  c->parent = nullptr;
}

void OnlineTransducerModifiedBeamSearchNeMoDecoder::Decode(Ort::Value encoder_out,
                                                           OnlineStream **streams, int32_t n) {
  const int32_t num_frames = CheckNeMoBatch(encoder_out, n);

  std::vector<OnlineTransducerDecoderResult> results(n);
  for (int32_t i = 0; i < n; ++i) {
    // A copy (the beam's tensors cloned): the stream keeps its beam until the
    // whole batch has been searched.
    OnlineTransducerDecoderResult &r = results[i];
    r = streams[i]->GetResult();
    const int32_t frame_offset = r.frame_offset;
    const ContextGraph *graph = streams[i]->GetContextGraph().get();

    std::vector<NeMoBeamEntry> beam;
    if (r.hyps.Size() > 0) {
      for (auto &kv : r.hyps) {
        NeMoBeamEntry e;
        // Score and key are taken before the hypothesis is moved out; the emptied set is then
        // cleared.
        e.score = kv.second.log_prob;
        e.key = kv.first;
        e.hyp = std::move(kv.second);
        beam.push_back(std::move(e));
      }
      r.hyps.Clear();
    } else {
      NeMoBeamEntry e;
      e.hyp.decoder_states = model_->GetDecoderInitStates();
      e.hyp.context_state = graph != nullptr ? graph->Root() : nullptr;
      beam.push_back(std::move(e));
    }

    while (true) {
      // Entries at frames 3, 4 and 3 give frame 3, and the one at 4 waits. The search ends once
      // every entry has reached num_frames; the symbol limit ensures that no path stays on a frame
      // forever.
      int32_t frame = num_frames;
      for (const auto &e : beam) frame = std::min(frame, e.t);
      if (frame >= num_frames) break;

      std::vector<NeMoBeamEntry> candidates;
      for (auto &e : beam) {
        // An entry that is already ahead competes unchanged with the new candidates, on its own
        // log_prob.
        if (e.t > frame) {
          e.score = e.hyp.log_prob;
          candidates.push_back(std::move(e));
        } else if (e.symbols >= kNeMoMaxSymbolsPerFrame) {
          // The frame is over for this hypothesis; no blank is scored.
          ++e.t;
          e.symbols = 0;
          e.score = e.hyp.log_prob;
          candidates.push_back(std::move(e));
        } else {
          Expand(encoder_out, i, graph, &e, &candidates);
        }
      }
      // Merging comes before the cut, so duplicates do not use up places in the beam.
      std::vector<NeMoBeamEntry> next =
          TopNeMoCandidates(MergeNeMoCandidates(std::move(candidates)), max_active_paths_);
      // The parents are still in `beam`.
      for (auto &c : next) {
        // All children are counted before any is filled in; otherwise the first could bring the
        // count to zero and take states its siblings still need.
        if (c.parent != nullptr) ++c.parent->survivors;
      }
      for (auto &c : next) {
        if (c.parent != nullptr) Materialize(frame_offset, graph != nullptr, &c);
      }
      beam = std::move(next);
    }

    Hypotheses hyps;
    // Entries that reach num_frames do so with a symbol count of 0, so the last merge has already
    // made their keys distinct.
    for (auto &e : beam) hyps.Add(std::move(e.key), std::move(e.hyp));
    if (hyps.Size() > 0) {
      Hypothesis best = hyps.GetBest(false);
      r.tokens = best.ys;
      r.timestamps = best.timestamps;
      r.ys_probs = best.ys_probs;
      r.context_scores = best.context_scores;
      r.num_trailing_blanks = best.num_trailing_blanks;
    }
    r.hyps = std::move(hyps);
    // Advanced only after the search, whose timestamps use the offset of this chunk's first frame.
    r.frame_offset += num_frames;
  }

  for (int32_t i = 0; i < n; ++i) streams[i]->GetResult() = std::move(results[i]);
}

}  // namespace tovana
