/*
 * Scores hypotheses with a recurrent ONNX language model in two ways. ScoreLastToken reads the
 * newest token's score from the previous run, then runs the model on that token to prepare the
 * next call; RescoreHypotheses runs it over the tokens waiting in a hypothesis, except the newest.
 * Both keep the model's two state tensors in the hypothesis between runs and start from states
 * that Init computes once from the start token.
 */
#include "csrc/online-rnn-lm.h"

#include <string>

#include "csrc/lodr-fst.h"
#include "csrc/macros.h"
#include "csrc/onnx-utils.h"
#include "csrc/session.h"

namespace tovana {

class OnlineRnnLM::Impl {
 public:
  explicit Impl(const OnlineLMConfig &config)
      : config_(config), env_(CreateEnv()), sess_opts_(GetSessionOptions(config)) {
    Init();
  }

  void Init() {
    sess_ = std::make_unique<Ort::Session>(env_, config_.model.c_str(), sess_opts_);
    GetInputNames(sess_.get(), &input_names_, &input_names_ptr_);
    GetOutputNames(sess_.get(), &output_names_, &output_names_ptr_);
    // RunStep passes exactly three inputs and reads outputs 0 to 2; further outputs are computed
    // but ignored.
    if (input_names_.size() != 3 || output_names_.size() < 3) {
      TOVANA_FATAL("The language model needs 3 inputs (x, h, c) and 3 outputs; given %d and %d",
                   static_cast<int32_t>(input_names_.size()),
                   static_cast<int32_t>(output_names_.size()));
    }

    Ort::ModelMetadata meta = sess_->GetModelMetadata();
    num_layers_ = ReadMetaDataInt(meta, "num_layers", allocator_);
    hidden_size_ = ReadMetaDataInt(meta, "hidden_size", allocator_);
    sos_id_ = ReadMetaDataInt(meta, "sos_id", allocator_);

    int64_t state_shape[] = {num_layers_, 1, hidden_size_};
    Ort::Value h = Ort::Value::CreateTensor<float>(allocator_, state_shape, 3);
    Ort::Value c = Ort::Value::CreateTensor<float>(allocator_, state_shape, 3);
    Fill(&h, 0.0f);
    Fill(&c, 0.0f);
    int64_t x_shape[] = {1, 1};
    Ort::Value x = Ort::Value::CreateTensor<int64_t>(allocator_, x_shape, 2);
    x.GetTensorMutableData<int64_t>()[0] = sos_id_;
    std::vector<Ort::Value> states;
    states.push_back(std::move(h));
    states.push_back(std::move(c));
    // One run on the start token yields the scores for a first token and the states hypotheses
    // start from. It needs the session and names set above.
    auto [scores, next] = RunStep(std::move(x), std::move(states));
    init_scores_ = std::move(scores);
    init_states_ = std::move(next);

    if (!config_.lodr_fst.empty()) {
      lodr_ = std::make_unique<LodrFst>(config_.lodr_fst, config_.lodr_backoff_id);
    }
  }

  // Takes over x and both states. Output 0 is returned as the scores; outputs 1 and 2 become h and
  // c for the next run.
  std::pair<Ort::Value, std::vector<Ort::Value>> RunStep(Ort::Value x,
                                                         std::vector<Ort::Value> states) {
    Ort::Value inputs[] = {std::move(x), std::move(states[0]), std::move(states[1])};
    auto out = sess_->Run({}, input_names_ptr_.data(), inputs, 3, output_names_ptr_.data(),
                          output_names_ptr_.size());
    std::vector<Ort::Value> next;
    next.push_back(std::move(out[1]));
    next.push_back(std::move(out[2]));
    return {std::move(out[0]), std::move(next)};
  }

  // Copies, because RescoreHypotheses moves a hypothesis's states into the run while the initial
  // ones must remain for others.
  std::vector<Ort::Value> InitialStates() {
    std::vector<Ort::Value> states;
    for (const auto &s : init_states_) states.push_back(Clone(allocator_, &s));
    return states;
  }

  // Views of tensors this object owns: they must not outlive it or be written through.
  std::pair<Ort::Value, std::vector<Ort::Value>> InitialScoresAndStates() {
    std::vector<Ort::Value> states;
    for (auto &s : init_states_) states.push_back(View(&s));
    return {View(&init_scores_), std::move(states)};
  }

  // To be called once after each appended token: the scores held in h come from the run on the
  // token before it. An empty ys is not allowed.
  void ScoreLastToken(float scale, Hypothesis *h) {
    if (h->lm_states.empty()) {
      auto [scores, states] = InitialScoresAndStates();
      h->lm_scores = std::move(scores);
      h->lm_states = std::move(states);
      if (lodr_) h->lodr_state = std::make_shared<LodrStateCost>(lodr_.get());
    }
    const int64_t y = h->ys.back();
    const size_t num_scores = h->lm_scores.GetTensorTypeAndShapeInfo().GetElementCount();
    // The token indexes the raw score buffer below: with 500 scores, 0 to 499 pass.
    if (y < 0 || static_cast<size_t>(y) >= num_scores) {
      TOVANA_FATAL("Token %d has no language-model score: the model gives %d scores",
                   static_cast<int32_t>(y), static_cast<int32_t>(num_scores));
    }
    h->lm_log_prob += scale * h->lm_scores.GetTensorData<float>()[y];

    if (lodr_) {
      if (!h->lodr_state) h->lodr_state = std::make_shared<LodrStateCost>(lodr_.get());
      auto next = h->lodr_state->Advance(static_cast<int32_t>(y));
      // Only the change is added, as earlier steps are already in lm_log_prob: going from -1.0 to
      // -1.5 with a lodr_scale of 2 adds -1.0.
      float delta = next->FinalScore() - h->lodr_state->FinalScore();
      h->lodr_state = std::move(next);
      h->lm_log_prob += delta * config_.lodr_scale;
    }

    int64_t x_shape[] = {1, 1};
    Ort::Value x = Ort::Value::CreateTensor<int64_t>(allocator_, x_shape, 2);
    x.GetTensorMutableData<int64_t>()[0] = y;
    std::vector<Ort::Value> states;
    // Copies, so the hypothesis keeps its states until the run has returned.
    for (const auto &s : h->lm_states) states.push_back(Clone(allocator_, &s));
    auto [scores, next] = RunStep(std::move(x), std::move(states));
    h->lm_scores = std::move(scores);
    h->lm_states = std::move(next);
  }

  void RescoreHypotheses(float scale, int32_t context_size, std::vector<Hypotheses> *sets) {
    for (auto &set : *sets) {
      for (auto &kv : set) {
        Hypothesis &h = kv.second;
        // With context_size 2, 8 tokens and none scored, pending is 8 - 2 - 0 - 1 = 5: positions 2
        // to 6 are scored now and 7 waits. With nothing beyond the context it is -1, and the
        // hypothesis is skipped.
        const int32_t pending = static_cast<int32_t>(h.ys.size()) - context_size -
                                h.lm_scored_count - 1;
        if (pending < 1) continue;
        if (h.lm_states.empty()) h.lm_states = InitialStates();
        if (pending < h.lm_rescore_min_tokens) continue;

        // Every token not yet scored except the newest one.
        int64_t x_shape[] = {1, pending};
        Ort::Value x = Ort::Value::CreateTensor<int64_t>(allocator_, x_shape, 2);
        const size_t first = static_cast<size_t>(context_size + h.lm_scored_count);
        std::copy(h.ys.begin() + first, h.ys.begin() + first + pending,
                  x.GetTensorMutableData<int64_t>());
        auto [out, next] = RunStep(std::move(x), std::move(h.lm_states));
        // Output 0 is read as one cost for the whole stretch, hence the minus: a cost of 12 with
        // scale 0.5 gives -6.
        h.lm_log_prob = -scale * out.GetTensorData<float>()[0];
        if (lodr_) lodr_->ComputeScore(scale * config_.lodr_scale, &h, context_size);
        h.lm_states = std::move(next);
        // Moves on together with the states, which now cover these tokens.
        h.lm_scored_count += pending;
      }
    }
  }

 private:
  OnlineLMConfig config_;
  // Declared before sess_, so it is destroyed after the session that uses it.
  Ort::Env env_;
  Ort::SessionOptions sess_opts_;
  Ort::AllocatorWithDefaultOptions allocator_;
  std::unique_ptr<Ort::Session> sess_;
  std::vector<std::string> input_names_;
  std::vector<const char *> input_names_ptr_;
  std::vector<std::string> output_names_;
  std::vector<const char *> output_names_ptr_;
  Ort::Value init_scores_{nullptr};
  std::vector<Ort::Value> init_states_;
  int32_t num_layers_ = 2;
  int32_t hidden_size_ = 512;
  int32_t sos_id_ = 1;
  std::unique_ptr<LodrFst> lodr_;
};

OnlineRnnLM::OnlineRnnLM(const OnlineLMConfig &config) : impl_(std::make_unique<Impl>(config)) {}

OnlineRnnLM::~OnlineRnnLM() = default;

std::vector<Ort::Value> OnlineRnnLM::InitialStates() { return impl_->InitialStates(); }

std::pair<Ort::Value, std::vector<Ort::Value>> OnlineRnnLM::InitialScoresAndStates() {
  return impl_->InitialScoresAndStates();
}

std::pair<Ort::Value, std::vector<Ort::Value>> OnlineRnnLM::RunStep(
    Ort::Value x, std::vector<Ort::Value> states) {
  return impl_->RunStep(std::move(x), std::move(states));
}

void OnlineRnnLM::RescoreHypotheses(float scale, int32_t context_size,
                                    std::vector<Hypotheses> *hyps) {
  impl_->RescoreHypotheses(scale, context_size, hyps);
}

void OnlineRnnLM::ScoreLastToken(float scale, Hypothesis *h) {
  impl_->ScoreLastToken(scale, h);
}

}  // namespace tovana
