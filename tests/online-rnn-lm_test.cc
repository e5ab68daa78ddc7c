// The tiny recurrent language model and LODR FSTs of
// tests/fixtures/make_beam_transducer.py: unigram scores u (u[3] = -10, the
// rest -0.1); element [0, 0, 0] of the scores holds -sum(u[x]); states come
// back plus 1. lodr.fst: 0 -2/1.0-> 1, 0 -3/2.0-> 2, 0 -4/0.5-> 3,
// 1 -4/0.25-> 3, 3 -5/0.3-> 4, back-off label 7 (weight 0.5) from 1, 2, 3 to 0,
// finals 3: 0.1, 4: 0.2.
#include "csrc/online-rnn-lm.h"

#include <gtest/gtest.h>

#include <stdexcept>
#include <string>
#include <vector>

#include "csrc/lodr-fst.h"
#include "tests/test_util.h"

namespace tovana {
namespace {

std::string Fx(const std::string &name) { return test::FixturePath("beam-transducer/" + name); }

OnlineLMConfig Config(const std::string &lodr = "", float lodr_scale = 0.5f) {
  OnlineLMConfig c;
  c.model = Fx("lm.onnx");
  c.lodr_fst = lodr.empty() ? "" : Fx(lodr);
  c.lodr_scale = lodr_scale;
  return c;
}

Hypothesis Hyp(std::vector<int64_t> ys) { return Hypothesis(std::move(ys), 0); }

TEST(OnlineRnnLMTest, ShallowFusionScoresEachTokenFromTheStartSymbol) {
  OnlineRnnLM lm(Config());
  Hypothesis h = Hyp({-1, 0, 2});
  lm.ScoreLastToken(0.5f, &h);
  EXPECT_FLOAT_EQ(h.lm_log_prob, 0.5f * -0.1f);
  ASSERT_EQ(h.lm_states.size(), 2u);
  // The start symbol, then token 2: states 0 + 1 + 1.
  EXPECT_FLOAT_EQ(h.lm_states[0].GetTensorData<float>()[0], 2.0f);
  h.ys.push_back(3);
  lm.ScoreLastToken(0.5f, &h);
  EXPECT_FLOAT_EQ(h.lm_log_prob, 0.5f * -0.1f + 0.5f * -10.0f);
  EXPECT_EQ(h.lodr_state, nullptr);

  // InitialStates are copies: writing them leaves the model's alone.
  auto states = lm.InitialStates();
  states[0].GetTensorMutableData<float>()[0] = 42;
  EXPECT_FLOAT_EQ(lm.InitialStates()[0].GetTensorData<float>()[0], 1.0f);
}

TEST(OnlineRnnLMTest, ShallowFusionAddsScaledLodrChange) {
  for (const char *fst : {"lodr.fst", "lodr-unsorted.fst"}) {
    OnlineRnnLM lm(Config(fst));
    Hypothesis h = Hyp({-1, 0, 2});
    lm.ScoreLastToken(0.5f, &h);
    // 0.5 u[2] + 0.5 (-1.0 - 0)
    EXPECT_NEAR(h.lm_log_prob, -0.05 - 0.5, 1e-6) << fst;
    h.ys.push_back(4);
    lm.ScoreLastToken(0.5f, &h);
    // + 0.5 u[4] + 0.5 (-1.25 - -1.0): the a->c arc beats backing off.
    EXPECT_NEAR(h.lm_log_prob, -0.55 - 0.05 - 0.125, 1e-6) << fst;
  }
}

TEST(OnlineRnnLMTest, RescoringWaitsForTwoPendingTokensAndReplacesTheScore) {
  OnlineRnnLM lm(Config());
  std::vector<Hypotheses> sets(1);
  sets[0].Add(Hyp({-1, 0, 2, 4}));  // pending 1: states only
  sets[0].Add(Hyp({-1, 0, 2, 4, 5}));  // pending 2: 2 and 4 scored
  lm.RescoreHypotheses(0.5f, 2, &sets);
  for (auto &kv : sets[0]) {
    const Hypothesis &h = kv.second;
    EXPECT_FALSE(h.lm_states.empty());
    if (h.ys.size() == 4) {
      EXPECT_EQ(h.lm_log_prob, 0);
      EXPECT_EQ(h.lm_scored_count, 0);
    } else {
      EXPECT_NEAR(h.lm_log_prob, -0.5 * 0.2, 1e-6);
      EXPECT_EQ(h.lm_scored_count, 2);
    }
  }

  // A second rescoring replaces the first value: tokens 5 and 3 now.
  std::vector<Hypotheses> again(1);
  Hypothesis h = Hyp({-1, 0, 2, 4, 5});
  std::vector<Hypotheses> first(1);
  first[0].Add(h);
  lm.RescoreHypotheses(0.5f, 2, &first);
  Hypothesis scored = first[0].begin()->second;
  scored.ys.insert(scored.ys.end(), {3, 2});
  again[0].Add(scored);
  lm.RescoreHypotheses(0.5f, 2, &again);
  EXPECT_NEAR(again[0].begin()->second.lm_log_prob, -0.5 * 10.1, 1e-5);
  EXPECT_EQ(again[0].begin()->second.lm_scored_count, 4);
}

TEST(OnlineRnnLMTest, RescoringAddsLodrOverAllEmittedTokens) {
  OnlineRnnLM lm(Config("lodr.fst"));
  std::vector<Hypotheses> sets(1);
  sets[0].Add(Hyp({-1, 0, 2, 4, 5}));
  lm.RescoreHypotheses(0.5f, 2, &sets);
  // -0.5 * 0.2, then 0.5 * 0.5 * -(final 0.2 + cost 1.0 + 0.25 + 0.3).
  EXPECT_NEAR(sets[0].begin()->second.lm_log_prob, -0.1 - 0.25 * 1.75, 1e-6);
}

TEST(LodrFstTest, BackoffIdChainAndStateSets) {
  LodrFst fst(Fx("lodr.fst"), -1);
  EXPECT_EQ(fst.BackoffId(), 7);
  EXPECT_EQ(LodrFst(Fx("lodr.fst"), 3).BackoffId(), 3);

  LodrStateCost start(&fst);
  EXPECT_EQ(start.StateCost().at(0), 0);
  auto a = start.Advance(2);
  EXPECT_FLOAT_EQ(a->FinalScore(), -1.0f);
  // From state 1: 4 directly (0.25) or after backing off to 0 (0.5 + 0.5).
  auto ac = a->Advance(4);
  EXPECT_FLOAT_EQ(ac->FinalScore(), -1.25f);
  // A label nobody accepts: back to the start state.
  auto none = ac->Advance(1);
  EXPECT_EQ(none->StateCost(), (std::unordered_map<int32_t, float>{{0, 0.0f}}));
  EXPECT_FLOAT_EQ(none->FinalScore(), 0);

  Hypothesis h = Hyp({-1, 0, 2});
  fst.ComputeScore(0, &h, 2);
  EXPECT_EQ(h.lm_log_prob, 0);
  EXPECT_EQ(h.lodr_state, nullptr);

  // A back-off circle ends after each state once.
  LodrFst loop(Fx("lodr-loop.fst"), -1);
  EXPECT_EQ(loop.BackoffChain(0, 0).size(), 1u);
  EXPECT_FLOAT_EQ(LodrStateCost(&loop).Advance(2)->FinalScore(), -1.5f);
}

TEST(LodrFstTest, UnreadableFstThrows) {
  test::TempDir dir;
  EXPECT_THROW(LodrFst(dir.WriteFile("bad.fst", "not an fst"), -1), std::runtime_error);
}

// Every hypothesis starts in state 0: an FST without states, or with states
// but no start state, is refused even when the back-off id is given; so is
// one whose back-off arc costs NaN, which no score can add.
TEST(LodrFstTest, FstWithoutStatesOrStartIsRefused) {
  for (const char *name : {"lodr-empty.fst", "lodr-no-start.fst", "lodr-nan-backoff.fst"}) {
    const std::string path = test::FixturePath(std::string("damaged/") + name);
    testing::internal::CaptureStderr();
    try {
      LodrFst fst(path, 3);
      ADD_FAILURE() << name;
    } catch (const std::runtime_error &e) {
      EXPECT_NE(std::string(e.what()).find(path), std::string::npos) << e.what();
    }
    testing::internal::GetCapturedStderr();
  }
}

TEST(OnlineRnnLMDeathTest, FatalProblems) {
  OnlineLMConfig c = Config();
  c.model = Fx("lm-no-sos.onnx");
  EXPECT_EXIT(OnlineRnnLM{c}, ::testing::ExitedWithCode(255),
              "'sos_id' does not exist in the metadata");
  EXPECT_EXIT(LodrFst(Fx("lodr-no-backoff.fst"), -1), ::testing::ExitedWithCode(255),
              "Failed to initialize LODR: No backoff arc found");
  OnlineRnnLM lm(Config());
  Hypothesis h = Hyp({-1, 0, 6});  // the model scores ids 0..5 only
  EXPECT_EXIT(lm.ScoreLastToken(0.5f, &h), ::testing::ExitedWithCode(255),
              "Token 6 has no language-model score");
}

}  // namespace
}  // namespace tovana
