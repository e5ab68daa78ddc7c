/*
 * Scores token sequences against a back-off n-gram FST, following every state the tokens may lead
 * to. The LodrFst constructor loads the graph in a form that allows binary search by input label.
 * ComputeScore then advances a LodrStateCost one token at a time; each step asks GetDestStates for
 * arcs from the state and its back-off chain, and keeps the cheapest cost per destination. A
 * LodrStateCost holds a plain pointer to its LodrFst, so the FST must outlive every hypothesis
 * that carries such a state.
 */
#include "csrc/lodr-fst.h"

#include <algorithm>
#include <limits>
#include <stdexcept>

#include "csrc/hypothesis.h"
#include "csrc/macros.h"
#include "fst/arcsort.h"
#include "fst/const-fst.h"
#include "fst/vector-fst.h"
#include "peltofst/csrc/fst-io.h"

namespace tovana {

struct LodrFst::Impl {
  std::unique_ptr<fst::ConstFst<fst::StdArc>> fst;

  // Index of the arc of `state` with input label `label`, by binary search.
  std::optional<fst::StdArc> FindArc(int32_t state, int32_t label) const {
    // Returns a copy of the arc itself. The search relies on arcs sorted by input label; if
    // several share the label, the one it lands on first is returned.
    fst::ArcIterator<fst::ConstFst<fst::StdArc>> it(*fst, state);
    int64_t lo = 0;
    // A state without arcs gives hi = -1, so the loop is skipped and nothing is found.
    int64_t hi = static_cast<int64_t>(fst->NumArcs(state)) - 1;
    while (lo <= hi) {
      int64_t mid = (lo + hi) / 2;
      it.Seek(static_cast<size_t>(mid));
      const fst::StdArc &arc = it.Value();
      if (arc.ilabel < label) {
        lo = mid + 1;
      } else if (arc.ilabel == label) {
        return arc;
      } else {
        hi = mid - 1;
      }
    }
    return std::nullopt;
  }
};

LodrFst::LodrFst(const std::string &fst_path, int32_t backoff_id)
    : backoff_id_(backoff_id), impl_(std::make_unique<Impl>()) {
  std::unique_ptr<fst::Fst<fst::StdArc>> read(peltofst::ReadGraph(fst_path));
  if (!read) throw std::runtime_error("Failed to read the LODR FST " + fst_path);
  // Every hypothesis starts in state 0 and looks up its arcs.
  if (read->Start() == fst::kNoStateId) {
    throw std::runtime_error("The LODR FST " + fst_path + " has no states or no start state");
  }
  // Lookups are binary searches over each state's arcs.
  if (read->Properties(fst::kILabelSorted, true) != fst::kILabelSorted) {
    // Sorting needs a mutable FST, so the graph is copied into a vector FST first.
    auto sorted = std::make_unique<fst::StdVectorFst>(*read);
    fst::ArcSort(sorted.get(), fst::ILabelCompare<fst::StdArc>());
    read = std::move(sorted);
  }
  impl_->fst.reset(peltofst::CastOrConvertToConstFst(read.release()));

  if (backoff_id_ < 0) {
    const auto &f = *impl_->fst;
    bool found = false;
    for (fst::StateIterator<fst::ConstFst<fst::StdArc>> s(f); !s.Done() && !found; s.Next()) {
      // States and arcs are scanned in stored order and the first match decides: an arc with input
      // label 500 and output label 0 sets the back-off id to 500.
      for (fst::ArcIterator<fst::ConstFst<fst::StdArc>> a(f, s.Value()); !a.Done(); a.Next()) {
        if (a.Value().olabel == 0) {
          backoff_id_ = a.Value().ilabel;
          found = true;
          break;
        }
      }
    }
    if (!found) TOVANA_FATAL("Failed to initialize LODR: No backoff arc found");
  }
}

// Defined here because Impl is incomplete in the header, and unique_ptr needs the full type to
// delete it.
LodrFst::~LodrFst() = default;

float LodrFst::Final(int32_t state) const { return impl_->fst->Final(state).Value(); }

std::optional<std::pair<float, int32_t>> LodrFst::FindBackoffArc(int32_t state) const {
  auto arc = impl_->FindArc(state, backoff_id_);
  if (!arc) return std::nullopt;
  return std::make_pair(arc->weight.Value(), static_cast<int32_t>(arc->nextstate));
}

// With back-off arcs 5 to 2 at 0.7 and 2 to 0 at 0.3, starting from state 5 at cost 0 gives (2,
// 0.7) and (0, 1.0). The starting state itself is not in the result.
std::vector<std::pair<int32_t, float>> LodrFst::BackoffChain(int32_t state, float cost) const {
  std::vector<std::pair<int32_t, float>> chain;
  std::vector<int32_t> seen{state};
  for (;;) {
    auto arc = FindBackoffArc(state);
    if (!arc) break;
    state = arc->second;
    cost += arc->first;
    // A back-off loop would never end.
    if (std::find(seen.begin(), seen.end(), state) != seen.end()) break;
    seen.push_back(state);
    chain.emplace_back(state, cost);
  }
  return chain;
}

std::pair<std::vector<int32_t>, std::vector<float>> LodrFst::GetDestStates(int32_t state,
                                                                           int32_t label) const {
  std::vector<std::pair<int32_t, float>> candidates{{state, 0.0f}};
  for (const auto &c : BackoffChain(state, 0.0f)) candidates.push_back(c);
  std::pair<std::vector<int32_t>, std::vector<float>> out;
  for (const auto &[s, k] : candidates) {
    auto arc = impl_->FindArc(s, label);
    if (!arc) continue;
    out.first.push_back(arc->nextstate);
    out.second.push_back(arc->weight.Value() + k);
  }
  return out;
}

void LodrFst::ComputeScore(float scale, Hypothesis *h, int32_t start) const {
  if (scale == 0) return;
  auto state = std::make_shared<LodrStateCost>(this);
  // A negative start counts as 0; a start past the end leaves just the start state.
  for (size_t i = static_cast<size_t>(std::max(start, 0)); i < h->ys.size(); ++i) {
    state = state->Advance(static_cast<int32_t>(h->ys[i]));
  }
  h->lodr_state = state;
  const auto &map = state->StateCost();
  if (map.empty()) {
    TOVANA_LOGE("Failed to compute LODR. Empty or mismatched FST?");
    return;
  }
  // The best state is chosen by path cost alone; its final weight is added afterwards.
  auto best = map.begin();
  for (auto it = map.begin(); it != map.end(); ++it) {
    if (it->second < best->second) best = it;
  }
  float f = Final(best->first);
  // A state that is not final has infinite weight; taking 0 lets an unfinished hypothesis still be
  // scored.
  if (f == std::numeric_limits<float>::infinity()) f = 0;
  // Weights are costs, so the sign is turned to give a score: path cost 2.2 and final weight 0.5
  // give -2.7, and a scale of -0.5 adds 1.35 to lm_log_prob.
  float v = -(f + best->second);
  if (v == -std::numeric_limits<float>::infinity()) {
    TOVANA_LOGE("Failed to compute LODR. Empty or mismatched FST?");
    return;
  }
  h->lm_log_prob += v * scale;
}

LodrStateCost::LodrStateCost(const LodrFst *fst, std::unordered_map<int32_t, float> state_cost)
    : fst_(fst), state_cost_(std::move(state_cost)) {
  // This also covers a step in which no state matched the label: tracking resumes at state 0 with
  // cost 0.
  if (state_cost_.empty()) state_cost_[0] = 0.0f;
}

// Builds a new object and leaves this one unchanged, so hypotheses sharing it are unaffected.
std::shared_ptr<LodrStateCost> LodrStateCost::Advance(int32_t label) const {
  std::unordered_map<int32_t, float> next;
  for (const auto &[state, cost] : state_cost_) {
    auto [states, costs] = fst_->GetDestStates(state, label);
    for (size_t i = 0; i < states.size(); ++i) {
      float c = costs[i] + cost;
      auto it = next.find(states[i]);
      // Paths meeting in one state keep the smaller cost: 2.2 and 3.0 leave 2.2.
      if (it == next.end() || c < it->second) next[states[i]] = c;
    }
  }
  return std::make_shared<LodrStateCost>(fst_, std::move(next));
}

float LodrStateCost::FinalScore() const {
  if (state_cost_.empty()) return -std::numeric_limits<float>::infinity();
  float best = std::numeric_limits<float>::infinity();
  for (const auto &kv : state_cost_) best = std::min(best, kv.second);
  return -best;
}

}  // namespace tovana
