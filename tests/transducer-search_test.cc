// Decoder results, hypotheses and the greedy search, on a scripted model.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <string>
#include <utility>
#include <vector>

#include "csrc/hypothesis.h"
#include "csrc/online-recognizer-transducer-impl.h"
#include "csrc/online-transducer-greedy-search-decoder.h"
#include "csrc/online-transducer-model.h"
#include "csrc/symbol-table.h"

namespace tovana {
namespace {

// The tensor owns its memory and gets a copy of the values, so a caller may pass temporaries. The
// number of values must equal the product of the shape: fewer would leave elements unset, more
// would write past the end.
Ort::Value FloatTensor(std::vector<int64_t> shape, const std::vector<float> &values) {
  Ort::AllocatorWithDefaultOptions allocator;
  Ort::Value v = Ort::Value::CreateTensor<float>(allocator, shape.data(), shape.size());
  std::copy(values.begin(), values.end(), v.GetTensorMutableData<float>());
  return v;
}

// Joiner logits come from a script, one row per stream per joiner call; the
// decoder output is the last token as a float, so tests can see what fed it.
class ScriptedModel : public OnlineTransducerModel {
 public:
  explicit ScriptedModel(std::vector<std::vector<float>> logits) : logits_(std::move(logits)) {}

  // The state and encoder overrides are only stubs. The tests hand encoder output straight to the
  // search, so nothing depends on the empty values returned here.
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
  // The input has one row of two context tokens per stream, so index i * 2 + 1 is the newest token
  // of row i. A context of {-1, 0} gives 0, and {5, 7} gives 7. The run counter lets a test see
  // whether a cached output was used instead.
  Ort::Value RunDecoder(Ort::Value input) override {
    ++decoder_runs_;
    auto shape = input.GetTensorTypeAndShapeInfo().GetShape();
    std::vector<float> out;
    const int64_t *p = input.GetTensorData<int64_t>();
    for (int64_t i = 0; i < shape[0]; ++i) out.push_back(static_cast<float>(p[i * 2 + 1]));
    return FloatTensor({shape[0], 1}, out);
  }
  // Only the batch size of the encoder output matters; its contents and the decoder output are
  // ignored. Each call consumes n script rows, so a script needs streams times frames rows,
  // ordered frame by frame and by stream within a frame.
  Ort::Value RunJoiner(Ort::Value encoder_out, Ort::Value) override {
    int64_t n = encoder_out.GetTensorTypeAndShapeInfo().GetShape()[0];
    std::vector<float> rows;
    for (int64_t i = 0; i < n; ++i) {
      rows.insert(rows.end(), logits_[next_].begin(), logits_[next_].end());
      ++next_;
    }
    return FloatTensor({n, kVocab}, rows);
  }
  int32_t ContextSize() const override { return 2; }
  int32_t ChunkSize() const override { return 1; }
  int32_t ChunkShift() const override { return 1; }
  int32_t VocabSize() const override { return kVocab; }
  OrtAllocator *Allocator() const override { return allocator_; }

  static constexpr int32_t kVocab = 10;
  int32_t decoder_runs_ = 0;

 private:
  std::vector<std::vector<float>> logits_;
  // The position is kept across calls and never rewound, which is why tests that try several
  // settings build a new model for each one.
  size_t next_ = 0;
  Ort::AllocatorWithDefaultOptions allocator_;
};

// Every other entry is 0, so Row(0, 0) is a flat row to build special cases on.
std::vector<float> Row(int32_t best, float value = 5) {
  std::vector<float> r(ScriptedModel::kVocab, 0.0f);
  r[best] = value;
  return r;
}

// Zeros are enough because the scripted joiner reads just the batch size; t sets how many frames
// the search steps through.
Ort::Value EncoderOut(int64_t n, int64_t t) {
  return FloatTensor({n, t, 3}, std::vector<float>(n * t * 3, 0.0f));
}

TEST(GreedySearchTest, BlankUnknownTiesAndTimestamps) {
  // The five rows fall on frames 10 to 14: blank, 7, the unknown token, a tie of 5 and 9, then 7.
  // Blank and unknown emit nothing and the tie goes to the lower id, which leaves 7, 5, 7 at
  // frames 11, 13 and 14.
  std::vector<float> tie = Row(0, 0);
  tie[5] = tie[9] = 3;
  ScriptedModel model({Row(0), Row(7), Row(1), tie, Row(7)});
  OnlineTransducerGreedySearchDecoder decoder(&model, /*unk_id=*/1, 0, 2.0f);
  std::vector<OnlineTransducerDecoderResult> r = {decoder.InitialResult()};
  r[0].frame_offset = 10;
  // The two leading entries fill the decoder's context before anything is emitted. They stay in
  // the token list during decoding but have no timestamp.
  EXPECT_EQ(r[0].tokens, (std::vector<int64_t>{-1, 0}));
  decoder.Decode(EncoderOut(1, 5), &r);
  EXPECT_EQ(r[0].tokens, (std::vector<int64_t>{-1, 0, 7, 5, 7}));
  EXPECT_EQ(r[0].timestamps, (std::vector<int32_t>{11, 13, 14}));
  EXPECT_EQ(r[0].num_trailing_blanks, 0);
  EXPECT_EQ(r[0].frame_offset, 15);
  // log-softmax of (5, 0 ...) / 2 at the chosen token.
  float expected = 2.5f - std::log(std::exp(2.5f) + 9.0f);
  // The nine other logits are 0 and each adds exp(0) = 1 to the sum, so the expected value is
  // about 2.5 - 3.053 = -0.553.
  EXPECT_NEAR(r[0].ys_probs[0], expected, 1e-5);
  ASSERT_TRUE(r[0].decoder_out);
  EXPECT_EQ(r[0].decoder_out.GetTensorData<float>()[0], 7);  // last token fed the decoder

  decoder.StripContextTokens(&r[0]);
  EXPECT_EQ(r[0].tokens, (std::vector<int64_t>{7, 5, 7}));
}

TEST(GreedySearchTest, BlankPenaltyOnlyWhenPositiveAndTemperatureOnlyShapesProbs) {
  // Blank leads token 4 by 0.5. A penalty of 2 lowers blank to -1, so token 4 wins and the list
  // grows from two context entries to three; with 0 or -1 blank still wins.
  std::vector<float> close = Row(0, 1.0f);
  close[4] = 0.5f;
  for (float penalty : {0.0f, -1.0f, 2.0f}) {
    ScriptedModel model({close});
    OnlineTransducerGreedySearchDecoder decoder(&model, -1, penalty, 1.0f);
    std::vector<OnlineTransducerDecoderResult> r = {decoder.InitialResult()};
    decoder.Decode(EncoderOut(1, 1), &r);
    EXPECT_EQ(r[0].tokens.size(), penalty > 0 ? 3u : 2u) << penalty;
    EXPECT_EQ(r[0].num_trailing_blanks, penalty > 0 ? 0 : 1);
  }
  // The chosen token is 3 either way, but its log-probability moves from about -0.059 at
  // temperature 1 to about -1.275 at temperature 4.
  std::vector<float> probs;
  for (float temperature : {1.0f, 4.0f}) {
    ScriptedModel model({Row(3)});
    OnlineTransducerGreedySearchDecoder decoder(&model, -1, 0, temperature);
    std::vector<OnlineTransducerDecoderResult> r = {decoder.InitialResult()};
    decoder.Decode(EncoderOut(1, 1), &r);
    EXPECT_EQ(r[0].tokens.back(), 3);
    probs.push_back(r[0].ys_probs[0]);
  }
  EXPECT_NE(probs[0], probs[1]);
}

TEST(GreedySearchTest, DecoderRunsOnlyWhenNeeded) {
  // Two streams over two frames use up all four rows; the call with no frames uses none.
  ScriptedModel model({Row(0), Row(0), Row(0), Row(0)});
  OnlineTransducerGreedySearchDecoder decoder(&model, -1, 0, 2.0f);
  std::vector<OnlineTransducerDecoderResult> r = {decoder.InitialResult(),
                                                  decoder.InitialResult()};
  decoder.Decode(EncoderOut(2, 0), &r);  // no frames: decoder outputs computed
  // One run serves both streams as a batch. The count must still be 1 after the second call, since
  // an all-blank chunk leaves every decoder context unchanged.
  EXPECT_EQ(model.decoder_runs_, 1);
  EXPECT_TRUE(r[0].decoder_out && r[1].decoder_out);
  EXPECT_EQ(r[0].frame_offset, 0);
  decoder.Decode(EncoderOut(2, 2), &r);  // all hold one and nothing is emitted
  EXPECT_EQ(model.decoder_runs_, 1);
  EXPECT_EQ(r[1].num_trailing_blanks, 2);
}

TEST(GreedySearchDeathTest, BatchSizeMismatch) {
  ScriptedModel model({});
  OnlineTransducerGreedySearchDecoder decoder(&model, -1, 0, 2.0f);
  std::vector<OnlineTransducerDecoderResult> r(3);
  EXPECT_EXIT(decoder.Decode(EncoderOut(2, 1), &r), testing::ExitedWithCode(255),
              "Size mismatch! encoder_out.size\\(0\\) 2, result.size\\(0\\): 3");
  // Here the sizes agree, so it is the overload with the extra argument itself that ends the
  // process.
  EXPECT_EXIT(decoder.Decode(EncoderOut(3, 1), nullptr, &r), testing::ExitedWithCode(255),
              "This interface is for OnlineTransducerModifiedBeamSearchDecoder\\.");
}

TEST(DecoderResultTest, AssignmentKeepsDecoderOutWhenSourceHasNone) {
  OnlineTransducerDecoderResult held;
  held.decoder_out = FloatTensor({1, 1}, {42});
  const OnlineTransducerDecoderResult fresh;
  // Assigning a fresh result does not clear the tensor already held, so code that must drop an old
  // decoder output has to do so explicitly.
  held = fresh;
  ASSERT_TRUE(held.decoder_out);
  EXPECT_EQ(held.decoder_out.GetTensorData<float>()[0], 42);

  OnlineTransducerDecoderResult other;
  other.decoder_out = FloatTensor({1, 1}, {7});
  held = other;
  EXPECT_EQ(held.decoder_out.GetTensorData<float>()[0], 7);
  other.decoder_out.GetTensorMutableData<float>()[0] = 8;  // deep copy
  EXPECT_EQ(held.decoder_out.GetTensorData<float>()[0], 7);
}

TEST(HypothesesTest, KeysMergingAndBest) {
  // Keys are the token ids joined by "-", with no separator in front of the first; the leading "-"
  // here is the sign of -1.
  EXPECT_EQ(Hypothesis({-1, 0}, 0).Key(), "-1-0");
  EXPECT_EQ(Hypothesis({7}, 0).Key(), "7");
  EXPECT_EQ(Hypothesis().Key(), "");
  // A key extended by a token is the key of the extended list.
  EXPECT_EQ(KeyWithToken("-1-0", 12), Hypothesis({-1, 0, 12}, 0).Key());
  EXPECT_EQ(KeyWithToken("", 7), Hypothesis({7}, 0).Key());

  // TakeAll hands out the hypotheses with their keys in iteration order.
  Hypotheses set({Hypothesis({3}, -1), Hypothesis({4, 5}, -2), Hypothesis({6}, -3)});
  // The order is read from the container beforehand, so the test assumes no particular one.
  std::vector<std::string> keys_in_order;
  for (const auto &kv : set) keys_in_order.push_back(kv.first);
  std::vector<Hypothesis> taken;
  std::vector<std::string> keys;
  set.TakeAll(&taken, &keys);
  EXPECT_EQ(set.Size(), 0u);
  EXPECT_EQ(keys, keys_in_order);
  ASSERT_EQ(taken.size(), 3u);
  for (size_t i = 0; i < taken.size(); ++i) EXPECT_EQ(taken[i].Key(), keys[i]);

  // Equal token lists merge by adding probabilities: log(exp(-2) + exp(-2)) = -2 + log 2, about
  // -1.307. The other fields stay those of the hypothesis added first, so lm_log_prob remains 3,
  // not 9.
  Hypotheses hyps;
  Hypothesis a({1, 2}, -2);
  a.lm_log_prob = 3;
  a.ys_probs = {0.5f};
  hyps.Add(a);
  Hypothesis b({1, 2}, -2);
  b.lm_log_prob = 9;
  hyps.Add(b);
  ASSERT_EQ(hyps.Size(), 1u);
  const Hypothesis &merged = hyps.begin()->second;
  EXPECT_DOUBLE_EQ(merged.log_prob, -2 + std::log(2.0));
  EXPECT_EQ(merged.lm_log_prob, 3);
  EXPECT_EQ(merged.ys_probs, std::vector<float>{0.5f});

  // The second path is exp(-39) times as likely as the first, too little to change a double, hence
  // the exact comparison with -1.
  Hypotheses far;
  far.Add(Hypothesis({3}, -1));
  far.Add(Hypothesis({3}, -40));
  EXPECT_EQ(far.begin()->second.log_prob, -1);

  // Per token the scores are -3 / 3 = -1 and -4 / 5 = -0.8, so the longer list wins with true; on
  // the raw totals -3 beats -4.
  Hypotheses pick({Hypothesis({1, 2, 3}, -3), Hypothesis({1, 2, 3, 4, 5}, -4)});
  EXPECT_EQ(pick.GetBest(true).ys.size(), 5u);
  EXPECT_EQ(pick.GetBest(false).ys.size(), 3u);

  EXPECT_EQ(HypsRowSplits({}), std::vector<int32_t>{0});
  Hypotheses two({Hypothesis({1}, 0), Hypothesis({2}, 0)});
  // The splits are running totals of the set sizes 2, 1 and 2, so set i owns the rows from
  // splits[i] up to, but not including, splits[i + 1].
  EXPECT_EQ(HypsRowSplits({two, far, pick}), (std::vector<int32_t>{0, 2, 3, 5}));
}

TEST(ConvertTransducerResultTest, BytesUnknownsAndTimes) {
  std::string table = "<blk> 0\n<unk> 1\nab 2\n";
  char line[32];
  // Byte b gets id 3 + b, after the three ordinary entries, which is how the token ids below are
  // written.
  for (int b = 0; b < 256; ++b) {
    std::snprintf(line, sizeof(line), "<0x%02X> %d\n", b, 3 + b);
    table += line;
  }
  SymbolTable sym(table, false);
  OnlineTransducerDecoderResult src;
  src.tokens = {2, 1, 3 + 0x0A, 3 + 0xE4};
  src.timestamps = {0, 1, 10, 11};
  src.ys_probs = {-0.1f, -0.2f, -0.3f, -0.4f};
  src.num_trailing_blanks = 3;
  // Token times scale by 10 ms and the factor 4: frame 10 becomes 10 * 4 * 0.01 = 0.4 s. The
  // segment start of 250 is scaled by 10 ms alone, giving 2.5 s.
  OnlineRecognizerResult r = ConvertTransducerResult(src, sym, 10, 4, 2, 250);
  // The text gets the raw bytes; the lone 0xE4 is then repaired as U+FFFD.
  EXPECT_EQ(r.text, "ab\n\xef\xbf\xbd");
  // The unknown token is dropped from the list, and byte tokens appear by their hex value without
  // zero padding, so "<0x0A>" in the table comes out as "<0xA>".
  EXPECT_EQ(r.tokens, (std::vector<std::string>{"ab", "<0xA>", "<0xE4>"}));
  ASSERT_EQ(r.timestamps.size(), 3u);
  EXPECT_FLOAT_EQ(r.timestamps[0], 0);
  EXPECT_FLOAT_EQ(r.timestamps[1], 0.4f);
  EXPECT_FLOAT_EQ(r.timestamps[2], 0.44f);
  EXPECT_EQ(r.ys_probs, (std::vector<float>{-0.1f, -0.3f, -0.4f}));  // aligned after <unk>
  EXPECT_EQ(r.segment, 2);
  EXPECT_FLOAT_EQ(r.start_time, 2.5f);
  EXPECT_EQ(r.num_trailing_blanks, 3);
}

}  // namespace
}  // namespace tovana
