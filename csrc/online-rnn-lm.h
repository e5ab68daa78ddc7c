// Recurrent neural language model in one ONNX file with two state tensors,
// optionally combined with a LODR FST.
#ifndef TOVANA_CSRC_ONLINE_RNN_LM_H_
#define TOVANA_CSRC_ONLINE_RNN_LM_H_

#include <memory>
#include <utility>
#include <vector>

#include "csrc/online-lm.h"

namespace tovana {

class OnlineRnnLM : public OnlineLM {
 public:
  // Missing or bad "num_layers", "hidden_size" or "sos_id" metadata ends the
  // process; an unreadable model or LODR FST throws.
  explicit OnlineRnnLM(const OnlineLMConfig &config);
  ~OnlineRnnLM() override;

  std::vector<Ort::Value> InitialStates() override;
  std::pair<Ort::Value, std::vector<Ort::Value>> InitialScoresAndStates() override;
  std::pair<Ort::Value, std::vector<Ort::Value>> RunStep(
      Ort::Value x, std::vector<Ort::Value> states) override;
  void RescoreHypotheses(float scale, int32_t context_size,
                         std::vector<Hypotheses> *hyps) override;
  void ScoreLastToken(float scale, Hypothesis *h) override;

 private:
  class Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace tovana

#endif  // TOVANA_CSRC_ONLINE_RNN_LM_H_
