// The neural language model as the modified beam search sees it.
#ifndef TOVANA_CSRC_ONLINE_LM_H_
#define TOVANA_CSRC_ONLINE_LM_H_

#include <cstdint>
#include <memory>
#include <utility>
#include <vector>

#include "csrc/hypothesis.h"
#include "csrc/online-lm-config.h"
#include "onnxruntime_cxx_api.h"  // NOLINT

namespace tovana {

class OnlineLM {
 public:
  virtual ~OnlineLM() = default;

  // Always the recurrent model of `config.model`.
  static std::unique_ptr<OnlineLM> Create(const OnlineLMConfig &config);

  // Deep copies of the states after the start symbol.
  virtual std::vector<Ort::Value> InitialStates() = 0;

  // Views (not copies) of the scores and states after the start symbol.
  virtual std::pair<Ort::Value, std::vector<Ort::Value>> InitialScoresAndStates() = 0;

  // x: int64 [1, L] token ids. Returns the scores and the next states.
  virtual std::pair<Ort::Value, std::vector<Ort::Value>> RunStep(
      Ort::Value x, std::vector<Ort::Value> states) = 0;

  // Rescoring mode, once per decoded chunk: every hypothesis of every set.
  virtual void RescoreHypotheses(float scale, int32_t context_size,
                                 std::vector<Hypotheses> *hyps) = 0;

  // Shallow fusion: adds the score of the token just appended to h->ys.
  virtual void ScoreLastToken(float scale, Hypothesis *h) = 0;
};

}  // namespace tovana

#endif  // TOVANA_CSRC_ONLINE_LM_H_
