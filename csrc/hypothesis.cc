/*
 * Keeps decoding paths and merges those with the same token sequence. Key() spells out a path's
 * tokens, and Hypotheses uses that text as its map key, adding probabilities in log space when Add
 * meets a key it holds. KeyWithToken extends a key without rebuilding it, and TakeAll empties the
 * set, handing out paths and keys.
 */
#include "csrc/hypothesis.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <utility>

#include "csrc/onnx-utils.h"

namespace tovana {

double LogAdd(double a, double b) {
  // ln of the double-precision machine epsilon: below it the smaller term
  // cannot change the sum.
  constexpr double kMinLogDiff = -36.04365338911715;
  double m = std::max(a, b);
  double d = std::min(a, b) - m;
  // Factoring out the larger term keeps exp from overflowing: -1000 twice gives -1000 + ln 2,
  // about -999.31. Two minus infinities make d NaN, the comparison fails and m is returned.
  return d >= kMinLogDiff ? m + std::log1p(std::exp(d)) : m;
}

namespace {

void CopyValues(const std::vector<Ort::Value> &src, std::vector<Ort::Value> *dst) {
  dst->clear();
  dst->reserve(src.size());
  // Ort::Value can be moved but not copied, so the vector is rebuilt element by element.
  for (const auto &v : src) dst->push_back(CopyConstructValue(v));
}

}  // namespace

Hypothesis::Hypothesis(const Hypothesis &other)
    : ys(other.ys),
      timestamps(other.timestamps),
      ys_probs(other.ys_probs),
      lm_probs(other.lm_probs),
      context_scores(other.context_scores),
      log_prob(other.log_prob),
      lm_log_prob(other.lm_log_prob),
      lm_scores(CopyConstructValue(other.lm_scores)),
      lm_scored_count(other.lm_scored_count),
      decoder_out(CopyConstructValue(other.decoder_out)),
      lodr_state(other.lodr_state),
      context_state(other.context_state),
      lm_rescore_min_tokens(other.lm_rescore_min_tokens),
      num_trailing_blanks(other.num_trailing_blanks) {
  CopyValues(other.lm_states, &lm_states);
  CopyValues(other.decoder_states, &decoder_states);
}

// A copy replaces every field, tensors included: a path must never keep
// language-model or decoder state that belongs to another token sequence.
Hypothesis &Hypothesis::operator=(const Hypothesis &other) {
  if (this == &other) return *this;
  // Built first, so a throw while copying leaves this path as it was.
  Hypothesis copy(other);
  *this = std::move(copy);
  return *this;
}

namespace {

void AppendToKey(std::string *key, int64_t token) {
  // Without the separator, tokens 1, 23 and 12, 3 would share a key.
  if (!key->empty()) *key += '-';
  char buf[24];
  key->append(buf, std::to_chars(buf, buf + sizeof(buf), token).ptr);
}

}  // namespace

std::string Hypothesis::Key() const {
  std::string key;
  key.reserve(ys.size() * 4);
  for (int64_t y : ys) AppendToKey(&key, y);
  return key;
}

std::string KeyWithToken(const std::string &key, int64_t token) {
  std::string out;
  out.reserve(key.size() + 8);
  out = key;
  AppendToKey(&out, token);
  return out;
}

Hypotheses::Hypotheses(std::vector<Hypothesis> hyps) {
  for (auto &h : hyps) {
    std::string key = h.Key();
    // A repeated key replaces the earlier path here; probabilities are not summed as in Add.
    hyps_.insert_or_assign(std::move(key), std::move(h));
  }
}

void Hypotheses::Add(Hypothesis hyp) {
  std::string key = hyp.Key();
  Add(std::move(key), std::move(hyp));
}

void Hypotheses::Add(std::string key, Hypothesis hyp) {
  auto it = hyps_.find(key);
  if (it == hyps_.end()) {
    hyps_.emplace(std::move(key), std::move(hyp));
  } else {
    // The path already held keeps its states and timestamps; the newcomer gives only its log_prob.
    it->second.log_prob = LogAdd(it->second.log_prob, hyp.log_prob);
  }
}

void Hypotheses::TakeAll(std::vector<Hypothesis> *hyps, std::vector<std::string> *keys) {
  while (!hyps_.empty()) {
    // An extracted node has a non-const key, so the key can be moved out too.
    auto node = hyps_.extract(hyps_.begin());
    keys->push_back(std::move(node.key()));
    hyps->push_back(std::move(node.mapped()));
  }
}

const Hypothesis &Hypotheses::GetBest(bool length_norm) const {
  auto score = [length_norm](const Hypothesis &h) {
    double s = h.log_prob + h.lm_log_prob;
    return length_norm ? s / static_cast<double>(h.ys.size()) : s;
  };
  // The set must not be empty. On equal scores the first in map order wins.
  auto best = hyps_.begin();
  double best_score = score(best->second);
  for (auto it = std::next(best); it != hyps_.end(); ++it) {
    double s = score(it->second);
    if (s > best_score) {
      best = it;
      best_score = s;
    }
  }
  return best->second;
}

std::vector<int32_t> HypsRowSplits(const std::vector<Hypotheses> &hyps) {
  std::vector<int32_t> splits;
  splits.reserve(hyps.size() + 1);
  splits.push_back(0);
  // Sizes 2, 0, 3 give 0, 2, 2, 5.
  for (const auto &h : hyps) splits.push_back(splits.back() + static_cast<int32_t>(h.Size()));
  return splits;
}

}  // namespace tovana
