// One path of a transducer beam, and the keyed set of paths.
#ifndef TOVANA_CSRC_HYPOTHESIS_H_
#define TOVANA_CSRC_HYPOTHESIS_H_

#include <cstdint>
#include <memory>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

#include "onnxruntime_cxx_api.h"  // NOLINT

namespace tovana {

class ContextState;
class LodrStateCost;

// log(exp(a) + exp(b)) in double precision.
double LogAdd(double a, double b);

struct Hypothesis {
  std::vector<int64_t> ys;
  std::vector<int32_t> timestamps;
  std::vector<float> ys_probs;
  std::vector<float> lm_probs;
  std::vector<float> context_scores;
  double log_prob = 0;
  double lm_log_prob = 0;
  Ort::Value lm_scores{nullptr};
  int32_t lm_scored_count = 0;
  std::vector<Ort::Value> lm_states;
  std::vector<Ort::Value> decoder_states;
  Ort::Value decoder_out{nullptr};
  std::shared_ptr<LodrStateCost> lodr_state;
  const ContextState *context_state = nullptr;  // not owned
  int32_t lm_rescore_min_tokens = 2;
  int32_t num_trailing_blanks = 0;

  Hypothesis() = default;
  Hypothesis(std::vector<int64_t> ys, double log_prob) : ys(std::move(ys)), log_prob(log_prob) {}

  // Copies deep-copy every tensor; assignment replaces every field (a null
  // source tensor leaves the target's null too).
  Hypothesis(const Hypothesis &other);
  Hypothesis &operator=(const Hypothesis &other);
  Hypothesis(Hypothesis &&) = default;
  Hypothesis &operator=(Hypothesis &&) = default;

  // The ids of ys joined by "-".
  std::string Key() const;
};

// The Key of a token list whose Key is `key`, after appending `token`.
std::string KeyWithToken(const std::string &key, int64_t token);

class Hypotheses {
 public:
  using Map = std::unordered_map<std::string, Hypothesis>;

  Hypotheses() = default;
  // A later hypothesis with a key already present replaces the earlier one.
  explicit Hypotheses(std::vector<Hypothesis> hyps);

  // A new key is inserted; a known key only merges the log_prob by LogAdd.
  void Add(Hypothesis hyp);
  // The same with hyp.Key() given by the caller, who knows it without
  // formatting every token again.
  void Add(std::string key, Hypothesis hyp);

  // Moves every hypothesis and its key out, in iteration order, and leaves
  // the set empty.
  void TakeAll(std::vector<Hypothesis> *hyps, std::vector<std::string> *keys);

  // Best by log_prob + lm_log_prob (divided by ys.size() with length_norm);
  // the first met wins a tie. The set must not be empty.
  const Hypothesis &GetBest(bool length_norm) const;

  size_t Size() const { return hyps_.size(); }
  void Clear() { hyps_.clear(); }
  Map::iterator begin() { return hyps_.begin(); }
  Map::iterator end() { return hyps_.end(); }
  Map::const_iterator begin() const { return hyps_.begin(); }
  Map::const_iterator end() const { return hyps_.end(); }

 private:
  Map hyps_;
};

// 0, then the running totals of the set sizes.
std::vector<int32_t> HypsRowSplits(const std::vector<Hypotheses> &hyps);

}  // namespace tovana

#endif  // TOVANA_CSRC_HYPOTHESIS_H_
