// The NeMo modified beam search over a scripted model
// (tests/nemo-fake-model.h), and its merge rule.
#include "csrc/online-transducer-modified-beam-search-nemo-decoder.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <vector>

#include "csrc/context-graph.h"
#include "csrc/math.h"
#include "csrc/online-stream.h"
#include "tests/nemo-fake-model.h"

namespace tovana {
namespace {

using test::Data;
using test::FakeNeMoModel;
using test::FrameIds;
using test::MakeTensor;
using test::Prefer;

NeMoBeamEntry Entry(std::vector<int64_t> ys, double log_prob, int32_t t, int32_t symbols) {
  NeMoBeamEntry e;
  e.hyp = Hypothesis(std::move(ys), log_prob);
  e.key = e.hyp.Key();
  e.score = log_prob;
  e.t = t;
  e.symbols = symbols;
  return e;
}

TEST(NeMoBeamMergeTest, EqualKeysKeepTheBetterCandidateWholeWithoutLogAdd) {
  std::vector<NeMoBeamEntry> c;
  c.push_back(Entry({1, 2}, -2.0, 1, 0));
  c.back().hyp.decoder_out = MakeTensor<float>({1}, {7});
  c.back().hyp.ys_probs = {-0.5f, -1.5f};
  c.push_back(Entry({1}, -3.0, 1, 0));
  c.push_back(Entry({1, 2}, -1.0, 1, 0));  // same key, better: replaces the first
  c.push_back(Entry({1, 2}, -1.0, 1, 1));  // another symbol count: another key
  c.push_back(Entry({1, 2}, -1.0, 1, 1));  // equal log_prob: the earlier stays
  c.back().hyp.ys_probs = {9.0f};

  std::vector<NeMoBeamEntry> merged = MergeNeMoCandidates(std::move(c));
  ASSERT_EQ(merged.size(), 3u);
  EXPECT_EQ(merged[0].hyp.ys, (std::vector<int64_t>{1, 2}));
  EXPECT_EQ(merged[0].hyp.log_prob, -1.0);  // not log(e^-1 + e^-2)
  EXPECT_EQ(merged[0].score, -1.0);
  // Replaced wholesale: the loser's decoder output and probabilities are gone.
  EXPECT_FALSE(merged[0].hyp.decoder_out);
  EXPECT_TRUE(merged[0].hyp.ys_probs.empty());
  EXPECT_EQ(merged[1].hyp.ys, std::vector<int64_t>{1});
  EXPECT_EQ(merged[2].symbols, 1);
  EXPECT_TRUE(merged[2].hyp.ys_probs.empty());
}

TEST(NeMoBeamMergeTest, TheBeamIsCutAsTopkIndexCutsIt) {
  // Equal scores at the cut-off (k = 2): which one stays, and the order of
  // equal scores, are the shared selection's choice, as in the transducer
  // beam search.
  const std::vector<double> scores = {-2, -1, -1, 0};
  for (int32_t k : {1, 2, 3, 5}) {
    std::vector<NeMoBeamEntry> c;
    for (size_t i = 0; i < scores.size(); ++i) {
      c.push_back(Entry({static_cast<int64_t>(i)}, scores[i], 0, 0));
    }
    std::vector<int64_t> kept;
    for (const auto &e : TopNeMoCandidates(std::move(c), k)) kept.push_back(e.hyp.ys[0]);
    std::vector<int32_t> top = TopkIndex(scores.data(), static_cast<int32_t>(scores.size()), k);
    EXPECT_EQ(kept, std::vector<int64_t>(top.begin(), top.end())) << k;
  }
  std::vector<float> as_float(scores.begin(), scores.end());
  EXPECT_EQ(TopkIndex(scores.data(), 4, 2), TopkIndex(as_float.data(), 4, 2));
}

std::unique_ptr<OnlineStream> NewStream() { return std::make_unique<OnlineStream>(); }

TEST(ModifiedBeamSearchNeMoDecoderTest, AnEmptyFirstChunkLeavesOneEmptyHypothesis) {
  FakeNeMoModel model(4, [](float, int32_t) { return Prefer(4, 3); });
  OnlineTransducerModifiedBeamSearchNeMoDecoder decoder(&model, 4, 0);
  auto s = NewStream();
  OnlineStream *p = s.get();
  decoder.Decode(FrameIds(1, 0), &p, 1);
  const auto &r = s->GetResult();
  ASSERT_EQ(r.hyps.Size(), 1u);
  EXPECT_TRUE(r.hyps.begin()->second.ys.empty());
  EXPECT_TRUE(r.tokens.empty());
  EXPECT_EQ(r.frame_offset, 0);
  EXPECT_TRUE(model.events.empty());
}

TEST(ModifiedBeamSearchNeMoDecoderTest, OnePathFollowsTheBestScoreWithTheTenTokenLimit) {
  // With one path the search is greedy: token 1 always wins, so every frame
  // ends after ten tokens.
  FakeNeMoModel model(4, [](float, int32_t) { return Prefer(4, 1); });
  OnlineTransducerModifiedBeamSearchNeMoDecoder decoder(&model, 1, 0);
  auto s = NewStream();
  OnlineStream *p = s.get();
  decoder.Decode(FrameIds(1, 2), &p, 1);
  const auto &r = s->GetResult();
  EXPECT_EQ(r.tokens, std::vector<int64_t>(20, 1));
  EXPECT_EQ(r.timestamps.size(), 20u);
  EXPECT_EQ(r.timestamps[10], 1);
  EXPECT_EQ(r.num_trailing_blanks, 0);
  EXPECT_EQ(r.frame_offset, 2);
  EXPECT_EQ(model.joiner_calls, 20);
}

TEST(ModifiedBeamSearchNeMoDecoderTest, BlankPenaltyLowersTheLastLogitOnly) {
  // Vocabulary 1025, blank 1024: token 0 at 0.9 against the blank's 1.0 while
  // nothing was emitted; afterwards the blank.
  auto scores = [](float, int32_t last) {
    std::vector<float> s(1025, -10.0f);
    s[1024] = 1.0f;
    s[0] = last == 1024 ? 0.9f : -10.0f;
    return s;
  };
  for (float penalty : {0.5f, 0.0f}) {
    FakeNeMoModel model(1025, scores);
    OnlineTransducerModifiedBeamSearchNeMoDecoder decoder(&model, 1, penalty);
    auto s = NewStream();
    OnlineStream *p = s.get();
    decoder.Decode(FrameIds(1, 1), &p, 1);
    EXPECT_EQ(s->GetResult().tokens,
              penalty > 0 ? std::vector<int64_t>{0} : std::vector<int64_t>{})
        << penalty;
  }
}

TEST(ModifiedBeamSearchNeMoDecoderTest, TheBeamCarriesOverAndTheBestPathIsReported) {
  // Frame 0: token 1 (log-softmax near 0) or blank; frame 1: token 2 after 1.
  FakeNeMoModel model(4, [](float frame, int32_t last) {
    if (frame == 0 && last == 3) return std::vector<float>{-9, 2, -9, 1};
    if (frame == 1 && last == 1) return std::vector<float>{-9, -9, 3, 0};
    return Prefer(4, 3);
  });
  OnlineTransducerModifiedBeamSearchNeMoDecoder decoder(&model, 2, 0);
  auto s = NewStream();
  OnlineStream *p = s.get();
  decoder.Decode(FrameIds(1, 1), &p, 1);
  EXPECT_EQ(s->GetResult().tokens, std::vector<int64_t>{1});
  EXPECT_EQ(s->GetResult().hyps.Size(), 2u);

  // The next chunk's frame 0 is frame 1 of the stream (ids restart per call).
  Ort::Value second = MakeTensor<float>({1, 1, 1}, {1});
  decoder.Decode(std::move(second), &p, 1);
  const auto &r = s->GetResult();
  EXPECT_EQ(r.tokens, (std::vector<int64_t>{1, 2}));
  EXPECT_EQ(r.timestamps, (std::vector<int32_t>{0, 1}));
  ASSERT_EQ(r.ys_probs.size(), 2u);
  EXPECT_NEAR(r.ys_probs[1], -std::log1p(std::exp(-3.0f) + 2 * std::exp(-12.0f)), 1e-5);
  EXPECT_EQ(r.frame_offset, 2);
  EXPECT_LE(r.hyps.Size(), 2u);
  // The beam's keys, extended token by token, are those of the token lists.
  for (const auto &kv : r.hyps) EXPECT_EQ(kv.first, kv.second.Key());
}

TEST(ModifiedBeamSearchNeMoDecoderTest, AFailedRunLeavesTheStreamsBeamAsItWas) {
  FakeNeMoModel model(4, [](float, int32_t last) { return Prefer(4, last == 3 ? 1 : 3); });
  OnlineTransducerModifiedBeamSearchNeMoDecoder decoder(&model, 2, 0);
  auto s = NewStream();
  OnlineStream *p = s.get();
  decoder.Decode(FrameIds(1, 1), &p, 1);
  const size_t beam = s->GetResult().hyps.Size();
  const std::vector<int64_t> tokens = s->GetResult().tokens;

  model.throw_on_joiner_call = model.joiner_calls + 2;
  EXPECT_THROW(decoder.Decode(FrameIds(1, 1), &p, 1), Ort::Exception);
  EXPECT_EQ(s->GetResult().hyps.Size(), beam);
  EXPECT_EQ(s->GetResult().tokens, tokens);
  EXPECT_EQ(s->GetResult().frame_offset, 1);
  for (const auto &kv : s->GetResult().hyps) {
    EXPECT_EQ(kv.second.decoder_states.size(), 2u) << kv.first;
  }
}

TEST(ModifiedBeamSearchNeMoDecoderTest, AHotwordIsLiftedIntoTheChoiceAndPaidOnlyWhenTaken) {
  // Frame 0 from the start: blank 0.5, token 1 at 0, token 2 (the hotword)
  // at -3; with one path only the look-ahead can bring token 2 in.
  const std::vector<float> first = {-9, 0, -3, 0.5f};
  FakeNeMoModel model(4, [&first](float, int32_t last) {
    return last == 3 ? first : Prefer(4, 3);
  });
  OnlineTransducerModifiedBeamSearchNeMoDecoder decoder(&model, 1, 0);
  auto graph = std::make_shared<ContextGraph>(std::vector<std::vector<int32_t>>{{2}}, 4.0f);
  OnlineStream with_graph({}, graph);
  OnlineStream without;
  for (OnlineStream *s : {&with_graph, &without}) decoder.Decode(FrameIds(1, 1), &s, 1);

  EXPECT_TRUE(without.GetResult().tokens.empty());
  const auto &r = with_graph.GetResult();
  ASSERT_EQ(r.tokens, std::vector<int64_t>{2});
  std::vector<float> lsm = first;
  LogSoftmax(lsm.data(), 4);
  // Its own log-probability; the bonus only in the score and context_scores.
  ASSERT_EQ(r.ys_probs.size(), 1u);
  EXPECT_FLOAT_EQ(r.ys_probs[0], lsm[2]);
  EXPECT_EQ(r.context_scores, std::vector<float>{4.0f});
  const Hypothesis &h = r.hyps.begin()->second;
  std::vector<float> after = Prefer(4, 3);
  LogSoftmax(after.data(), 4);
  EXPECT_NEAR(h.log_prob, lsm[2] + 4.0 + after[3], 1e-5);
  // The phrase was completed: the path starts over at the root.
  EXPECT_EQ(h.context_state, graph->Root());
}

}  // namespace
}  // namespace tovana
