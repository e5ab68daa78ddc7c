/*
 * Runs beam-pruned Viterbi token passing over a decoding graph. InitDecoding puts a token on the
 * start state; AdvanceDecoding then treats each frame in two steps, ProcessEmitting crossing arcs
 * with labels and returning a cutoff, ProcessNonemitting following epsilon arcs under that cutoff.
 * The hash toks_ keeps one token per state, the cheapest found, and tokens link back through
 * prev_, which GetBestPath walks to build a linear lattice. Tokens are reference counted, so a
 * Checkpoint can hold the current set and put it back unless Commit comes first.
 */
#include "pelto-decoder/csrc/faster-decoder.h"

#include <algorithm>
#include <cmath>
#include <limits>

#include "fst/const-fst.h"
#include "fst/vector-fst.h"
#include "pelto-decoder/csrc/remove-eps-local.h"
#include "peltofst/csrc/log.h"

namespace pelto_decoder {

namespace {
constexpr double kInfinity = std::numeric_limits<double>::infinity();
}  // namespace

FasterDecoder::FasterDecoder(const fst::Fst<Arc> &fst, const FasterDecoderOptions &config)
    : fst_(fst), config_(config) {
  PELTOFST_ASSERT(config_.hash_ratio >= 1.0);
  PELTOFST_ASSERT(config_.max_active > 1);
  // GetCutoff relies on min_active < max_active: it looks for the min_active rank only among the
  // max_active cheapest costs.
  PELTOFST_ASSERT(config_.min_active >= 0 && config_.min_active < config_.max_active);
  toks_.SetSize(1000);
  // Passing false means the graph is not scanned: the flag is set only if the property is already
  // known. Otherwise the epsilon pass looks at all arcs of a state.
  ilabel_sorted_ = fst_.Properties(fst::kILabelSorted, false) == fst::kILabelSorted;
  // The inner loops run on the concrete graph type when it is known, so the
  // arc iterators need no virtual calls.
  vector_fst_ = dynamic_cast<const fst::VectorFst<Arc> *>(&fst_);
  const_fst_ = dynamic_cast<const fst::ConstFst<Arc> *>(&fst_);
}

FasterDecoder::~FasterDecoder() { ClearToks(toks_.Clear()); }

// Takes a list already detached by toks_.Clear() and drops the reference each element holds on its
// token. The tail is read before Delete gives the element back.
void FasterDecoder::ClearToks(Elem *list) {
  for (Elem *e = list, *e_tail; e != nullptr; e = e_tail) {
    Token::TokenDelete(e->val, &token_pool_);
    e_tail = e->tail;
    toks_.Delete(e);
  }
}

// If the state is already in the hash, its old token stays and that element is returned. Callers
// therefore compare val with tok and must release whichever token loses.
FasterDecoder::Elem *FasterDecoder::InsertOrRelease(StateId state, Token *tok) {
  try {
    return toks_.Insert(state, tok);
  } catch (...) {  // the hash could not grow: the token would be lost
    Token::TokenDelete(tok, &token_pool_);
    throw;
  }
}

void FasterDecoder::InitDecoding() {
  num_frames_decoded_ = -1;  // until the start state's closure is complete
  ClearToks(toks_.Clear());
  const StateId start_state = fst_.Start();
  PELTOFST_ASSERT(start_state != fst::kNoStateId);
  // Each token's state is read from arc_.nextstate, so the start token needs an arc as well.
  // GetBestPath removes it again.
  const Arc dummy_arc(0, 0, Weight::One(), start_state);
  InsertOrRelease(start_state, token_pool_.New(dummy_arc, nullptr, 0.0));
  ProcessNonemitting(std::numeric_limits<float>::max());
  num_frames_decoded_ = 0;
}

void FasterDecoder::AdvanceDecoding(DecodableInterface *decodable, int32_t max_num_frames) {
  PELTOFST_ASSERT(num_frames_decoded_ >= 0 &&
                  "You must call InitDecoding() before AdvanceDecoding()");
  const int32_t num_frames_ready = decodable->NumFramesReady();
  // Both counts run from the start of the utterance, so a scorer for a later chunk has to include
  // the frames before it, as DecodableCtc does with its offset.
  PELTOFST_ASSERT(num_frames_ready >= num_frames_decoded_);
  int32_t target_frames_decoded = num_frames_ready;
  // A negative limit means all ready frames. With 10 ready, 4 decoded and a limit of 3, the target
  // is min(10, 4 + 3) = 7.
  if (max_num_frames >= 0) {
    target_frames_decoded = std::min(target_frames_decoded, num_frames_decoded_ + max_num_frames);
  }
  while (num_frames_decoded_ < target_frames_decoded) {
    const double weight_cutoff = ProcessEmitting(decodable);
    ProcessNonemitting(weight_cutoff);
  }
}

FasterDecoder::Checkpoint::Checkpoint(FasterDecoder *decoder)
    : decoder_(decoder),
      hash_size_(decoder->toks_.Size()),
      num_frames_decoded_(decoder->num_frames_decoded_) {
  for (const Elem *e = decoder->toks_.GetList(); e != nullptr; e = e->tail) {
    toks_.emplace_back(e->key, e->val);
  }
  // Counts go up only after the copying, which can throw: a constructor that throws gets no
  // destructor call, so counts raised earlier would never come down.
  for (auto &kv : toks_) ++kv.second->ref_count_;
}

FasterDecoder::Checkpoint::Checkpoint(Checkpoint &&other) noexcept
    : decoder_(other.decoder_),
      toks_(std::move(other.toks_)),
      hash_size_(other.hash_size_),
      num_frames_decoded_(other.num_frames_decoded_) {
  // Leaves the moved-from object with nothing to roll back when it is destroyed.
  other.decoder_ = nullptr;
}

FasterDecoder::Checkpoint::~Checkpoint() {
  if (decoder_ != nullptr) decoder_->Rollback(this);
}

void FasterDecoder::Checkpoint::Commit() {
  if (decoder_ != nullptr) decoder_->Release(this);
  decoder_ = nullptr;
}

// Every step leaves each token it made either in the hash or released, so
// clearing the hash gives back all that happened since the checkpoint, and
// all the elements: re-inserting the checkpoint's tokens allocates nothing.
void FasterDecoder::Rollback(Checkpoint *checkpoint) noexcept {
  queue_.clear();
  ClearToks(toks_.Clear());
  // The same hash size and insertion in list order give the same list, so
  // ties are broken as they were.
  toks_.SetSize(checkpoint->hash_size_);
  // The checkpoint's reference to each token passes to the hash, so no count changes here and
  // clearing the list afterwards releases nothing.
  for (auto &kv : checkpoint->toks_) toks_.Insert(kv.first, kv.second);
  checkpoint->toks_.clear();
  num_frames_decoded_ = checkpoint->num_frames_decoded_;
}

// Drops only the checkpoint's own references. Tokens still in the hash, or reached from it through
// prev_, live on.
void FasterDecoder::Release(Checkpoint *checkpoint) noexcept {
  for (auto &kv : checkpoint->toks_) Token::TokenDelete(kv.second, &token_pool_);
  checkpoint->toks_.clear();
}

bool FasterDecoder::ReachedFinal() const {
  for (const Elem *e = toks_.GetList(); e != nullptr; e = e->tail) {
    if (std::isfinite(e->val->cost_) && fst_.Final(e->key) != Weight::Zero()) return true;
  }
  return false;
}

// Returns false, with fst_out left empty, when no token has a finite cost. Otherwise the output is
// a single chain of arcs, with epsilons then removed.
bool FasterDecoder::GetBestPath(fst::MutableFst<LatticeArc> *fst_out, bool use_final_probs) {
  fst_out->DeleteStates();
  Token *best_tok = nullptr;
  bool is_final = false;
  double best_cost = kInfinity;
  for (const Elem *e = toks_.GetList(); e != nullptr; e = e->tail) {
    if (!std::isfinite(e->val->cost_)) continue;
    const Weight final_weight = fst_.Final(e->key);
    if (final_weight == Weight::Zero()) continue;
    // The final cost steers the choice even when use_final_probs is false; that flag only decides
    // whether the cost is written to the output.
    const double this_cost = e->val->cost_ + final_weight.Value();
    if (this_cost < best_cost) {
      best_cost = this_cost;
      best_tok = e->val;
      is_final = true;
    }
  }
  if (best_tok == nullptr) {
    // No final state reached: the best token anywhere. Tokens whose cost is
    // not finite are dead (a frame of NaN or -inf scores).
    for (const Elem *e = toks_.GetList(); e != nullptr; e = e->tail) {
      if (std::isfinite(e->val->cost_) && e->val->cost_ < best_cost) {
        best_cost = e->val->cost_;
        best_tok = e->val;
      }
    }
  }
  if (best_tok == nullptr) return false;

  std::vector<LatticeArc> arcs_reverse;
  for (Token *tok = best_tok; tok != nullptr; tok = tok->prev_) {
    // Token costs are running totals, so the difference from the predecessor belongs to this arc.
    // With totals 5.0 and 7.5 and a graph weight of 0.5, tot_cost is 2.5 and ac_cost is 2.0.
    const float tot_cost =
        static_cast<float>(tok->cost_ - (tok->prev_ != nullptr ? tok->prev_->cost_ : 0.0));
    const float graph_cost = tok->arc_.weight.Value();
    const float ac_cost = tot_cost - graph_cost;
    arcs_reverse.emplace_back(tok->arc_.ilabel, tok->arc_.olabel,
                              LatticeWeight(graph_cost, ac_cost), tok->arc_.nextstate);
  }
  PELTOFST_ASSERT(arcs_reverse.back().nextstate == fst_.Start());
  arcs_reverse.pop_back();  // the start token's dummy arc

  // Room first: a vector FST whose state list cannot grow loses the state.
  fst_out->ReserveStates(static_cast<StateId>(arcs_reverse.size()) + 1);
  StateId cur_state = fst_out->AddState();
  fst_out->SetStart(cur_state);
  // The trace ran from last token to first, so it is read backwards. Each graph state number is
  // replaced by that of a fresh output state.
  for (auto it = arcs_reverse.rbegin(); it != arcs_reverse.rend(); ++it) {
    LatticeArc arc = *it;
    arc.nextstate = fst_out->AddState();
    fst_out->AddArc(cur_state, arc);
    cur_state = arc.nextstate;
  }
  if (is_final && use_final_probs) {
    fst_out->SetFinal(cur_state, LatticeWeight(fst_.Final(best_tok->arc_.nextstate).Value(), 0.0F));
  } else {
    fst_out->SetFinal(cur_state, LatticeWeight::One());
  }
  RemoveEpsilonsLocally(fst_out);
  return true;
}

// Chooses the cost limit for expanding this frame's tokens and the beam for bounding the next
// ones. The beam decides unless it would keep more than max_active tokens or fewer than
// min_active. An empty list gives an infinite cutoff and a null best_elem.
double FasterDecoder::GetCutoff(Elem *list_head, size_t *tok_count, float *adaptive_beam,
                                Elem **best_elem) {
  double best_cost = kInfinity;
  size_t count = 0;
  *best_elem = nullptr;
  // With neither count limit in force, one pass for the minimum is enough and no costs need
  // copying.
  if (config_.max_active == std::numeric_limits<int32_t>::max() && config_.min_active == 0) {
    for (Elem *e = list_head; e != nullptr; e = e->tail, ++count) {
      const double w = e->val->cost_;
      if (w < best_cost) {
        best_cost = w;
        *best_elem = e;
      }
    }
    *tok_count = count;
    *adaptive_beam = config_.beam;
    return best_cost + config_.beam;
  }

  tmp_array_.clear();
  for (Elem *e = list_head; e != nullptr; e = e->tail, ++count) {
    const double w = e->val->cost_;
    // NaN costs are never expanded and would break the partial sorts.
    if (!std::isnan(w)) tmp_array_.push_back(static_cast<float>(w));
    if (w < best_cost) {
      best_cost = w;
      *best_elem = e;
    }
  }
  *tok_count = count;
  const size_t max_active = static_cast<size_t>(config_.max_active);
  const size_t min_active = static_cast<size_t>(config_.min_active);
  const double beam_cutoff = best_cost + config_.beam;
  double min_active_cutoff = kInfinity;
  double max_active_cutoff = kInfinity;
  if (tmp_array_.size() > max_active) {
    // Places the cost of rank max_active at its index. For costs 1, 4, 2, 9 and max_active 2 that
    // is 4, and as ProcessEmitting expands only costs below the cutoff, 1 and 2 remain. With
    // beam_delta 0.5 the adaptive beam is then 4 - 1 + 0.5 = 3.5.
    std::nth_element(tmp_array_.begin(), tmp_array_.begin() + max_active, tmp_array_.end());
    max_active_cutoff = tmp_array_[max_active];
  }
  if (max_active_cutoff < beam_cutoff) {  // max_active is tighter than the beam
    *adaptive_beam = static_cast<float>(max_active_cutoff - best_cost + config_.beam_delta);
    return max_active_cutoff;
  }
  if (tmp_array_.size() > min_active) {
    if (min_active == 0) {
      min_active_cutoff = best_cost;
    } else {
      // After the first partial sort the max_active smallest costs are in front, so only that part
      // needs searching.
      std::nth_element(tmp_array_.begin(), tmp_array_.begin() + min_active,
                       tmp_array_.size() > max_active ? tmp_array_.begin() + max_active
                                                      : tmp_array_.end());
      // For costs 1, 20, 30, a beam of 16 and min_active 2, this is 30. It exceeds the beam cutoff
      // of 17, so the limit widens to 30 and two tokens are expanded instead of one.
      min_active_cutoff = tmp_array_[min_active];
    }
  }
  if (min_active_cutoff > beam_cutoff) {  // min_active is looser than the beam
    *adaptive_beam = static_cast<float>(min_active_cutoff - best_cost + config_.beam_delta);
    return min_active_cutoff;
  }
  *adaptive_beam = config_.beam;
  return beam_cutoff;
}

// Only grows the table, and runs while the hash is empty, between Clear() and the first insertion
// of the frame. 3000 tokens at a ratio of 2 ask for 6000 buckets.
void FasterDecoder::PossiblyResizeHash(size_t num_toks) {
  const size_t new_sz = static_cast<size_t>(static_cast<float>(num_toks) * config_.hash_ratio);
  if (new_sz > toks_.Size()) toks_.SetSize(new_sz);
}

double FasterDecoder::ProcessEmitting(DecodableInterface *decodable) {
  if (vector_fst_ != nullptr) return ProcessEmittingImpl(*vector_fst_, decodable);
  if (const_fst_ != nullptr) return ProcessEmittingImpl(*const_fst_, decodable);
  return ProcessEmittingImpl(fst_, decodable);
}

void FasterDecoder::ProcessNonemitting(double cutoff) {
  if (vector_fst_ != nullptr) return ProcessNonemittingImpl(*vector_fst_, cutoff);
  if (const_fst_ != nullptr) return ProcessNonemittingImpl(*const_fst_, cutoff);
  return ProcessNonemittingImpl(fst_, cutoff);
}

// Moves the tokens of one frame over arcs with a nonzero input label. The old list is detached
// first, so the hash fills with next-frame tokens while the old ones are walked. The result is the
// pruning bound for the epsilon pass that must follow.
template <class F>
double FasterDecoder::ProcessEmittingImpl(const F &fst, DecodableInterface *decodable) {
  const int32_t frame = num_frames_decoded_;
  Elem *last_toks = toks_.Clear();
  // The taken elements not yet released: released when a step below throws,
  // so that nothing is held outside the hash.
  Elem *e = last_toks;
  try {
    size_t tok_cnt = 0;
    float adaptive_beam = 0;
    Elem *best_elem = nullptr;
    const double weight_cutoff = GetCutoff(last_toks, &tok_cnt, &adaptive_beam, &best_elem);
    PossiblyResizeHash(tok_cnt);

    // A first bound from the best token alone, so that most new tokens can be
    // pruned before they are created.
    double next_weight_cutoff = kInfinity;
    // Null when there are no tokens or none has a cost below infinity; the bound then stays
    // infinite.
    if (best_elem != nullptr) {
      const Token *tok = best_elem->val;
      for (fst::ArcIterator<F> aiter(fst, best_elem->key); !aiter.Done();
           aiter.Next()) {
        const Arc &arc = aiter.Value();
        if (arc.ilabel != 0) {
          // Costs are negated log-probabilities, hence the subtraction. A token at 10, an arc
          // weight of 1 and a score of -0.5 give 11.5; with an adaptive beam of 16 the bound
          // becomes 27.5.
          const double new_weight =
              arc.weight.Value() + tok->cost_ - decodable->LogProb(frame, arc.ilabel);
          if (new_weight + adaptive_beam < next_weight_cutoff) {
            next_weight_cutoff = new_weight + adaptive_beam;
          }
        }
      }
    }

    for (Elem *e_tail; e != nullptr; e = e_tail) {
      const StateId state = e->key;
      Token *tok = e->val;
      // The test is strict, so a token exactly at the cutoff is not expanded, and neither is one
      // with a NaN cost.
      if (tok->cost_ < weight_cutoff) {
        PELTOFST_ASSERT(state == tok->arc_.nextstate);
        for (fst::ArcIterator<F> aiter(fst, state); !aiter.Done(); aiter.Next()) {
          const Arc &arc = aiter.Value();
          if (arc.ilabel == 0) continue;
          const double new_weight =
              arc.weight.Value() + tok->cost_ - decodable->LogProb(frame, arc.ilabel);
          if (new_weight < next_weight_cutoff) {
            Token *new_tok = token_pool_.New(arc, tok, new_weight);
            Elem *e_found = InsertOrRelease(arc.nextstate, new_tok);
            // The bound tightens as cheaper tokens turn up. Tokens admitted under a looser bound
            // stay in the hash, and the epsilon pass skips those above the final value.
            if (new_weight + adaptive_beam < next_weight_cutoff) {
              next_weight_cutoff = new_weight + adaptive_beam;
            }
            // The state already had a token. The cheaper one stays, and on a tie the earlier one
            // does, so the order of the list affects the result.
            if (e_found->val != new_tok) {
              if (e_found->val->cost_ > new_tok->cost_) {
                Token::TokenDelete(e_found->val, &token_pool_);
                e_found->val = new_tok;
              } else {
                Token::TokenDelete(new_tok, &token_pool_);
              }
            }
          }
        }
      }
      e_tail = e->tail;
      // Releases the old list's reference only. A token that a new one names as prev_ must outlive
      // this, since GetBestPath still walks through it.
      Token::TokenDelete(e->val, &token_pool_);
      toks_.Delete(e);
    }
    // Counted only once the whole frame is done, so a throw leaves the number unchanged.
    ++num_frames_decoded_;
    return next_weight_cutoff;
  } catch (...) {
    ClearToks(e);
    throw;
  }
}

// Follows epsilon arcs from every token in the hash, using queue_ as a stack. No frame is
// consumed, so only graph weights are added. A state is queued again when its token gets strictly
// cheaper, so an epsilon cycle of zero or positive cost cannot loop forever.
template <class F>
void FasterDecoder::ProcessNonemittingImpl(const F &fst, double cutoff) {
  PELTOFST_ASSERT(queue_.empty());
  // On a throw the hash is whole (each new token is in it or released); only
  // the queue must go, or no later step could start.
  try {
    for (const Elem *e = toks_.GetList(); e != nullptr; e = e->tail) queue_.push_back(e);
    while (!queue_.empty()) {
      const Elem *e = queue_.back();
      queue_.pop_back();
      const StateId state = e->key;
      // Read when popped, not when queued, so a state improved in the meantime is expanded from
      // its current token.
      Token *tok = e->val;
      if (tok->cost_ > cutoff) continue;
      PELTOFST_ASSERT(tok != nullptr && state == tok->arc_.nextstate);
      for (fst::ArcIterator<F> aiter(fst, state); !aiter.Done(); aiter.Next()) {
        const Arc &arc = aiter.Value();
        if (arc.ilabel != 0) {
          if (ilabel_sorted_) break;  // epsilons come first; the rest are emitting
          continue;
        }
        const double new_cost = tok->cost_ + arc.weight.Value();
        if (new_cost > cutoff) continue;
        Token *new_tok = token_pool_.New(arc, tok, new_cost);
        Elem *e_found = InsertOrRelease(arc.nextstate, new_tok);
        if (e_found->val == new_tok) {
          queue_.push_back(e_found);
        } else if (e_found->val->cost_ > new_tok->cost_) {
          Token::TokenDelete(e_found->val, &token_pool_);
          e_found->val = new_tok;
          // Queued again because tokens already made from this state carry the old, higher cost.
          queue_.push_back(e_found);
        } else {
          Token::TokenDelete(new_tok, &token_pool_);
        }
      }
    }
  } catch (...) {
    queue_.clear();
    throw;
  }
}

}  // namespace pelto_decoder
