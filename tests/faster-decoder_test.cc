#include "pelto-decoder/csrc/faster-decoder.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <limits>
#include <new>
#include <optional>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "fst/vector-fst.h"
#include "pelto-decoder/csrc/decodable-ctc.h"
#include "tests/alloc-cap.h"

namespace pelto_decoder {
namespace {

const float kInf = std::numeric_limits<float>::infinity();
const float kNaN = std::numeric_limits<float>::quiet_NaN();

template <typename F>
std::string ErrorOf(F f) {
  try {
    f();
  } catch (const std::runtime_error &e) {
    return e.what();
  }
  return "";
}

struct Path {
  std::vector<int> ilabels, olabels;
  LatticeWeight weight = LatticeWeight::One();
};

// Reads the decoder's linear best path.
Path ReadPath(const Lattice &lat) {
  Path p;
  int s = lat.Start();
  while (true) {
    fst::ArcIterator<Lattice> aiter(lat, s);
    if (aiter.Done()) break;
    const LatticeArc &arc = aiter.Value();
    if (arc.ilabel != 0) p.ilabels.push_back(arc.ilabel);
    if (arc.olabel != 0) p.olabels.push_back(arc.olabel);
    p.weight = Times(p.weight, arc.weight);
    s = arc.nextstate;
    EXPECT_EQ(lat.NumArcs(s) + (lat.Final(s) != LatticeWeight::Zero()), 1u) << "not linear";
  }
  p.weight = Times(p.weight, lat.Final(s));
  return p;
}

// CTC topology over tokens 0 = blank, 1 = a, 2 = b (input label = token + 1)
// with two words: "ab" (word 1) and "ba" (word 2). State 0 is the start and
// the only final state; it has a blank self-loop, and each word returns to it
// through an epsilon arc.
fst::StdVectorFst TwoWordGraph() {
  fst::StdVectorFst g;
  for (int i = 0; i < 5; ++i) g.AddState();
  g.SetStart(0);
  g.SetFinal(0, 0.0f);
  g.AddArc(0, fst::StdArc(1, 0, 0.0f, 0));
  const int a = 2, b = 3;
  // "ab": 0 -a:1-> 1 (a loop) -b-> 2 (b loop) -eps-> 0
  g.AddArc(0, fst::StdArc(a, 1, 0.0f, 1));
  g.AddArc(1, fst::StdArc(a, 0, 0.0f, 1));
  g.AddArc(1, fst::StdArc(b, 0, 0.0f, 2));
  g.AddArc(2, fst::StdArc(b, 0, 0.0f, 2));
  g.AddArc(2, fst::StdArc(0, 0, 0.0f, 0));
  // "ba": 0 -b:2-> 3 (b loop) -a-> 4 (a loop) -eps-> 0
  g.AddArc(0, fst::StdArc(b, 2, 0.0f, 3));
  g.AddArc(3, fst::StdArc(b, 0, 0.0f, 3));
  g.AddArc(3, fst::StdArc(a, 0, 0.0f, 4));
  g.AddArc(4, fst::StdArc(a, 0, 0.0f, 4));
  g.AddArc(4, fst::StdArc(0, 0, 0.0f, 0));
  return g;
}

// Log-probabilities [frames, 3] where each frame's `best` token gets log(0.8)
// and the others log(0.1).
std::vector<float> Scores(const std::vector<int> &best) {
  std::vector<float> out;
  for (int t : best) {
    for (int k = 0; k < 3; ++k) out.push_back(std::log(k == t ? 0.8f : 0.1f));
  }
  return out;
}

TEST(FasterDecoderTest, InconsistentOptionsThrow) {
  fst::StdVectorFst g = TwoWordGraph();
  struct Case {
    FasterDecoderOptions opts;
    const char *check;
  } cases[] = {
      {FasterDecoderOptions(16, 3000, 20, 0.5f, 0.5f), "x: config_.hash_ratio >= 1.0"},
      {FasterDecoderOptions(16, 1, 0, 0.5f, 2), "x: config_.max_active > 1"},
      {FasterDecoderOptions(16, 20, 20, 0.5f, 2),
       "x: config_.min_active >= 0 && config_.min_active < config_.max_active"},
      {FasterDecoderOptions(16, 20, -1, 0.5f, 2),
       "x: config_.min_active >= 0 && config_.min_active < config_.max_active"},
  };
  for (const auto &c : cases) {
    const std::string error = ErrorOf([&] { FasterDecoder d(g, c.opts); });
    EXPECT_NE(error.find(":FasterDecoder:"), std::string::npos) << error;
    EXPECT_NE(error.find("[E] Check failed!\n" + std::string(c.check)), std::string::npos)
        << error;
  }
}

TEST(FasterDecoderTest, AdvanceBeforeInitFails) {
  fst::StdVectorFst g = TwoWordGraph();
  FasterDecoder d(g, FasterDecoderOptions());
  std::vector<float> scores = Scores({0});
  DecodableCtc decodable(scores.data(), 1, 3);
  const std::string error = ErrorOf([&] { d.AdvanceDecoding(&decodable); });
  EXPECT_NE(error.find("\"You must call InitDecoding() before AdvanceDecoding()\""),
            std::string::npos)
      << error;
}

TEST(FasterDecoderTest, GraphWithoutStartStateFailsTheCheck) {
  fst::StdVectorFst g;
  FasterDecoder d(g, FasterDecoderOptions());
  EXPECT_NE(ErrorOf([&] { d.InitDecoding(); }).find("x: start_state != fst::kNoStateId"),
            std::string::npos);
}

TEST(FasterDecoderTest, DecodableCtcShiftsLabelsAndFrames) {
  std::vector<float> scores = {0.1f, 0.2f, 0.3f, 1.1f, 1.2f, 1.3f};
  DecodableCtc d(scores.data(), 2, 3, 10);
  EXPECT_EQ(d.NumFramesReady(), 12);
  EXPECT_EQ(d.NumTokens(), 3);
  EXPECT_FLOAT_EQ(d.LogProb(10, 1), 0.1f);  // label 1 is token 0
  EXPECT_FLOAT_EQ(d.LogProb(11, 3), 1.3f);
  EXPECT_FALSE(d.IsLastFrame(10));
  EXPECT_TRUE(d.IsLastFrame(11));
}

TEST(FasterDecoderTest, FinalStartStateWithoutArcs) {
  fst::StdVectorFst g;
  g.AddState();
  g.SetStart(0);
  g.SetFinal(0, 2.5f);
  FasterDecoder d(g, FasterDecoderOptions());
  d.InitDecoding();
  EXPECT_TRUE(d.ReachedFinal());
  Lattice lat;
  ASSERT_TRUE(d.GetBestPath(&lat));
  ASSERT_EQ(lat.NumStates(), 1);
  EXPECT_EQ(lat.NumArcs(lat.Start()), 0u);
  EXPECT_EQ(lat.Final(lat.Start()), LatticeWeight(2.5f, 0));
  ASSERT_TRUE(d.GetBestPath(&lat, false));
  EXPECT_EQ(lat.Final(lat.Start()), LatticeWeight::One());
}

TEST(FasterDecoderTest, BestPathOverWordsAndEpsilons) {
  fst::StdVectorFst g = TwoWordGraph();
  FasterDecoder d(g, FasterDecoderOptions());
  // a a b blank | b a a blank: "ab" then "ba".
  const std::vector<int> best = {1, 1, 2, 0, 2, 1, 1, 0};
  std::vector<float> scores = Scores(best);
  DecodableCtc decodable(scores.data(), 8, 3);
  d.InitDecoding();
  d.AdvanceDecoding(&decodable);
  EXPECT_EQ(d.NumFramesDecoded(), 8);
  ASSERT_TRUE(d.ReachedFinal());
  Lattice lat;
  ASSERT_TRUE(d.GetBestPath(&lat));
  const Path p = ReadPath(lat);
  EXPECT_EQ(p.ilabels, (std::vector<int>{2, 2, 3, 1, 3, 2, 2, 1}));
  EXPECT_EQ(p.olabels, (std::vector<int>{1, 2}));
  EXPECT_FLOAT_EQ(p.weight.Value1(), 0.0f);
  EXPECT_NEAR(p.weight.Value2(), -8 * std::log(0.8f), 1e-4);
}

TEST(FasterDecoderTest, ChunksGiveTheSameAsOneCall) {
  fst::StdVectorFst g = TwoWordGraph();
  const std::vector<int> best = {2, 2, 1, 0, 0, 1, 2, 2, 0, 1};
  std::vector<float> scores = Scores(best);

  FasterDecoder whole(g, FasterDecoderOptions());
  DecodableCtc all(scores.data(), 10, 3);
  whole.InitDecoding();
  whole.AdvanceDecoding(&all);
  Lattice expected;
  ASSERT_TRUE(whole.GetBestPath(&expected));

  FasterDecoder chunked(g, FasterDecoderOptions());
  for (int round = 0; round < 2; ++round) {  // InitDecoding starts over on the same decoder
    chunked.InitDecoding();
    int done = 0;
    for (int n : {3, 1, 4, 2}) {
      DecodableCtc chunk(scores.data() + done * 3, n, 3, done);
      chunked.AdvanceDecoding(&chunk);
      done += n;
    }
    Lattice lat;
    ASSERT_TRUE(chunked.GetBestPath(&lat));
    EXPECT_EQ(ReadPath(lat).ilabels, ReadPath(expected).ilabels);
    EXPECT_EQ(ReadPath(lat).olabels, (std::vector<int>{2, 1}));
  }

  // A frame limit decodes only part of what is ready.
  FasterDecoder limited(g, FasterDecoderOptions());
  limited.InitDecoding();
  limited.AdvanceDecoding(&all, 4);
  EXPECT_EQ(limited.NumFramesDecoded(), 4);
  limited.AdvanceDecoding(&all, 0);
  EXPECT_EQ(limited.NumFramesDecoded(), 4);
  limited.AdvanceDecoding(&all);
  EXPECT_EQ(limited.NumFramesDecoded(), 10);
}

// Two branches that start with the same label: X is 5 cheaper in the graph at
// the first frame, Y is 10 better acoustically at the second. A beam of 4
// loses Y for good; the default beam keeps it and finds it.
TEST(FasterDecoderTest, BeamPrunesForGood) {
  fst::StdVectorFst g;
  for (int i = 0; i < 5; ++i) g.AddState();
  g.SetStart(0);
  g.AddArc(0, fst::StdArc(1, 10, 0.0f, 1));
  g.AddArc(1, fst::StdArc(2, 0, 0.0f, 2));
  g.AddArc(0, fst::StdArc(1, 20, 5.0f, 3));
  g.AddArc(3, fst::StdArc(3, 0, 0.0f, 4));
  g.SetFinal(2, 0.0f);
  g.SetFinal(4, 0.0f);
  std::vector<float> scores = {0, -10, -10,   // frame 0: label 1
                               -10, -10, 0};  // frame 1: label 3 better by 10
  for (float beam : {4.0f, 16.0f}) {
    FasterDecoder d(g, FasterDecoderOptions(beam, 3000, 0, 0.5f, 2));
    DecodableCtc decodable(scores.data(), 2, 3);
    d.InitDecoding();
    d.AdvanceDecoding(&decodable);
    Lattice lat;
    ASSERT_TRUE(d.GetBestPath(&lat));
    EXPECT_EQ(ReadPath(lat).olabels, std::vector<int>{beam < 5 ? 10 : 20}) << beam;
  }
}

// Which token wins at the edges: the cut-off is strict, the final weight
// counts when choosing among final tokens, and an exact tie keeps the token
// that was there first.
TEST(FasterDecoderTest, StrictCutoffFinalWeightAndTies) {
  struct Arc {
    int from, ilabel, olabel;
    float weight;
    int to;
  };
  struct Case {
    const char *what;
    std::vector<Arc> arcs;
    std::vector<std::pair<int, float>> finals;
    std::vector<float> scores;  // two tokens per frame
    FasterDecoderOptions options;
    std::vector<int> best;  // empty: no best path, no final state reached
  };
  const std::vector<Case> cases = {
      // Three tokens after frame 0 (costs 0, 1, 2); max_active 2 makes the
      // third cost the cut-off, so the token on state 3 is not expanded and
      // the final state 4 is never reached.
      {"cut-off",
       {{0, 1, 10, 0, 1}, {0, 1, 20, 1, 2}, {0, 1, 30, 2, 3}, {3, 2, 0, 0, 4}},
       {{4, 0}},
       {0, -10, -10, 0},
       FasterDecoderOptions(16, 2, 0, 0.5f, 2),
       {}},
      {"cost 0 + final 5 loses to cost 1 + final 0",
       {{0, 1, 10, 0, 1}, {0, 1, 20, 1, 2}},
       {{1, 5}, {2, 0}},
       {0, -10},
       FasterDecoderOptions(),
       {20}},
      {"parallel arcs of equal cost into one state: the first stays",
       {{0, 1, 10, 0, 1}, {0, 1, 20, 0, 1}},
       {{1, 0}},
       {0, -10},
       FasterDecoderOptions(),
       {10}},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    fst::StdVectorFst g;
    for (int i = 0; i < 5; ++i) g.AddState();
    g.SetStart(0);
    for (const Arc &a : c.arcs) g.AddArc(a.from, fst::StdArc(a.ilabel, a.olabel, a.weight, a.to));
    for (const auto &f : c.finals) g.SetFinal(f.first, f.second);
    FasterDecoder d(g, c.options);
    DecodableCtc decodable(c.scores.data(), static_cast<int>(c.scores.size() / 2), 2);
    d.InitDecoding();
    d.AdvanceDecoding(&decodable);
    EXPECT_EQ(d.ReachedFinal(), !c.best.empty());
    Lattice lat;
    ASSERT_EQ(d.GetBestPath(&lat), !c.best.empty());
    if (!c.best.empty()) {
      EXPECT_EQ(ReadPath(lat).olabels, c.best);
    }
  }
}

// Exposes the cutoff computation.
class CutoffProbe : public FasterDecoder {
 public:
  using FasterDecoder::FasterDecoder;
  double Cutoff(const std::vector<double> &costs, float *adaptive_beam) {
    std::vector<Elem> elems(costs.size());
    std::vector<Token *> toks;
    for (size_t i = 0; i < costs.size(); ++i) {
      toks.push_back(new Token(fst::StdArc(0, 0, 0.0f, 0), nullptr, costs[i]));
      elems[i].key = 0;
      elems[i].val = toks.back();
      elems[i].tail = i + 1 < costs.size() ? &elems[i + 1] : nullptr;
    }
    size_t count = 0;
    Elem *best = nullptr;
    const double cutoff = GetCutoff(costs.empty() ? nullptr : &elems[0], &count, adaptive_beam,
                                    &best);
    EXPECT_EQ(count, costs.size());
    for (Token *t : toks) delete t;
    return cutoff;
  }
};

TEST(FasterDecoderTest, CutoffFollowsBeamMinActiveAndMaxActive) {
  fst::StdVectorFst g = TwoWordGraph();
  CutoffProbe d(g, FasterDecoderOptions(16, 3000, 20, 0.5f, 2));
  float beam = 0;
  // 5 tokens, min_active 20: nothing is pruned.
  EXPECT_EQ(d.Cutoff({1, 2, 3, 4, 5}, &beam), std::numeric_limits<double>::infinity());
  EXPECT_EQ(beam, kInf);

  // 100 tokens 1, 2, ..., 100: the 21st smallest (21) is below best + beam
  // (17)? No: 21 > 17, so min_active widens the cutoff to 21.
  std::vector<double> costs;
  for (int i = 100; i >= 1; --i) costs.push_back(i);
  EXPECT_EQ(d.Cutoff(costs, &beam), 21.0);
  EXPECT_FLOAT_EQ(beam, 21 - 1 + 0.5f);
  // Spread out: the beam is the tighter bound.
  for (double &c : costs) c *= 0.1;
  EXPECT_DOUBLE_EQ(d.Cutoff(costs, &beam), 0.1 + 16);
  EXPECT_EQ(beam, 16.0f);

  // max_active 10: the 11th smallest becomes the cutoff.
  CutoffProbe narrow(g, FasterDecoderOptions(16, 10, 2, 0.5f, 2));
  EXPECT_NEAR(narrow.Cutoff(costs, &beam), 1.1, 1e-6);
  EXPECT_NEAR(beam, 1.1 - 0.1 + 0.5, 1e-6);

  // No tokens, or only NaN costs: cutoff +inf, and no partial sort on NaN.
  EXPECT_EQ(d.Cutoff({}, &beam), std::numeric_limits<double>::infinity());
  EXPECT_EQ(narrow.Cutoff(std::vector<double>(30, std::nan("")), &beam),
            std::numeric_limits<double>::infinity());
}

// When no token survives a frame the decoder stays consistent: no best
// token, no path, and later frames expand nothing.
TEST(FasterDecoderTest, AllDeadFrame) {
  fst::StdVectorFst g = TwoWordGraph();
  for (float bad : {kNaN, -kInf}) {
    FasterDecoder d(g, FasterDecoderOptions());
    std::vector<float> scores = Scores({1, 2, 0});
    for (int k = 3; k < 6; ++k) scores[k] = bad;  // frame 1 is dead
    DecodableCtc decodable(scores.data(), 3, 3);
    d.InitDecoding();
    d.AdvanceDecoding(&decodable, 1);
    ASSERT_TRUE(d.ReachedFinal());  // the blank loop on the start state
    const double cutoff = d.ProcessEmitting(&decodable);  // frame 1
    EXPECT_EQ(cutoff, std::numeric_limits<double>::infinity());
    d.ProcessNonemitting(cutoff);
    EXPECT_FALSE(d.ReachedFinal());
    Lattice lat;
    lat.AddState();
    EXPECT_FALSE(d.GetBestPath(&lat));
    EXPECT_EQ(lat.NumStates(), 0);
    EXPECT_EQ(d.ProcessEmitting(&decodable), std::numeric_limits<double>::infinity());
    EXPECT_FALSE(d.GetBestPath(&lat));
    // A new utterance works again.
    std::vector<float> good = Scores({1, 2, 0});
    DecodableCtc fresh(good.data(), 3, 3);
    d.InitDecoding();
    d.AdvanceDecoding(&fresh);
    ASSERT_TRUE(d.GetBestPath(&lat));
    EXPECT_EQ(ReadPath(lat).olabels, std::vector<int>{1});
  }
}

TEST(FasterDecoderTest, NoEmittingArcLeavesNoToken) {
  fst::StdVectorFst g;
  g.AddState();
  g.AddState();
  g.SetStart(0);
  g.AddArc(0, fst::StdArc(0, 5, 1.0f, 1));  // epsilon only
  g.SetFinal(1, 0.0f);
  FasterDecoder d(g, FasterDecoderOptions());
  d.InitDecoding();
  Lattice lat;
  ASSERT_TRUE(d.GetBestPath(&lat));  // the epsilon path to the final state
  EXPECT_EQ(ReadPath(lat).olabels, std::vector<int>{5});
  std::vector<float> scores = Scores({0, 0});
  DecodableCtc decodable(scores.data(), 2, 3);
  d.AdvanceDecoding(&decodable);
  EXPECT_FALSE(d.ReachedFinal());
  EXPECT_FALSE(d.GetBestPath(&lat));
}

TEST(FasterDecoderTest, FinalTokensArePreferred) {
  fst::StdVectorFst g = TwoWordGraph();
  FasterDecoder d(g, FasterDecoderOptions());
  // "b b": the word "ba" is unfinished; only the all-blank path (much worse)
  // sits on the final state, and it is the one returned.
  const float row[3] = {std::log(0.1f), std::log(1e-6f), std::log(0.9f)};
  std::vector<float> scores(row, row + 3);
  scores.insert(scores.end(), row, row + 3);
  DecodableCtc decodable(scores.data(), 2, 3);
  d.InitDecoding();
  d.AdvanceDecoding(&decodable);
  ASSERT_TRUE(d.ReachedFinal());
  Lattice lat;
  ASSERT_TRUE(d.GetBestPath(&lat));
  EXPECT_EQ(ReadPath(lat).ilabels, (std::vector<int>{1, 1}));
  EXPECT_TRUE(ReadPath(lat).olabels.empty());
}

TEST(FasterDecoderTest, BestTokenWhenNoFinalStateIsReached) {
  fst::StdVectorFst g;
  for (int i = 0; i < 3; ++i) g.AddState();
  g.SetStart(0);
  g.AddArc(0, fst::StdArc(1, 10, 0.5f, 1));
  g.AddArc(0, fst::StdArc(2, 20, 0.0f, 2));
  std::vector<float> scores = {-1, -3, -9};  // label 1 wins: 0.5 + 1 < 0 + 3
  DecodableCtc decodable(scores.data(), 1, 3);
  FasterDecoder d(g, FasterDecoderOptions());
  d.InitDecoding();
  d.AdvanceDecoding(&decodable);
  EXPECT_FALSE(d.ReachedFinal());
  Lattice lat;
  ASSERT_TRUE(d.GetBestPath(&lat));
  const Path p = ReadPath(lat);
  EXPECT_EQ(p.olabels, std::vector<int>{10});
  EXPECT_EQ(p.weight, LatticeWeight(0.5f, 1.0f));
}

// A CTC lexicon graph big enough that one chunk grows every store of the
// decoder: 400 words of 2 to 4 of 11 tokens (label 1 is the blank), each
// token state looping on its token and on the blank, each word returning to
// the final start state by an epsilon arc.
fst::StdVectorFst LexiconGraph() {
  fst::StdVectorFst g;
  const int start = g.AddState();
  g.SetStart(start);
  g.SetFinal(start, 0.0f);
  g.AddArc(start, fst::StdArc(1, 0, 0.0f, start));
  uint32_t rng = 12345;
  auto next = [&rng](uint32_t n) {
    rng = rng * 1664525u + 1013904223u;
    return (rng >> 8) % n;
  };
  for (int w = 0; w < 400; ++w) {
    int prev = start;
    const int len = 2 + static_cast<int>(next(3));
    for (int i = 0; i < len; ++i) {
      const int label = 2 + static_cast<int>(next(11));
      const int cur = g.AddState();
      g.AddArc(prev, fst::StdArc(label, i == 0 ? w + 1 : 0, i == 0 ? 1.0f : 0.0f, cur));
      g.AddArc(cur, fst::StdArc(label, 0, 0.0f, cur));
      g.AddArc(cur, fst::StdArc(1, 0, 0.0f, cur));
      prev = cur;
    }
    g.AddArc(prev, fst::StdArc(0, 0, 0.5f, start));
  }
  return g;
}

// Flat, noisy scores [frames, 12]: beam and max_active keep a few thousand
// tokens alive.
std::vector<float> NoisyScores(int num_frames) {
  std::vector<float> out;
  uint32_t rng = 777;
  for (int t = 0; t < num_frames; ++t) {
    for (int k = 0; k < 12; ++k) {
      rng = rng * 1664525u + 1013904223u;
      out.push_back(-1.0f - static_cast<float>((rng >> 8) % 1000) / 250.0f);
    }
  }
  return out;
}

struct ChunkState {
  int32_t frames = -1;
  size_t toks_in_use = 0, elems_in_use = 0;
  bool final = false;
  std::vector<int> ilabels, olabels;
  float cost1 = 0, cost2 = 0;

  bool operator==(const ChunkState &o) const {
    // Costs compared bit for bit: the search must take the same steps.
    return frames == o.frames && toks_in_use == o.toks_in_use &&
           elems_in_use == o.elems_in_use && final == o.final && ilabels == o.ilabels &&
           olabels == o.olabels && cost1 == o.cost1 && cost2 == o.cost2;
  }
};

std::ostream &operator<<(std::ostream &os, const ChunkState &s) {
  return os << "frames " << s.frames << ", tokens " << s.toks_in_use << ", elems "
            << s.elems_in_use << ", final " << s.final << ", " << s.ilabels.size()
            << " labels, cost " << s.cost1 << " + " << s.cost2;
}

ChunkState StateOf(FasterDecoder *d) {
  ChunkState s;
  s.frames = d->NumFramesDecoded();
  s.toks_in_use = d->NumTokensInUse();
  s.elems_in_use = d->NumElemsInUse();
  if (s.frames < 0) return s;
  s.final = d->ReachedFinal();
  Lattice lat;
  if (d->GetBestPath(&lat)) {
    const Path p = ReadPath(lat);
    s.ilabels = p.ilabels;
    s.olabels = p.olabels;
    s.cost1 = p.weight.Value1();
    s.cost2 = p.weight.Value2();
  }
  return s;
}

// A search interrupted by a failed allocation anywhere in a chunk, and put
// back by its checkpoint, decodes that chunk and the rest exactly like a
// search that was never interrupted, holding no token or element more. Every
// allocation of every chunk is made to fail in turn. Without the checkpoint,
// InitDecoding still starts a clean new utterance.
TEST(FasterDecoderTest, FailedChunkRollsBackAndDecodesAgain) {
  const fst::StdVectorFst g = LexiconGraph();
  constexpr int kChunk = 4, kNumChunks = 4;
  const std::vector<float> scores = NoisyScores(kChunk * kNumChunks);
  const FasterDecoderOptions options(16, 3000, 20, 0.5f, 2);
  // Like the CTC search: InitDecoding before the first chunk, the best path
  // after every chunk that reaches a final state.
  auto decode_chunk = [&](FasterDecoder *d, int k) {
    DecodableCtc chunk(scores.data() + k * kChunk * 12, kChunk, 12, k * kChunk);
    if (k == 0) d->InitDecoding();
    d->AdvanceDecoding(&chunk);
    if (d->ReachedFinal()) {
      Lattice lat;
      d->GetBestPath(&lat);
    }
  };

  FasterDecoder reference(g, options);
  std::vector<ChunkState> expected = {StateOf(&reference)};  // [k]: before chunk k
  std::vector<size_t> num_allocations;
  for (int k = 0; k < kNumChunks; ++k) {
    {
      tovana::test::ScopedAllocationFault count;
      decode_chunk(&reference, k);
      num_allocations.push_back(count.Count());
    }
    expected.push_back(StateOf(&reference));
  }
  ASSERT_GT(expected.back().toks_in_use, 2048u) << "too small to grow the stores mid-chunk";
  ASSERT_GT(expected.back().elems_in_use, 1024u);

  for (bool rollback : {true, false}) {
    for (int k = 0; k < kNumChunks; ++k) {
      for (size_t n = 1; n <= num_allocations[k]; ++n) {
        SCOPED_TRACE(testing::Message() << (rollback ? "rollback" : "InitDecoding")
                                        << ", chunk " << k << ", allocation " << n << " of "
                                        << num_allocations[k]);
        FasterDecoder d(g, options);
        for (int j = 0; j < k; ++j) decode_chunk(&d, j);
        std::optional<FasterDecoder::Checkpoint> checkpoint;
        if (rollback) checkpoint.emplace(&d);
        {
          tovana::test::ScopedAllocationFault fault(n);
          EXPECT_THROW(decode_chunk(&d, k), std::bad_alloc);
        }
        int first = 0;  // the chunk to decode next
        if (rollback) {
          tovana::test::ScopedAllocationFault count;
          checkpoint.reset();
          EXPECT_EQ(count.Count(), 0u) << "the rollback allocated";
          EXPECT_EQ(StateOf(&d), expected[k]);
          first = k;
        }
        for (int j = first; j < kNumChunks; ++j) {
          ASSERT_NO_THROW(decode_chunk(&d, j));
          EXPECT_EQ(StateOf(&d), expected[j + 1]) << "after chunk " << j;
        }
      }
    }
  }
}

// A committed checkpoint keeps the decoder as it is; checkpoints of one
// decoder that end in reverse order each restore their own point.
TEST(FasterDecoderTest, CommittedAndNestedCheckpoints) {
  const fst::StdVectorFst g = TwoWordGraph();
  const std::vector<float> scores = Scores({1, 1, 2, 0, 2, 1, 1, 0});
  DecodableCtc all(scores.data(), 8, 3);
  FasterDecoder d(g, FasterDecoderOptions());
  d.InitDecoding();
  const ChunkState at0 = StateOf(&d);
  {
    FasterDecoder::Checkpoint outer(&d);
    d.AdvanceDecoding(&all, 3);
    const ChunkState at3 = StateOf(&d);
    {
      FasterDecoder::Checkpoint inner(&d);
      d.AdvanceDecoding(&all, 3);
      FasterDecoder::Checkpoint moved(std::move(inner));  // the moved-from one does nothing
    }
    EXPECT_EQ(StateOf(&d), at3);
    {
      FasterDecoder::Checkpoint inner(&d);
      d.AdvanceDecoding(&all);
      inner.Commit();
    }
    EXPECT_EQ(d.NumFramesDecoded(), 8);
  }
  EXPECT_EQ(StateOf(&d), at0);
  d.AdvanceDecoding(&all);
  EXPECT_EQ(StateOf(&d).olabels, (std::vector<int>{1, 2}));
}

}  // namespace
}  // namespace pelto_decoder
