// Low-order n-gram FST for density-ratio correction (LODR) of the neural
// language model, and the per-hypothesis set of FST states with their costs.
#ifndef TOVANA_CSRC_LODR_FST_H_
#define TOVANA_CSRC_LODR_FST_H_

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

namespace tovana {

struct Hypothesis;

class LodrFst {
 public:
  // Reads the FST (a "vector" or "const" FST over the standard arc) from the
  // plain file `fst_path`; an unreadable file, or one without states, throws
  // std::runtime_error. Arcs are sorted by input label when they are not
  // already. A negative `backoff_id` takes the input label of the first arc
  // whose output label is 0; without one the process ends.
  LodrFst(const std::string &fst_path, int32_t backoff_id);
  ~LodrFst();

  LodrFst(const LodrFst &) = delete;
  LodrFst &operator=(const LodrFst &) = delete;

  int32_t BackoffId() const { return backoff_id_; }

  // Adds scale x (negated best cost plus final weight) over h->ys[start..]
  // to h->lm_log_prob, restarting h->lodr_state from the start state.
  void ComputeScore(float scale, Hypothesis *h, int32_t start) const;

  // Next states and costs of `label` from `state` and from each state of its
  // back-off chain.
  std::pair<std::vector<int32_t>, std::vector<float>> GetDestStates(int32_t state,
                                                                    int32_t label) const;

  // (weight, next state) of the back-off arc of `state`.
  std::optional<std::pair<float, int32_t>> FindBackoffArc(int32_t state) const;

  // The back-off states after `state` with their accumulated costs; stops
  // before a state that is already on the chain.
  std::vector<std::pair<int32_t, float>> BackoffChain(int32_t state, float cost) const;

  // Final weight of `state`; +infinity when it is not final.
  float Final(int32_t state) const;

 private:
  struct Impl;
  int32_t backoff_id_;
  std::unique_ptr<Impl> impl_;
};

// The FST states a hypothesis may be in, with the smallest cost of reaching each.
class LodrStateCost {
 public:
  // An empty set becomes {0: 0}.
  explicit LodrStateCost(const LodrFst *fst,
                         std::unordered_map<int32_t, float> state_cost = {});

  std::shared_ptr<LodrStateCost> Advance(int32_t label) const;

  // Negated smallest cost; -infinity for an empty set.
  float FinalScore() const;

  const std::unordered_map<int32_t, float> &StateCost() const { return state_cost_; }

 private:
  const LodrFst *fst_;  // not owned
  std::unordered_map<int32_t, float> state_cost_;
};

}  // namespace tovana

#endif  // TOVANA_CSRC_LODR_FST_H_
