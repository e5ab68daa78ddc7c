// Modified beam search on a model whose joiner scores depend on the frame and
// the path's last token, so competing paths can be scripted by hand.
#include "csrc/online-transducer-modified-beam-search-decoder.h"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <map>
#include <memory>
#include <utility>
#include <vector>

#include "csrc/context-graph.h"
#include "csrc/online-lm.h"
#include "csrc/online-stream.h"
#include "csrc/online-transducer-greedy-search-decoder.h"
#include "csrc/online-transducer-model.h"

namespace tovana {
namespace {

// Blank 0, tokens 1 (a), 2 (b), 3 (c).
constexpr int32_t kVocab = 4;
using Logits = std::function<std::vector<float>(int32_t t, int64_t last)>;

class TableModel : public OnlineTransducerModel {
 public:
  explicit TableModel(Logits logits) : logits_(std::move(logits)) {}

  std::vector<Ort::Value> StackStates(const std::vector<std::vector<Ort::Value>> &) const override {
    return {};
  }
  std::vector<std::vector<Ort::Value>> UnStackStates(const std::vector<Ort::Value> &) const override {
    return {};
  }
  std::vector<Ort::Value> GetEncoderInitStates() override { return {}; }
  std::pair<Ort::Value, std::vector<Ort::Value>> RunEncoder(Ort::Value, std::vector<Ort::Value>,
                                                            Ort::Value) override {
    return std::make_pair(Ort::Value{nullptr}, std::vector<Ort::Value>());
  }
  // The decoder output is the last token; the encoder frame holds its index t.
  Ort::Value RunDecoder(Ort::Value input) override {
    ++decoder_runs_;
    auto shape = input.GetTensorTypeAndShapeInfo().GetShape();
    int64_t out_shape[] = {shape[0], 1};
    Ort::Value out = Ort::Value::CreateTensor<float>(allocator_, out_shape, 2);
    for (int64_t i = 0; i < shape[0]; ++i) {
      out.GetTensorMutableData<float>()[i] =
          static_cast<float>(input.GetTensorData<int64_t>()[i * 2 + 1]);
    }
    return out;
  }
  Ort::Value RunJoiner(Ort::Value encoder_out, Ort::Value decoder_out) override {
    ++joiner_runs_;
    int64_t n = encoder_out.GetTensorTypeAndShapeInfo().GetShape()[0];
    int64_t shape[] = {n, kVocab};
    Ort::Value out = Ort::Value::CreateTensor<float>(allocator_, shape, 2);
    for (int64_t i = 0; i < n; ++i) {
      auto t = static_cast<int32_t>(encoder_out.GetTensorData<float>()[i]);
      auto last = static_cast<int64_t>(decoder_out.GetTensorData<float>()[i]);
      std::vector<float> row = logits_(t, last);
      std::copy(row.begin(), row.end(), out.GetTensorMutableData<float>() + i * kVocab);
    }
    return out;
  }
  int32_t ContextSize() const override { return 2; }
  int32_t ChunkSize() const override { return 1; }
  int32_t ChunkShift() const override { return 1; }
  int32_t VocabSize() const override { return kVocab; }
  OrtAllocator *Allocator() const override { return allocator_; }

  int32_t decoder_runs_ = 0;
  int32_t joiner_runs_ = 0;

 private:
  Logits logits_;
  Ort::AllocatorWithDefaultOptions allocator_;
};

// encoder_out [n, T, 1] holding the frame index of the whole stream.
Ort::Value Frames(int64_t n, int32_t first, int32_t count) {
  Ort::AllocatorWithDefaultOptions allocator;
  int64_t shape[] = {n, count, 1};
  Ort::Value v = Ort::Value::CreateTensor<float>(allocator, shape, 3);
  for (int64_t i = 0; i < n; ++i) {
    for (int32_t t = 0; t < count; ++t) v.GetTensorMutableData<float>()[i * count + t] = first + t;
  }
  return v;
}

// Frame 0: a beats b by 0.5. Frame 1: after a, c is unlikely; after b, c is
// certain. Frame 2: blank. Greedy keeps a and misses c; the beam finds b c.
std::vector<float> Competing(int32_t t, int64_t last) {
  if (t == 0) return {0, 2.0f, 1.5f, -10};
  if (t == 1 && last == 1) return {0, -10, -10, -1};
  if (t == 1 && last == 2) return {0, -10, -10, 5};
  return {5, -10, -10, -10};
}

float LogSoftmaxAt(std::vector<float> row, int32_t k) {
  float m = *std::max_element(row.begin(), row.end());
  float s = 0;
  for (float v : row) s += std::exp(v - m);
  return row[k] - (std::log(s) + m);
}

std::vector<int64_t> Decode(OnlineTransducerDecoder *d, int32_t num_frames,
                            OnlineTransducerDecoderResult *r, OnlineStream *stream = nullptr) {
  std::vector<OnlineTransducerDecoderResult> results{*r};
  if (stream) {
    d->Decode(Frames(1, 0, num_frames), &stream, &results);
  } else {
    d->Decode(Frames(1, 0, num_frames), &results);
  }
  *r = results[0];
  OnlineTransducerDecoderResult copy = *r;
  d->StripContextTokens(&copy);
  return copy.tokens;
}

TEST(ModifiedBeamSearchTest, OnePathEqualsGreedyAndFourPathsFindTheBetterOne) {
  TableModel model(Competing);
  OnlineTransducerGreedySearchDecoder greedy(&model, -1, 0, 2.0f);
  OnlineTransducerDecoderResult g = greedy.InitialResult();
  std::vector<OnlineTransducerDecoderResult> gr{g};
  greedy.Decode(Frames(1, 0, 3), &gr);
  greedy.StripContextTokens(&gr[0]);
  EXPECT_EQ(gr[0].tokens, (std::vector<int64_t>{1}));

  OnlineTransducerModifiedBeamSearchDecoder one(&model, nullptr, 1, 0.5f, true, -1, 0, 2.0f);
  OnlineTransducerDecoderResult r1 = one.InitialResult();
  EXPECT_EQ(Decode(&one, 3, &r1), gr[0].tokens);

  OnlineTransducerModifiedBeamSearchDecoder four(&model, nullptr, 4, 0.5f, true, -1, 0, 2.0f);
  OnlineTransducerDecoderResult r4 = four.InitialResult();
  EXPECT_EQ(Decode(&four, 3, &r4), (std::vector<int64_t>{2, 3}));
  EXPECT_EQ(r4.frame_offset, 3);
  OnlineTransducerDecoderResult best = r4;
  four.StripContextTokens(&best);
  EXPECT_EQ(best.timestamps, (std::vector<int32_t>{0, 1}));
  // ys_probs come from the temperature-scaled scores.
  EXPECT_NEAR(best.ys_probs[0], LogSoftmaxAt({0, 1.0f, 0.75f, -5}, 2), 1e-5);
  EXPECT_EQ(best.num_trailing_blanks, 1);
  EXPECT_TRUE(best.context_scores.empty());
  // One decoder and one joiner run per frame for the whole beam.
  EXPECT_EQ(model.joiner_runs_, 3 + 3 + 3);
}

// A fetched result reads only the final path: the same tokens and lists as the
// stripped copy, without the beam or the kept decoder output.
TEST(ModifiedBeamSearchTest, FinalPathIsTheStrippedCopyWithoutTheSearchState) {
  TableModel model(Competing);
  OnlineTransducerGreedySearchDecoder greedy(&model, -1, 0, 2.0f);
  OnlineTransducerModifiedBeamSearchDecoder four(&model, nullptr, 4, 0.5f, true, -1, 0, 2.0f);
  for (OnlineTransducerDecoder *d : {static_cast<OnlineTransducerDecoder *>(&greedy),
                                     static_cast<OnlineTransducerDecoder *>(&four)}) {
    std::vector<OnlineTransducerDecoderResult> r{d->InitialResult()};
    d->Decode(Frames(1, 0, 3), &r);
    ASSERT_TRUE(r[0].decoder_out || r[0].hyps.Size() > 1);
    OnlineTransducerDecoderResult stripped = r[0];
    d->StripContextTokens(&stripped);
    const OnlineTransducerDecoderResult path = d->FinalPath(r[0]);
    EXPECT_EQ(path.tokens, stripped.tokens);
    EXPECT_FALSE(path.tokens.empty());
    EXPECT_EQ(path.timestamps, stripped.timestamps);
    EXPECT_EQ(path.ys_probs, stripped.ys_probs);
    EXPECT_EQ(path.num_trailing_blanks, stripped.num_trailing_blanks);
    EXPECT_EQ(path.hyps.Size(), 0u);
    EXPECT_FALSE(path.decoder_out);
  }
}

// Timestamps count frames from the start of the stream, whatever the chunks.
TEST(ModifiedBeamSearchTest, TimestampsAreTheSameForAnyChunking) {
  TableModel model(Competing);
  OnlineTransducerModifiedBeamSearchDecoder d(&model, nullptr, 4, 0.5f, true, -1, 0, 2.0f);
  for (const std::vector<int32_t> &chunks :
       std::vector<std::vector<int32_t>>{{3}, {1, 2}, {2, 1}}) {
    std::vector<OnlineTransducerDecoderResult> results{d.InitialResult()};
    int32_t done = 0;
    for (int32_t n : chunks) {
      d.Decode(Frames(1, done, n), &results);
      done += n;
    }
    OnlineTransducerDecoderResult best = results[0];
    d.StripContextTokens(&best);
    EXPECT_EQ(best.tokens, (std::vector<int64_t>{2, 3})) << chunks.size();
    EXPECT_EQ(best.timestamps, (std::vector<int32_t>{0, 1})) << chunks[0];
  }
}

TEST(ModifiedBeamSearchTest, BeamNeverExceedsMaxActivePaths) {
  auto flat = [](int32_t, int64_t) { return std::vector<float>{0, 0.1f, 0.2f, 0.3f}; };
  TableModel model(flat);
  for (int32_t k : {1, 2, 3, 5}) {
    OnlineTransducerModifiedBeamSearchDecoder d(&model, nullptr, k, 0.5f, true, -1, 0, 2.0f);
    OnlineTransducerDecoderResult r = d.InitialResult();
    for (int32_t chunk = 0; chunk < 3; ++chunk) {
      Decode(&d, 2, &r);
      EXPECT_LE(r.hyps.Size(), static_cast<size_t>(k));
      EXPECT_GE(r.hyps.Size(), 1u);
    }
  }
}

TEST(ModifiedBeamSearchTest, EqualTokenSequencesMerge) {
  // Frame 0: blank and a are even. Frame 1: after blank even again; after a,
  // a again is impossible. "blank a" and "a blank" both end as [a].
  auto logits = [](int32_t, int64_t last) {
    return last == 1 ? std::vector<float>{0, -100, -100, -100}
                     : std::vector<float>{0, 0, -100, -100};
  };
  TableModel model(logits);
  OnlineTransducerModifiedBeamSearchDecoder d(&model, nullptr, 4, 0.5f, true, -1, 0, 2.0f);
  OnlineTransducerDecoderResult r = d.InitialResult();
  Decode(&d, 2, &r);
  std::map<std::string, double> scores;
  for (const auto &kv : r.hyps) scores[kv.first] = kv.second.log_prob;
  ASSERT_TRUE(scores.count("-1-0-1"));
  EXPECT_NEAR(scores["-1-0-1"], std::log(0.75), 1e-5);
  EXPECT_NEAR(scores["-1-0"], std::log(0.25), 1e-5);
  EXPECT_EQ(r.hyps.Size(), 3u);  // two of the four candidates merged
}

TEST(ModifiedBeamSearchTest, UnknownCountsAsBlankAndBlankPenaltyShiftsTheChoice) {
  auto logits = [](int32_t, int64_t last) {
    return last == 0 ? std::vector<float>{1.0f, 0, 0.5f, -100} : std::vector<float>{0, -100, -100, -100};
  };
  TableModel model(logits);
  // unk_id 2: the best token is the unknown one, which stays a blank step.
  OnlineTransducerModifiedBeamSearchDecoder unk(&model, nullptr, 1, 0.5f, true, 2, 0, 2.0f);
  OnlineTransducerDecoderResult r = unk.InitialResult();
  EXPECT_TRUE(Decode(&unk, 1, &r).empty());
  // A blank penalty of 2 makes token 2 the best (1 - 2 < 0.5).
  OnlineTransducerModifiedBeamSearchDecoder pen(&model, nullptr, 1, 0.5f, true, -1, 2.0f, 2.0f);
  r = pen.InitialResult();
  EXPECT_EQ(Decode(&pen, 1, &r), (std::vector<int64_t>{2}));
  // The reported probability is taken before the penalty.
  pen.StripContextTokens(&r);
  ASSERT_EQ(r.ys_probs.size(), 1u);
  EXPECT_NEAR(r.ys_probs[0], LogSoftmaxAt({0.5f, 0, 0.25f, -50}, 2), 1e-5);
  // With the same penalty the unknown token 2 is the best, and still no token.
  OnlineTransducerModifiedBeamSearchDecoder both(&model, nullptr, 1, 0.5f, true, 2, 2.0f, 2.0f);
  r = both.InitialResult();
  EXPECT_TRUE(Decode(&both, 1, &r).empty());
}

TEST(ModifiedBeamSearchTest, HotwordBonusAndBrokenMatch) {
  TableModel model(Competing);
  OnlineTransducerModifiedBeamSearchDecoder d(&model, nullptr, 4, 0.5f, true, -1, 0, 2.0f);

  // A hotword on a: the plain beam's b c loses to a.
  auto graph = std::make_shared<ContextGraph>(std::vector<std::vector<int32_t>>{{1}}, 3.0f);
  auto stream = MakeOnlineStream(FeatureExtractorConfig{}, graph);
  OnlineTransducerDecoderResult r = d.InitialResult();
  for (auto &kv : r.hyps) kv.second.context_state = graph->Root();
  EXPECT_EQ(Decode(&d, 3, &r, stream.get()), (std::vector<int64_t>{1}));
  OnlineTransducerDecoderResult best = r;
  d.StripContextTokens(&best);
  EXPECT_EQ(best.context_scores, (std::vector<float>{3.0f}));

  // Phrase "b a": b earns 1, then c breaks the match and gives exactly 1 back.
  auto broken = std::make_shared<ContextGraph>(std::vector<std::vector<int32_t>>{{2, 1}}, 1.0f);
  auto s2 = MakeOnlineStream(FeatureExtractorConfig{}, broken);
  r = d.InitialResult();
  for (auto &kv : r.hyps) kv.second.context_state = broken->Root();
  EXPECT_EQ(Decode(&d, 3, &r, s2.get()), (std::vector<int64_t>{2, 3}));
  best = r;
  d.StripContextTokens(&best);
  EXPECT_EQ(best.context_scores, (std::vector<float>{1.0f, -1.0f}));
  auto it = std::find_if(r.hyps.begin(), r.hyps.end(),
                         [](const auto &kv) { return kv.first == "-1-0-2-3"; });
  ASSERT_NE(it, r.hyps.end());
  EXPECT_EQ(it->second.context_state, broken->Root());
}

// Counts rescoring calls; in fusion every token scores log 1/2 times the scale.
class CountingLM : public OnlineLM {
 public:
  std::vector<Ort::Value> InitialStates() override { return {}; }
  std::pair<Ort::Value, std::vector<Ort::Value>> InitialScoresAndStates() override {
    return std::make_pair(Ort::Value{nullptr}, std::vector<Ort::Value>());
  }
  std::pair<Ort::Value, std::vector<Ort::Value>> RunStep(Ort::Value,
                                                         std::vector<Ort::Value>) override {
    return std::make_pair(Ort::Value{nullptr}, std::vector<Ort::Value>());
  }
  void RescoreHypotheses(float, int32_t, std::vector<Hypotheses> *) override { ++rescores_; }
  void ScoreLastToken(float scale, Hypothesis *h) override {
    h->lm_log_prob += scale * std::log(0.5f);
  }
  int32_t rescores_ = 0;
};

TEST(ModifiedBeamSearchTest, LanguageModelRescoresEveryChunkAndScaleZeroDividesNothing) {
  TableModel model(Competing);
  CountingLM lm;
  OnlineTransducerModifiedBeamSearchDecoder rescore(&model, &lm, 4, 0.5f, false, -1, 0, 2.0f);
  std::vector<OnlineTransducerDecoderResult> results{rescore.InitialResult()};
  rescore.Decode(Frames(1, 0, 0), &results);  // even a chunk without frames
  EXPECT_EQ(lm.rescores_, 1);
  rescore.Decode(Frames(1, 0, 3), &results);
  EXPECT_EQ(lm.rescores_, 2);

  // Fusion with scale 0: lm_probs hold the change itself (0), not 0 / 0.
  OnlineTransducerModifiedBeamSearchDecoder fusion(&model, &lm, 4, 0.0f, true, -1, 0, 2.0f);
  OnlineTransducerDecoderResult r = fusion.InitialResult();
  EXPECT_EQ(Decode(&fusion, 3, &r), (std::vector<int64_t>{2, 3}));
  fusion.StripContextTokens(&r);
  EXPECT_EQ(r.lm_probs, (std::vector<float>{0, 0}));
  EXPECT_EQ(lm.rescores_, 2);
}

TEST(ModifiedBeamSearchTest, NoFramesKeepsTheBeam) {
  TableModel model(Competing);
  OnlineTransducerModifiedBeamSearchDecoder d(&model, nullptr, 4, 0.5f, true, -1, 0, 2.0f);
  OnlineTransducerDecoderResult r = d.InitialResult();
  Decode(&d, 3, &r);
  const size_t size = r.hyps.Size();
  std::vector<OnlineTransducerDecoderResult> results{r};
  d.Decode(Frames(1, 3, 0), &results);
  EXPECT_EQ(results[0].hyps.Size(), size);
  EXPECT_EQ(results[0].frame_offset, 3);
  EXPECT_EQ(results[0].tokens, (std::vector<int64_t>{-1, 0, 2, 3}));
}

TEST(ModifiedBeamSearchDeathTest, BatchSizeMismatch) {
  TableModel model(Competing);
  OnlineTransducerModifiedBeamSearchDecoder d(&model, nullptr, 4, 0.5f, true, -1, 0, 2.0f);
  std::vector<OnlineTransducerDecoderResult> results(3, d.InitialResult());
  EXPECT_EXIT(d.Decode(Frames(2, 0, 1), &results), ::testing::ExitedWithCode(255),
              "Size mismatch! encoder_out.size\\(0\\) 2, result.size\\(0\\): 3");
}

}  // namespace
}  // namespace tovana
